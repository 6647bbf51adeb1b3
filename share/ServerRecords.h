#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "ExternalPlugin.h"
#include "ServerLogin.h"
#include "ServerTypes.h"
#include "tnAttributes.h"

// A volume of a server as the control server describes it to clients and
// engines: one storage root with its attribute set.
struct TNVolume {
    std::int32_t volID = 0;
    std::wstring strName;
    std::wstring strRootPath;
    tnAttributes attributes;
    bool bActive = false;

    bool operator==(const TNVolume&) const = default;
};

// A server as the control server describes it to clients and engines, and as
// a transfer side lists the servers holding its essence. Members carry the
// element names of the engine's job file.
struct TNServer {
    std::wstring strName;
    ServerLogin PrimaryCredentials;
    ServerLogin TransferCredentials;
    std::wstring strManufacturer;
    // The manufacturer name of the server's essence handler.
    std::wstring strEssenceHandlerManufacturer;
    std::wstring strMetadataTempPath;
    EServerType serverType = SRVR_UNKNOWN;
    EServerType storageType = SRVR_UNKNOWN;
    EServerStatus status = SVR_ONLINE;
    std::deque<TNVolume> volumeDeque;
    std::int32_t serverID = 0;
    std::int32_t defVolumeID = 0;
    bool bDrainVisible = false;
    EAutoTransfer eAutoTransfer = NO_AUTO;
    bool bAllowDelete = false;
    EOutputType eOutputType = OUTPUT_TYPE_DEFAULT;
    std::uint32_t m_videoWrapper = 0;
    bool bSupportsMetadata = false;
    bool bSupportsFlattened = false;
    bool bSupportsSequence = false;
    // The ETransportType number.
    std::uint32_t transportType = TRANSPORT_UNKNOWN;
    bool bDeleteOnCompletion = false;
    bool bArchiveOnCompletion = false;
    bool bIsBrowsable = false;
    bool bAcceptsInPlace = false;
    std::wstring strEdlArchivePath;
    std::wstring m_ArchiveDriverHostname;
    std::wstring m_archiveFileSystemName;
    // The server's ServerAttributes text.
    std::wstring m_serverAttributes;
    // The EMetadataOutputMode number.
    std::uint32_t metadataOutputMode = METADATAOUTPUTNOTCONFIGURED;
    std::wstring strDrainName;
    std::map<std::int32_t, ExternalPlugin> plugins;

    bool operator==(const TNServer&) const = default;
};
