/*
 * Load makes the catalogue file through Create when it is missing, reads it into m_model and
 * passes the servers' logins to the process-wide UserStore; Save writes the model back. Edits to
 * servers in between change m_model alone, so they reach the file at the next Save. New ids come
 * from the model's counters, so servers and volumes are numbered after Load has set these. The
 * settings by server type share forServersOfType. The derived store's databasePath says where the
 * file lies.
 */
#include "ServerStore.h"

#include <algorithm>
#include <system_error>

#include "ConfigLog.h"
#include "ExternalProcess.h"
#include "FileFunctions.h"
#include "NativePath.h"
#include "ServerAttributes.h"
#include "Storage.h"
#include "StringUtilities.h"

namespace ConfigurationWizard {

namespace {

// The video wrapper word of MXF.
constexpr std::int32_t kStoreMxfWrapper = 0x20000;

// Visits the list's own entries and not their m_childServers, so a publish server of the type
// keeps its settings.
template <typename Change>
void forServersOfType(CCfgServerList& servers, int typeId, Change change) {
    for (auto& server : servers) {
        if (server->m_serverTypeId == typeId) change(*server);
    }
}

}  // namespace

// The model gets no path here: databasePath is pure virtual in this class, so Create and Load ask
// for it once the derived store exists.
ServerStore::ServerStore()
    : m_defaultShare(tn::Path::folder(L"\\\\" + tnUtils::Process::GetComputerNameW() + L"\\HalvexMedia\\")) {}

// A failed conversion does not throw; the path then goes to the model as it was written.
std::wstring ServerStore::nativeDatabasePath() const {
    const tn::Path path = databasePath();
    std::error_code error;
    const auto native = halvex::platform::nativePath(path, error);
    return error ? path.str() : tnUtils::Strings::ToWide(native.string());
}

void ServerStore::Create() {
    const tn::Path path = databasePath();
    configLog(kLogInfo, L"Creating database %s", path);
    m_model.SetDBPath(nativeDatabasePath());
    try {
        tnUtils::Storage::MakeDirectoryIterative(tn::Path::folder(path.components().folder()));
    } catch (const tnUtils::Storage::tnCreateFolderException& e) {
        // Rethrown as the save exception, so a caller of Load meets one type whether the folder or
        // the file cannot be made.
        TN_THROW(tnDatabaseSaveException, L"Failed to create folder " + e.text(), TN_E_FAIL);
    }
    CCfgEngine engine;
    engine.m_host = tnUtils::Process::GetComputerNameW();
    engine.m_transferGroup = 1;
    m_model.SetEngines({engine});
    m_model.Save(true);
    // Set last, so Created() stays false when the folder or the save fails.
    m_created = true;
}

void ServerStore::Load() {
    const tn::Path path = databasePath();
    if (!tnUtils::Files::FileExists(path)) Create();
    configLog(kLogInfo, L"Loading database %s", path);
    // Set here as well, since Create has run only for a missing file.
    m_model.SetDBPath(nativeDatabasePath());
    try {
        m_model.Load(m_failedLibraries);
    } catch (const tnDatabaseTooRecentException&) {
        throw tnDatabaseInvalidException(path);
    } catch (const tnDatabaseUnsupportedBranchException&) {
        throw tnDatabaseInvalidException(path);
    }
    _getUsers();
}

void ServerStore::Save() {
    configLog(kLogInfo, L"Saving database %s", m_model.GetDBPath());
    // Replaces the share that Load read into the model; GetDefaultShare still gives the network
    // form built in the constructor.
    m_model.m_defaultShare = L"c:\\HalvexMedia\\";
    m_model.Save(false);
}

void ServerStore::Delete() { tnUtils::Files::DeleteFileIfExists(databasePath()); }

int ServerStore::GetNewVolumeID() { return ++m_model.m_nextVolumeId; }

void ServerStore::SetDefaultDestinationVolumeID(int id) {
    m_defaultDestinationVolume.set(id);
    for (auto& server : m_model.m_servers) {
        // front() needs a non-empty list, so servers without publish servers are passed over.
        if (!server->m_childServers.empty()) server->m_childServers.front()->m_defaultDestinationVolumeId = id;
    }
}

void ServerStore::AddServer(const CCfgServer* server) {
    m_model.m_servers.push_back(std::make_unique<CCfgServer>(*server));
    // The numbers go to the list's copy; the caller's record keeps its old ids.
    SetServerIDs(m_model.m_servers.back().get());
}

// Moves no counter and leaves the publish servers' ids and parents as they are.
void ServerStore::AddNumberedServer(const CCfgServer& server) {
    auto copy = std::make_unique<CCfgServer>(server);
    for (auto& volume : copy->m_volumes) volume->m_serverId = copy->m_serverId;
    m_model.m_servers.push_back(std::move(copy));
}

// Numbers depth first: with the counter at 4, a server with two publish servers becomes 5 and they
// become 6 and 7, both with parent 5. The server's own m_parentId is not touched, so the caller
// sets it, as the loop does for each child.
void ServerStore::SetServerIDs(CCfgServer* server) {
    server->m_serverId = ++m_model.m_nextServerId;
    for (auto& volume : server->m_volumes) volume->m_serverId = server->m_serverId;
    for (auto& child : server->m_childServers) {
        SetServerIDs(child.get());
        child->m_parentId = server->m_serverId;
    }
}

// Compares addresses, not ids, so a copy of a listed server removes nothing. After a removal the
// caller's pointer is dangling.
void ServerStore::RemoveServer(const CCfgServer* server) {
    auto& servers = m_model.m_servers;
    const auto found =
        std::find_if(servers.begin(), servers.end(), [&](const auto& held) { return held.get() == server; });
    if (found != servers.end()) servers.erase(found);
}

// The list keeps ownership; the pointer holds until that server is removed.
CCfgServer* ServerStore::GetServerByID(int id) const {
    for (const auto& server : m_model.m_servers) {
        if (server->m_serverId == id) return server.get();
    }
    return nullptr;
}

void ServerStore::SetMaximumDestinationTransfers(unsigned long maximum, int typeId) {
    forServersOfType(m_model.m_servers, typeId,
                     [&](CCfgServer& server) { server.m_maxDestTransfers = static_cast<std::int32_t>(maximum); });
}

void ServerStore::SetMaximumSourceTransfers(unsigned long maximum, int typeId) {
    forServersOfType(m_model.m_servers, typeId,
                     [&](CCfgServer& server) { server.m_maxSrcTransfers = static_cast<std::int32_t>(maximum); });
}

void ServerStore::EnsureMXFIsXDCAMStyle(int fileServerTypeId) {
    forServersOfType(m_model.m_servers, fileServerTypeId, [](CCfgServer& server) {
        if (server.m_videoWrapper == kStoreMxfWrapper) {
            ServerAttributes::SetValue(server.m_serverAttributes, ServerAttributes::Keys::MXF_PRESET, L"XDCAM");
        }
    });
}

void ServerStore::EnsureSourceAudioLayoutKept(int fileServerTypeId) {
    forServersOfType(m_model.m_servers, fileServerTypeId, [](CCfgServer& server) {
        ServerAttributes::SetValue(server.m_serverAttributes, ServerAttributes::Keys::KEEP_SRC_AUDIO_LAYOUT, L"yes");
    });
}

void ServerStore::EnsureLockFilesUsed(int edlTypeId) {
    forServersOfType(m_model.m_servers, edlTypeId, [](CCfgServer& server) {
        ServerAttributes::SetValue(server.m_serverAttributes, ServerAttributes::Keys::USE_LOCK_FILES, L"1");
    });
}

void ServerStore::_getUsers() const {
    for (const auto& server : m_model.m_servers) {
        UserStore::instance().AddUserAndPassword(UserAndPassword(server->m_user, server->m_password));
    }
}

UserStore& UserStore::instance() {
    // A function's static is built once, at the first call, even when threads race for it.
    static UserStore store;
    return store;
}

void UserStore::AddUserAndPassword(const UserAndPassword& pair) {
    if (std::find(m_pairs.begin(), m_pairs.end(), pair) == m_pairs.end()) m_pairs.push_back(pair);
}

}  // namespace ConfigurationWizard

namespace BKXRConfiguration {

ServerStore& ServerStore::instance() {
    static ServerStore store;
    return store;
}

tn::Path ServerStore::databasePath() const {
    tn::Path path = tnUtils::Storage::GetTolvernCommonAppDataFolder(L"KXR\\Database\\");
    path.modify(tn::Path::eFile).append(L"KXR.db");
    return path;
}

}  // namespace BKXRConfiguration
