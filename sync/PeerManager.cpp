/*
 * Keeps one thread and one client connection for each peer sync service, and uses them both to
 * learn which service is primary and to pass on local writes. A peer's thread connects, registers
 * this service's address, then negotiates roles at intervals; the answers are stored in the peer
 * list, where an election reads them through standing(). Writes go out over the same clients,
 * except for a peer that is copying the database: its writes queue up until releaseWritesFor sends
 * them. m_lock guards the peer list, the recorded primary and the thread list, and is let go
 * before network calls and joins. stopPeers must finish before the object goes, since the threads
 * use it.
 */
#include "PeerManager.h"

#include <algorithm>

#include "HostResolution.h"
#include "Instancing.h"
#include "Ipv4.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "tnException.h"
#include "tnMessageHeader.h"
#include "tnSyncClient.h"

using syncService::syncLog;
namespace Instancing = tnUtils::Instancing;

namespace {

// The machine comparisons take paths, not names, so a host is wrapped as a network folder: "alpha"
// becomes \\alpha\.
tn::Path hostPath(const std::wstring& name) { return tn::Path::folder(L"\\\\" + name + L"\\"); }

// The instance of a host[:port] name; nullopt for a port of none of the
// system's instances.
std::optional<unsigned> instanceOf(const std::wstring& name) {
    try {
        return Instancing::instanceFromHost(name);
    } catch (const tnException&) {
        return std::nullopt;
    }
}

// Both parts must agree: two instances on one machine are different peers, and two spellings of
// one host can be the same peer. The cheap instance test runs first and spares the machine
// comparison when it fails.
bool sameMachineAndInstance(const std::wstring& first, const std::wstring& second) {
    return instanceOf(first) == instanceOf(second) &&
           tnUtils::Files::arePathsToSameMachine(hostPath(first), hostPath(second));
}

// Writes kept for a copying backup beyond this many bytes are not kept: the
// backup copies again.
constexpr std::size_t kMostHeldBytes = 64u << 20;
// The kept writes go to the backup in transactions of up to this many statements.
constexpr std::size_t kHeldStatementsATransaction = 1000;

// Counts the text alone, not the strings' or vectors' own overhead. With a 4-byte wchar_t, a
// transaction of two statements of 100 and 50 characters counts as 600 bytes.
std::size_t bytesOf(const std::variant<std::wstring, std::vector<std::wstring>>& write) {
    if (const auto* sql = std::get_if<std::wstring>(&write)) return sql->size() * sizeof(wchar_t);
    std::size_t bytes = 0;
    for (const auto& statement : std::get<std::vector<std::wstring>>(write))
        bytes += statement.size() * sizeof(wchar_t);
    return bytes;
}

}  // namespace

// The own rank is worked out once with time 0, because rankOf may ask the name service; ownRank()
// fills in the time later. The primary counts as lost from construction on, so primaryLostAt() has
// a meaning before any primary was known.
PeerManager::PeerManager(SyncService& service, const std::wstring& ownName)
    : m_service(service),
      m_ownName(ownName),
      m_ownRank(rankOf(ownName, 0)),
      m_primaryLostAt(std::chrono::steady_clock::now()) {}

// The host is reduced to its canonical name in lower case, so that different spellings of one host
// rank alike. When the lookup gives nothing, the host as written is used, and a name of no known
// instance ranks as instance 0.
SyncRank PeerManager::rankOf(const std::wstring& name, std::uint64_t time) {
    SyncRank rank;
    rank.time = time;
    rank.instance = instanceOf(name).value_or(0);
    const std::wstring host = tnUtils::TcpComms::justHost(name);
    const auto canonical = halvex::platform::canonicalHostName(tnUtils::Strings::ToNarrow(host));
    rank.host = tnUtils::Strings::ToLower(canonical ? tnUtils::Strings::ToWide(*canonical) : host);
    return rank;
}

// Works on a copy of the stored rank, so asking again with a newer database time costs no lookup.
SyncRank PeerManager::ownRank(std::uint64_t time) const {
    SyncRank rank = m_ownRank;
    rank.time = time;
    return rank;
}

