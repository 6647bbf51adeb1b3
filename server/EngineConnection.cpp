/*
 * Brings up the two connections to an engine and takes them down again. connectEngine() holds one
 * process-wide lock from its first attempt to the version query, so callers queue behind each
 * other, and the retry deadline they share is guarded by the same lock. Results are passed on as
 * codes, and each step runs only if the one before it succeeded.
 */
#include "EngineConnection.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "CatalogueLog.h"
#include "Delays.h"
#include "Event.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnTransferCBServer.h"
#include "tnTransferClient.h"

namespace {

const tnUtils::Delays::Delay kConnectRetry{L"TransferServer.EngineConnectRetry", std::chrono::milliseconds(4000)};
const tnUtils::Delays::Delay kConnectWindow{L"TransferServer.EngineConnectWindow", std::chrono::milliseconds(60000)};

using Clock = std::chrono::steady_clock;

std::mutex& connectionLock() {
    static std::mutex lock;
    return lock;
}

// Held under the connection lock.
std::optional<Clock::time_point>& retryDeadline() {
    static std::optional<Clock::time_point> deadline;
    return deadline;
}

// Waits one retry interval; false means that the stop event came and the caller should give up.
bool pause(halvex::platform::Event* stop) {
    if (stop == nullptr) {
        std::this_thread::sleep_for(kConnectRetry.get());
        return true;
    }
    return !stop->wait(kConnectRetry.get());
}

// Turns an exception into a result code, so that connectEngine() still reaches the linking of the
// silence watch.
tnResult connectCallbacks(tnTransferCBServer& callbacks, const std::wstring& host) {
    try {
        return callbacks.connect(host);
    } catch (const tnException&) {
        return tnCom::kConnectFailed;
    }
}

}  // namespace

tnResult connectEngine(const std::wstring& host, tnTransferClient& client, tnTransferCBServer& callbacks,
                       halvex::platform::Event* stop) {
    std::lock_guard hold(connectionLock());
    auto& deadline = retryDeadline();
    // With the deadline at "now", a first call that fails pauses, tries once more and finds the
    // deadline passed: two attempts.
    if (!deadline) deadline = Clock::now();
    const std::wstring target =
        host.empty() || tnUtils::Strings::ToLower(host) == L"localhost" ? std::wstring(L"127.0.0.1") : host;

    tnResult result = client.connect(target);
    while (result == tnCom::kConnectFailed) {
        if (!pause(stop)) break;
        result = client.connect(target);
        // Checked after the attempt, so a late success still counts. If the last call ended at 0
        // s, the deadline is 60 s; a call at 10 s with instant refusals tries every 4 s and gives
        // up after the attempt at 62 s.
        if (Clock::now() > *deadline) break;
    }
    deadline = Clock::now() + kConnectWindow.get();

    if (result == TN_S_OK) result = connectCallbacks(callbacks, target);
    if (result == TN_S_OK) result = callbacks.startReceiver();
    if (result == TN_S_OK) {
        std::int32_t version = 0;
        result = client.getTransferVersion(version);
    }
    client.linkSilenceWatch(callbacks.lastActivity());
    return result;
}

void disconnectEngine(tnTransferClient& client, tnTransferCBServer& callbacks) {
    tnException deferred;
    // The receiver is stopped before its connection is closed; what ended it earlier comes back in
    // deferred instead of being thrown.
    callbacks.stopReceiver(&deferred);
    if (!deferred.isClear()) {
        halvexServer::serverLog(halvexServer::kLogWarning, L"Deferred from socket receiver: %s, at %s (%d)",
                                deferred.message(), deferred.file(), deferred.line());
    }
    callbacks.disconnect();
    client.disconnect();
}

void _forgetEngineConnectionDeadline() {
    std::lock_guard hold(connectionLock());
    retryDeadline().reset();
}
