#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Database.h"
#include "Event.h"

class tnSyncClient;
struct SyncService;

// Where a sync service stands among its peers when they settle who is to be
// primary: the database time it negotiates with (0 without a usable
// database), then its instance and its host, so that two services never rank
// the same.
struct SyncRank {
    std::uint64_t time = 0;
    unsigned instance = 0;
    std::wstring host;  // the canonical host name, lower case
    auto operator<=>(const SyncRank&) const = default;
};

// Keeps this sync service connected to every other sync service of the
// cluster: one peer thread per peer connects as a client, asks the peer to
// connect back, and negotiates who is primary every
// "HalvexSync.NegotiationInterval" (5 s), recording the primary's name and
// connection and what each peer answered. Every write this service runs for
// its control server is forwarded to all connected peers, in the order it
// ran; a write for a backup whose copy is under way is kept for it until
// the copy's last chunk has gone (see Database::startDatabaseTransfer).
//
// A peer that does not take a forwarded write (it answers a failure, or the
// call fails) is dropped: its connection is closed, so it is no longer
// counted as holding the primary's writes, and it is connected and
// negotiated with again, which makes it copy the database afresh. The
// control server's write succeeds all the same. The connection to this
// service's own primary (which a copy reads from) is never closed so.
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
    bool takesLocalWrites() const override;
    bool holdWritesFor(const std::wstring& backup) override;
    tnResult releaseWritesFor(const std::wstring& backup) override;
    void dropWritesFor(const std::wstring& backup) override;

    // Records this service as the primary and drops the primary peer.
    void becomePrimary();
    // This service stepped down: it no longer records itself as the primary.
    void stepDown();
    std::wstring primaryName() const;
    std::shared_ptr<tnSyncClient> primaryPeer() const;
    // A peer is recorded as primary (and its connection is up).
    bool knowsLivePrimary() const;
    // When this service last had no primary recorded after having one (or
    // when it was made).
    std::chrono::steady_clock::time_point primaryLostAt() const;
    // True when the name denotes this computer and this instance.
    static bool isThisSyncServer(const std::wstring& name);

    // The rank of a host[:port] name, and this service's with a time.
    static SyncRank rankOf(const std::wstring& name, std::uint64_t time);
    SyncRank ownRank(std::uint64_t time) const;

    // What the connected peers answered since a moment: how many there are,
    // how many have answered since, and the first of those that ranks above
    // the rank given (empty when none does).
    struct Standing {
        int peers = 0;
        int connected = 0;
        int answered = 0;
        std::wstring above;
    };
    Standing standing(const SyncRank& mine, std::chrono::steady_clock::time_point since) const;

    // The other names of the list; the peer threads connected at present.
    int peerCount() const { return m_peerCount; }
    int connectedCount() const { return m_connectedCount; }

    // Ends the peer threads and waits for them; a call under way is cut short.
    void stopPeers();

private:
    // A write as it is forwarded: one statement or one transaction.
    using Write = std::variant<std::wstring, std::vector<std::wstring>>;
    // The writes kept for a backup while it copies.
    struct HeldWrites {
        std::deque<Write> writes;
        std::size_t bytes = 0;
        // Too many to keep: the backup will have to copy again.
        bool overflowed = false;
    };
    // What a peer answered to the latest negotiation on this connection.
    struct Answer {
        int role = 0;
        std::uint64_t time = 0;
        std::chrono::steady_clock::time_point at;
    };
    struct Peer {
        std::wstring name;
        std::shared_ptr<tnSyncClient> client;
        SyncRank rank;
        std::optional<Answer> answer;
        std::shared_ptr<HeldWrites> held;
    };

    void connectClient(const std::wstring& name, const std::shared_ptr<tnSyncClient>& client);
    void connectedPhase(const std::wstring& name, tnSyncClient& client);
    void noteAnswer(const tnSyncClient& client, const std::optional<Answer>& answer);
    // True when the service stops (or the threads are stopped) within the time.
    bool stopWithin(std::chrono::milliseconds wait);
    void forward(const wchar_t* beginText, const wchar_t* endText, const Write& write);
    static tnResult send(tnSyncClient& client, const Write& write);
    // With the lock held: the peer of the name (compared by machine and instance).
    Peer* findPeer(const std::wstring& name);
    // With the lock held.
    void clearPrimary();
    // This service as the peers and clients know it as primary.
    std::wstring ownPrimaryName() const;

    SyncService& m_service;
    const std::wstring m_ownName;
    const SyncRank m_ownRank;
    halvex::platform::Event m_quit{halvex::platform::ResetMode::Manual};

    // The peer list, the primary's name and its connection.
    mutable std::mutex m_lock;
    std::deque<Peer> m_peers;
    std::wstring m_primaryName;
    std::shared_ptr<tnSyncClient> m_primaryPeer;
    std::chrono::steady_clock::time_point m_primaryLostAt;
    std::vector<std::thread> m_threads;

    std::atomic<int> m_peerCount{0};
    std::atomic<int> m_connectedCount{0};
};
