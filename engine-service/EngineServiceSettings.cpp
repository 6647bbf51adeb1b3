/*
 * Holds the launcher's stop delay and reads the monitoring port from the registry anew on each
 * call, falling back to the default when the read throws.
 */
#include "EngineServiceSettings.h"

#include <chrono>

#include "Registry.h"
#include "tnException.h"

namespace engineService {

namespace {
constexpr const wchar_t* kSettingsKey = L"Software\\Tolvern\\Halvex";
}

const tnUtils::Delays::Delay kLauncherStopWait{L"HalvexEngineSrvr.LauncherStopWait", std::chrono::milliseconds(2000)};

std::uint16_t monitoringPort() {
    try {
        const std::uint32_t port = tnUtils::Registry::ReadLocalMachineDWORDValue(kSettingsKey, kMonitoringPortValue);
        // Checked before narrowing: 70000 cast to 16 bits would become 4464.
        if (port >= 1 && port <= 65535) return static_cast<std::uint16_t>(port);
    } catch (const tnException&) {}
    return kDefaultMonitoringPort;
}

}  // namespace engineService
