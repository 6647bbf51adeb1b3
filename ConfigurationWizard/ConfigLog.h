#pragma once

#include "StringUtilities.h"
#include "TolvernLog.h"

// The configurator's log lines: every one goes out under its module name.
namespace ConfigurationWizard {

constexpr const wchar_t* kLogModule = L"KXR Configuration";

constexpr char kLogCritical = 2;
constexpr char kLogError = 3;
constexpr char kLogWarning = 4;
constexpr char kLogNotice = 5;
constexpr char kLogInfo = 6;
constexpr char kLogDebug = 7;

template <typename... Args>
void configLog(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, kLogModule, format, args...);
}

}  // namespace ConfigurationWizard

// A debug entry of the configurator, naming its source file and line.
#define CONFIG_DEBUG(level, ...) TL_DEBUG(level, ConfigurationWizard::kLogModule, __VA_ARGS__)
