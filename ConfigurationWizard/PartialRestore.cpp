/*
 * Turns one working root into a set of folders on disk and five linked servers in the store.
 * KxrServerTypes::Discover has to run first, because the set-up reads the server type ids from
 * that record and writes the new archive volume id back into it. Folders are made before the store
 * is changed; then the old servers are set aside and each new one is numbered from them as it is
 * added. The order of adding matters, since a request server stores the volume ids of the archive
 * and of its results server. User errors go through one process-wide message handler guarded by a
 * lock.
 */
#include "PartialRestore.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "ConfigLog.h"
#include "ConfigurationRegistry.h"
#include "ServerAttributes.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"

namespace ConfigurationWizard {

namespace {

using Keys = ServerAttributes::Keys;

constexpr wchar_t kInvalidConfiguration[] = L"Invalid configuration";
constexpr wchar_t kUncRequired[] = L"You must specify a UNC Path e.g.\n    \\\\server\\share\\KXR\\";

constexpr std::uint64_t kArchiveTypeMask = 0x10000201;
constexpr std::uint64_t kResultsTypeMask = 0x203;
constexpr std::uint64_t kRequestTypeMask = 0x1201;
constexpr std::int32_t kQuickTimeWrapper = 2;
constexpr std::int32_t kMxfWrapper = 0x20000;
constexpr std::int32_t kAviWrapper = 4096;
// Results servers take every transfer they are sent at once.
constexpr std::int32_t kResultsDestTransfers = 999;
constexpr std::int32_t kRequestSrcTransfers = 5;
constexpr std::int32_t kArchiveSrcTransfers = 5;
// Requests go to their results server by themselves.
constexpr std::int32_t kAutoTransfer = 2;
constexpr std::int32_t kMetadataOutputMode = 3;
// The largest signed 32-bit value, which stands for no upper bound on the rate.
constexpr std::int32_t kUnlimitedBitRate = 2147483647;

// A function-local static is built on first use, so a handler can be set even while other static
// objects are still being initialised.
std::mutex& messageLock() {
    static std::mutex lock;
    return lock;
}

MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

// Taken at the set-up's first codec links and kept until the process ends.
const tnMasterCodecList& setUpCodecList() {
    static const auto list = std::make_unique<tnMasterCodecList>();
    return *list;
}

std::wstring hostOf(const std::wstring& folder) {
    return tnUtils::Strings::TrimSlashes(tn::Path::folder(folder).components().host());
}

// The folder's text after its host, without a leading backslash.
std::wstring directoryOf(const std::wstring& folder) { return tn::Path::folder(folder).components().dir(); }

// Creates the volume on first use and returns the same one afterwards, so a caller may name it
// before or after an init function fills in the rest.
CCfgVolume& firstVolume(CCfgServer& server) {
    if (server.m_volumes.empty()) server.m_volumes.push_back(std::make_shared<CCfgVolume>());
    return *server.m_volumes.front();
}

void setAttribute(CCfgServer& server, const wchar_t* key, const std::wstring& value) {
    ServerAttributes::SetValue(server.m_serverAttributes, key, value);
}

// The codec configurations of the master list the server's type takes: those
// without a choice of bit rate as they are, MPEG-2 at any rate, no other
// ranged one.
void linkCodecs(CCfgServer& server, const CCfgServerType& type) {
    for (const tnMasterCodecList::Entry& entry : setUpCodecList().entries()) {
        // A configuration that the server type does not support is passed over, whatever its bit
        // rate.
        if (!type.m_videoSamplings.findMatching(entry.sampling)) continue;
        // A zero at either end of the range means that there is no rate to choose.
        if (entry.minimumBitRate == 0 || entry.maximumBitRate == 0) {
            server.m_videoSamplings.add(entry.sampling);
        } else if (entry.displayName.starts_with(L"MPEG-2")) {
            // The rate is changed on a copy, because the entry belongs to the master list that
            // later servers are linked from.
            tnVS unlimited(entry.sampling);
            unlimited.set(tnAttributeKeys::kBitRate, kUnlimitedBitRate);
            server.m_videoSamplings.add(unlimited);
        }
    }
}

// The servers the store held before a set-up, whose ids a server made anew
// under the same type and name takes.
class EarlierServers {
public:
    explicit EarlierServers(CCfgServerList servers) : m_servers(std::move(servers)) {}

