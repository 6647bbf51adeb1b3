/*
 * Holds the tree of servers, volumes and movies and copies it in depth: assigning a server copies
 * its volumes, and each volume clones its movies, so two copies share no child. Lookups and
 * GetChildren hand out plain pointers into that tree, which hold only while the object owning the
 * child keeps it. Root paths are brought to one form when set, and GetVolumeRootPath returns them
 * as stored.
 */
#include "CServer.h"

#include "CatalogueLog.h"

namespace {

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// A new volume has id -1 until it is given one. GetVolumeRootPath takes that same number as a
// request for the first volume.
CVolume::CVolume() : CHalvexEntity(kVolume, -1) {}

// Copying goes through the assignment operator, so a new field needs adding only there.
CVolume::CVolume(const CVolume& other) : CHalvexEntity(other) { *this = other; }

CVolume& CVolume::operator=(const CVolume& other) {
    // Without this check, movies.clear() would empty the very list about to be cloned.
    if (this == &other) return *this;
    CHalvexEntity::operator=(other);
    serverId = other.serverId;
    name = other.name;
    rootPath = other.rootPath;
    attributes = other.attributes;
    isActive = other.isActive;
    movies.clear();
    for (const auto& movie : other.movies) movies.emplace_back(movie->Clone());
    return *this;
}

// The caller owns the list but not the movies in it.
std::unique_ptr<std::vector<CHalvexEntity*>> CVolume::GetChildren() const {
    auto children = std::make_unique<std::vector<CHalvexEntity*>>();
    for (const auto& movie : movies) children->push_back(movie.get());
    return children;
}

void CVolume::SetRootPath(const std::wstring& text) {
    rootPath = text;
    // Text with neither a colon nor a leading separator gets a backslash in front, so "media/"
    // becomes "\media/" and then "\media" below. Empty text becomes "\"; testing for it first
    // keeps front() off an empty string.
    if (rootPath.find(L':') == std::wstring::npos && (rootPath.empty() || !isPathSeparator(rootPath.front()))) {
        rootPath.insert(rootPath.begin(), L'\\');
    }
    // One trailing separator is dropped, turning "D:\" into "D:", while the length test keeps a
    // lone "\" whole.
    if (rootPath.size() >= 2 && isPathSeparator(rootPath.back())) rootPath.pop_back();
}

CServer::CServer() : CHalvexEntity(kServer, -1) {}

CServer::CServer(const CServer& other) : CHalvexEntity(other) { *this = other; }

CServer& CServer::operator=(const CServer& other) {
    if (this == &other) return *this;
    CHalvexEntity::operator=(other);
    displayName = other.displayName;
    hostLogin = other.hostLogin;
    transferLogin = other.transferLogin;
    serverNameType = other.serverNameType;
    essenceHandlerName = other.essenceHandlerName;
    metadataTempPath = other.metadataTempPath;
    metadataSuccessPath = other.metadataSuccessPath;
    metadataFailurePath = other.metadataFailurePath;
    metadataOutputMode = other.metadataOutputMode;
    genealogyOutputPath = other.genealogyOutputPath;
    serverAttributes = other.serverAttributes;
    metadataDlgFile = other.metadataDlgFile;
    serverType = other.serverType;
    storageType = other.storageType;
    // Read and stored explicitly, since an atomic cannot be assigned from another one.
    offline.store(other.offline.load());
    drainVisible = other.drainVisible;
    autoTransfer = other.autoTransfer;
    typeMaskFlag = other.typeMaskFlag;
    videoWrapper = other.videoWrapper;
    wrapperFlag = other.wrapperFlag;
    rescanInterval = other.rescanInterval;
    lastRescan = other.lastRescan;
    rescanOnStartup = other.rescanOnStartup;
    // Pointers obtained earlier from this server's FindVolume or GetVolumeRootPath end here.
    volumes.clear();
    for (const auto& volume : other.volumes) volumes.push_back(std::make_unique<CVolume>(*volume));
    transportType = other.transportType;
    deleteOnCompletion = other.deleteOnCompletion;
    archiveOnCompletion = other.archiveOnCompletion;
    acceptsInPlace = other.acceptsInPlace;
    edlArchivePath = other.edlArchivePath;
    publishSequences = other.publishSequences;
    publishFlat = other.publishFlat;
    defaultDestVolume = other.defaultDestVolume;
    externalPlugins = other.externalPlugins;
    archiveDriveHostName = other.archiveDriveHostName;
    archiveFileSystemName = other.archiveFileSystemName;
    drainName = other.drainName;
    return *this;
}

std::unique_ptr<std::vector<CHalvexEntity*>> CServer::GetChildren() const {
    auto children = std::make_unique<std::vector<CHalvexEntity*>>();
    for (const auto& volume : volumes) children->push_back(volume.get());
    return children;
}

const CVolume* CServer::FindVolume(std::int32_t volumeId) const {
    for (const auto& volume : volumes) {
        if (volume->GetId() == volumeId) return volume.get();
    }
    return nullptr;
}

// Id -1 asks for the first volume. The result is null when the server has no volumes or none with
// the given id, so callers must test it.
const std::wstring* CServer::GetVolumeRootPath(std::int32_t volumeId) const {
    if (volumeId == -1) return volumes.empty() ? nullptr : &volumes.front()->rootPath;
    const CVolume* volume = FindVolume(volumeId);
    return volume ? &volume->rootPath : nullptr;
}

bool CServer::AddExternalPlugin(std::int32_t key, const ExternalPlugin& plugin) {
    // emplace leaves an existing entry alone: a second plugin under key 3 is logged and refused,
    // and the first one stays.
    if (externalPlugins.emplace(key, plugin).second) return true;
    halvexServer::serverLog(halvexServer::kLogWarning, L"Failed to add external plugin %s", plugin.binary);
    return false;
}
