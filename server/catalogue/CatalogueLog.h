#pragma once

#include "TolvernLog.h"

// The control server's log lines: every one goes out under its module name.
namespace halvexServer {

constexpr const wchar_t* kLogModule = L"HalvexServer";

constexpr char kLogError = 3;
constexpr char kLogWarning = 4;
constexpr char kLogNotice = 5;
constexpr char kLogInfo = 6;
constexpr char kLogDebug = 7;

template <typename... Args>
void serverLog(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, kLogModule, format, args...);
}

}  // namespace halvexServer
