#include "EngineRun.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EngineDelays.h"
#include "EngineOptions.h"
#include "EngineTransfers.h"
#include "Instancing.h"
#include "NamedEvent.h"
#include "ProcessTerminator.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnTransferCBClient.h"
#include "tnTransferServer.h"

using halvex::platform::Endpoint;
using halvex::platform::Ipv4Address;
using halvex::platform::Socket;
using tnUtils::ProcessWatchdog::ProcessTerminator;

namespace {

constexpr const wchar_t* kEngineModule = L"HalvexEngine";
constexpr unsigned kRequestBasePort = tnUtils::Instancing::kTransferBasePort;
constexpr unsigned kCallbackBasePort = tnUtils::Instancing::kTransferCBBasePort;

template <typename... Args>
void runLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), kEngineModule, format, args...);
}

void pauseAfterFailure() { std::this_thread::sleep_for(engineDelays::kFailurePause.get()); }

// The level of a listen's failure: an error once a notice interval at most, so
// an endless engine whose port another program holds does not fill the log
// with one error a run. Runs follow one another on one thread.
int listenFailureLevel() {
    static std::optional<std::chrono::steady_clock::time_point> lastNotice;
    const auto now = std::chrono::steady_clock::now();
    if (lastNotice && now - *lastNotice < engineDelays::kPortTakenNotice.get()) return 7;
    lastNotice = now;
    return 3;
}

// The parent as opened once: a pid alone could name another process by the
// time it is looked at again.
struct ParentWatch {
    bool watched = false;
    std::optional<halvex::platform::ProcessHandle> handle;
};

ParentWatch& parentWatch() {
    static ParentWatch watch = [] {
        ParentWatch w;
        const std::uint32_t pid = engineOptions().parentProcessId;
        if (pid != 0) {
            w.watched = true;
            w.handle = halvex::platform::ProcessHandle::open(static_cast<pid_t>(pid));
        }
        return w;
    }();
    return watch;
}

std::shared_ptr<ProcessTerminator>& terminatorSlot() {
    static std::shared_ptr<ProcessTerminator> terminator;
    return terminator;
}

// The system's own words for a socket error (98: "Address already in use").
std::wstring systemText(int error) { return tnUtils::Strings::ToWide(std::system_category().message(error)); }

// A listener on every local address: empty, with the socket error, when it
// cannot bind or listen.
Socket listenOn(unsigned basePort, int& error) {
    try {
        Socket socket = Socket::tcp();
        socket.bind(
            Endpoint{Ipv4Address::any(), static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(basePort))});
        socket.listen(1);
        return socket;
    } catch (const std::system_error& e) {
        error = e.code().value();
        return Socket();
    }
}

void setNamedEvent(const std::wstring& name, int levelWhenMissing, const wchar_t* missingText) {
    std::optional<halvex::platform::NamedEvent> event;
    try {
        event = halvex::platform::NamedEvent::open(name);
    } catch (const std::system_error&) {}
    if (!event) {
        runLog(levelWhenMissing, missingText, name);
        return;
    }
    event->set();
}

enum class ConnectionWait { Connection, TimedOut, ParentEnded };

// Waits for a connection on the listener or the parent's end, at most the
// accept wait.
ConnectionWait waitForConnection(Socket& listener) {
    const auto& watch = parentWatch();
    std::array<pollfd, 2> fds{{{listener.fd(), POLLIN, 0}, {watch.handle ? watch.handle->fd() : -1, POLLIN, 0}}};
    if (watch.watched && !watch.handle) return ConnectionWait::ParentEnded;
    const halvex::platform::PollDeadline deadline(engineDelays::kAcceptWait.get());
    for (;;) {
        const int ready = halvex::platform::pollOnce(fds, deadline.remainingMs());
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
        if (fds[1].revents != 0) return ConnectionWait::ParentEnded;
        if (fds[0].revents != 0) return ConnectionWait::Connection;
        if (deadline.passed()) return ConnectionWait::TimedOut;
    }
}

// The callback connection, once, from an allowed peer.
tnResult acceptCallbackConnection(tnTransferCBClient& client, Socket& listener) {
    const tnResult accepted = client.acceptWithin(listener, engineDelays::kAcceptWait.get(), true);
    if (tnFailed(accepted)) return accepted;
    const std::wstring peer = client.getPeerHost();
    if (tnTransferServer::isPeerAllowed(peer)) return TN_S_OK;
    runLog(3, L"Refusing callback connection from %s (not an allowed peer)", peer);
    client.disconnect();
    return tnCom::kAcceptFailed;
}

// Serves until the receiver ends or the parent dies; true when the parent died.
bool watchServedRun(tnTransferServer& server, tnException& lastError) {
    for (;;) {
        if (!server.isReceiverRunning(&lastError)) return false;
        if (!isParentAlive()) return true;
        // The wait ends early when the parent ends.
        waitForParentEnd(engineDelays::kWatchInterval.get());
    }
}

