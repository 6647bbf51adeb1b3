/*
 * Keeps this service's role and the state of its database copy, and decides when the service
 * becomes primary. electPrimary decides at the start and takeOverCheck later, after a primary is
 * lost; both rank the peers' answers through ranksFirst. Becoming primary can start the control
 * server, becoming secondary a thread that copies the primary's database. Connection numbers tie a
 * current copy to the link its writes arrive on, so that a change of link reveals writes that may
 * be missing. m_lock guards the state of SyncRedundancyStatus.
 */
#include "SyncRedundancyStatus.h"

#include "ControlServer.h"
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
            // A number outside the three roles stays readable in the output: 7 gives "Role 7".
            return L"Role " + std::to_wstring(role);
    }
}

void SyncRedundancyStatus::initialise(const std::wstring& ownName, bool startControlServer,
                                      std::shared_ptr<PeerManager> peers,
                                      std::shared_ptr<tnSyncReceiver> peerListener) {
    // Role and database state are left as they are. The SyncService destructor calls this with
    // null pointers to make the status release the peer manager and the listener.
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

void SyncRedundancyStatus::attach(SyncService* service) {
    std::lock_guard hold(m_lock);
    m_service = service;
}

void SyncRedundancyStatus::setRole(int role) {
    std::lock_guard hold(m_lock);
    // A value other than kPrimary, kStatusUnknown included, leads to the secondary role. Both
    // methods rely on m_lock being held here.
    if (role == kPrimary) {
        setPrimaryRole();
    } else {
        setSecondaryRole();
    }
}

void SyncRedundancyStatus::setPrimaryRole() {
    if (m_role == kPrimary) return;
    syncLog(6, L"I am primary");
    m_remotePrimary = m_ownName;
    m_role = kPrimary;
    if (m_peers) m_peers->becomePrimary();
    // A primary's file is the one the others copy, so it no longer waits for a copy itself. The
    // other states are left alone.
    if (m_databaseState == kCopyNeeded) m_databaseState = kCurrent;
    // The cluster's writes start here now; no link carries them in.
    m_currentLink.reset();
    if (!m_startControlServer) {
        syncLog(6, L"Not starting a Control Server");
        return;
    }
    syncLog(6, L"Starting Control Server...");
    if (m_service && startControlServer(*m_service)) {
        // Recorded even if the monitor then fails to start, so that a later change to secondary
        // still stops the control server.
        m_controlServerStarted = true;
        if (!startMonitor(*m_service)) syncLog(3, L"Could not start the thread HalvexMonitor");
    }
}

void SyncRedundancyStatus::setSecondaryRole() {
    // A backup that is receiving or holds a current copy keeps it.
    if (m_databaseState != kNoDatabase && m_databaseState != kCopyNeeded && m_role != kPrimary) return;
    m_backupSince = std::chrono::steady_clock::now();
    syncLog(5, L"We're not primary, will be a backup of Primary instead, existing database will be overwritten");
    if (m_role == kPrimary && m_peers) m_peers->stepDown();
    m_role = kSecondary;
    if (!m_service) return;
    if (m_controlServerStarted) {
        stopMonitor(*m_service);
        stopControlServer(*m_service);
        m_controlServerStarted = false;
    }
    if (m_copyRunning) return;
    // Set and cleared under m_lock, so a second change of role while a copy runs does not start
    // another thread. The thread uses this object; the service reaps its threads before its
    // members are destroyed.
    m_copyRunning = true;
    const bool started = m_service->threads.startNamedThread(
        [this] {
            receiveDatabase();
            std::lock_guard hold(m_lock);
            m_copyRunning = false;
        },
        L"DatabaseCopy");
    if (!started) {
        syncLog(3, L"Could not start the thread DatabaseCopy");
        m_copyRunning = false;
    }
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
    // With no link recorded, a current database takes writes from whichever connection brings
    // them, and primaryNegotiated has nothing to compare with.
    m_currentLink.reset();
}

bool SyncRedundancyStatus::holdsUsableDatabase() const {
    std::lock_guard hold(m_lock);
    return m_role != kSecondary || (m_databaseState != kCopyNeeded && m_databaseState != kReceiving);
}

void SyncRedundancyStatus::setElecting(bool electing) {
    std::lock_guard hold(m_lock);
    m_electing = electing;
}

bool SyncRedundancyStatus::electing() const {
    std::lock_guard hold(m_lock);
    return m_electing;
}

void SyncRedundancyStatus::databaseMissedAWrite() {
    std::lock_guard hold(m_lock);
    // One the primary kept for the arriving copy: the copy is not whole.
    if (m_copyInPlaceLink) m_copyMissedAWrite = true;
    if (m_databaseState == kCurrent) {
        syncLog(4, L"The database missed a write of the Primary; it needs a new copy");
        m_databaseState = kCopyNeeded;
        m_currentLink.reset();
    }
}

void SyncRedundancyStatus::primaryNegotiated(std::uint64_t connection) {
    std::lock_guard hold(m_lock);
    m_latestLink = connection;
    // With a current copy tied to connection 3, a negotiation on 3 changes nothing, while one on 5
    // sets kCopyNeeded.
    if (m_databaseState == kCurrent && m_currentLink && *m_currentLink != connection) {
        syncLog(5,
                L"The Primary negotiates on a new connection; writes it made without this backup may be missing "
                L"here, so its database will be copied again");
        m_databaseState = kCopyNeeded;
        m_currentLink.reset();
    }
}

void SyncRedundancyStatus::connectionClosed(std::uint64_t connection) {
    std::lock_guard hold(m_lock);
    // If connection 5 has negotiated since, the late closing of 3 must not clear it. 0 stands for
    // no link.
    if (m_latestLink == connection) m_latestLink = 0;
}

// While receiving, the answer depends on how far the copy is. Before copyTaken a write is ignored,
// since the copy still to be taken will contain it. Between copyTaken and copyInPlace it is
// refused and marks the copy as incomplete. After copyInPlace on link 4, a write on 4 runs, and
// one on 6 is refused and marks the copy. A database that is neither current nor being received
// refuses writes.
SyncRedundancyStatus::ForwardedWrite SyncRedundancyStatus::forwardedWrite(std::uint64_t connection) {
    std::lock_guard hold(m_lock);
    if (m_databaseState == kCurrent) {
        if (!m_currentLink || *m_currentLink == connection) return ForwardedWrite::Run;
        syncLog(4,
                L"A write of the Primary came on a new connection; earlier ones may be missing here, so the "
                L"database needs a new copy");
        m_databaseState = kCopyNeeded;
        m_currentLink.reset();
        return ForwardedWrite::Refuse;
    }
    if (m_databaseState == kReceiving) {
        if (m_copyInPlaceLink) {
            if (*m_copyInPlaceLink == connection) return ForwardedWrite::Run;
        } else if (!m_copyTaken) {
            return ForwardedWrite::Ignore;
        }
        m_copyMissedAWrite = true;
    }
    return ForwardedWrite::Refuse;
}

void SyncRedundancyStatus::copyTaken() {
    std::lock_guard hold(m_lock);
    m_copyTaken = true;
    // Misses from before this moment do not matter, because the copy was taken after them. Later
    // ones count until copyEnded.
    m_copyMissedAWrite = false;
}

void SyncRedundancyStatus::copyInPlace(std::uint64_t link) {
    std::lock_guard hold(m_lock);
    m_copyInPlaceLink = link;
}

void SyncRedundancyStatus::copyEnded(bool succeeded, std::uint64_t link) {
    std::lock_guard hold(m_lock);
    // Both marks are cleared on failure too, so that the next copy starts again in the phase where
    // writes are ignored.
    m_copyTaken = false;
    m_copyInPlaceLink.reset();
    if (succeeded && !m_copyMissedAWrite) {
        m_databaseState = kCurrent;
        m_currentLink = link;
        return;
    }
    if (succeeded) {
        syncLog(4, L"A write of the Primary came after the copy was taken; the database will be copied again");
    }
    // The next negotiation of the primary starts another copy.
    m_databaseState = kCopyNeeded;
    m_currentLink.reset();
}

std::optional<std::chrono::steady_clock::duration> SyncRedundancyStatus::timeAsBackup() const {
    std::lock_guard hold(m_lock);
    // Without a value the service has not become a backup yet; takeOverCheck then applies no grace
    // period.
    if (!m_backupSince) return std::nullopt;
    return std::chrono::steady_clock::now() - *m_backupSince;
}

std::shared_ptr<PeerManager> SyncRedundancyStatus::peerManager() const {
    std::lock_guard hold(m_lock);
    return m_peers;
}

std::uint64_t negotiationTime(SyncService& service) {
    // A file that is being overwritten has a recent modification time that says nothing about its
    // contents, so 0 is given in its place.
    return service.status.holdsUsableDatabase() ? databaseModificationTime(service.databaseFile) : 0;
}

namespace {

// True when this service ranks above every peer that answered since then
// (and, when all is set, every listed peer is connected and has answered).
bool ranksFirst(SyncService& service, std::chrono::steady_clock::time_point since, bool all,
                PeerManager::Standing* seen = nullptr) {
    const PeerManager& peers = *service.peers;
    const auto standing = peers.standing(peers.ownRank(negotiationTime(service)), since);
    // Filled in before the early return, so callers can read the standing even when the answer is
    // false.
    if (seen) *seen = standing;
    // With 3 peers listed, 3 connected and 2 answered, 2 < 3 means the picture is incomplete and
    // the result is false. Without all, just the peers ranked above count.
    if (all && (standing.connected < standing.peers || standing.answered < standing.connected)) return false;
    return standing.above.empty();
}

}  // namespace

bool electPrimary(SyncService& service) {
    PeerManager& peers = *service.peers;
    bool canBePrimary = false;
    // Taken before connecting, so that answers arriving during connectToAllPeers count as well.
    const auto started = std::chrono::steady_clock::now();
    service.status.setElecting(true);
    peers.connectToAllPeers(canBePrimary);
    if (peers.peerCount() == 0) {
        syncLog(5, L"I am only Sync configured in this cluster so I will be Primary");
    } else {
        syncLog(5,
                L"We're expecting other Syncs in cluster (our peers), so wait for them then work out who is "
                L"Primary...");
        for (int polls = 0;;) {
            // This false means stopped, not secondary; runSyncService checks the stop event to
            // tell them apart.
            if (service.stop.wait(syncService::kElectionPoll.get())) return false;
            std::optional<bool> decided;
            if (const int connected = peers.connectedCount(); connected > 0) {
                const std::wstring name = peers.primaryName();
                if (!name.empty()) {
                    // An empty name is not recorded: the peer thread may have
                    // just recorded the primary it found.
                    service.status.setRemotePrimary(name);
                    decided = PeerManager::isThisSyncServer(name);
                    if (*decided) {
                        syncLog(5, L"I am Primary");
                    } else {
                        syncLog(5, L"\"%s\" says that they are primary", name);
                    }
                } else if (canBePrimary && ranksFirst(service, started, true)) {
                    // Every peer has answered and none is primary or ranks
                    // above this service: they all wait for it.
                    syncLog(5, L"I am Primary");
                    decided = true;
                } else {
                    syncLog(5, L"There are %d syncs (inc. us) but don't know who is Primary yet", connected + 1);
                }
            }
            ++polls;
            if (decided) return *decided;
            // From this poll on, peers that are absent or silent are no longer waited for, but one
            // that ranks above still is. A service that cannot be primary does not get in here and
            // waits until a primary is named or the service stops.
            if (canBePrimary && polls >= syncService::kElectionPolls) {
                PeerManager::Standing standing;
                if (ranksFirst(service, started, false, &standing)) break;
                if (polls % 15 == 0) {
                    syncLog(6, L"Waiting for \"%s\", whose database is the later, to be Primary", standing.above);
                }
                continue;
            }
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
    if (!peers) return;
    SyncRedundancyStatus& status = service.status;
    if (status.role() != SyncRedundancyStatus::kSecondary || peers->knowsLivePrimary()) return;
    const auto asBackup = status.timeAsBackup();
    // A backup that has just lost its primary gets this long to find it again before the role is
    // considered.
    if (asBackup && *asBackup <= syncService::kTakeOverGrace.get()) {
        syncLog(7, L"No outgoing connection to Primary but have incoming connection from a Primary");
        return;
    }
    // Its file would lack writes the clients were told had been made.
    if (status.databaseState() != SyncRedundancyStatus::kCurrent) {
        syncLog(6, L"No Primary found, but my database is not a current copy, so I can't take the role of Primary");
        return;
    }
    // Every backup that lost the primary looks at the same answers: the one
    // that ranks first takes over, the others wait for it.
    PeerManager::Standing standing;
    // Only answers given since the primary was lost count. Unlisted gaps are accepted (all is
    // false), because the lost primary may itself be a listed peer that no longer connects.
    // Connected peers must have answered, though: with 2 connected and 1 answered the check ends
    // here and is repeated at the next supervision round.
    if (!ranksFirst(service, peers->primaryLostAt(), false, &standing) || standing.answered < standing.connected) {
        if (standing.answered < standing.connected) {
            syncLog(7, L"No Primary found; waiting for every connected peer to negotiate again");
        } else {
            syncLog(7, L"No Primary found; \"%s\" will take the role of Primary", standing.above);
        }
        return;
    }
    syncLog(5, L"No Primary found, assuming role of Primary");
    peers->becomePrimary();
    status.setRole(SyncRedundancyStatus::kPrimary);
}
