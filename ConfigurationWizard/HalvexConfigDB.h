#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCfgEngine.h"
#include "CCfgServer.h"
#include "CCfgServerType.h"
#include "CCfgVolume.h"
#include "CatalogueConnection.h"
#include "SchemaEntry.h"
#include "SqlCommand.h"
#include "tnResult.h"

// The configurator's access to one catalogue database file: its schema (made,
// checked, its version row, the procedures of its upgrades), every
// configuration table, the catalogue rows of a volume, and the server types of
// the plug-ins installed beside the program. One accessor per process, for the
// configurator's user-interface thread. Each operation opens a connection of
// its own and closes it, unless a Transaction of the accessor is open: then
// every operation joins its connection. Values reach SQLite bound to the
// statements' marks, never as text of them.
//
// Results: 0 success; 1 where stated (no such row); TN_E_DATABASE_OPEN when the
// file cannot be opened; TN_E_SQL_STATEMENT when a statement cannot be
// prepared or does not run to its end (logged at debug level with the
// statement, its passwords masked, and SQLite's message). A read that fails
// says so: what it filled is then incomplete.
class HalvexConfigDB {
public:
    // The process's accessor for the file (a native path). One for another
    // path is let go first and a new one made (logged at info level); a holder
    // of the old one keeps it until done with it.
    static std::shared_ptr<HalvexConfigDB> ForPath(const std::wstring& path);
    // Lets the process's accessor go, if any.
    static void Release();

    // The folder the server-type scan looks in: the program's own unless one
    // was named (tests).
    static std::filesystem::path pluginFolder();
    // Names the folder; an empty path goes back to the program's.
    static void setPluginFolder(const std::filesystem::path& folder);

    explicit HalvexConfigDB(std::wstring path);
    HalvexConfigDB(const HalvexConfigDB&) = delete;
    HalvexConfigDB& operator=(const HalvexConfigDB&) = delete;

    const std::wstring& path() const { return m_path; }
    const std::vector<SchemaEntry>& schema() const { return m_schema; }
    // The version last read by ReadVersion (0.0 before).
    SchemaVersion version() const { return m_version; }

    // Prepares the text (one statement), binds its values and steps it to
    // its end.
    static tnResult ExecuteSQL(HalvexSQL::DataBase& connection, const ConfigurationWizard::SqlCommand& command);
    // ExecuteSQL on a connection of this accessor.
    tnResult Execute(const ConfigurationWizard::SqlCommand& command);
    // The first column of the first row: 0, or 1 and 0 or the empty text when
    // there is no row.
    tnResult SelectInt(const ConfigurationWizard::SqlCommand& command, std::int32_t& out);
    tnResult SelectText(const ConfigurationWizard::SqlCommand& command, std::wstring& out);

    // Creates every object of a new, empty file at its newest layout, checks
    // the tables and registers the installed server types. A failed CREATE
    // leaves the objects made before it.
    tnResult CreateSchema();
    // 0 when the file holds at least 19 of the 23 tables counted, else
    // TN_E_SQL_STATEMENT.
    tnResult VerifyTables();
    // The single row of tVersion, also kept as version(); TN_E_SQL_STATEMENT
    // when there is none.
    tnResult ReadVersion(std::int32_t& major, std::int32_t& minor);
    // tVersion holds the current version alone afterwards, or what it held.
    tnResult WriteVersion();

    // Servers and their types.
    // Every server whose type has a row of tServertype, with the type's name
    // and its codec configurations, in row order; top-level and publish
    // servers alike.
    tnResult GetServers(CCfgServerList& out);
    // Rewrites tServers and tServerCodecLink in one transaction: each
    // top-level server after its publish servers, which log in with their
    // parent's user, password and workgroup when their type mask says so.
    tnResult SaveServers(const CCfgServerList& servers);
    // Type ids to upper-cased names.
    tnResult GetServerTypeNames(std::map<std::int32_t, std::wstring>& out);
    // The id of the type of that name in any case: 0, or 1 when none has it.
    tnResult GetServerTypeId(const std::wstring& name, std::int32_t& out);
    // Rewrites tServertype in one transaction from the list, names upper-cased,
    // leaving out the publish types ("AvidEdits", "XpriPublish" in any case,
    // and names holding "-Publish" in that case).
    tnResult SaveServerTypes(const CCfgServerTypeList& types);
    // A row for the upper-cased name unless one has it, its id SQLite's.
    tnResult AddServerType(const std::wstring& name);
    // Moves every server of the list whose type is named `from` (any case) to
    // the first type named `to`, when there is one; counts the moves. 1 when
    // the type names cannot be read.
    tnResult ReplaceServerType(CCfgServerList& servers, const std::wstring& from, const std::wstring& to,
                               std::int32_t& count);

