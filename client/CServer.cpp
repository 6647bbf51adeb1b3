/*
 * Turns a server record into an entity that owns its volumes, and lets callers look those volumes
 * up or walk them. Volumes are handed out as bare pointers, and assigning to the server or
 * destroying it frees them. FindVolume, FirstVolume and NextVolume share one cursor, so two walks
 * over the same server cannot be interleaved; GetChildren, GetDefaultVolume and GetVolumePath
 * leave the cursor alone. The end of the code walks a group of servers with a cursor of its own
 * and builds the entity for the overall view.
 */
#include "CServer.h"

#include "ClientLog.h"

using namespace halvexClient;

CServer::CServer() : CHalvexEntity(kServer, -1) {}

// The transfer login is taken whole from one side: when the transfer credentials have no host,
// their other fields are ignored too and the primary credentials serve for both.
CServer::CServer(const ServerInfo& info)
    : CHalvexEntity(kServer, info.serverID),
      m_displayName(info.strName),
      m_hostLogin(info.PrimaryCredentials),
      m_transferLogin(info.TransferCredentials.strHost.empty() ? info.PrimaryCredentials : info.TransferCredentials),
      m_serverTypeName(info.strManufacturer),
      m_essenceHandlerTypeName(info.strEssenceHandlerManufacturer),
      m_metadataTempPath(info.strMetadataTempPath),
      m_metadataOutputMode(info.metadataOutputMode),
      m_serverAttributes(info.m_serverAttributes),
      m_metadataSupport(info.bSupportsMetadata ? L"yes" : L""),
      m_serverType(info.serverType),
      m_serverSubType(info.storageType),
      m_offline(info.status),
      m_drainVisible(info.bDrainVisible ? 1 : 0),
      m_autoTransfer(info.eAutoTransfer),
      m_allowDelete(info.bAllowDelete ? 1 : 0),
      // Forms of the record without the wrapper word carry the flag alone.
      m_outputType(info.eOutputType == OUTPUT_TYPE_MXF ? OUTPUT_TYPE_MXF : outputTypeOfWrapper(info.m_videoWrapper)),
      m_transportType(info.transportType),
      m_deleteOnCompletion(info.bDeleteOnCompletion),
      m_archiveOnCompletion(info.bArchiveOnCompletion),
      m_browsable(info.bIsBrowsable),
      m_acceptsInPlace(info.bAcceptsInPlace),
      m_edlArchivePath(info.strEdlArchivePath),
      m_publishSequenceOnly(info.bSupportsSequence),
      m_publishFlatOnly(info.bSupportsFlattened),
      m_defaultVolumeId(info.defVolumeID),
      m_externalPlugins(info.plugins),
      m_archiveDriveHostName(info.m_ArchiveDriverHostname),
      m_archiveFileSystemName(info.m_archiveFileSystemName),
      m_furtherText(info.strDrainName) {
    // The record's order is kept, because the first volume is the fallback of GetDefaultVolume and
    // the answer of GetVolumePath for -1.
    for (const TNVolume& record : info.volumeDeque) {
        auto volume = std::make_unique<CVolume>(record);
        // Without its server a volume's movies would have none to name.
        volume->m_parent = this;
        m_volumes.push_back(std::move(volume));
    }
}

CServer::CServer(const CServer& other) : CHalvexEntity(other) { copyFrom(other); }

// The self-check is vital: clearing the volumes would otherwise destroy the very ones about to be
// copied. Pointers to the old volumes dangle afterwards.
CServer& CServer::operator=(const CServer& other) {
    if (this == &other) return *this;
    CHalvexEntity::operator=(other);
    m_volumes.clear();
    copyFrom(other);
    return *this;
}

// Expects m_volumes to be empty, since it appends, and the base part to be copied by the caller.
// The fields are listed by hand, so a new one must be added here or copies will miss it.
void CServer::copyFrom(const CServer& other) {
    m_reservedWord = other.m_reservedWord;
    m_displayName = other.m_displayName;
    m_hostLogin = other.m_hostLogin;
    m_transferLogin = other.m_transferLogin;
    m_serverTypeName = other.m_serverTypeName;
    m_essenceHandlerTypeName = other.m_essenceHandlerTypeName;
    m_metadataTempPath = other.m_metadataTempPath;
    m_metadataSuccessPath = other.m_metadataSuccessPath;
    m_metadataFailurePath = other.m_metadataFailurePath;
    m_metadataOutputMode = other.m_metadataOutputMode;
    m_genealogyOutputPath = other.m_genealogyOutputPath;
    m_serverAttributes = other.m_serverAttributes;
    m_metadataSupport = other.m_metadataSupport;
    m_serverType = other.m_serverType;
    m_serverSubType = other.m_serverSubType;
    m_offline = other.m_offline;
    m_drainVisible = other.m_drainVisible;
    m_autoTransfer = other.m_autoTransfer;
    m_allowDelete = other.m_allowDelete;
    m_videoWrapper = other.m_videoWrapper;
    m_outputType = other.m_outputType;
    m_reservedNumber1 = other.m_reservedNumber1;
    m_reservedNumber2 = other.m_reservedNumber2;
    m_reservedNumber3 = other.m_reservedNumber3;
    for (const auto& volume : other.m_volumes) m_volumes.push_back(std::make_unique<CVolume>(*volume));
    // The copy starts its own walk; the other server's position is not taken over.
    m_volumeCursor = 0;
    m_reservedNumber4 = other.m_reservedNumber4;
    m_failedMovies = other.m_failedMovies;
    m_transportType = other.m_transportType;
    m_deleteOnCompletion = other.m_deleteOnCompletion;
    m_archiveOnCompletion = other.m_archiveOnCompletion;
    m_browsable = other.m_browsable;
    m_acceptsInPlace = other.m_acceptsInPlace;
    m_edlArchivePath = other.m_edlArchivePath;
    m_publishSequenceOnly = other.m_publishSequenceOnly;
    m_publishFlatOnly = other.m_publishFlatOnly;
    m_defaultVolumeId = other.m_defaultVolumeId;
    m_externalPlugins = other.m_externalPlugins;
    m_archiveDriveHostName = other.m_archiveDriveHostName;
    m_archiveFileSystemName = other.m_archiveFileSystemName;
    m_furtherText = other.m_furtherText;
    m_treeFrame = other.m_treeFrame;
}

