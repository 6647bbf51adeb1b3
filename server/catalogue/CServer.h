#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "ExternalPlugin.h"
#include "ServerLogin.h"
#include "ServerRecords.h"
#include "ServerTypes.h"
#include "tnAttributes.h"

// One volume of a configured server: a storage root with its attribute set,
// or, read from the default destinations, a destination volume of a source
// server and whether it is active.
class CVolume : public CHalvexEntity {
public:
    // Id and server id -1, empty texts and attributes, not active.
    CVolume();
    CVolume(const CVolume& other);
    CVolume& operator=(const CVolume& other);
    ~CVolume() override = default;

    const std::wstring& GetName() const override { return name; }
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    // The configuration finds a volume's server by its id (serverId).
    CHalvexEntity* GetParent() const override { return nullptr; }
    std::int32_t GetStatus() const override { return 0; }
    CHalvexEntity* Clone() const override { return new CVolume(*this); }
    CServer* GetServer() const override { return nullptr; }

    // The volume as the message protocol describes it (its lists empty).
    TNVolume toAttributedItem() const;

    // A text without a drive colon that starts with neither '\' nor '/' gets
    // a '\' in front; then a last '\' or '/' is dropped unless it is all the
    // text.
    void SetRootPath(const std::wstring& text);

    std::int32_t serverId = -1;
    std::wstring name;
    std::wstring rootPath;
    tnAttributes attributes;
    bool isActive = false;
    // Owned; the control server keeps none here.
    std::vector<std::unique_ptr<CHalvexEntity>> movies;
};

// One configured server (a row of tServers) with its type, logins, folders,
// flags, volumes and external plug-ins, as the catalogue layer reads it. The
// configuration keeps its servers for the life of the process and hands them
// to several threads: after loading only the off-line flag changes.
class CServer : public CHalvexEntity {
public:
    // Kind 0, id -1, texts empty, numbers 0, both publish flags set, no
    // default destination volume (-1), no volumes.
    CServer();
    // Copies every field, the volumes and the plug-ins as new copies.
    CServer(const CServer& other);
    CServer& operator=(const CServer& other);
    ~CServer() override = default;

    const std::wstring& GetName() const override { return displayName; }
    // The volumes, still owned by the server.
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    CHalvexEntity* GetParent() const override { return nullptr; }
    std::int32_t GetStatus() const override { return 0; }
    CHalvexEntity* Clone() const override { return new CServer(*this); }
    CServer* GetServer() const override { return const_cast<CServer*>(this); }

    // The volume with this id; null when the server has none. Several
    // threads may look at once: a walk keeps its own position.
    const CVolume* FindVolume(std::int32_t volumeId) const;
    // The root path of that volume; for -1 that of the first volume. Null
    // when there is no such volume.
    const std::wstring* GetVolumeRootPath(std::int32_t volumeId) const;
    ServerLogin GetLogin() const { return hostLogin; }
    ServerLogin GetTransferLogin() const { return transferLogin; }
    std::wstring GetArchiveDriveHostName() const { return archiveDriveHostName; }
    std::wstring GetArchiveFileSystemName() const { return archiveFileSystemName; }
    std::wstring GetDrainName() const { return drainName; }
    // The server as the message protocol describes it to engines and
    // plug-ins, with its volumes in list order.
    TNServer toServerInfo() const;
    // False, and nothing changed, when the key is taken (logged).
    bool AddExternalPlugin(std::int32_t key, const ExternalPlugin& plugin);

    // The browse and rescan threads set it while the server's browser is away
    // or rescanned; request threads read it.
    bool isOffline() const { return offline.load() != 0; }
    void setOffline(bool value) { offline.store(value ? 1 : 0); }

    std::wstring displayName;
    ServerLogin hostLogin;
    // The host login when the row names no transfer host.
    ServerLogin transferLogin;
    // The type's manufacturer text, which names its plug-in.
    std::wstring serverNameType;
    std::wstring essenceHandlerName;
    std::wstring metadataTempPath;
    std::wstring metadataSuccessPath;
    std::wstring metadataFailurePath;
    std::int32_t metadataOutputMode = METADATAOUTPUTNOTCONFIGURED;
    std::wstring genealogyOutputPath;
    std::wstring serverAttributes;
    std::wstring metadataDlgFile;
    EServerType serverType = SRVR_UNKNOWN;
    EServerType storageType = SRVR_UNKNOWN;
    std::atomic<std::int32_t> offline{0};
    std::int32_t drainVisible = 0;
    // 0 off, 1 movies still recording, 2 movies no longer recording.
    std::int32_t autoTransfer = NO_AUTO;
    std::int32_t typeMaskFlag = 0;
    std::uint32_t videoWrapper = 0;
    // The wrapper word names an MXF wrapper.
    std::int32_t wrapperFlag = 0;
    // Hours.
    std::int32_t rescanInterval = 0;
    std::int64_t lastRescan = 0;
    std::int32_t rescanOnStartup = 0;
    std::vector<std::unique_ptr<CVolume>> volumes;
    std::int32_t transportType = TRANSPORT_UNKNOWN;
    bool deleteOnCompletion = false;
    bool archiveOnCompletion = false;
    bool acceptsInPlace = false;
    std::wstring edlArchivePath;
    // Narrowed by the attributes PUBLISH_SEQ_ONLY and PUBLISH_FLAT_ONLY.
    bool publishSequences = true;
    bool publishFlat = true;
    std::int32_t defaultDestVolume = -1;
    // By priority.
    std::map<std::int32_t, ExternalPlugin> externalPlugins;
    std::wstring archiveDriveHostName;
    std::wstring archiveFileSystemName;
    std::wstring drainName;
};
