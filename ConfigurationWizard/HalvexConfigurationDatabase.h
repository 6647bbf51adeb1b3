#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "CCfgEngine.h"
#include "CCfgServer.h"
#include "CCfgServerType.h"
#include "CCfgVolume.h"
#include "ConfigurationExceptions.h"
#include "SchemaEntry.h"
#include "tnResult.h"

// The new number of a transfer status of a catalogue older than 3.3; 0 for a
// number that had no meaning.
std::int32_t RemapTransferStatus(std::int32_t oldStatus);

// The configurator's model of the configuration in one catalogue file: the
// servers with their volumes and publish servers, the server types, engines,
// super users, sync servers, folders, client limits and password. Loaded once
// from the file, edited, and saved any number of times: a save backs the file
// up, creates or upgrades its schema, rewrites every configuration table from
// the model and backs it up again. The tables are read and written through
// the process's HalvexConfigDB accessor for the file, let go when the model
// is destroyed.
class HalvexConfigurationDatabase {
public:
    // Client limits, bit by bit.
    static constexpr std::uint32_t LimitSourceDelete = 0x1;
    static constexpr std::uint32_t LimitDestDelete = 0x2;
    static constexpr std::uint32_t LimitGlobalCancel = 0x4;
    static constexpr std::uint32_t LimitPriorityAdjustment = 0x8;
    static constexpr std::uint32_t LimitStopTransfer = 0x10;
    static constexpr std::uint32_t LimitSeeSource = 0x20;
    static constexpr std::uint32_t LimitPerformTransfer = 0x40;

    // Backup kinds.
    static constexpr int kBeforeSave = 0;
    static constexpr int kAfterSave = 1;

    // The local time backups are named by.
    using LocalClock = std::function<std::tm()>;

    // The database file is a native path.
    explicit HalvexConfigurationDatabase(std::wstring databasePath = {});
    // A deep copy: servers, volumes and records of its own.
    HalvexConfigurationDatabase(const HalvexConfigurationDatabase& other);
    HalvexConfigurationDatabase& operator=(const HalvexConfigurationDatabase& other);
    ~HalvexConfigurationDatabase();

    // Reads every configuration table into the model, repairing old server
    // types on the way; the libraries of server types that do not load are
    // named in `failedLibraries`. True when the model differs from the file
    // (an upgrade is due or a repair changed a server). Throws
    // tnDatabaseTooRecentException or tnDatabaseUnsupportedBranchException
    // from the version check; other failed reads leave what was read.
    bool Load(std::vector<std::wstring>& failedLibraries);
    // Writes the model to the file, a new one (made empty, with the current
    // schema) with the flag. Throws tnDatabaseSaveException naming the
    // failed step; the steps before it stay written.
    void Save(bool newDatabase);
    // Copies the file beside itself, as "<name> (backup at YYYY-MM-DD
    // HHMMSS).db" before a save and "<name> (backup last cfg save).db" after
    // one, with the file's own restricted access. 0, 1 when there is no file,
    // or TN_E_FILE_CREATE when the copy fails.
    tnResult Backup(int kind, std::wstring* backupPath = nullptr) const;

    // The first step of loading: reads the file's version (a file whose
    // version cannot be read keeps the one held, at first 0.0) and checks it.
    // True when the file must be upgraded at the next save. Throws
    // tnDatabaseTooRecentException for a version above the current one and
    // tnDatabaseUnsupportedBranchException for 3.13 to 3.16.
    bool checkVersion();
    // Brings the file from the held version to the current one: every step
    // above the held version, then the version row, all in one transaction,
    // so a failure leaves the file as it was. Returns 0, or throws
    // tnDatabaseSaveException naming the failed step with its result; a
    // version of 2.0 or below is refused before anything is touched.
    tnResult UpgradeSchema();

    // Flushes the catalogue rows of every volume the file holds that the
    // model no longer has. Throws tnDatabaseSaveException.
    void RemoveUnusedVolumes();
    // Adds the default engine to a model without one; with two or more, the
    // engines are grouped unless a server has a transfer group.
    void CheckEngines();

    // Replaces the engines with copies of the list.
    void SetEngines(const std::vector<CCfgEngine>& engines);
    void SetDBPath(const std::wstring& path) { m_path = path; }
    std::wstring GetDBPath() const { return m_path; }
    void setClock(LocalClock clock) { m_clock = std::move(clock); }

    SchemaVersion version() const { return m_version; }

    // The model's records, for the store and the dialogs to edit.
    CCfgServerList m_servers;
    CCfgServerTypeList m_serverTypes;
    // The registered types whose library did not load: written back by the
    // save, so their servers stay in the catalogue.
    CCfgServerTypeList m_unloadedServerTypes;
    CCfgVolumeList m_volumes;
    std::vector<CCfgEngine> m_engines;
    std::vector<CCfgSuperUser> m_superUsers;
    std::vector<CCfgMAMPlugin> m_mamPlugins;
    std::int32_t m_mamWarnOnFailure = 0;
    std::deque<std::wstring> m_syncServers;
    std::wstring m_referenceMovieFolder;
    std::wstring m_defaultShare;
    std::wstring m_metadataCaptureFolder;
    std::wstring m_clientPassword;
    std::uint32_t m_featureLimits = 0;
    std::int32_t m_nextVolumeId = 1;
    std::int32_t m_nextServerId = 1;
    bool m_groupedEngines = false;

private:
    std::int32_t ReplaceOmneonWavTypes();
    void ResolveTypeDisplayNames();
    void keepUnloadedTypes();
    void LinkPublishServers();
    void CollectVolumes();
    void readFolders();
    void saveTables();
    // The file, made anew and empty with its restricted access; false when it
    // cannot be made.
    bool makeEmptyFile() const;

    std::wstring m_path;
    SchemaVersion m_version;
    LocalClock m_clock;
};
