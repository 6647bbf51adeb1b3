#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "PeerLimits.h"
#include "Socket.h"

class CBrowseCfg;
class CObserverEndpoint;
class tnObserverCBClient;
namespace halvex::platform {
class Waitable;
}

// The control server's listener for desktop clients. A client opens a request
// connection (port 60772 of the instance) and a callback connection (60773).
// Each request connection gets its own CObserverEndpoint with its own
// receiver thread; each callback connection is asked for the client's
// instance UUID on a thread of its own (so accepting never waits on one
// client) and handed to the client registry under it, which owns it from
// then on. The two are paired by that UUID (request 196 carries it on the
// request connection).
//
// Each listener holds at most "Maximum Connections Per Listener" (256)
// connections at once, callback channels the registry holds included; one
// more is closed unread, with a line at most once a minute.
//
// After every quiet spell (2 s, the delay "HalvexServer.ObserverReceiverPoll")
// the receiver sweeps its request connections: one whose receiver ended, whose
// client's callback failed, or whose client registered a UUID without a
// callback channel is closed. The stop event is looked at only then, so a
// stop takes effect within one quiet spell.
//
// Every IPv4 address of the host is listened on. The registry is the
// service main's; the receiver never holds its lock while it calls it.
class tnObserverReceiver {
public:
    // The ports are those of the instance given (the process's instance by
    // default). The registry must not be null.
    explicit tnObserverReceiver(std::shared_ptr<CBrowseCfg> clients, unsigned instance);
    explicit tnObserverReceiver(std::shared_ptr<CBrowseCfg> clients);
    // Waits for a thread that start began; the caller sets its stop event first.
    ~tnObserverReceiver();
    tnObserverReceiver(const tnObserverReceiver&) = delete;
    tnObserverReceiver& operator=(const tnObserverReceiver&) = delete;

    // The thread body, until the stop event is set after a quiet spell, a
    // wait on the listeners fails, or a listener cannot be made. Every request
    // connection is stopped and closed before it returns. Always 0.
    std::uint32_t run(halvex::platform::Waitable& stop);

    // run on a thread of its own, with the caller's stop event; false when a
    // thread runs already or none could be made.
    bool start(std::shared_ptr<halvex::platform::Waitable> stop);
    // Waits for that thread to end (the caller sets the stop event first);
    // nothing when none was started.
    void join();

    // Both listeners are open and connections are taken.
    bool isListening() const { return m_listening.load(); }
    // The listening ports.
    std::uint16_t requestPort() const { return m_requestPort; }
    std::uint16_t callbackPort() const { return m_callbackPort; }

    // One listening socket on every local IPv4 address; an empty socket
    // (logged) when it cannot be made.
    static halvex::platform::Socket listenOn(std::uint16_t port);

private:
    void serve(halvex::platform::Socket& requests, halvex::platform::Socket& callbacks,
               halvex::platform::Waitable& stop);
    struct Handshake;

    void acceptObserver(halvex::platform::Socket& listener);
    void acceptObserverCB(halvex::platform::Socket& listener);
    // The UUID question of a new callback connection, on its own thread.
    void askClientInstanceUuid(const std::shared_ptr<tnObserverCBClient>& channel, const std::wstring& from);
    // Joins the ended question threads, or (at shutdown) ends and joins all.
    void reapHandshakes(bool all);
    void clearDeadConnections();
    void closeConnections();
    // Whether callback channels can be handed over: the server's
    // configuration is there.
    bool configured() const;

    std::shared_ptr<CBrowseCfg> m_clients;
    std::uint16_t m_requestPort;
    std::uint16_t m_callbackPort;
    halvex::platform::ConnectionLimit m_requestLimit;
    halvex::platform::ConnectionLimit m_callbackLimit;
    // Touched by the receiver thread only.
    std::list<std::unique_ptr<CObserverEndpoint>> m_connections;
    std::list<std::unique_ptr<Handshake>> m_handshakes;
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
    std::shared_ptr<halvex::platform::Waitable> m_stop;
};