// The peer threads hold a plain pointer to this object, so they are joined before its members are
// destroyed.
PeerManager::~PeerManager() { stopPeers(); }

// The machine alone is not enough: another instance on this machine is a peer like any other and
// must be connected to.
bool PeerManager::isThisSyncServer(const std::wstring& name) {
    const auto instance = instanceOf(name);
    return instance && *instance == Instancing::currentInstance() &&
           tnUtils::Files::isPathToThisMachine(hostPath(name));
}

// becomePrimary() records this name and stepDown() compares with it, so both have to get it from
// here.
std::wstring PeerManager::ownPrimaryName() const { return Instancing::instanceHost(m_ownName, tnCom::kClientSyncPort); }

// Only starts the threads; on return no peer need be connected yet. canBePrimary depends solely on
// whether the server list could be read: a list that names no other service still leaves it true.
void PeerManager::connectToAllPeers(bool& canBePrimary) {
    syncLog(7, L"Trying to connect to all peers...");
    canBePrimary = false;
    m_peerCount = 0;
    std::wstring list;
    if (m_service.database->GetSyncServerLocations(list) != TN_S_OK) {
        syncLog(6, L"Database doesn't exist yet - I can't be Primary");
        return;
    }
    canBePrimary = true;
    for (const auto& name : tnUtils::Strings::Split(list, L'|')) {
        if (name.empty() || isThisSyncServer(name)) continue;
        if (!instanceOf(name)) {
            syncLog(3, L"Sync server \"%s\" has a port of no instance; not connecting to it", name);
            continue;
        }
        // The listed name is moved to the port peers use among themselves while its instance is
        // kept, since the instance is part of what identifies a peer.
        connectToPeer(Instancing::changePortPreservingInstance(name, tnCom::kSyncPeersPort));
        // Counts listed peers, not started threads: a name that connectToPeer turns down because
        // it already has an entry is counted too.
        ++m_peerCount;
    }
    syncLog(7, L"Done starting threads to connect to all peers");
}

// True only when a new entry and thread were made; false for a port of no instance or a peer
// already in the list.
bool PeerManager::connectToPeer(const std::wstring& name) {
    const auto instance = instanceOf(name);
    if (!instance) return false;
    // Looked up before the lock: it may ask the name service.
    const SyncRank rank = rankOf(name, 0);
    std::shared_ptr<tnSyncClient> client;
    {
        // The look and the append are one step: two calls for one peer, however
        // close together, start one thread.
        std::lock_guard hold(m_lock);
        for (const auto& peer : m_peers) {
            if (sameMachineAndInstance(peer.name, name)) return false;
        }
        client = std::make_shared<tnSyncClient>(*instance);
        // The list and the thread share the client. The entry starts with rank time 0, no answer
        // and no kept writes.
        m_peers.push_back(Peer{name, client, rank, std::nullopt, nullptr});
        syncLog(7, L"PeerManager::connectToPeer: Starting thread that will connect to \"%s\"", name);
        m_threads.emplace_back([this, name, client] { connectClient(name, client); });
    }
    return true;
}

// Waits up to the given time and returns true when the service or this manager is stopping, so
// every pause of a peer thread ends early on shutdown.
bool PeerManager::stopWithin(std::chrono::milliseconds wait) {
    return halvex::platform::waitForAny({&m_service.stop, &m_quit}, wait).signalled();
}

