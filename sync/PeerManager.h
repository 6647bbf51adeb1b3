#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Database.h"
#include "Event.h"

class tnSyncClient;
struct SyncService;

// Keeps this sync service connected to every other sync service of the
// cluster: one peer thread per peer connects as a client, asks the peer to
// connect back, and negotiates who is primary every
// "HalvexSync.NegotiationInterval" (5 s), recording the primary's name and
// connection. Every write this service runs for its control server is
// forwarded to all connected peers, in the order it ran.
//
// A peer that does not take a forwarded write (it answers a failure, or the
// call fails) is dropped: its connection is closed, so it is no longer
// counted as holding the primary's writes, and it is connected and
// negotiated with again, which makes it copy the database afresh. The
// control server's write succeeds all the same.
class PeerManager : public WriteForwarder {
public:
    PeerManager(SyncService& service, const std::wstring& ownName);
    ~PeerManager() override;
    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    // A peer thread for every other name of the cluster's list.
    // canBePrimary: the list could be read from the database.
    void connectToAllPeers(bool& canBePrimary);
    // A peer thread for host:port, unless one runs for that machine and
    // instance already; true when it started one.
    bool connectToPeer(const std::wstring& name);

    void SendToOtherSyncServers(const std::wstring& sql) override;
    void SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) override;

    // Records this service as the primary and drops the primary peer.
    void becomePrimary();
    std::wstring primaryName() const;
    std::shared_ptr<tnSyncClient> primaryPeer() const;
    // True when the name denotes this computer and this instance.
    static bool isThisSyncServer(const std::wstring& name);

    // The other names of the list; the peer threads connected at present.
    int peerCount() const { return m_peerCount; }
    int connectedCount() const { return m_connectedCount; }

    // Ends the peer threads and waits for them; a call under way is cut short.
    void stopPeers();

private:
    struct Peer {
        std::wstring name;
        std::shared_ptr<tnSyncClient> client;
    };

    void connectClient(const std::wstring& name, const std::shared_ptr<tnSyncClient>& client);
    void connectedPhase(const std::wstring& name, tnSyncClient& client);
    // True when the service stops (or the threads are stopped) within the time.
    bool stopWithin(std::chrono::milliseconds wait);
    template <typename Send>
    void forward(const wchar_t* beginText, const wchar_t* endText, Send send);
    // This service as the peers and clients know it as primary.
    std::wstring ownPrimaryName() const;

    SyncService& m_service;
    const std::wstring m_ownName;
    halvex::platform::Event m_quit{halvex::platform::ResetMode::Manual};

    // The peer list, the primary's name and its connection.
    mutable std::mutex m_lock;
    std::deque<Peer> m_peers;
    std::wstring m_primaryName;
    std::shared_ptr<tnSyncClient> m_primaryPeer;
    std::vector<std::thread> m_threads;

    std::atomic<int> m_peerCount{0};
    std::atomic<int> m_connectedCount{0};
};
