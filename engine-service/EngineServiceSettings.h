#pragma once

#include <cstdint>

#include "BasePorts.h"
#include "Delays.h"
#include "TolvernLog.h"

// The engine service's settings, fixed delays and log lines.
namespace engineService {

// The log module of every line the service writes.
constexpr const wchar_t* kLogModule = L"HalvexEngineSrvr";

constexpr std::uint16_t kDefaultMonitoringPort = tnUtils::Instancing::kIndexerBasePort;
// The machine setting (key Software\Tolvern\Halvex) that moves the monitoring
// interface to another port.
constexpr const wchar_t* kMonitoringPortValue = L"Engine Service HTTP Port";

// The monitoring interface's port: the setting when it holds a port (1 to
// 65535), else kDefaultMonitoringPort. The same for every instance number: the interface
// belongs to the host's one engine service.
std::uint16_t monitoringPort();

// How long the end of a run waits for the launcher thread.
extern const tnUtils::Delays::Delay kLauncherStopWait;

template <typename... Args>
void serviceLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), kLogModule, format, args...);
}

}  // namespace engineService