// Body of one peer's thread. It alternates between connecting with growing pauses and
// connectedPhase(), which returns once the connection is over, until a stop is signalled. At the
// end the thread takes its own entry off the list; its thread object stays in m_threads for
// stopPeers() to join.
void PeerManager::connectClient(const std::wstring& name, const std::shared_ptr<tnSyncClient>& client) {
    const unsigned threadId = ThreadRegistry::currentThreadId();
    m_service.threads.registerThread(L"Peer(" + name + L")", threadId);
    syncLog(7, L"(PeerManager::connectClient) \"%s\" has started...", name);
    std::chrono::milliseconds backOff(0);
    while (!client->isConnected() && !m_service.stop.isSignalled() && !m_quit.isSignalled()) {
        syncLog(7, L"(PeerManager::connectClient) Trying to connect to peer \"%s\" as a client", name);
        client->setHost(tnUtils::TcpComms::justHost(name));
        try {
            client->connect(name);
            const tnResult registered =
                client->RegisterReciprocalServer(Instancing::instanceHost(m_ownName, tnCom::kSyncPeersPort));
            if (tnFailed(registered)) {
                // Disconnected before the throw, so that the check below sees no connection and
                // backs off instead of negotiating with a peer that refused the registration.
                client->disconnectBetweenCalls();
                TN_THROW(tnException, L"it did not take our address", registered);
            }
            // Reset only after both connecting and registering worked, so a connection lost later
            // is retried at once.
            backOff = std::chrono::milliseconds(0);
        } catch (const tnException& e) {
            syncLog(7, L"(PeerManager::connectClient) Peer \"%s\" offline? (%s)", name, e.message());
        }
        if (!client->isConnected()) {
            // The pause is used before it grows: with a step s the waits are 0, s, 2s and so on up
            // to the limit.
            if (stopWithin(backOff)) break;
            backOff = std::min(backOff + syncService::kPeerBackOffStep.get(), syncService::kPeerBackOffLimit.get());
            continue;
        }
        connectedPhase(name, *client);
    }
    {
        std::lock_guard hold(m_lock);
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            // connectToPeer() admits one entry per machine and instance, so this match finds this
            // thread's own entry. Once it is gone, the peer can be added again.
            if (sameMachineAndInstance(it->name, name)) {
                it = m_peers.erase(it);
                syncLog(7, L"PeerManager::connectToPeer: Removed thread from list");
            } else {
                ++it;
            }
        }
    }
    syncLog(7, L"(PeerManager::connectClient) Done");
    if (!m_service.threads.unregisterThread(threadId)) {
        syncLog(3, L"PeerManager::connectToPeer: Failed to remove thread from list during thread cleanup");
    }
}

// Negotiates once per interval and keeps the recorded primary in step with the peer's answers.
// Whichever way the loop ends, the code after it disconnects, forgets the answer and, if this peer
// was the primary, clears that as well; connectClient() then tries to connect again.
void PeerManager::connectedPhase(const std::wstring& name, tnSyncClient& client) {
    syncLog(7, L"(PeerManager::connectClient) Connection established to \"%s\"", name);
    ++m_connectedCount;
    while (client.isConnected() && !m_service.stop.isSignalled() && !m_quit.isSignalled()) {
        const int myRole = m_service.status.role();
        const std::uint64_t myTime = negotiationTime(m_service);
        syncLog(7, L"I am %s, Primary is [%s]", roleText(myRole), primaryName());
        // Both values go in as this service's role and time and come back as the peer's.
        std::int32_t peerRole = myRole;
        std::uint64_t peerTime = myTime;
        const tnResult result = client.NegotiatePrimary(peerRole, peerTime);
        // A failed negotiation tells nothing of the peer: what came back is
        // what was sent, and no role is concluded from it.
        if (tnFailed(result)) {
            syncLog(7, L"(PeerManager::connectClient) Lost connection to Sync \"%s\"? (0x%08x)", name,
                    static_cast<std::uint32_t>(result));
            break;
        }
        syncLog(7, L"%s is %s, Primary is [%s]", name, roleText(peerRole), primaryName());
        if (peerTime == 0) syncLog(7, L"Other peer \"%s\" has no database so they can't be Primary", name);
        // The time of the answer is kept with it, so that standing() can disregard answers older
        // than the moment it is asked about.
        noteAnswer(client, Answer{peerRole, peerTime, std::chrono::steady_clock::now()});
        // A primary that hears of another settles it in their own negotiation
        // (the later database stays primary); it records none meanwhile.
        if (peerRole == SyncRedundancyStatus::kPrimary && myRole != SyncRedundancyStatus::kPrimary &&
            primaryName() != name) {
            // Runs once per change of primary, not on each round: after the name is recorded
            // below, the condition is false. A primary that was lost and comes back passes it
            // again and so calls for a new copy, since writes may have been missed in between.
            syncLog(7, L"Peer \"%s\" is Primary", name);
            // The status first: a copy waiting for the primary's connection
            // starts as soon as it is published, and reads both.
            m_service.status.setDatabaseState(SyncRedundancyStatus::kCopyNeeded);
            // Clients asking this backup are sent there.
            m_service.status.setRemotePrimary(name);
            {
                std::lock_guard hold(m_lock);
                m_primaryName = name;
                // Only a reference to the client is at hand here, so the owning pointer is fetched
                // from the list by address.
                const auto found = std::find_if(m_peers.begin(), m_peers.end(),
                                                [&](const Peer& peer) { return peer.client.get() == &client; });
                m_primaryPeer = found != m_peers.end() ? found->client : nullptr;
            }
        } else if (peerRole != SyncRedundancyStatus::kPrimary && primaryName() == name) {
            // The primary it was says it is not: none is known until one says so.
            syncLog(7, L"Peer \"%s\" is no longer Primary", name);
            std::lock_guard hold(m_lock);
            clearPrimary();
        }
        if (stopWithin(syncService::kNegotiationInterval.get())) break;
    }
    client.disconnectBetweenCalls();
    // Without this, standing() could count the old answer again after a reconnect, before the peer
    // has given a new one.
    noteAnswer(client, std::nullopt);
    {
        std::lock_guard hold(m_lock);
        // Only the primary's own connection ends what is known of it.
        if (m_primaryPeer.get() == &client) {
            syncLog(7, L"Dropping primary peer");
            clearPrimary();
        }
    }
    --m_connectedCount;
}

