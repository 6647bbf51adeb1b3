#include "CServer.h"
#include "CSrvrParam.h"

// The browse record of one of the client's servers. The client never hands it
// to a plug-in of its own; the record is what a plug-in call would be given.
CSrvrParam::CSrvrParam(const CServer* server, std::int32_t volumeId, const std::wstring& subPath) {
    if (!server) return;
    m_primaryLogin = server->GetHostLogin();
    m_transferLogin = server->GetTransferLogin();
    m_serverNameType = server->m_serverTypeName;
    m_essenceHandlerNameType = server->m_essenceHandlerTypeName;
    m_serverType = server->m_serverType;
    m_serverID = server->GetId();
    m_volumeID = volumeId;
    if (volumeId >= 0) {
        for (const auto& volume : server->m_volumes) {
            if (volume->GetId() != volumeId) continue;
            m_attributes = volume->m_attributes;
            break;
        }
    }
    m_videoWrapper = server->m_videoWrapper;
    m_transportType = static_cast<ETransportType>(server->m_transportType);
    m_serverAttributes = server->m_serverAttributes;
    // Never cut: a root path cut to a fixed length would name another folder.
    const std::wstring* rootPath = server->GetVolumePath(volumeId);
    setVolumePath(rootPath ? *rootPath : std::wstring(), subPath);
    m_metadataTempPath = server->m_metadataTempPath;
    m_metadataSuccessPath = server->m_metadataSuccessPath;
    m_metadataFailurePath = server->m_metadataFailurePath;
    m_metadataOutputMode = static_cast<std::int32_t>(server->m_metadataOutputMode);
    m_genealogyOutputPath = server->m_genealogyOutputPath;
    m_acceptsInPlace = server->m_acceptsInPlace;
    m_plugins = server->m_externalPlugins;
    m_archiveDriverHostname = server->GetArchiveDriveHostName();
    m_archiveFileSystemName = server->GetArchiveFileSystemName();
}
