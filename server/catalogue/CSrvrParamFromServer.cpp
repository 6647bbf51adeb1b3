#include "CServer.h"
#include "CSrvrParam.h"
#include "tnPath.h"

namespace {

bool endsWithSeparator(const std::wstring& text) {
    return !text.empty() && (text.back() == L'\\' || text.back() == L'/');
}

// The folder joined below the root with one backslash between; the root's
// own separators stay as they are.
std::wstring joinFolder(std::wstring root, const std::wstring& folder) {
    std::size_t start = 0;
    while (start < folder.size() && (folder[start] == L'\\' || folder[start] == L'/')) ++start;
    if (!root.empty() && !endsWithSeparator(root)) root.push_back(L'\\');
    return root + folder.substr(start);
}

}  // namespace

CSrvrParam::CSrvrParam(const CServer* server, std::int32_t volumeId, const std::wstring& subPath) {
    if (!server) return;
    m_primaryLogin = server->GetLogin();
    m_transferLogin = server->GetTransferLogin();
    m_serverNameType = server->serverNameType;
    m_essenceHandlerNameType = server->essenceHandlerName;
    m_serverType = server->serverType;
    m_serverID = server->GetId();
    m_volumeID = volumeId;
    if (volumeId >= 0) {
        if (const CVolume* volume = server->FindVolume(volumeId)) m_attributes = volume->attributes;
    }
    m_videoWrapper = server->videoWrapper;
    // Never cut: a root path cut to a fixed length would name another folder.
    const std::wstring* rootPath = server->GetVolumeRootPath(volumeId);
    std::wstring path = rootPath ? *rootPath : std::wstring();
    if (!subPath.empty()) {
        m_dynamicPath = tn::Path(subPath + L"\\", tn::Path::eFolder).str();
        path = joinFolder(path, m_dynamicPath);
    }
    m_transportType = static_cast<ETransportType>(server->transportType);
    m_serverAttributes = server->serverAttributes;
    setVolumePath(path);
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