// Finds the entry by the client's address; an empty answer erases what was known. Nothing happens
// when the entry is gone.
void PeerManager::noteAnswer(const tnSyncClient& client, const std::optional<Answer>& answer) {
    std::lock_guard hold(m_lock);
    for (auto& peer : m_peers) {
        if (peer.client.get() == &client) peer.answer = answer;
    }
}

// With m_lock held. The early return matters: clearing twice must not move m_primaryLostAt
// forward, or the time without a primary would seem shorter than it is.
void PeerManager::clearPrimary() {
    if (m_primaryName.empty() && !m_primaryPeer) return;
    m_primaryPeer.reset();
    m_primaryName.clear();
    m_primaryLostAt = std::chrono::steady_clock::now();
}

// With the primary peer reset, forward() no longer leaves out the former primary, so it gets this
// service's writes like the others.
void PeerManager::becomePrimary() {
    syncLog(7, L"Have become primary, dropping primary client");
    std::lock_guard hold(m_lock);
    m_primaryName = ownPrimaryName();
    m_primaryPeer.reset();
}

// Clears only this service's own claim; a peer already recorded as the primary stays.
void PeerManager::stepDown() {
    std::lock_guard hold(m_lock);
    if (m_primaryName == ownPrimaryName()) clearPrimary();
}

// Also false while this service is itself the primary, because becomePrimary() leaves no primary
// peer.
bool PeerManager::knowsLivePrimary() const {
    std::lock_guard hold(m_lock);
    return m_primaryPeer && m_primaryPeer->isConnected();
}

std::chrono::steady_clock::time_point PeerManager::primaryLostAt() const {
    std::lock_guard hold(m_lock);
    return m_primaryLostAt;
}

// Each count is a part of the one before it. With three peers, one offline and one whose answer is
// older than `since`, the result is 3 peers, 2 connected, 1 answered. `above` is the first peer in
// list order that outranks this service, not necessarily the highest.
PeerManager::Standing PeerManager::standing(const SyncRank& mine, std::chrono::steady_clock::time_point since) const {
    Standing standing;
    std::lock_guard hold(m_lock);
    for (const auto& peer : m_peers) {
        ++standing.peers;
        if (!peer.client->isConnected()) continue;
        ++standing.connected;
        if (!peer.answer || peer.answer->at < since) continue;
        ++standing.answered;
        // The stored rank carries time 0; the peer's latest answer supplies the time to compare.
        SyncRank theirs = peer.rank;
        theirs.time = peer.answer->time;
        // A primary is above every rank: it is followed, not outranked.
        const bool primary = peer.answer->role == SyncRedundancyStatus::kPrimary;
        if (standing.above.empty() && (primary || theirs > mine)) standing.above = peer.name;
    }
    return standing;
}

