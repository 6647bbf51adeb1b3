#include "SyncRedundancyStatus.h"

#include "Instancing.h"
#include "PeerManager.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"

using syncService::syncLog;

std::wstring roleText(int role) {
    switch (role) {
        case SyncRedundancyStatus::kStatusUnknown:
            return L"Status Unknown";
        case SyncRedundancyStatus::kPrimary:
            return L"Primary";
        case SyncRedundancyStatus::kSecondary:
            return L"Secondary";
        default:
            return L"Role " + std::to_wstring(role);
    }
}

void SyncRedundancyStatus::initialise(const std::wstring& ownName, bool startControlServer,
                                      std::shared_ptr<PeerManager> peers,
                                      std::shared_ptr<tnSyncReceiver> peerListener) {
    std::lock_guard hold(m_lock);
    m_ownName = ownName;
    m_startControlServer = startControlServer;
    m_peers = std::move(peers);
    m_peerListener = std::move(peerListener);
}

int SyncRedundancyStatus::role() const {
    std::lock_guard hold(m_lock);
    return m_role;
}

void SyncRedundancyStatus::setRole(int role) {
    std::lock_guard hold(m_lock);
    if (role == kPrimary) {
        if (m_role == kPrimary) return;
        syncLog(6, L"I am primary");
        m_remotePrimary = m_ownName;
        m_role = kPrimary;
        if (m_databaseState == kCopyNeeded) m_databaseState = kCurrent;
        if (m_startControlServer) {
            syncLog(6, L"Starting Control Server...");
            syncLog(4, L"This build has no control server to start; the catalogue's writes are served without one");
        } else {
            syncLog(6, L"Not starting a Control Server");
        }
        return;
    }
    // A backup that is receiving or holds a current copy keeps it.
    if (m_databaseState != kNoDatabase && m_databaseState != kCopyNeeded && m_role != kPrimary) return;
    m_backupSince = std::chrono::steady_clock::now();
    syncLog(5, L"We're not primary, will be a backup of Primary instead, existing database will be overwritten");
    m_role = kSecondary;
}

std::wstring SyncRedundancyStatus::remotePrimary() const {
    std::lock_guard hold(m_lock);
    return m_remotePrimary;
}

void SyncRedundancyStatus::setRemotePrimary(const std::wstring& name) {
    std::lock_guard hold(m_lock);
    m_remotePrimary = name;
}

int SyncRedundancyStatus::databaseState() const {
    std::lock_guard hold(m_lock);
    return m_databaseState;
}

void SyncRedundancyStatus::setDatabaseState(int state) {
    std::lock_guard hold(m_lock);
    m_databaseState = state;
}

void SyncRedundancyStatus::databaseMissedAWrite() {
    std::lock_guard hold(m_lock);
    if (m_databaseState == kCurrent) {
        syncLog(4, L"The database missed a write of the Primary; it needs a new copy");
        m_databaseState = kCopyNeeded;
    }
}

std::optional<std::chrono::steady_clock::duration> SyncRedundancyStatus::timeAsBackup() const {
    std::lock_guard hold(m_lock);
    if (!m_backupSince) return std::nullopt;
    return std::chrono::steady_clock::now() - *m_backupSince;
}

std::shared_ptr<PeerManager> SyncRedundancyStatus::peerManager() const {
    std::lock_guard hold(m_lock);
    return m_peers;
}

bool electPrimary(SyncService& service) {
    PeerManager& peers = *service.peers;
    bool canBePrimary = false;
    peers.connectToAllPeers(canBePrimary);
    if (peers.peerCount() == 0) {
        syncLog(5, L"I am only Sync configured in this cluster so I will be Primary");
    } else {
        syncLog(5,
                L"We're expecting other Syncs in cluster (our peers), so wait for them then work out who is "
                L"Primary...");
        for (int polls = 0;;) {
            if (service.stop.wait(syncService::kElectionPoll.get())) return false;
            std::optional<bool> decided;
            if (const int connected = peers.connectedCount(); connected > 0) {
                const std::wstring name = peers.primaryName();
                service.status.setRemotePrimary(name);
                if (!name.empty()) {
                    decided = PeerManager::isThisSyncServer(name);
                    if (*decided) {
                        syncLog(5, L"I am Primary");
                    } else {
                        syncLog(5, L"\"%s\" says that they are primary", name);
                    }
                } else {
                    syncLog(5, L"There are %d syncs (inc. us) but don't know who is Primary yet", connected + 1);
                }
            }
            ++polls;
            if (decided) return *decided;
            if (canBePrimary && polls >= syncService::kElectionPolls) break;
            if (polls % 15 == 0) {
                syncLog(6, L"Waiting for Primary to connect, %s",
                        canBePrimary ? L"I will be if no other Sync connects"
                                     : L"I can't be because my database isn't confgured");
            }
        }
        syncLog(5, L"Waited long enough for an existing Primary to connect, it didn't so I will be Primary");
    }
    service.status.setRemotePrimary(tnUtils::TcpComms::justHost(service.ownName));
    return true;
}

void takeOverCheck(SyncService& service) {
    const auto peers = service.peers;
    if (!peers || peers->connectedCount() != 0) return;
    SyncRedundancyStatus& status = service.status;
    if (status.role() == SyncRedundancyStatus::kPrimary) return;
    const auto asBackup = status.timeAsBackup();
    if (asBackup && *asBackup <= syncService::kTakeOverGrace.get()) {
        syncLog(7, L"No outgoing connection to Primary but have incoming connection from a Primary");
        return;
    }
    // Its file would lack writes the clients were told had been made.
    if (status.databaseState() != SyncRedundancyStatus::kCurrent) {
        syncLog(6, L"No Primary found, but my database is not a current copy, so I can't take the role of Primary");
        return;
    }
    syncLog(5, L"No Primary found, assuming role of Primary");
    peers->becomePrimary();
    status.setRole(SyncRedundancyStatus::kPrimary);
}
