/*
 * Listens on two ports, one for observers' requests and one for the callback channels back to
 * them, and serves both from one thread. Each round waits for connections, collects finished
 * handshakes and then either accepts what came in or, after a quiet spell, sweeps lost clients and
 * looks at the stop event. A request connection is kept in a list here, while a callback channel
 * is asked for its client's UUID on a thread of its own and then handed to the shared client
 * registry. That UUID ties the two halves together, and the sweep drops a request connection whose
 * callback half has gone. The connection and handshake lists are touched by the receiver thread
 * alone, which also empties them before it ends.
 */
#include "tnObserverReceiver.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "CBrowseCfg.h"
#include "CObserverEndpoint.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "FdWait.h"
#include "Instancing.h"
#include "ObserverQueries.h"
#include "StringUtilities.h"
#include "TcpCommsHost.h"
#include "Waitable.h"
#include "tnException.h"
#include "tnMessageHeader.h"
#include "tnObserverCBClient.h"
#include "tnSocketBase.h"

using namespace halvexServer;
using halvex::platform::Socket;

namespace {

// How long the listeners stay quiet before the lost clients are swept and the
// stop event looked at.
const tnUtils::Delays::Delay kQuietSpell{L"HalvexServer.ObserverReceiverPoll", std::chrono::milliseconds(2000)};
// A listener reported a connection: it is there to take at once, unless the
// client gave up in between.
constexpr std::chrono::milliseconds kAcceptLimit(1000);

std::wstring describe(const std::wstring& host, std::uint16_t port) {
    return tnUtils::TcpComms::descriptionOfConnectionFrom(host, port);
}

// Which listeners have a connection waiting; the poll's failure (errno) as a
// negative number.
struct Readiness {
    int result = 0;
    bool requests = false;
    bool callbacks = false;
};

Readiness waitForConnections(const Socket& requests, const Socket& callbacks) {
    std::array<pollfd, 2> fds{pollfd{requests.fd(), POLLIN, 0}, pollfd{callbacks.fd(), POLLIN, 0}};
    // One deadline spans all the polls below, so a poll that returns early with nothing shortens
    // the next one instead of starting the spell again.
    const halvex::platform::PollDeadline deadline(kQuietSpell.get());
    Readiness ready;
    do {
        ready.result = halvex::platform::pollOnce(fds, deadline.remainingMs());
    } while (ready.result == 0 && !deadline.passed());
    // The sign separates failure from a count of ready listeners: errno 9 becomes -9, which
    // serve() turns back into 9 for the log. It is read before another call can overwrite it.
    if (ready.result < 0) ready.result = -errno;
    // Any event counts, not just POLLIN, so an error on a listener leads to an accept attempt
    // rather than being passed over. The indexes follow the order in which the array was filled.
    ready.requests = fds[0].revents != 0;
    ready.callbacks = fds[1].revents != 0;
    return ready;
}

bool contains(const std::list<std::wstring>& uuids, const std::wstring& uuid) {
    return std::find(uuids.begin(), uuids.end(), uuid) != uuids.end();
}

// The line for connections refused beyond a listener's most.
std::function<void(std::size_t)> refusalLine(const halvex::platform::ConnectionLimit& limit, std::uint16_t port) {
    // The limit is held by reference and must outlive the returned function; the port is copied.
    return [&limit, port](std::size_t refused) {
        serverLog(kLogWarning,
                  L"tnCOM Receiver: Refused %d connection(s) on port %d: %d at once are the most (\"Maximum "
                  L"Connections Per Listener\")",
                  static_cast<int>(refused), static_cast<int>(port), static_cast<int>(limit.most()));
    };
}

}  // namespace

// A callback connection whose client is being asked who it is.
struct tnObserverReceiver::Handshake {
    std::shared_ptr<tnObserverCBClient> channel;
    std::thread thread;
    // Set by the handshake's thread as its last step and polled by the receiver thread, hence
    // atomic.
    std::atomic<bool> done{false};
};

tnObserverReceiver::tnObserverReceiver(std::shared_ptr<CBrowseCfg> clients, unsigned instance)
    : m_clients(std::move(clients)),
      m_requestPort(static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kObserverPort, instance))),
      m_callbackPort(static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kObserverCBPort, instance))) {}

tnObserverReceiver::tnObserverReceiver(std::shared_ptr<CBrowseCfg> clients)
    : tnObserverReceiver(std::move(clients), tnUtils::Instancing::currentInstance()) {}

// Waits for the receiver thread without signalling the stop event, so the owner has to signal it
// first or this blocks.
tnObserverReceiver::~tnObserverReceiver() { join(); }

