/*
 * Runs the periodic client heartbeat and, with the same beat, re-reads the log level, so that a
 * changed registry value takes effect without a restart. The first beat comes after one full
 * interval.
 */
#include "Heartbeat.h"

#include <chrono>

#include "CBrowseCfg.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "Instancing.h"
#include "Registry.h"
#include "Waitable.h"

using namespace halvexServer;

namespace {

const tnUtils::Delays::Delay kHeartbeatInterval{L"HalvexServer.HeartbeatInterval", std::chrono::milliseconds(40000)};

constexpr char kDefaultLogLevel = 7;

// An unreadable value is answered with the default, so the exception does not end the heartbeat
// thread.
char registryLogLevel() {
    try {
        return static_cast<char>(tnUtils::Registry::ReadLocalMachineDWORDValue(
            tnUtils::Instancing::instanceRegPath(L"Software\\Tolvern\\Halvex"), L"Halvex Logging Level"));
    } catch (const tnException&) {
        return kDefaultLogLevel;
    }
}

}  // namespace

int heartbeatThread(halvex::platform::Waitable& stopEvent, CBrowseCfg& clients) {
    for (;;) {
        const auto woke = halvex::platform::waitForAny({&stopEvent}, kHeartbeatInterval.get());
        // Only a time-out counts as a beat. Any other outcome leaves the loop, so a wait that
        // fails at once cannot turn into a stream of heartbeats.
        if (woke.status != halvex::platform::WaitStatus::TimedOut) break;
        clients.SendHeartbeat(0);
        TL_ConfigChanged(registryLogLevel());
    }
    serverLog(kLogInfo, L"Sending final server-is-closing-down heartbeat");
    clients.SendHeartbeat(1);
    return 0;
}