CServer::~CServer() {
    // Cleared here because members are otherwise destroyed only after this body, when the server's
    // own rows have already been removed.
    m_volumes.clear();
    RemoveFromAllTrees();
}

// The caller owns the vector but not the volumes in it. Without volumes it is empty, not null.
std::unique_ptr<std::vector<CHalvexEntity*>> CServer::GetChildren() const {
    auto children = std::make_unique<std::vector<CHalvexEntity*>>();
    for (const auto& volume : m_volumes) children->push_back(volume.get());
    return children;
}

// Moves the shared cursor just past the match: with ids 5, 7 and 9, finding 7 leaves it at 2, so
// NextVolume answers 9. After a miss it is at the end and NextVolume answers null. Calling this
// inside a FirstVolume/NextVolume loop therefore disturbs the loop.
CVolume* CServer::FindVolume(std::int32_t volumeId) {
    for (m_volumeCursor = 0; m_volumeCursor < m_volumes.size();) {
        CVolume* volume = m_volumes[m_volumeCursor++].get();
        if (volume->GetId() == volumeId) return volume;
    }
    return nullptr;
}

CVolume* CServer::FirstVolume() {
    m_volumeCursor = 0;
    return NextVolume();
}

CVolume* CServer::NextVolume() {
    return m_volumeCursor < m_volumes.size() ? m_volumes[m_volumeCursor++].get() : nullptr;
}

// An id that matches no volume falls back to the first one, just as -1 does; null only when there
// are no volumes.
CVolume* CServer::GetDefaultVolume() const {
    if (m_defaultVolumeId != -1) {
        for (const auto& volume : m_volumes) {
            if (volume->GetId() == m_defaultVolumeId) return volume.get();
        }
    }
    return m_volumes.empty() ? nullptr : m_volumes.front().get();
}

// Here -1 means the first volume, whatever m_defaultVolumeId says. Unlike GetDefaultVolume, an
// unknown id gives null.
const std::wstring* CServer::GetVolumePath(std::int32_t volumeId) const {
    if (volumeId == -1) return m_volumes.empty() ? nullptr : &m_volumes.front()->m_rootPath;
    for (const auto& volume : m_volumes) {
        if (volume->GetId() == volumeId) return &volume->m_rootPath;
    }
    return nullptr;
}

// A number already taken keeps its first plugin; the new one is dropped and false returned.
bool CServer::AddExternalPlugin(std::int32_t number, const ExternalPlugin& plugin) {
    if (m_externalPlugins.emplace(number, plugin).second) return true;
    clientLog(kLogWarning, L"Failed to add external plugin %s", plugin.binary);
    return false;
}

CServer* CAllServers::FirstMember() {
    m_memberCursor = 0;
    return m_members.empty() ? nullptr : m_members.front();
}

// This cursor marks the member last answered, not the next one, so FirstMember must come first or
// member 0 is skipped. With two members, it goes from 0 to 1 and answers the second, then to 2 and
// answers null, and stays there.
CServer* CAllServers::NextMember() {
    if (m_memberCursor >= m_members.size()) return nullptr;
    ++m_memberCursor;
    return m_memberCursor < m_members.size() ? m_members[m_memberCursor] : nullptr;
}

// No record exists for this view, so its fields are set directly. The caller owns the result.
std::unique_ptr<CAllServers> makeOverallView() {
    auto view = std::make_unique<CAllServers>();
    view->m_displayName = CAllServers::kOverallViewName;
    view->m_serverType = SRVR_TOLVERN_OVERALL;
    view->m_serverSubType = SRVR_TOLVERN_OVERALL;
    view->m_serverTypeName = L"Tolvern";
    view->m_allowDelete = 1;
    return view;
}
