#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ipv4.h"
#include "PeerLimits.h"
#include "Socket.h"
#include "tnException.h"
#include "tnSocketServer.h"

struct SyncService;
class tnSyncServer;

// The texts of one listener's log lines (empty: none).
struct SyncListenerTexts {
    const wchar_t* listening;
    int listeningLevel;
    const wchar_t* listenFailure;
    const wchar_t* listenFailureDetail;
    const wchar_t* selectError;
    const wchar_t* quit;
    const wchar_t* finished;
    const wchar_t* accepted;
    const wchar_t* acceptFailure;
    const wchar_t* deferredPrefix;
    int deferredLevel;
    const wchar_t* clearing;
    // At most once a minute while connections are refused (warning): the
    // refusals since the last such line, and the most held at once.
    const wchar_t* refused;
};

// What the three listeners of the sync service share: a blocking accept loop
// on the instance's port that makes one serving object per connection and
// starts its receiver, clears ended connections when no connection arrives
// for "HalvexSync.AcceptPoll" (2 s), and ends when the service's stop event
// is set. A port the main work bound for it (reservePorts) is taken over; one
// that then cannot be listened on stops the whole service (it exits 1). A
// listener without one binds its own, and a port it cannot have costs only
// this endpoint. It holds at most "Maximum Connections Per Listener" (256)
// connections at once; one more is closed unread, so idle peers cannot make
// the service hold a thread each without bound.
class SyncListener {
public:
    virtual ~SyncListener();
    SyncListener(const SyncListener&) = delete;
    SyncListener& operator=(const SyncListener&) = delete;

    // Until the stop event is set, or an error.
    void run();
    void clearDeadConnections();
    std::size_t connectionCount() const;

protected:
    SyncListener(SyncService& service, unsigned basePort, halvex::platform::Ipv4Address address,
                 const SyncListenerTexts& texts);

    virtual std::shared_ptr<tnSocketServer> makeServer() = 0;
    // Decides on an accepted connection before anything of it is read:
    // false closes it (a failed accept).
    virtual bool admit(tnSocketServer&) { return true; }
    virtual void logAccepted(tnSocketServer& server);
    // The exception that ended a connection's receiver, when there was one.
    virtual void logEnded(tnSocketServer& server, const tnException& error);
    // The first kept connection; for the peer listener.
    std::shared_ptr<tnSocketServer> first() const;

    SyncService& m_service;

private:
    void accept(halvex::platform::Socket& listening);

    const unsigned m_basePort;
    const std::uint16_t m_port;
    const halvex::platform::Ipv4Address m_address;
    const SyncListenerTexts& m_texts;
    halvex::platform::ConnectionLimit m_limit;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<tnSocketServer>> m_connections;
};

// Peers (port 60778 of the instance, every address): other sync services of
// the cluster. A connection from an address that is no host of the cluster's
// list (127.0.0.1 standing for this machine) is closed unread.
class tnSyncReceiver : public SyncListener {
public:
    explicit tnSyncReceiver(SyncService& service);
    ~tnSyncReceiver() override;
    std::shared_ptr<tnSyncServer> firstConnection() const;

protected:
    std::shared_ptr<tnSocketServer> makeServer() override;
    bool admit(tnSocketServer& server) override;
};

// Database writes (port 60777, 127.0.0.1 only): the local control server.
class tnDBReceiver : public SyncListener {
public:
    explicit tnDBReceiver(SyncService& service);
    ~tnDBReceiver() override;

protected:
    std::shared_ptr<tnSocketServer> makeServer() override;
};

// Clients (port 60779, every address).
class tnCliSyncReceiver : public SyncListener {
public:
    explicit tnCliSyncReceiver(SyncService& service);
    ~tnCliSyncReceiver() override;

protected:
    std::shared_ptr<tnSocketServer> makeServer() override;
    void logAccepted(tnSocketServer& server) override;
    void logEnded(tnSocketServer& server, const tnException& error) override;
};

// Binds the peer, database-write and client ports of this instance for
// their listeners, and listens on the peers' at once (the others are
// listened on after the election, so that control servers and clients are
// refused until then). A port that cannot be had is logged with the
// system's reason and thrown as tnException.
void reservePorts(SyncService& service);

// The bodies of the listener threads: each makes its listener (the peer
// listener is the service's), runs it until the stop event, then stops and
// frees its remaining connections.
void peerReceiverThread(SyncService& service);
void databaseReceiverThread(SyncService& service);
void clientReceiverThread(SyncService& service);
