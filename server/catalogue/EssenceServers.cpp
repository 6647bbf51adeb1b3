/*
 * Turns configured servers and volumes into the plain descriptions of the message protocol, and
 * uses these to fill a transfer side's list of essence servers. The list comes either from the
 * servers configured for this side's serverID or from a single display name. Both ways read the
 * server from the catalogue through a local slot and store the description, not the CServer, so
 * the list does not depend on the server object's life. The last function derives the archive kind
 * of a sequence from the transfer's source side.
 */
#include "EssenceServers.h"

#include "CHalvexDB.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TransferParams.h"

using namespace halvexServer;

TNVolume CVolume::toAttributedItem() const {
    TNVolume item;
    item.volID = GetId();
    item.strName = name;
    item.strRootPath = rootPath;
    item.attributes = attributes;
    item.bActive = isActive;
    return item;
}

// The description is a snapshot: the off-line flag is read once here, and a later setOffline does
// not reach it.
TNServer CServer::toServerInfo() const {
    TNServer info;
    info.strName = displayName;
    info.PrimaryCredentials = hostLogin;
    info.TransferCredentials = transferLogin;
    info.strManufacturer = serverNameType;
    info.strEssenceHandlerManufacturer = essenceHandlerName;
    info.strMetadataTempPath = metadataTempPath;
    info.serverType = serverType;
    info.storageType = storageType;
    info.status = isOffline() ? SVR_OFFLINE : SVR_ONLINE;
    for (const auto& volume : volumes) info.volumeDeque.push_back(volume->toAttributedItem());
    info.serverID = GetId();
    info.defVolumeID = defaultDestVolume;
    info.bDrainVisible = drainVisible != 0;
    info.eAutoTransfer = static_cast<EAutoTransfer>(autoTransfer);
    info.bAllowDelete = typeMaskFlag != 0;
    info.eOutputType = static_cast<EOutputType>(wrapperFlag);
    info.m_videoWrapper = videoWrapper;
    // There is no separate flag for metadata support; naming a metadata dialog file is what
    // switches it on.
    info.bSupportsMetadata = !metadataDlgFile.empty();
    info.bSupportsFlattened = publishFlat;
    info.bSupportsSequence = publishSequences;
    info.metadataOutputMode = static_cast<std::uint32_t>(metadataOutputMode);
    info.m_ArchiveDriverHostname = archiveDriveHostName;
    info.m_archiveFileSystemName = archiveFileSystemName;
    info.m_serverAttributes = serverAttributes;
    return info;
}

// Replaces the list with the configured servers, in the order of their ids as read. If the id
// query fails the former list stays; if a server cannot be read, those before it remain in the
// list. Only a result of 0 means that the list is complete.
std::int32_t SrvrParam::setConfiguredEssenceServers() {
    CHalvexDB::Slot slot;
    std::vector<std::int32_t> ids;
    if (!CHalvexDB::_getConfiguredEDLEssenceSrvrID(slot, serverID, ids)) {
        serverLog(kLogError, L"Failed to get list of EDL src servers from database");
        return TN_E_EDL_SOURCE_SERVERS;
    }
    m_EssenceSrvrs.clear();
    for (const std::int32_t id : ids) {
        std::shared_ptr<CServer> server;
        if (CHalvexDB::GetServer(slot, id, server) != TN_S_OK) {
            serverLog(kLogError, L"Failed to get server %d from database", id);
            return TN_E_EDL_SOURCE_SERVERS;
        }
        m_EssenceSrvrs.push_back(server->toServerInfo());
    }
    return 0;
}

// Replaces the list with the one server of that name. An unknown name leaves the former list as it
// was, while a failed read of the server itself leaves the list empty, since it is cleared in
// between.
std::int32_t SrvrParam::setEssenceServerByName(const std::wstring& displayName) {
    CHalvexDB::Slot slot;
    std::int32_t id = 0;
    // No row gives id 0: a name that names no server is no essence server,
    // not an empty description of one.
    if (CHalvexDB::GetServerId(slot, displayName, id) != 0 || id == 0) {
        serverLog(kLogError, L"Failed to get serverID \"%s\" from database", displayName);
        return TN_E_EDL_SOURCE_SERVERS;
    }
    m_EssenceSrvrs.clear();
    std::shared_ptr<CServer> server;
    // Success alone is not enough: the server must also carry the id asked for, or a different or
    // blank one would be described.
    if (CHalvexDB::GetServer(slot, id, server) != TN_S_OK || server->GetId() != id) {
        serverLog(kLogError, L"Failed to get server \"%s\" (%d) from database", displayName, id);
        return TN_E_EDL_SOURCE_SERVERS;
    }
    m_EssenceSrvrs.push_back(server->toServerInfo());
    return 0;
}

std::pair<std::int32_t, std::int32_t> getSequenceArchiveKind(const TransferParams& transfer) {
    const std::wstring type = tnUtils::Strings::ToLower(transfer.source.serverNameType.str());
    // "avid" is tested first, so a type naming both counts as 1. A source of type "FCP Share" with
    // SEQUENCE_FULL_COPY true gives {2, 2}.
    const std::int32_t source = type.find(L"avid") != std::wstring::npos  ? 1
                                : type.find(L"fcp") != std::wstring::npos ? 2
                                                                          : 0;
    const std::int32_t archiveType =
        ServerAttributes::GetSequenceFullCopy(transfer.source.serverAttributes.str()) ? 2 : 1;
    return {source, archiveType};
}