    // Numbers the server's one volume and the server as the earlier server
    // of its type and name had them (its volume by name), else with the
    // store's next ids, and adds it to the store.
    void add(ServerStore& store, CCfgServer& server) const {
        const CCfgServer* earlier = find(server.m_serverTypeId, server.m_displayName);
        CCfgVolume& volume = firstVolume(server);
        // Zero means that there is no id to keep, either because the server is new or because it
        // had no volume of this name. A known server whose volume name has changed therefore keeps
        // its server id while the volume gets a new one.
        const std::int32_t kept = volumeOf(earlier, volume.m_name);
        volume.m_volumeId = kept != 0 ? kept : store.GetNewVolumeID();
        if (!earlier) {
            store.AddServer(&server);
            return;
        }
        // The old id has to be in place before the call, as AddNumberedServer is the path for
        // servers that already carry their number.
        server.m_serverId = earlier->m_serverId;
        store.AddNumberedServer(server);
    }

private:
    const CCfgServer* find(std::int32_t type, const std::wstring& name) const {
        // Type and name must both match exactly; if several servers match, the first in the list
        // supplies the ids.
        const auto found = std::find_if(m_servers.begin(), m_servers.end(), [&](const auto& server) {
            return server->m_serverTypeId == type && server->m_displayName == name;
        });
        // The pointer refers to a server owned by m_servers, so it is valid only as long as this
        // object lives.
        return found == m_servers.end() ? nullptr : found->get();
    }

    static std::int32_t volumeOf(const CCfgServer* server, const std::wstring& name) {
        if (!server) return 0;
        for (const auto& volume : server->m_volumes) {
            if (volume->m_name == name) return volume->m_volumeId;
        }
        return 0;
    }