// A service whose role is still unknown takes writes; only a backup refuses them.
bool PeerManager::takesLocalWrites() const { return m_service.status.role() != SyncRedundancyStatus::kSecondary; }

// With m_lock held, and the result is good only as long as it stays held: other threads add and
// erase entries.
PeerManager::Peer* PeerManager::findPeer(const std::wstring& name) {
    for (auto& peer : m_peers) {
        if (sameMachineAndInstance(peer.name, name)) return &peer;
    }
    return nullptr;
}

// A fresh queue replaces an earlier one, so writes kept for an abandoned copy are not sent after a
// newer snapshot that already contains them.
bool PeerManager::holdWritesFor(const std::wstring& backup) {
    std::lock_guard hold(m_lock);
    Peer* peer = findPeer(backup);
    if (!peer) return false;
    peer->held = std::make_shared<HeldWrites>();
    syncLog(6, L"Writes for \"%s\" are kept until its copy of the database has arrived", peer->name);
    return true;
}

// Does nothing for an unknown peer or one without kept writes, so it may be called after the queue
// has already gone.
void PeerManager::dropWritesFor(const std::wstring& backup) {
    std::lock_guard hold(m_lock);
    if (Peer* peer = findPeer(backup); peer && peer->held) {
        syncLog(6, L"The copy for \"%s\" ended before its last chunk; the writes kept for it are dropped", peer->name);
        peer->held.reset();
    }
}

// Takes the queue in batches: swap it out under the lock, send it without the lock, look again.
// Only a look that finds the queue empty ends the holding, so writes that arrive during a send go
// out in the next batch, in order. Returns kCopyOver when nothing is held or too much was.
tnResult PeerManager::releaseWritesFor(const std::wstring& backup) {
    std::shared_ptr<tnSyncClient> client;
    std::wstring name;
    std::size_t sent = 0;
    for (;;) {
        std::deque<Write> batch;
        {
            std::lock_guard hold(m_lock);
            Peer* peer = findPeer(backup);
            if (!peer || !peer->held) return Database::kCopyOver;
            if (peer->held->overflowed) {
                syncLog(4, L"Too many writes for \"%s\" came while it copied; it must copy again", peer->name);
                peer->held.reset();
                return Database::kCopyOver;
            }
            // Empty: every later write goes to it as to any other peer. The
            // writers hold the database's write lock while they look, so none
            // is sent out of turn.
            if (peer->held->writes.empty()) {
                peer->held.reset();
                syncLog(6, L"The %d statements kept for \"%s\" while it copied have reached it", static_cast<int>(sent),
                        peer->name);
                return TN_S_OK;
            }
            // The queue object stays in place, so forward() goes on keeping writes for this peer.
            // The byte count starts again at zero, and the limit therefore applies to what has
            // come in since this swap.
            batch.swap(peer->held->writes);
            peer->held->bytes = 0;
            client = peer->client;
            name = peer->name;
        }
        // Sent without the lock: writes made meanwhile are kept behind these.
        // In transactions of many: the backup ends with the same rows, in
        // far fewer round trips.
        std::vector<std::wstring> statements;
        std::vector<std::vector<std::wstring>> transactions;
        for (auto& write : batch) {
            if (auto* sql = std::get_if<std::wstring>(&write)) {
                statements.push_back(std::move(*sql));
            } else {
                for (auto& statement : std::get<std::vector<std::wstring>>(write)) {
                    statements.push_back(std::move(statement));
                }
            }
            // Checked after a whole write was added, so a transaction is never split. 2,500 single
            // statements go as 1,000, 1,000 and 500, while 999 singles followed by a transaction
            // of 5 go as one of 1,004.
            if (statements.size() >= kHeldStatementsATransaction) {
                transactions.push_back(std::move(statements));
                statements.clear();
            }
        }
        if (!statements.empty()) transactions.push_back(std::move(statements));
        for (const auto& transaction : transactions) {
            const tnResult result =
                client->isConnected() ? client->ExecuteTransactionSQL(transaction) : Database::kCopyOver;
            if (tnFailed(result)) {
                syncLog(4, L"Peer \"%s\" did not take a write kept for it while it copied (0x%08x); it must copy again",
                        name, static_cast<std::uint32_t>(result));
                // Nothing after the failed transaction may be sent, or the backup would have later
                // writes without an earlier one.
                dropWritesFor(backup);
                return result;
            }
            sent += transaction.size();
        }
    }
}