bool tnObserverReceiver::start(std::shared_ptr<halvex::platform::Waitable> stop) {
    // A thread that has ended but was not joined still counts as started: join() has to come
    // before another start().
    if (m_thread.joinable() || !stop) return false;
    m_stop = std::move(stop);
    try {
        // The thread uses this object and m_stop until it ends; the member keeps the event alive
        // for it.
        m_thread = std::thread([this] { run(*m_stop); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void tnObserverReceiver::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool tnObserverReceiver::configured() const { return m_clients && halvexObserver::configuration(); }

// Gives an empty Socket on failure, which run() tests for before serving.
Socket tnObserverReceiver::listenOn(std::uint16_t port) {
    Socket socket;
    tnSocketListener listener(socket, port, false);
    if (listener.listen(kServingListenQueue) != TN_S_OK) {
        serverLog(kLogError, L"tnCOM Receiver: Unable to listen for tnObserver connections");
        return Socket();
    }
    return socket;
}

std::uint32_t tnObserverReceiver::run(halvex::platform::Waitable& stop) {
    serverLog(kLogInfo, L"Starting tnCOM Observer Receiver");
    try {
        Socket requests = listenOn(m_requestPort);
        // The callback port is tried only once the request port is open, so the log names the
        // first one that failed.
        Socket callbacks = requests ? listenOn(m_callbackPort) : Socket();
        if (!requests) {
            serverLog(kLogError, L"tnCOM Receiver: Unable to listen for tnObserver connections");
        } else if (!callbacks) {
            serverLog(kLogError, L"tnCOM Receiver: Unable to listen for tnObserverCB connections");
        } else {
            serve(requests, callbacks, stop);
        }
    } catch (const tnException& e) {
        serverLog(kLogError, L"tnCOM Receiver: %s - error 0x%x", e.message(), static_cast<std::uint32_t>(e.code()));
    } catch (const std::exception& e) {
        serverLog(kLogError, L"tnCOM Receiver: %s", tnUtils::Strings::ToWide(e.what()));
    }
    // Reached after a normal stop, a failed listen and the exceptions caught above alike, so
    // connections are closed in each case.
    m_listening = false;
    closeConnections();
    serverLog(kLogInfo, L"Stopping tnCOM Receiver");
    return 0;
}

void tnObserverReceiver::serve(Socket& requests, Socket& callbacks, halvex::platform::Waitable& stop) {
    m_listening = true;
    for (;;) {
        const Readiness ready = waitForConnections(requests, callbacks);
        // Done on every round, busy or quiet, so finished threads don't pile up while connections
        // keep coming.
        reapHandshakes(false);
        if (ready.result > 0) {
            // Connections keep the receiver busy: no sweep, no look at the stop.
            if (ready.requests) acceptObserver(requests);
            if (ready.callbacks) acceptObserverCB(callbacks);
            continue;
        }
        if (ready.result < 0) {
            serverLog(kLogError,
                      L"tnCOMReceiver encountered an unexpected error (0x%08x) waiting for incoming connections",
                      static_cast<std::uint32_t>(-ready.result));
            // A failed wait ends serving altogether; run() then closes the connections.
            return;
        }
        clearDeadConnections();
        if (stop.isSignalled()) return;
    }
}

void tnObserverReceiver::acceptObserver(Socket& listener) {
    // The slot is taken before the accept and moves into the connection only on success. Without
    // one, the connection is not taken up.
    auto slot = takeListenerSlot(m_requestLimit, listener, refusalLine(m_requestLimit, m_requestPort));
    if (!slot) return;
    auto connection = std::make_unique<CObserverEndpoint>(m_clients);
    tnResult result = TN_E_FAIL;
    try {
        result = connection->acceptWithin(listener, kAcceptLimit, false);
        if (result == TN_S_OK) {
            connection->holdSlot(std::move(*slot));
            result = connection->startReceiver();
        }
    } catch (const tnException& e) {
        // The request end throws its socket failures; here they are a refusal.
        result = e.code();
    }
    // Read after the attempt, whether it succeeded or not, since both log lines need it.
    const std::wstring from = describe(connection->getPeerHost(), m_requestPort);
    if (result != TN_S_OK) {
        serverLog(kLogError, L"tnCOM Receiver: Failed to establish connection from %s", from);
        return;
    }
    serverLog(kLogInfo, L"tnCOM Receiver: Accepted connection from %s", from);
    // Only connections whose receiver has started get this far; a failed one is destroyed on
    // return.
    m_connections.push_back(std::move(connection));
}

void tnObserverReceiver::acceptObserverCB(Socket& listener) {
    auto slot = takeListenerSlot(m_callbackLimit, listener, refusalLine(m_callbackLimit, m_callbackPort));
    if (!slot) return;
    auto channel = std::make_shared<tnObserverCBClient>();
    const tnResult accepted = channel->acceptWithin(listener, kAcceptLimit, false);
    const std::wstring from = describe(channel->getPeerHost(), m_callbackPort);
    if (accepted != TN_S_OK) {
        serverLog(kLogError, L"tnCOM Receiver: Failed to establish connection from %s", from);
        return;
    }
    channel->holdSlot(std::move(*slot));
    // Checked before a thread is started, because askClientInstanceUuid() uses m_clients without a
    // test of its own.
    if (!configured()) {
        serverLog(kLogError, L"tnCOM Receiver: Failed to pass Observer Callback connection to Browse Server");
        return;
    }
    // The client may take its time over the answer (up to the channel's own
    // limit): the next connections are taken meanwhile.
    auto handshake = std::make_unique<Handshake>();
    handshake->channel = channel;
    // Refers to the heap object, which stays where it is when the pointer moves into the list, so
    // the thread's reference remains valid.
    Handshake& asking = *handshake;
    try {
        asking.thread = std::thread([this, &asking, from] {
            askClientInstanceUuid(asking.channel, from);
            asking.done = true;
        });
    } catch (const std::system_error&) {
        serverLog(kLogError, L"tnCOM Receiver: Failed to establish connection from %s", from);
        return;
    }
    // Added only once its thread runs, so each entry in the list can be joined by
    // reapHandshakes().
    m_handshakes.push_back(std::move(handshake));
}

// Runs on the handshake's own thread and leaves the receiver's lists alone. Its registry call can
// overlap those the receiver thread makes in a sweep.
void tnObserverReceiver::askClientInstanceUuid(const std::shared_ptr<tnObserverCBClient>& channel,
                                               const std::wstring& from) {
    std::wstring uuid;
    const tnResult asked = channel->getClientInstanceUuid(uuid);
    if (asked != TN_S_OK) {
        serverLog(kLogInfo, L"tnCOM Receiver: Failed to get the client instance UUID from %s - error 0x%x", from,
                  static_cast<std::uint32_t>(asked));
        return;
    }
    // A client that gives no UUID is not registered, as nothing could match its channel to a
    // request connection.
    if (uuid.empty()) return;
    serverLog(kLogInfo, L"tnCOM Receiver: Accepted connection from %s (%s)", from, uuid);
    m_clients->AddObserverCallback(uuid, channel);
}

// With all false it takes just the finished handshakes and doesn't wait for a client; with all
// true it ends and joins every one.
void tnObserverReceiver::reapHandshakes(bool all) {
    for (auto it = m_handshakes.begin(); it != m_handshakes.end();) {
        Handshake& handshake = **it;
        if (!all && !handshake.done) {
            ++it;
            continue;
        }
        // A question still waiting ends with the connection.
        if (!handshake.done) handshake.channel->abandonQuestion();
        handshake.thread.join();
        it = m_handshakes.erase(it);
    }
}

// Drops a connection for one of three reasons: its receiver stopped, its callback failed, or its
// UUID has no callback in the registry. Without a configured registry only the first can apply, as
// the list of dead UUIDs stays empty.
void tnObserverReceiver::clearDeadConnections() {
    std::list<std::wstring> dead;
    const bool haveRegistry = configured();
    if (haveRegistry) m_clients->GetDeadConnectionUUIDs(dead);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        CObserverEndpoint& connection = **it;
        tnException lastError;
        const bool stopped = !connection.isReceiverRunning(&lastError);
        const std::wstring uuid = connection.clientInstanceUuid();
        const bool callbackFailed = contains(dead, uuid);
        if (stopped || callbackFailed) {
            if (!lastError.isClear()) serverLog(kLogInfo, L"tnCOM Receiver: Lost connection (%s)", lastError.message());
            serverLog(kLogInfo, L"tnCOM Receiver: Clearing dead connection.%s%s", stopped ? L" Receiver Stopped." : L"",
                      callbackFailed ? L" Callback failed." : L"");
            // A failed callback's channel is gone from the registry already.
            if (!callbackFailed && haveRegistry && !uuid.empty()) m_clients->RemoveObserverCallback(uuid);
            // A failed callback can leave the request side still running, so it is stopped before
            // the connection is destroyed.
            if (!stopped) connection.stopReceiver();
            it = m_connections.erase(it);
            continue;
        }
        // A connection whose UUID isn't known yet is spared. Once it is known, the callback has to
        // be registered by the time of a sweep or the connection goes.
        if (haveRegistry && !uuid.empty() && !m_clients->HasObserverCallback(uuid)) {
            serverLog(kLogInfo, L"tnCOM Receiver: Lost contact with client -- clearing connection");
            it = m_connections.erase(it);
            continue;
        }
        ++it;
    }
}

void tnObserverReceiver::closeConnections() {
    // Handshakes go first: their threads use this object and could still register callbacks while
    // the connections are being closed.
    reapHandshakes(true);
    for (auto& connection : m_connections) connection->stopReceiver();
    m_connections.clear();
}
