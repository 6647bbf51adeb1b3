#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ExternalPlugin.h"
#include "ServerLogin.h"
#include "ServerRecords.h"
#include "ServerTypes.h"
#include "SrvrParam.h"
#include "tnAttributes.h"
#include "tnVS.h"

class CServer;

// One server and one of its volumes, as a host describes them for browsing:
// the control server for its browse threads, the client for its plug-in calls.
// A server plug-in's Init keeps one browser per volume id.
class CSrvrParam {
public:
    CSrvrParam() = default;
    // The block of one volume of a configured server. Each host defines it for
    // its own server record (the control server in server/catalogue). No
    // server: an empty block. Volume id -1 takes the root path of the first
    // volume and no volume attributes; a sub-path becomes the dynamic path
    // (a folder) and is joined to the root path before setVolumePath.
    CSrvrParam(const CServer* server, std::int32_t volumeId, const std::wstring& subPath = {});

    // Sets the root path from a volume's root path: appended to the path the
    // record has (empty when it is filled). Profile servers not reached over
    // SMB and INTERPLAY servers take it as it stands; a drive path gets a
    // trailing backslash and no hosts (a drive is local); any other non-empty
    // path gets a leading and a trailing backslash where it lacks a separator.
    void setVolumePath(const std::wstring& rootPath);
    // The same for the root path with a sub-path below it: the sub-path, as a
    // folder, becomes the dynamic path and is joined to the root path first.
    void setVolumePath(const std::wstring& rootPath, const std::wstring& subPath);

    // The transfer-side record of this volume; its server attribute text stays
    // empty (the control server fills it and checks its length), and it names
    // no part of a clip (in-point and duration -1).
    SrvrParam toSrvrParam() const;

    ServerLogin m_primaryLogin;
    ServerLogin m_transferLogin;
    std::wstring m_path;
    std::wstring m_dynamicPath;
    tnAttributes m_attributes;
    std::wstring m_metadataTempPath;
    std::wstring m_metadataSuccessPath;
    std::wstring m_metadataFailurePath;
    std::int32_t m_metadataOutputMode = METADATAOUTPUTNOTCONFIGURED;
    std::wstring m_genealogyOutputPath;
    // No host fills it.
    std::wstring m_refMoviePath;
    std::wstring m_serverNameType;
    std::wstring m_essenceHandlerNameType;
    // The server's ServerAttributes text: a plug-in's Init reads its browse
    // settings here.
    std::wstring m_serverAttributes;
    EServerType m_serverType = SRVR_UNKNOWN;
    tnVSList m_videoStandards;
    std::uint32_t m_videoWrapper = 0;
    std::int32_t m_serverID = 0;
    std::int32_t m_volumeID = 0;
    // No host fills it; kept and copied with the record.
    std::wstring m_furtherText;
    ETransportType m_transportType = TRANSPORT_UNKNOWN;
    bool m_acceptsInPlace = false;
    std::map<std::int32_t, ExternalPlugin> m_plugins;
    std::wstring m_archiveDriverHostname;
    std::wstring m_archiveFileSystemName;
    // Further servers; no host fills them, kept and copied with the record.
    std::vector<TNServer> m_furtherServers;
};