// Returns a copy made under the lock, because a peer thread may change the name at any moment.
std::wstring PeerManager::primaryName() const {
    std::lock_guard hold(m_lock);
    return m_primaryName;
}

// The shared pointer keeps the client alive for the caller even if its entry is erased meanwhile.
std::shared_ptr<tnSyncClient> PeerManager::primaryPeer() const {
    std::lock_guard hold(m_lock);
    return m_primaryPeer;
}

tnResult PeerManager::send(tnSyncClient& client, const Write& write) {
    if (const auto* sql = std::get_if<std::wstring>(&write)) return client.ExecuteSQL(*sql);
    return client.ExecuteTransactionSQL(std::get<std::vector<std::wstring>>(write));
}

// Sorts the peers under the lock, then sends without it, so a slow peer does not block the
// negotiating threads. The copied entries keep their clients alive during the sends. A peer's
// failure is not reported to the caller; it costs that peer its connection.
void PeerManager::forward(const wchar_t* beginText, const wchar_t* endText, const Write& write) {
    std::vector<Peer> peers;
    {
        std::lock_guard hold(m_lock);
        if (m_peers.empty()) return;
        for (auto& peer : m_peers) {
            if (peer.held) {
                // Its copy is under way: the write reaches it after the copy.
                if (!peer.held->overflowed) {
                    // The write that passes the limit is still stored, and later ones are not. At
                    // 67,108,800 bytes held, a write of 100 makes 67,108,900, above the limit of
                    // 67,108,864, and releaseWritesFor() will then refuse the whole queue.
                    // Reaching the limit exactly is still allowed.
                    peer.held->bytes += bytesOf(write);
                    peer.held->overflowed = peer.held->bytes > kMostHeldBytes;
                    peer.held->writes.push_back(write);
                }
                continue;
            }
            // Still electing, it holds none of this cluster's writes; and the
            // connection to this service's own primary is left alone.
            if (peer.answer && peer.answer->role == SyncRedundancyStatus::kStatusUnknown) continue;
            if (peer.client == m_primaryPeer) continue;
            peers.push_back(peer);
        }
    }
    syncLog(7, beginText, static_cast<int>(peers.size()));
    for (const auto& peer : peers) {
        // The logged number of servers includes the peers passed over here.
        if (!peer.client->isConnected()) continue;
        const tnResult result = send(*peer.client, write);
        if (tnFailed(result)) {
            // Without this write its copy is no longer the primary's.
            syncLog(4,
                    L"Peer \"%s\" did not take a forwarded write (0x%08x); dropped until it has copied the "
                    L"database again",
                    peer.name, static_cast<std::uint32_t>(result));
            // The peer's own thread finds the connection gone, leaves connectedPhase() and
            // connects anew.
            peer.client->disconnectBetweenCalls();
        }
    }
    syncLog(7, endText, static_cast<int>(peers.size()));
}

void PeerManager::SendToOtherSyncServers(const std::wstring& sql) {
    forward(L"PeerManager::SendToOtherSyncServers: Begin (%d servers)",
            L"PeerManager::SendToOtherSyncServers: End (%d servers)", Write(sql));
}

void PeerManager::SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) {
    forward(L"PeerManager::SendTransactionToOtherSyncServers: Begin (%d servers)",
            L"PeerManager::SendTransactionToOtherSyncServers: End (%d servers)", Write(statements));
}

// m_quit is set before the clients are woken, so a thread that returns from a call finds it set
// and does not start another round. A second call, as from the destructor, finds no threads left
// to join.
void PeerManager::stopPeers() {
    m_quit.set();
    std::vector<std::thread> threads;
    {
        std::lock_guard hold(m_lock);
        for (const auto& peer : m_peers) peer.client->wake();
        // The threads are taken out and joined after the lock is released: each one needs m_lock
        // to remove its entry before it ends, and would otherwise wait forever.
        threads.swap(m_threads);
    }
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}