    // The server types of the plug-ins installed. Registers a type for each
    // "tnp<type>.so" of the plug-in folder (the name in any case), stopping at
    // the first failure.
    tnResult RegisterPluginServerTypes();
    // Registers the installed types, then lists every type of tServertype
    // whose library loads and describes itself; each library that does not is
    // named in `failed` (emptied first). `out` is emptied first.
    tnResult GetServerTypes(CCfgServerTypeList& out, std::vector<std::wstring>& failed);
    // Loads the type's library, fills the type from its capabilities and
    // appends it to the list: 0, or TN_E_CAPABILITIES_READ with the library's
    // path appended to `failed`. Nothing the library made outlives it.
    static tnResult LoadServerTypeCapabilities(CCfgServerType type, CCfgServerTypeList& out,
                                               std::vector<std::wstring>& failed);

    // Volumes.
    // Each server's volumes from tVolumes, with their reference roots, into
    // the server and into `out`.
    tnResult GetVolumes(CCfgServerList& servers, CCfgVolumeList& out);
    // Rewrites tVolumes and tReferenceVolumes in one transaction.
    tnResult SaveVolumes(const CCfgVolumeList& volumes);
    // Deletes the volume's movies with their clips, clip links, media objects
    // and transfers, then every essence file no clip links to any more.
    tnResult FlushVolume(std::int32_t volumeId);
    // Each server's default destination volume and whether it is active
    // (none: -1 and false).
    tnResult GetDefaultVolumes(CCfgServerList& servers);
    // Rewrites tDefaultSrcDestVols in one transaction: a row for each server
    // and publish server with a default destination volume.
    tnResult SaveDefaultServers(const CCfgServerList& servers);
    // Each server's EDL essence volume (none: -1).
    tnResult GetEDLEssenceVolumes(CCfgServerList& servers);
    // Rewrites tEDLEssenceVolumes in one transaction: a row for each top-level
    // server with an EDL essence volume.
    tnResult SaveEDLEssenceVolumes(const CCfgServerList& servers);

    // Engines, workstations, client settings and the rest.
    // By transfer group.
    tnResult GetEngines(std::vector<CCfgEngine>& out);
    tnResult SaveEngines(const std::vector<CCfgEngine>& engines);
    tnResult GetSuperUsers(std::vector<CCfgSuperUser>& out);
    // The id of the workstation of the upper-cased name (SelectInt results).
    tnResult GetWorkstationId(const std::wstring& name, std::int32_t& out);
    // Only the listed workstations are super users afterwards; a workstation
    // already listed under the name takes the flag, others get a row.
    tnResult SaveSuperUsers(const std::vector<CCfgSuperUser>& users);
    // The 30 video type names.
    tnResult SaveVideoTypes();
    // Path types: 1 the default share root, 2 the reference-movie folder, 3
    // the metadata-capture definition folder. 1 when none is stored.
    tnResult GetPath(std::int32_t pathType, std::wstring& out);
    tnResult SavePath(std::int32_t pathType, const std::wstring& path);
    // Bit n set when the n-th client limit of tSuperClientCfg is set (bit 0
    // LimitSourceDelete ... bit 6 LimitPerformTransfer); 0 without a row.
    tnResult GetFeatureLimits(std::uint32_t& mask);
    // tSuperClientCfg becomes one row (row id 1): the password it held and
    // the limits of the mask.
    tnResult SaveFeatureLimits(std::uint32_t mask);
    // The password of the client configuration held in tSuperClientCfg's
    // row; empty without one.
    tnResult GetClientPassword(std::wstring& out);
    tnResult SaveClientPassword(const std::wstring& password);
    // In row order; 1 and nothing for a file of version 2.4 or below.
    tnResult GetSyncServers(std::vector<std::wstring>& out);
    tnResult SaveSyncServers(const std::vector<std::wstring>& hosts);
    // Each listed server's (and publish server's) programs, by priority.
    tnResult GetExternalPlugins(CCfgServerList& servers);
    // Rewrites tExternalPlugins: each server, then its publish servers, its
    // programs in priority order renumbered from 0, ids from 1 across all.
    tnResult SaveExternalPlugins(const CCfgServerList& servers);
    // The asset-management plug-ins by priority, and the warn value of the
    // first (0 without one).
    tnResult GetMAMPlugins(std::vector<CCfgMAMPlugin>& out, std::int32_t& warnOnFailure);
    // Rewrites tServerMAMPlugins, every row with the one warn value.
    tnResult SaveMAMPlugins(const std::vector<CCfgMAMPlugin>& plugins, std::int32_t warnOnFailure);