    // Keeps the old servers alive after the store has been emptied, since their ids are looked up
    // while the new ones are added.
    CCfgServerList m_servers;
};

}  // namespace

void setMessageHandler(MessageHandler handler) {
    std::lock_guard hold(messageLock());
    messageHandler() = std::move(handler);
}

void showError(const std::wstring& text, const std::wstring& caption) {
    MessageHandler handler;
    {
        // The handler is copied under the lock and called after its release. A handler may thus
        // show another error or replace itself without deadlocking on the mutex, which is not
        // recursive.
        std::lock_guard hold(messageLock());
        handler = messageHandler();
    }
    if (handler) {
        handler(text, caption);
    } else {
        configLog(kLogError, L"%s: %s", caption, text);
    }
}

KxrServerTypes& KxrServerTypes::instance() {
    static KxrServerTypes types;
    return types;
}

void KxrServerTypes::Discover(const ServerStore& store) {
    const tn::Path database = store.databasePath();
    // Everything is collected in a local record that replaces this one only at the end, so a throw
    // leaves the earlier values as they were.
    KxrServerTypes found;
    for (const CCfgServerType& type : store.GetServerTypeList()) {
        if (type.m_name == L"GENERICESSENCEARCHIVE") {
            found.m_archiveTypeId.set(type.m_typeId);
        } else if (type.m_name == L"GENERICFILESERVER") {
            found.m_fileServerTypeId.set(type.m_typeId);
            found.m_fileServerType.set(type);
        } else if (type.m_name == L"TOLVERN") {
            found.m_edlTypeId.set(type.m_typeId);
        } else if (type.m_name == L"AVI") {
            found.m_aviTypeId.set(type.m_typeId);
            found.m_aviType.set(type);
        }
    }
    // The two full type records are set together with their ids, so checking the ids covers them
    // as well.
    if (!found.m_archiveTypeId.isSet() || !found.m_fileServerTypeId.isSet() || !found.m_edlTypeId.isSet() ||
        !found.m_aviTypeId.isSet()) {
        configLog(kLogCritical, L"Database %s is invalid - missing server type", database);
        throw tnDatabaseInvalidException(database);
    }
    const auto archive = std::find_if(store.begin(), store.end(), [&](const auto& server) {
        return server->m_serverTypeId == found.m_archiveTypeId.get();
    });
    // An empty store is accepted and leaves the volume id unset until setUpPartialRestore fills it
    // in. An archive without volumes is accepted too, also with the id unset; only a store with
    // servers but no archive is refused.
    if (archive != store.end() && !(*archive)->m_volumes.empty()) {
        found.m_archiveVolumeId.set((*archive)->m_volumes.front()->m_volumeId);
    } else if (archive == store.end() && !store.empty()) {
        configLog(kLogCritical, L"Database %s is invalid - no archive server", database);
        throw tnDatabaseInvalidException(database);
    }
    found.m_logLevel = Registry::GetLogLevel();
    *this = std::move(found);
}

std::wstring parentFolder(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    std::vector<std::wstring> folders = parts.folders();
    // Only a folder path loses its last folder; a file path keeps them all. For example,
    // "\\server\share\KXR\KXR-INDEX\" gives "\\server\share\KXR\". A path without folders gives
    // its root alone.
    if (path.type() != tn::Path::eFile && !folders.empty()) folders.pop_back();
    std::wstring text = parts.root();
    for (const std::wstring& folder : folders) text += folder + L"\\";
    return text;
}

bool validateWorkingRoot(std::wstring& root) {
    if (root.empty()) {
        showError(kUncRequired, kInvalidConfiguration);
        return false;
    }
    // Either kind of slash counts as an ending. The text is changed in place before the host
    // check, so a refused root can come back with the backslash added.
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
    tn::Path path = tn::Path::folder(root);
    if (path.components().host().empty()) {
        showError(kUncRequired, kInvalidConfiguration);
        return false;
    }
    const std::vector<std::wstring>& folders = path.components().folders();
    // The index folder lies directly under the root, so choosing "\\server\share\KXR-INDEX\"
    // yields "\\server\share\". The name is compared exactly, including its case.
    if (!folders.empty() && folders.back() == L"KXR-INDEX") path = tn::Path::folder(parentFolder(path));
    root = path.str();
    return true;
}

bool createWorkingFolders(const tn::Path& root, const tn::Path& requestRoot, std::uint32_t* error) {
    // Subfolder names are appended directly to both texts, so each must end in a backslash.
    const std::wstring r = root.str();
    const std::wstring q = requestRoot.str();
    // The request servers' temporary folder would be hidden where folders
    // have such an attribute; here it is an ordinary folder.
    const std::wstring folders[] = {
        r,
        r + L"KXR-INDEX\\",
        q,
        q + L"success\\",
        q + L"fail\\",
        q + L"QT\\",
        q + L"QT\\fail\\",
        q + L"MXF\\",
        q + L"MXF\\fail\\",
        q + L"temp\\",
        r + L"KXR-RESULTS\\MXF\\",
        r + L"KXR-RESULTS\\QT\\",
    };
    // KXR-RESULTS has no entry of its own and comes into being on the way to its MXF and QT
    // subfolders. Folders made before a failure are left in place.
    for (const std::wstring& folder : folders) {
        try {
            tnUtils::Storage::MakeDirectoryIterative(tn::Path::folder(folder));
        } catch (const tnUtils::Storage::tnCreateFolderException& e) {
            configLog(kLogError, L"Failed to create [%s][%d]", e.text(), static_cast<int>(e.error()));
            if (error) *error = e.error();
            return false;
        }
    }
    return true;
}

// Fills in a new server but does not number or store it. The folder must end in a backslash,
// because the metadata paths are built by appending to it.
void initResultsServer(CCfgServer& server, const KxrServerTypes& types, const std::wstring& name,
                       const std::wstring& folder, std::int32_t videoWrapper) {
    server.m_displayName = name;
    server.m_hostName = hostOf(folder);
    server.m_videoWrapper = videoWrapper;
    // The file-server type is used for every wrapper; the AVI type only supplies codecs, at the
    // end.
    server.m_serverTypeId = types.m_fileServerTypeId.get();
    server.m_typeMask = kResultsTypeMask;
    server.m_visible = true;
    server.m_browsable = true;
    server.m_maxDestTransfers = kResultsDestTransfers;
    // As the text is built: the results folder's sibling "temp" folder.
    server.m_metadataFailurePath = folder + L"..\\" + L"temp\\";
    server.m_metadataSuccessPath = folder + L"success\\";
    server.m_metadataOutputMode = kMetadataOutputMode;

    CCfgVolume& volume = firstVolume(server);
    volume.m_rootPath = directoryOf(folder);
    // The name ends in the first part of the root path: "share\KXR\KXR-RESULTS\QT\" gives "Results
    // QT - share". Without a backslash the whole path is used. EarlierServers matches volumes by
    // this name, so moving the root within one share keeps the volume id, while moving to a share
    // of another name assigns a new one.
    volume.m_name = name + L" - " + volume.m_rootPath.substr(0, volume.m_rootPath.find(L'\\'));

    setAttribute(server, Keys::PREVENT_OVERWRITE, L"1");
    if (videoWrapper == kMxfWrapper) {
        setAttribute(server, Keys::MXF_PRESET, L"XDCAM");
        setAttribute(server, Keys::TRANSCODE_J2K, L"copy");
    }
    setAttribute(server, Keys::NO_PART_TRANSCODE, L"1");
    setAttribute(server, Keys::PURGE_STALE_DEST_MOVIES, L"1");
    setAttribute(server, Keys::PURGE_STALE_MOVIES_TIME, L"2");
    setAttribute(server, Keys::ALLOW_MOVIE_REPLACE, L"NoDelMedia");
    setAttribute(server, Keys::KEEP_SRC_AUDIO_LAYOUT, L"yes");
    setAttribute(server, Keys::USE_LOCK_FILES, L"1");

    // The wrapper decides which type's samplings filter the master list. setUpPartialRestore
    // passes only the QuickTime and MXF wrappers, so its servers take the file-server type's
    // codecs.
    linkCodecs(server, videoWrapper == kAviWrapper ? types.m_aviType.get() : types.m_fileServerType.get());
}

// Expects the destination volume to have its final id already. The volume's own name is left to
// the caller.
void initRequestServer(CCfgServer& server, const KxrServerTypes& types, const std::wstring& name,
                       const std::wstring& folder, std::int32_t destinationVolume) {
    server.m_displayName = name;
    server.m_hostName = hostOf(folder);
    server.m_serverTypeId = types.m_edlTypeId.get();
    server.m_typeMask = kRequestTypeMask;
    server.m_visible = true;
    server.m_browsable = true;
    server.m_maxSrcTransfers = kRequestSrcTransfers;
    server.m_autoTransfer = kAutoTransfer;
    server.m_deleteOnCompletion = true;
    server.m_defaultDestinationVolumeId = destinationVolume;
    // Reading this id before it is set throws, so the archive has to be known by now, from
    // Discover or from the set-up.
    server.m_edlEssenceVolumeId = types.m_archiveVolumeId.get();
    firstVolume(server).m_rootPath = directoryOf(folder);
    // The temporary folder is a sibling of the request folder: "KXR-REQUEST\QT\" and
    // "KXR-REQUEST\MXF\" both lead to "KXR-REQUEST\temp\", which createWorkingFolders makes.
    server.m_metadataTempPath = parentFolder(tn::Path::folder(folder)) + L"temp\\";

    setAttribute(server, Keys::QT_NO_ESSENCE_VALIDATION_ON_PARSE, L"1");
    setAttribute(server, Keys::FAILED_FILE_LOCATION, folder + L"fail\\");
    setAttribute(server, Keys::BROWSE_THROUGH_LOCAL_PATHS, L"1");
    setAttribute(server, Keys::USE_LOCK_FILES, L"1");
    setAttribute(server, Keys::SRC_DOLBY_E, L"1");
}

bool setUpPartialRestore(ServerStore& store, KxrServerTypes& types, const std::wstring& workingRoot) {
    const std::wstring root = tn::Path::folder(workingRoot).str();
    const std::wstring requests = root + L"KXR-REQUEST\\";
    const std::wstring results = root + L"KXR-RESULTS\\";
    std::uint32_t error = 0;
    // This is the only step that returns false, and it comes before any change to the servers, so
    // the store still holds its old configuration after a failure.
    if (!createWorkingFolders(tn::Path::folder(root), tn::Path::folder(requests), &error)) {
        showError(L"Failed to create KXR Working folder structures:\n    " + root + L"\n    " + requests +
                      L"\nErrorCode: " + std::to_wstring(error),
                  kInvalidConfiguration);
        return false;
    }
    // The old list has to be taken before the store is emptied, or the ids to be reused would be
    // lost.
    const EarlierServers earlier(std::move(store.GetServerList()));
    store.RemoveAllServers();

    CCfgServer archive;
    firstVolume(archive).m_name = L"KXR CACHE";
    // The archive's volume holds the full root including its host, whereas the results and request
    // volumes hold only the part after the host.
    firstVolume(archive).m_rootPath = root;
    archive.m_displayName = L"KXR CACHE";
    archive.m_hostName = hostOf(root);
    archive.m_serverTypeId = types.m_archiveTypeId.get();
    archive.m_typeMask = kArchiveTypeMask;
    archive.m_visible = true;
    archive.m_browsable = false;
    archive.m_serverAttributes = L"KXR_GREYWELL_ESSENCE_SRVR=yes;";
    archive.m_maxSrcTransfers = kArchiveSrcTransfers;
    // The volume gets its id inside this call, so the id can be read only afterwards. It must be
    // recorded before the loop, where each request server stores it as its essence volume.
    earlier.add(store, archive);
    types.m_archiveVolumeId.set(firstVolume(archive).m_volumeId);

    // Each results server, then the requests that go to it.
    struct Pair {
        const wchar_t* results;
        std::int32_t wrapper;
        const wchar_t* requests;
        const wchar_t* requestVolume;
        const wchar_t* folder;
    };
    // Server and volume names are separate keys for keeping ids. Changing a server name here makes
    // the next set-up number both server and volume anew; changing only a volume name renumbers
    // just the volume.
    const Pair pairs[] = {
        {L"Results QT", kQuickTimeWrapper, L"KXR Requests QT", L"KXR Requests QT", L"QT\\"},
        {L"Results MXF", kMxfWrapper, L"KXR Requests MXF", L"KXR Request MXF", L"MXF\\"},
    };
    for (const Pair& pair : pairs) {
        CCfgServer resultsServer;
        initResultsServer(resultsServer, types, pair.results, results + pair.folder, pair.wrapper);
        // Adding the results server first gives its volume the id that the request server below
        // takes as its default destination.
        earlier.add(store, resultsServer);
        CCfgServer requestServer;
        // The name is set before the server is added, because the volume's earlier id is looked up
        // by it.
        firstVolume(requestServer).m_name = pair.requestVolume;
        initRequestServer(requestServer, types, pair.requests, requests + pair.folder,
                          firstVolume(resultsServer).m_volumeId);
        earlier.add(store, requestServer);
    }
    return true;
}

}  // namespace ConfigurationWizard
