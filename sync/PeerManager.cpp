#include "PeerManager.h"

#include <algorithm>

#include "HostResolution.h"
#include "Instancing.h"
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

bool sameMachineAndInstance(const std::wstring& first, const std::wstring& second) {
    return instanceOf(first) == instanceOf(second) &&
           tnUtils::Files::arePathsToSameMachine(hostPath(first), hostPath(second));
}

}  // namespace

PeerManager::PeerManager(SyncService& service, const std::wstring& ownName) : m_service(service), m_ownName(ownName) {}

PeerManager::~PeerManager() { stopPeers(); }

bool PeerManager::isThisSyncServer(const std::wstring& name) {
    const auto instance = instanceOf(name);
    return instance && *instance == Instancing::currentInstance() &&
           tnUtils::Files::isPathToThisMachine(hostPath(name));
}

std::wstring PeerManager::ownPrimaryName() const { return Instancing::instanceHost(m_ownName, tnCom::kClientSyncPort); }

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
        connectToPeer(Instancing::changePortPreservingInstance(name, tnCom::kSyncPeersPort));
        ++m_peerCount;
    }
    syncLog(7, L"Done starting threads to connect to all peers");
}

bool PeerManager::connectToPeer(const std::wstring& name) {
    const auto instance = instanceOf(name);
    if (!instance) return false;
    std::shared_ptr<tnSyncClient> client;
    {
        // The look and the append are one step: two calls for one peer, however
        // close together, start one thread.
        std::lock_guard hold(m_lock);
        for (const auto& peer : m_peers) {
            if (sameMachineAndInstance(peer.name, name)) return false;
        }
        client = std::make_shared<tnSyncClient>(*instance);
        m_peers.push_back(Peer{name, client});
        syncLog(7, L"PeerManager::connectToPeer: Starting thread that will connect to \"%s\"", name);
        m_threads.emplace_back([this, name, client] { connectClient(name, client); });
    }
    return true;
}

bool PeerManager::stopWithin(std::chrono::milliseconds wait) {
    return halvex::platform::waitForAny({&m_service.stop, &m_quit}, wait).signalled();
}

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
                client->disconnectBetweenCalls();
                TN_THROW(tnException, L"it did not take our address", registered);
            }
            backOff = std::chrono::milliseconds(0);
        } catch (const tnException& e) {
            syncLog(7, L"(PeerManager::connectClient) Peer \"%s\" offline? (%s)", name, e.message());
        }
        if (!client->isConnected()) {
            if (stopWithin(backOff)) break;
            backOff = std::min(backOff + syncService::kPeerBackOffStep.get(), syncService::kPeerBackOffLimit.get());
            continue;
        }
        connectedPhase(name, *client);
    }
    {
        std::lock_guard hold(m_lock);
        for (auto it = m_peers.begin(); it != m_peers.end();) {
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

void PeerManager::connectedPhase(const std::wstring& name, tnSyncClient& client) {
    syncLog(7, L"(PeerManager::connectClient) Connection established to \"%s\"", name);
    ++m_connectedCount;
    while (client.isConnected() && !m_service.stop.isSignalled() && !m_quit.isSignalled()) {
        const int myRole = m_service.status.role();
        const std::uint64_t myTime = databaseModificationTime(m_service.databaseFile);
        syncLog(7, L"I am %s, Primary is [%s]", roleText(myRole), primaryName());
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
        if (peerRole == SyncRedundancyStatus::kPrimary && primaryName() != name) {
            syncLog(7, L"Peer \"%s\" is Primary", name);
            // The status first: a copy waiting for the primary's connection
            // starts as soon as it is published, and reads both.
            m_service.status.setDatabaseState(SyncRedundancyStatus::kCopyNeeded);
            // Clients asking this backup are sent there.
            m_service.status.setRemotePrimary(name);
            {
                std::lock_guard hold(m_lock);
                m_primaryName = name;
                const auto found = std::find_if(m_peers.begin(), m_peers.end(),
                                                [&](const Peer& peer) { return peer.client.get() == &client; });
                m_primaryPeer = found != m_peers.end() ? found->client : nullptr;
            }
        }
        if (peerRole != SyncRedundancyStatus::kPrimary && primaryName() != ownPrimaryName()) {
            if (peerTime == 0) syncLog(7, L"Other peer \"%s\" has no database so they can't be Primary", name);
            becomePrimary();
            syncLog(7, L"I (%s) am Primary", primaryName());
        }
        if (stopWithin(syncService::kNegotiationInterval.get())) break;
    }
    client.disconnectBetweenCalls();
    syncLog(7, L"Dropping primary peer");
    {
        std::lock_guard hold(m_lock);
        m_primaryPeer.reset();
        m_primaryName.clear();
    }
    --m_connectedCount;
}

void PeerManager::becomePrimary() {
    syncLog(7, L"Have become primary, dropping primary client");
    std::lock_guard hold(m_lock);
    m_primaryName = ownPrimaryName();
    m_primaryPeer.reset();
}

std::wstring PeerManager::primaryName() const {
    std::lock_guard hold(m_lock);
    return m_primaryName;
}

std::shared_ptr<tnSyncClient> PeerManager::primaryPeer() const {
    std::lock_guard hold(m_lock);
    return m_primaryPeer;
}

template <typename Send>
void PeerManager::forward(const wchar_t* beginText, const wchar_t* endText, Send send) {
    std::deque<Peer> peers;
    {
        std::lock_guard hold(m_lock);
        peers = m_peers;
    }
    if (peers.empty()) return;
    syncLog(7, beginText, static_cast<int>(peers.size()));
    for (const auto& peer : peers) {
        if (!peer.client->isConnected()) continue;
        const tnResult result = send(*peer.client);
        if (tnFailed(result)) {
            // Without this write its copy is no longer the primary's.
            syncLog(4,
                    L"Peer \"%s\" did not take a forwarded write (0x%08x); dropped until it has copied the "
                    L"database again",
                    peer.name, static_cast<std::uint32_t>(result));
            peer.client->disconnectBetweenCalls();
        }
    }
    syncLog(7, endText, static_cast<int>(peers.size()));
}

void PeerManager::SendToOtherSyncServers(const std::wstring& sql) {
    forward(L"PeerManager::SendToOtherSyncServers: Begin (%d servers)",
            L"PeerManager::SendToOtherSyncServers: End (%d servers)",
            [&](tnSyncClient& client) { return client.ExecuteSQL(sql); });
}

void PeerManager::SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) {
    forward(L"PeerManager::SendTransactionToOtherSyncServers: Begin (%d servers)",
            L"PeerManager::SendTransactionToOtherSyncServers: End (%d servers)",
            [&](tnSyncClient& client) { return client.ExecuteTransactionSQL(statements); });
}

void PeerManager::stopPeers() {
    m_quit.set();
    std::vector<std::thread> threads;
    {
        std::lock_guard hold(m_lock);
        for (const auto& peer : m_peers) peer.client->wake();
        threads.swap(m_threads);
    }
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}
