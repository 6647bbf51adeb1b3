/*
 * Fills a parameter set from one configured server, so that its user needs no further access to
 * the CServer. Most fields are plain copies; the attributes and the root path depend on the chosen
 * volume.
 */
#include "CServer.h"
#include "CSrvrParam.h"

// With a null server the members keep their initial values and no volume path is set.
CSrvrParam::CSrvrParam(const CServer* server, std::int32_t volumeId, const std::wstring& subPath) {
    if (!server) return;
    m_primaryLogin = server->GetLogin();
    m_transferLogin = server->GetTransferLogin();
    m_serverNameType = server->serverNameType;
    m_essenceHandlerNameType = server->essenceHandlerName;
    m_serverType = server->serverType;
    m_serverID = server->GetId();
    m_volumeID = volumeId;
    // For volume -1 no attributes are taken, although the root path below is then that of the
    // first volume.
    if (volumeId >= 0) {
        if (const CVolume* volume = server->FindVolume(volumeId)) m_attributes = volume->attributes;
    }
    m_videoWrapper = server->videoWrapper;
    m_transportType = static_cast<ETransportType>(server->transportType);
    m_serverAttributes = server->serverAttributes;
    // Never cut: a root path cut to a fixed length would name another folder.
    const std::wstring* rootPath = server->GetVolumeRootPath(volumeId);
    // A volume the server does not have gives an empty root, and subPath is still passed on.
    setVolumePath(rootPath ? *rootPath : std::wstring(), subPath);
    m_metadataTempPath = server->metadataTempPath;
    m_metadataSuccessPath = server->metadataSuccessPath;
    m_metadataFailurePath = server->metadataFailurePath;
    m_metadataOutputMode = server->metadataOutputMode;
    m_genealogyOutputPath = server->genealogyOutputPath;
    m_acceptsInPlace = server->acceptsInPlace;
    m_plugins = server->externalPlugins;
    m_archiveDriverHostname = server->GetArchiveDriveHostName();
    m_archiveFileSystemName = server->GetArchiveFileSystemName();
}