// A receiver that did not stop in time is left inside its request, where the
// transfer still calls the server and the client: both stay for the rest of
// the process rather than be freed under it.
void keepForTheProcess(std::unique_ptr<tnTransferCBClient> client, std::unique_ptr<tnTransferServer> server) {
    struct Kept {
        std::vector<std::unique_ptr<tnTransferCBClient>> clients;
        std::vector<std::unique_ptr<tnTransferServer>> servers;
    };
    static Kept* kept = new Kept();
    kept->clients.push_back(std::move(client));
    kept->servers.push_back(std::move(server));
}

bool isEmptyException(const tnException& e) {
    return e.code() == 0 && e.file().empty() && e.line() == 0 && e.message().empty();
}

}  // namespace

bool isParentAlive() {
    const auto& watch = parentWatch();
    if (!watch.watched) return true;
    return watch.handle && watch.handle->running();
}

bool waitForParentEnd(halvex::platform::WaitTimeout timeout) {
    const auto& watch = parentWatch();
    if (watch.watched && !watch.handle) return true;
    if (!watch.handle) {
        if (timeout) std::this_thread::sleep_for(*timeout);
        return false;
    }
    return watch.handle->waitForExit(timeout);
}

void resetProcessTerminator(std::shared_ptr<ProcessTerminator> terminator) { terminatorSlot() = std::move(terminator); }

std::shared_ptr<ProcessTerminator> currentProcessTerminator() { return terminatorSlot(); }

tnResult acceptWithParentWatch(tnTransferServer& server, Socket& listener) {
    bool startLine = true;
    for (;;) {
        const ConnectionWait outcome = waitForConnection(listener);
        if (outcome == ConnectionWait::Connection) {
            // Throws on failure, as the server's socket does; a connection
            // given up before it was taken is only a longer wait.
            try {
                server.acceptWithin(listener, engineDelays::kAcceptWait.get(), startLine);
            } catch (const tnException& e) {
                if (e.code() != tnCom::kTimedOut) throw;
                startLine = false;
                continue;
            }
            if (server.isPeerAllowed()) return TN_S_OK;
            server.disconnect();
        } else if (outcome == ConnectionWait::ParentEnded || !isParentAlive()) {
            runLog(3, L"Parent process died -- terminating");
            return TN_E_FAIL;
        }
        startLine = false;
    }
}

void runEngine() {
    runLog(5, L"Starting Halvex Transfer Engine");
    int error = 0;
    Socket requestListener = listenOn(kRequestBasePort, error);
    if (!requestListener) {
        runLog(listenFailureLevel(), L"Unable to listen for TransferServer connection [Error:%d] on port %u (%s)",
               error, tnUtils::Instancing::instancePort(kRequestBasePort), systemText(error));
        pauseAfterFailure();
        return;
    }
    Socket callbackListener = listenOn(kCallbackBasePort, error);
    if (!callbackListener) {
        requestListener.close();
        runLog(listenFailureLevel(), L"Unable to listen for TransferServerCB connection [Error:%d] on port %u (%s)",
               error, tnUtils::Instancing::instancePort(kCallbackBasePort), systemText(error));
        pauseAfterFailure();
        return;
    }
    const EngineOptions& options = engineOptions();
    if (!options.readyEventName.empty()) {
        setNamedEvent(options.readyEventName, 3, L"Failed to open ready event: [%s]");
    }
    resetProcessTerminator(std::make_shared<ProcessTerminator>(::getpid(), engineDelays::kTerminatorGrace.get()));

    runLog(5, L"Waiting for Connection ...");
    // The client outlives the server, whose receiver calls it.
    auto client = std::make_unique<tnTransferCBClient>(currentProcessTerminator());
    auto server = std::make_unique<tnTransferServer>(makeEngineTransfers());
    tnResult accepted = acceptWithParentWatch(*server, requestListener);
    if (!tnFailed(accepted)) accepted = acceptCallbackConnection(*client, callbackListener);
    if (tnFailed(accepted)) {
        runLog(3, L"Unable to accept incoming connections");
        requestListener.close();
        callbackListener.close();
        pauseAfterFailure();
        return;
    }
    requestListener.close();
    callbackListener.close();
    setNamedEvent(options.acceptedEventName, 5,
                  L"Unable to signal HalvexEngineSrvr - perhaps it is not running? Continuing transfer anyway.");

    runLog(5, L"Got connection, about to start transfer");
    server->setCallback(client.get());
    if (tnFailed(server->startReceiver())) runLog(3, L"Unable to start TransferServer receiver.");

    tnException lastError;
    if (watchServedRun(*server, lastError)) {
        runLog(3, L"Parent process has died -- terminating");
        server->stopReceiver(&lastError);
        keepForTheProcess(std::move(client), std::move(server));
        pauseAfterFailure();
        return;
    }
    if (!isEmptyException(lastError)) {
        runLog(5, L"Deferred from socket receiver: %s, at %s (%d)", lastError.message(), lastError.file(),
               lastError.line());
    }
    runLog(5, L"All done.");
    runLog(5, L"Halvex Engine finished. Shutting down.");
}