    // Drops the object by its name (missing is no failure) and creates it from
    // the entry of exactly that id and version (none: TN_E_SQL_STATEMENT).
    tnResult RecreateTable(const std::wstring& name, std::int32_t objectId, SchemaVersion version);
    tnResult RecreateIndex(const std::wstring& name, std::int32_t objectId, SchemaVersion version);

    // Executes on the connection the CREATE text of the entry of exactly that
    // id and version (none: TN_E_SQL_STATEMENT).
    tnResult CreateObject(HalvexSQL::DataBase& connection, std::int32_t objectId, SchemaVersion version) const;

    // What a migration does on its connection before its backup is dropped.
    using MigrationStep = std::function<tnResult(HalvexSQL::DataBase& connection)>;
    // Moves the rows of a table to the layout of its entry at the version
    // through the table "<table>Backup": copy, drop, create, insert the
    // backup's rows as `select` picks them (by position), the extra step,
    // drop the backup. The first failing statement ends it.
    tnResult MigrateTable(const std::wstring& table, std::int32_t objectId, SchemaVersion version,
                          const std::wstring& select, const MigrationStep& beforeBackupDropped = {});

    // Every row of a query on a connection, to the reader in turn.
    static tnResult readRows(HalvexSQL::DataBase& connection, const ConfigurationWizard::SqlCommand& command,
                             const std::function<void(const HalvexSQL::Statement& row)>& reader);

    // One connection and one transaction (begun immediately, so a writer
    // holding the file is waited for before anything runs) that every
    // operation of the accessor joins while it lives; rolled back unless
    // committed. One made while another is open joins that one: its begin and
    // commit do nothing, and the outer one decides.
    class Transaction {
    public:
        explicit Transaction(HalvexConfigDB& db) : m_db(db) {}
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        tnResult begin();
        tnResult commit();

    private:
        HalvexConfigDB& m_db;
        std::unique_ptr<ConfigurationWizard::CatalogueConnection> m_connection;  // the outermost one's
    };

private:
    class Use;
    using Work = std::function<tnResult(HalvexSQL::DataBase& connection)>;

    // The work on a connection of this accessor (the open transaction's, or
    // its own).
    tnResult onConnection(const Work& work);
    // The work in one transaction, committed when it gives 0.
    tnResult inTransaction(const Work& work);
    // Rewrites a table in one transaction: deletes every row, then runs each
    // insert in turn. A failed insert is logged under the heading, when given.
    tnResult rewriteTable(const std::wstring& table, const std::vector<ConfigurationWizard::SqlCommand>& inserts,
                          const wchar_t* failedInsert = nullptr);

    const SchemaEntry* findEntry(std::int32_t objectId, SchemaVersion version) const;
    tnResult recreateObject(const wchar_t* kind, const std::wstring& name, std::int32_t objectId,
                            SchemaVersion version);

    std::wstring m_path;
    std::vector<SchemaEntry> m_schema;
    SchemaVersion m_version;
    ConfigurationWizard::CatalogueConnection* m_shared = nullptr;  // the open transaction's
};
