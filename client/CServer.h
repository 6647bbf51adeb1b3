#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "CVolume.h"
#include "ExternalPlugin.h"
#include "ObserverRecords.h"
#include "ServerLogin.h"
#include "ServerTypes.h"

// The tree-list frame that shows a server's contents (the user interface's).
class CTLFrame;

// A configured server as the client knows it from the control server's
// server lists, owning its volumes (which own their movies). The client asks
// the control server for everything a server's plug-in could tell; it never
// loads one itself.
class CServer : public CHalvexEntity {
public:
    // Kind 0, id -1, empty texts and logins, no volumes, no default volume.
    CServer();
    // The record's fields and one volume per volume record, in order, each
    // pointing at this server. A record without a transfer host gives the
    // host login for both.
    explicit CServer(const ServerInfo& info);
    // Every field, with copies of the other's volumes (without movies) that
    // keep the server of the volume they were copied from.
    CServer(const CServer& other);
    CServer& operator=(const CServer& other);
    // Deletes its volumes, then leaves its trees.
    ~CServer() override;

    const std::wstring& GetName() const override { return m_displayName; }
    // Its volumes in order.
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    CHalvexEntity* GetParent() const override { return nullptr; }
    std::int32_t GetStatus() const override { return 0; }
    CHalvexEntity* Clone() const override { return new CServer(*this); }
    CServer* GetServer() const override { return const_cast<CServer*>(this); }

    // The first volume with that id, or null; the volume cursor ends after it.
    CVolume* FindVolume(std::int32_t volumeId);
    // The first volume, or null; NextVolume goes on from there.
    CVolume* FirstVolume();
    CVolume* NextVolume();
    // The default destination volume when it exists, else the first volume.
    CVolume* GetDefaultVolume() const;
    // The root path of the volume with that id (-1: the first volume); null
    // when there is no such volume.
    const std::wstring* GetVolumePath(std::int32_t volumeId) const;
    ServerLogin GetHostLogin() const { return m_hostLogin; }
    ServerLogin GetTransferLogin() const { return m_transferLogin; }
    std::wstring GetArchiveDriveHostName() const { return m_archiveDriveHostName; }
    std::wstring GetArchiveFileSystemName() const { return m_archiveFileSystemName; }
    // False, logged, and the map unchanged, when the number is taken.
    bool AddExternalPlugin(std::int32_t number, const ExternalPlugin& plugin);

    // 0 from a record; copied.
    std::uint64_t m_reservedWord = 0;
    std::wstring m_displayName;
    ServerLogin m_hostLogin;
    ServerLogin m_transferLogin;
    // The type's manufacturer text, which also names its plug-in.
    std::wstring m_serverTypeName;
    std::wstring m_essenceHandlerTypeName;
    std::wstring m_metadataTempPath;
    // Empty from a record; copied.
    std::wstring m_metadataSuccessPath;
    std::wstring m_metadataFailurePath;
    std::uint32_t m_metadataOutputMode = METADATAOUTPUTNOTCONFIGURED;
    // Empty from a record; copied.
    std::wstring m_genealogyOutputPath;
    std::wstring m_serverAttributes;
    // "yes" when the server has a metadata dialog, else empty.
    std::wstring m_metadataSupport;
    EServerType m_serverType = SRVR_UNKNOWN;
    EServerType m_serverSubType = SRVR_UNKNOWN;
    // SVR_ONLINE or SVR_OFFLINE, as the server status notices say.
    std::int32_t m_offline = SVR_ONLINE;
    std::int32_t m_drainVisible = 0;
    std::int32_t m_autoTransfer = NO_AUTO;
    // Movies on this server may be deleted.
    std::int32_t m_allowDelete = 0;
    // 0 from a record: what a browse record of the server is given.
    std::uint32_t m_videoWrapper = 0;
    EOutputType m_outputType = OUTPUT_TYPE_DEFAULT;
    // 0 from a record; copied.
    std::int32_t m_reservedNumber1 = 0;
    std::int64_t m_reservedNumber2 = 0;
    std::int32_t m_reservedNumber3 = 0;
    std::vector<std::unique_ptr<CVolume>> m_volumes;
    // 0 from a record; copied.
    std::int32_t m_reservedNumber4 = 0;
    // Set while the server's tab is marked after a movie failure.
    bool m_failedMovies = false;
    std::uint32_t m_transportType = TRANSPORT_UNKNOWN;
    bool m_deleteOnCompletion = false;
    bool m_archiveOnCompletion = false;
    bool m_browsable = false;
    bool m_acceptsInPlace = false;
    std::wstring m_edlArchivePath;
    bool m_publishSequenceOnly = false;
    bool m_publishFlatOnly = false;
    std::int32_t m_defaultVolumeId = -1;
    std::map<std::int32_t, ExternalPlugin> m_externalPlugins;
    std::wstring m_archiveDriveHostName;
    std::wstring m_archiveFileSystemName;
    // The record's last text, kept as received.
    std::wstring m_furtherText;
    // Set by the trees; not owned.
    CTLFrame* m_treeFrame = nullptr;

private:
    void copyFrom(const CServer& other);

    std::size_t m_volumeCursor = 0;
};

// The grouping pseudo-server of the combined destination view: it owns no
// volumes of its own and walks the destination servers it groups.
class CAllServers : public CServer {
public:
    static constexpr const wchar_t* kOverallViewName = L"Overall View";

    CAllServers() = default;

    // The first member (the cursor then on it), or null.
    CServer* FirstMember();
    // The member after the cursor, or null at the end (and from then on).
    CServer* NextMember();

    // Not owned: the servers of the destination tabs.
    std::deque<CServer*> m_members;

private:
    std::size_t m_memberCursor = 0;
};

// The "Overall View" the main dialog adds to its destination servers: type
// 21 (SRVR_TOLVERN_OVERALL) of type name "Tolvern", id -1, movies deletable.
std::unique_ptr<CAllServers> makeOverallView();
