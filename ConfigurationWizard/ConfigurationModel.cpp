/*
 * Loads a configuration catalogue into memory, repairs and links what was read, and writes the
 * whole model back between two backups. Load fills the member lists through the HalvexConfigDB
 * accessor for m_path; its order matters, because later steps use the server and type lists that
 * earlier ones filled. Save copies the file, creates or upgrades the schema, flushes volumes the
 * model no longer holds, runs the table writers in a fixed order and copies the file again. A
 * failed step of a save surfaces as tnDatabaseSaveException with the step's name and result.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "HalvexConfigurationDatabase.h"
#include "HostShare.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"
#include "tnFormat.h"

// The model's load and save, and the backups around a save.

using namespace ConfigurationWizard;
namespace fs = std::filesystem;

namespace {

// tPaths' types.
constexpr std::int32_t kDefaultSharePath = 1;
// The numbers are keys in the stored data: readFolders and saveTables must use the same one for a
// folder, and changing one would cut existing catalogues off from their stored path.
constexpr std::int32_t kReferenceMoviePath = 2;
constexpr std::int32_t kMetadataCapturePath = 3;

// The default for m_clock, through which Backup gets its time. localtime_r fills the caller's own
// buffer, so no static result is shared with other threads.
std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Copies the file over the backup with the catalogue's own restricted access:
// the backup holds the servers' passwords too.
bool copyRestricted(const fs::path& from, const fs::path& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    // A negative target skips the copy loop but still reaches the close of the source below, so
    // the descriptor does not leak.
    const int target = createRestrictedFile(to.string());
    bool copied = target >= 0;
    std::array<char, 64 * 1024> buffer{};
    while (copied) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file and means success, which also covers an empty source; a
        // negative count is a failure.
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        // write may take less than it was given: of 65536 bytes read, a first write of 40000
        // leaves done at 40000 and the next one offers the remaining 25536. A result of 0 counts
        // as failure, so the loop cannot spin without progress.
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = ::write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            copied = put > 0;
            if (copied) done += put;
        }
    }
    // Some file systems report a failed write only at close, so its result decides the outcome
    // too. Only a target that was really opened is closed.
    if (target >= 0 && ::close(target) != 0) copied = false;
    ::close(source);
    return copied;
}

// A folder below the default share, made now; one that cannot be made is
// logged and left.
void makeFolder(const std::wstring& folder) {
    // Only tnCreateFolderException is absorbed here, so a share that is out of reach does not stop
    // a load; other exceptions pass through to the caller.
    try {
        tnUtils::Storage::MakeDirectoryIterative(tn::Path::folder(folder));
    } catch (const tnUtils::Storage::tnCreateFolderException& e) {
        configLog(kLogWarning, L"Failed to create [%s][%d]", e.text(), static_cast<int>(e.error()));
    }
}

// The log formats use %d, which needs a 32-bit argument and not a size_t.
std::int32_t countOf(std::size_t size) { return static_cast<std::int32_t>(size); }

}  // namespace

// Nothing is opened here: the path is only kept, and Load or Save reaches the file through it.
HalvexConfigurationDatabase::HalvexConfigurationDatabase(std::wstring databasePath)
    : m_path(std::move(databasePath)), m_clock(localNow) {}

HalvexConfigurationDatabase::HalvexConfigurationDatabase(const HalvexConfigurationDatabase& other) { *this = other; }

// Servers are held by unique_ptr, so each is cloned into a new object and the two models can be
// edited apart. The other members are assigned by hand: a member added to the class must be added
// here too, or copies silently lose it.
HalvexConfigurationDatabase& HalvexConfigurationDatabase::operator=(const HalvexConfigurationDatabase& other) {
    // Without this test a self-assignment would clear m_servers and then copy from the emptied
    // list.
    if (this == &other) return *this;
    m_servers.clear();
    for (const auto& server : other.m_servers) m_servers.push_back(std::make_unique<CCfgServer>(*server));
    m_serverTypes = other.m_serverTypes;
    m_unloadedServerTypes = other.m_unloadedServerTypes;
    // The copy's volumes are its servers' own.
    CollectVolumes();
    m_engines = other.m_engines;
    m_superUsers = other.m_superUsers;
    m_mamPlugins = other.m_mamPlugins;
    m_mamWarnOnFailure = other.m_mamWarnOnFailure;
    m_syncServers = other.m_syncServers;
    m_referenceMovieFolder = other.m_referenceMovieFolder;
    m_defaultShare = other.m_defaultShare;
    m_metadataCaptureFolder = other.m_metadataCaptureFolder;
    m_clientPassword = other.m_clientPassword;
    m_featureLimits = other.m_featureLimits;
    m_nextVolumeId = other.m_nextVolumeId;
    m_nextServerId = other.m_nextServerId;
    m_groupedEngines = other.m_groupedEngines;
    m_path = other.m_path;
    m_version = other.m_version;
    m_clock = other.m_clock;
    return *this;
}

HalvexConfigurationDatabase::~HalvexConfigurationDatabase() { HalvexConfigDB::Release(); }

// Returns true when checkVersion reports an upgrade as due or when one of the two type repairs
// changed a server, that is, when the model in memory is ahead of the file. Repairs are made in
// the model only and reach the file with the next Save.
bool HalvexConfigurationDatabase::Load(std::vector<std::wstring>& failedLibraries) {
    const bool upgradeDue = checkVersion();
    const std::shared_ptr<HalvexConfigDB> accessor = HalvexConfigDB::ForPath(m_path);
    HalvexConfigDB& db = *accessor;

    CONFIG_DEBUG(kLogDebug, L"Getting Super Users");
    m_superUsers.clear();
    db.GetSuperUsers(m_superUsers);
    CONFIG_DEBUG(kLogDebug, L"%d Super Users Retrieved", countOf(m_superUsers.size()));

    CONFIG_DEBUG(kLogDebug, L"Getting Transfer Engines");
    m_engines.clear();
    db.GetEngines(m_engines);
    CheckEngines();
    CONFIG_DEBUG(kLogDebug, L"%d Transfer Engines Retrieved", countOf(m_engines.size()));

    CONFIG_DEBUG(kLogDebug, L"Getting Servers");
    m_servers.clear();
    db.GetServers(m_servers);
    CONFIG_DEBUG(kLogDebug, L"%d Servers Retrieved", countOf(m_servers.size()));

    CONFIG_DEBUG(kLogDebug, L"Replacing use of Omneon*StereoWav/Omneon*MonoWav with Omneon + Attributes");
    // Both type repairs come before the display names are resolved, since that lookup goes by
    // m_typeName and has to see the final name.
    const std::int32_t wavRepairs = ReplaceOmneonWavTypes();
    CONFIG_DEBUG(kLogDebug, L"%d changes", wavRepairs);

    CONFIG_DEBUG(kLogDebug, L"Replacing use of OmneonProxy with Omneon");
    std::int32_t proxyRepairs = 0;
    db.ReplaceServerType(m_servers, L"OMNEONPROXY", L"OMNEON", proxyRepairs);
    CONFIG_DEBUG(kLogDebug, L"%d replacements", proxyRepairs);

    CONFIG_DEBUG(kLogDebug, L"Getting Server Types");
    db.GetServerTypes(m_serverTypes, failedLibraries);
    CONFIG_DEBUG(kLogDebug, L"%d ServerTypes Retrieved", countOf(m_serverTypes.size()));
    // Has to follow GetServerTypes: it finds the types that did not load by comparing the
    // registered ones with m_serverTypes.
    keepUnloadedTypes();
    ResolveTypeDisplayNames();

    CONFIG_DEBUG(kLogDebug, L"Getting Volumes");
    m_volumes.clear();
    db.GetVolumes(m_servers, m_volumes);
    CONFIG_DEBUG(kLogDebug, L"%d Volumes Retrieved", countOf(m_volumes.size()));
    CONFIG_DEBUG(kLogDebug, L"Getting Default Volumes");
    db.GetDefaultVolumes(m_servers);
    CONFIG_DEBUG(kLogDebug, L" Default Volumes Retrieved");
    CONFIG_DEBUG(kLogDebug, L"Getting EDL Essence Volumes");
    db.GetEDLEssenceVolumes(m_servers);
    CONFIG_DEBUG(kLogDebug, L"EDL Essence Volumes Retrieved");
    CONFIG_DEBUG(kLogDebug, L"Getting External Plugins");
    db.GetExternalPlugins(m_servers);
    CONFIG_DEBUG(kLogDebug, L"External Plugins Retrieved");

    // Linking waits until the reads above are done, because they take m_servers as a flat list
    // with the publish servers still at its top level. Afterwards a linked publish server is
    // reachable only through its parent's m_childServers.
    LinkPublishServers();

    // An empty table gives a null, read as 0.
    db.SelectInt(L"SELECT max(serverid) + 1 FROM tServers", m_nextServerId);
    CONFIG_DEBUG(kLogDebug, L"The next Server ID to be used is %d", m_nextServerId);
    // The next id follows the highest one stored, so gaps are not filled: volumes 1, 2 and 7 give
    // 8.
    db.SelectInt(L"SELECT max(volumeid) + 1 FROM tVolumes", m_nextVolumeId);
    CONFIG_DEBUG(kLogDebug, L"The next Volume ID to be used is %d", m_nextVolumeId);

    db.GetFeatureLimits(m_featureLimits);
    db.GetClientPassword(m_clientPassword);
    // Read so that a save writes back the plug-ins the control server loads.
    m_mamPlugins.clear();
    db.GetMAMPlugins(m_mamPlugins, m_mamWarnOnFailure);
    readFolders();

    // The accessor works with a vector while the model keeps another container, hence the detour;
    // saveTables converts the other way.
    std::vector<std::wstring> syncServers;
    db.GetSyncServers(syncServers);
    m_syncServers.assign(syncServers.begin(), syncServers.end());
    return upgradeDue || wavRepairs > 0 || proxyRepairs > 0;
}

// GetPath answers 1 when no path is stored, and only then is a default put in. The default share
// is settled first because the other two defaults are built on it.
void HalvexConfigurationDatabase::readFolders() {
    const std::shared_ptr<HalvexConfigDB> db = HalvexConfigDB::ForPath(m_path);
    if (db->GetPath(kDefaultSharePath, m_defaultShare) == 1) m_defaultShare = makeDefaultShare();
    if (db->GetPath(kReferenceMoviePath, m_referenceMovieFolder) == 1) {
        // The name is appended without a separator, so the share has to end in a backslash:
        // "X:\Share\" gives "X:\Share\ReferenceMovies\".
        m_referenceMovieFolder = m_defaultShare + L"ReferenceMovies\\";
        makeFolder(m_referenceMovieFolder);
    }
    // The capture definitions' folder is made, but only a stored one is the
    // model's.
    if (db->GetPath(kMetadataCapturePath, m_metadataCaptureFolder) == 1) {
        makeFolder(m_defaultShare + L"MetadataCaptureDefinitions\\");
    }
}

// Turns the old combined type names into the plain omneon type plus an attribute, and returns how
// many servers changed. A server of type "OmneonStereoWav" becomes "omneon" with
// AUDIO_FILE_LAYOUT=STEREO; added. It walks only the top level of m_servers, which is enough in
// Load because publish servers are not yet linked below their parents.
std::int32_t HalvexConfigurationDatabase::ReplaceOmneonWavTypes() {
    std::int32_t changes = 0;
    std::int32_t omneon = 0;
    bool looked = false;
    bool known = false;
    for (auto& server : m_servers) {
        const std::wstring type = tnUtils::Strings::ToLower(server->m_typeName);
        const bool mono = type.find(L"monowav") != std::wstring::npos;
        const bool stereo = type.find(L"stereowav") != std::wstring::npos;
        if (type.find(L"omneon") == std::wstring::npos || !(mono || stereo)) continue;
        // The type id is looked up once, at the first server that needs it; exchange sets the flag
        // and returns its former value. A catalogue without such servers costs no query.
        if (!std::exchange(looked, true)) {
            known = HalvexConfigDB::ForPath(m_path)->GetServerTypeId(L"omneon", omneon) == TN_S_OK;
        }
        // Without a registered omneon type there is no id to point to, so the server keeps its old
        // type and is not counted.
        if (!known) continue;
        server->m_serverTypeId = omneon;
        server->m_typeName = L"omneon";
        // Appended, so attributes the server already has survive; the closing semicolon separates
        // this entry from whatever follows.
        if (mono) server->m_serverAttributes += L"AUDIO_FILE_LAYOUT=MONO;";
        if (stereo) server->m_serverAttributes += L"AUDIO_FILE_LAYOUT=STEREO;";
        ++changes;
    }
    return changes;
}

// Remembers registered types that have no loaded entry, so that saveTables can hand them to the
// writer along with the loaded ones. With 1, 2 and 3 registered and 1 and 3 loaded, type 2 is
// kept, with its id and name alone filled in. If the names cannot be read the list stays empty.
void HalvexConfigurationDatabase::keepUnloadedTypes() {
    m_unloadedServerTypes.clear();
    std::map<std::int32_t, std::wstring> registered;
    if (HalvexConfigDB::ForPath(m_path)->GetServerTypeNames(registered) != TN_S_OK) return;
    for (const auto& [id, name] : registered) {
        const bool loaded = std::any_of(m_serverTypes.begin(), m_serverTypes.end(),
                                        [&](const CCfgServerType& type) { return type.m_typeId == id; });
        if (loaded) continue;
        CCfgServerType type;
        type.m_typeId = id;
        type.m_name = name;
        m_unloadedServerTypes.push_back(std::move(type));
    }
}

// Names are compared in upper case, so "Omneon" and "OMNEON" match. A server whose type is not
// among the loaded ones keeps the display name it had.
void HalvexConfigurationDatabase::ResolveTypeDisplayNames() {
    const auto resolve = [&](CCfgServer& server) {
        const std::wstring name = tnUtils::Strings::ToUpper(server.m_typeName);
        for (const CCfgServerType& type : m_serverTypes) {
            if (tnUtils::Strings::ToUpper(type.m_name) == name) server.m_typeDisplayName = type.m_displayName;
        }
    };
    for (auto& server : m_servers) {
        resolve(*server);
        for (auto& child : server->m_childServers) resolve(*child);
    }
}

// Moves each server with a positive m_parentId into its parent's m_childServers, which takes over
// ownership. Parents are sought only in the top-level list, so a server already moved below
// another is not found as a parent.
void HalvexConfigurationDatabase::LinkPublishServers() {
    for (std::size_t index = 0; index < m_servers.size();) {
        CCfgServer& server = *m_servers[index];
        if (server.m_parentId <= 0) {
            ++index;
            continue;
        }
        // The server itself is excluded, so an entry naming its own id as parent is reported below
        // and not moved into itself.
        const auto parent = std::find_if(m_servers.begin(), m_servers.end(), [&](const auto& candidate) {
            return candidate.get() != &server && candidate->m_serverId == server.m_parentId;
        });
        // A server without a parent stays at the top level, so it remains in the model and is
        // saved with the rest.
        if (parent == m_servers.end()) {
            configLog(kLogError, L"Error linking Publish Server %s to its parent", server.m_displayName);
            ++index;
            continue;
        }
        (*parent)->m_childServers.push_back(std::move(m_servers[index]));
        // The move left a null pointer in this slot, which must go before anything walks the list.
        // The index stays put because the next server slides into its place: with B at 1 and C at
        // 2, erasing B puts C at 1. The parent iterator is used before the erase, which may
        // invalidate it.
        m_servers.erase(m_servers.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void HalvexConfigurationDatabase::CheckEngines() {
    m_groupedEngines = false;
    // The model is given one default engine when none is stored; saveTables repeats this before
    // writing, as SetEngines accepts an empty list.
    if (m_engines.empty()) {
        m_engines.push_back(CCfgEngine{});
    } else if (m_engines.size() >= 2) {
        m_groupedEngines = std::none_of(m_servers.begin(), m_servers.end(),
                                        [](const auto& server) { return server->m_transferGroup != 0; });
    }
}

void HalvexConfigurationDatabase::SetEngines(const std::vector<CCfgEngine>& engines) { m_engines = engines; }

// Rebuilds m_volumes from the servers and their direct children, the two levels that
// LinkPublishServers produces. Volumes of a server removed from the model drop out here, which is
// how RemoveUnusedVolumes comes to see them as unused.
void HalvexConfigurationDatabase::CollectVolumes() {
    m_volumes.clear();
    for (const auto& server : m_servers) {
        m_volumes.insert(m_volumes.end(), server->m_volumes.begin(), server->m_volumes.end());
        for (const auto& child : server->m_childServers) {
            m_volumes.insert(m_volumes.end(), child->m_volumes.begin(), child->m_volumes.end());
        }
    }
}

// Flushes each volume that the file holds and the model does not. With 1, 2 and 3 stored and 1 and
// 3 in m_volumes, only 2 is flushed. m_volumes must be freshly collected: a stale or empty list
// would have volumes flushed that are still in use.
void HalvexConfigurationDatabase::RemoveUnusedVolumes() {
    const std::shared_ptr<HalvexConfigDB> db = HalvexConfigDB::ForPath(m_path);
    CCfgServerList stored;
    // Read into local lists, so the edited servers of the model are left untouched.
    if (const tnResult read = db->GetServers(stored); read != TN_S_OK) {
        TN_THROW(tnDatabaseSaveException, L"Retrieving servers from the database", read);
    }
    CCfgVolumeList storedVolumes;
    if (const tnResult read = db->GetVolumes(stored, storedVolumes); read != TN_S_OK) {
        TN_THROW(tnDatabaseSaveException, L"Retrieving volumes from the database", read);
    }
    for (const auto& volume : storedVolumes) {
        const bool kept = std::any_of(m_volumes.begin(), m_volumes.end(),
                                      [&](const auto& held) { return held->m_volumeId == volume->m_volumeId; });
        if (kept) continue;
        if (const tnResult flushed = db->FlushVolume(volume->m_volumeId); flushed != TN_S_OK) {
            TN_THROW(tnDatabaseSaveException, L"Flushing Volume", flushed);
        }
    }
}

bool HalvexConfigurationDatabase::makeEmptyFile() const {
    // The companions' names are the full file name plus a suffix, as in "cfg.db-wal". The result
    // of unlink is ignored, since usually there is none to remove.
    const std::string file = tnUtils::Strings::ToNarrow(m_path);
    // A log or journal left beside an earlier file would be taken for the
    // new one's.
    for (const char* companion : {"-wal", "-shm", "-journal"}) ::unlink((file + companion).c_str());
    // The descriptor is wanted only for creating the file with restricted access and is closed at
    // once; the accessor later opens the file by its path.
    const int made = createRestrictedFile(file);
    if (made < 0) return false;
    ::close(made);
    return true;
}

// The first backup precedes every change, so the earlier state is on disk before anything can
// fail. The schema is brought up to date before any table is compared or written, and the volumes
// are collected before the unused ones are sought.
void HalvexConfigurationDatabase::Save(bool newDatabase) {
    if (const tnResult backedUp = Backup(kBeforeSave); tnFailed(backedUp)) {
        TN_THROW(tnDatabaseSaveException, L"Backing up database prior to Save", backedUp);
    }
    if (newDatabase && makeEmptyFile()) {
        configLog(kLogNotice, L"Initialising new database");
        const std::shared_ptr<HalvexConfigDB> db = HalvexConfigDB::ForPath(m_path);
        if (const tnResult made = db->CreateSchema(); made != TN_S_OK) {
            TN_THROW(tnDatabaseSaveException, L"Initialising new database", made);
        }
        if (const tnResult written = db->WriteVersion(); written != TN_S_OK) {
            TN_THROW(tnDatabaseSaveException, L"Updaing Database version", written);
        }
        // Set only after schema and version were both written, so the member agrees with the file
        // by the time UpgradeSchema runs.
        m_version = kCurrentSchemaVersion;
    }
    UpgradeSchema();
    CollectVolumes();
    RemoveUnusedVolumes();
    saveTables();
    // Reached only when every step succeeded, so a failed save does not replace the previous
    // after-save copy.
    if (const tnResult backedUp = Backup(kAfterSave); tnFailed(backedUp)) {
        TN_THROW(tnDatabaseSaveException, L"Backing up database after Save", backedUp);
    }
}

// Runs the writers one by one and throws at the first failure, with that step's text as the
// message. No transaction is opened here around the list, so tables written by earlier steps are
// not undone by this method.
void HalvexConfigurationDatabase::saveTables() {
    const std::shared_ptr<HalvexConfigDB> accessor = HalvexConfigDB::ForPath(m_path);
    HalvexConfigDB& db = *accessor;
    struct Step {
        const wchar_t* failure;
        std::function<tnResult()> run;
    };
    // An empty folder means nothing to store: the step succeeds without a write and the row in the
    // file, if there is one, stays as it was.
    const auto savePathIfSet = [&db](std::int32_t type, const std::wstring& path) {
        return path.empty() ? TN_S_OK : db.SavePath(type, path);
    };
    // In the order the file is written; each table rewritten in a
    // transaction of its own where its writer keeps one.
    const Step steps[] = {
        {L"Saving Volumes", [&] { return db.SaveVolumes(m_volumes); }},
        {L"Saving Server Types",
         [&] {
             // Merged in a local copy, so m_serverTypes goes on holding loaded types only. Sorting
             // puts the kept ones back in id order: 1 and 3 loaded with 2 unloaded are written as
             // 1, 2, 3.
             CCfgServerTypeList types = m_serverTypes;
             types.insert(types.end(), m_unloadedServerTypes.begin(), m_unloadedServerTypes.end());
             std::sort(types.begin(), types.end(),
                       [](const CCfgServerType& a, const CCfgServerType& b) { return a.m_typeId < b.m_typeId; });
             return db.SaveServerTypes(types);
         }},
        {L"Saving Servers", [&] { return db.SaveServers(m_servers); }},
        {L"Saving Default Servers", [&] { return db.SaveDefaultServers(m_servers); }},
        {L"Saving EDL Essence Volumes", [&] { return db.SaveEDLEssenceVolumes(m_servers); }},
        {L"Saving Transfer Engines",
         [&] {
             if (m_engines.empty()) m_engines.push_back(CCfgEngine{});
             return db.SaveEngines(m_engines);
         }},
        {L"Saving Super Users", [&] { return db.SaveSuperUsers(m_superUsers); }},
        {L"Saving Video Types", [&] { return db.SaveVideoTypes(); }},
        {L"Saving Reference Movie Path", [&] { return savePathIfSet(kReferenceMoviePath, m_referenceMovieFolder); }},
        {L"Saving Default Share", [&] { return savePathIfSet(kDefaultSharePath, m_defaultShare); }},
        {L"Saving Metadata XML Location",
         [&] {
             // The emptiness test must come first, as back() on an empty string is undefined.
             // "D:\Caps" becomes "D:\Caps\" in the model as well as in the file.
             if (!m_metadataCaptureFolder.empty() && m_metadataCaptureFolder.back() != L'\\') {
                 m_metadataCaptureFolder += L'\\';
             }
             return savePathIfSet(kMetadataCapturePath, m_metadataCaptureFolder);
         }},
        {L"Saving Feature Limitations", [&] { return db.SaveFeatureLimits(m_featureLimits); }},
        {L"Saving Client Configuration Password", [&] { return db.SaveClientPassword(m_clientPassword); }},
        {L"Saving Sync Servers",
         [&] { return db.SaveSyncServers(std::vector<std::wstring>(m_syncServers.begin(), m_syncServers.end())); }},
        {L"Saving Database Version", [&] { return db.WriteVersion(); }},
        {L"Saving External Server Plugins", [&] { return db.SaveExternalPlugins(m_servers); }},
        {L"Saving MAM Plugins", [&] { return db.SaveMAMPlugins(m_mamPlugins, m_mamWarnOnFailure); }},
    };
    for (const Step& step : steps) {
        if (const tnResult result = step.run(); tnFailed(result)) {
            TN_THROW(tnDatabaseSaveException, step.failure, result);
        }
    }
}

// Copies the catalogue to a file beside it and returns TN_S_OK, 1 when there is no file to copy,
// or TN_E_FILE_CREATE when the copy fails. backupPath may be null and is filled only on success.
tnResult HalvexConfigurationDatabase::Backup(int kind, std::wstring* backupPath) const {
    const fs::path file(tnUtils::Strings::ToNarrow(m_path));
    std::error_code error;
    if (!fs::exists(file, error)) return 1;
    std::wstring suffix = L" (backup last cfg save).db";
    if (kind == kBeforeSave) {
        // Copies made before a save carry the time and so pile up, one for each second at most;
        // the after-save copy has a fixed name and is overwritten every time.
        const std::tm at = m_clock();
        // tm_year counts from 1900 and tm_mon from 0, hence the additions. The zero padding keeps
        // the fields at a fixed width: five past nine and seven seconds prints as 090507.
        suffix = tn::wformat(L" (backup at %04d-%02d-%02d %02d%02d%02d).db", at.tm_year + 1900, at.tm_mon + 1,
                             at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
    }
    // The file's own name without its extension: a dot in a folder's name is
    // no extension.
    const fs::path backup = file.parent_path() / (file.stem().string() + tnUtils::Strings::ToNarrow(suffix));
    const std::wstring shown = tnUtils::Strings::ToWide(backup.string());
    if (!copyRestricted(file, backup)) {
        CONFIG_DEBUG(kLogDebug, L"Unable to create database backup");
        return TN_E_FILE_CREATE;
    }
    configLog(kLogNotice,
              kind == kBeforeSave ? L"Database backed up (prior to save) to <%s>"
                                  : L"Database backed up (after save) to <%s>",
              shown);
    if (backupPath) *backupPath = shown;
    return TN_S_OK;
}
