#pragma once

#include "TolvernLog.h"

// The desktop client's log lines: every one goes out under its module name.
namespace halvexClient {

constexpr const wchar_t* kLogModule = L"Halvex";

constexpr char kLogCritical = 2;
constexpr char kLogError = 3;
constexpr char kLogWarning = 4;
constexpr char kLogNotice = 5;
constexpr char kLogInfo = 6;
constexpr char kLogDebug = 7;

template <typename... Args>
void clientLog(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, kLogModule, format, args...);
}

}  // namespace halvexClient
