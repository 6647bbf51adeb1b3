#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "tnExport.h"
#include "tnFormat.h"

// The log client: one log state per process, shared by every module of it.
// Levels are the syslog severities 0 (emergency) to 7 (debug); level 8 asks for
// an empty datagram to the log service.

#define TOLVERNLOG_API TN_EXPORT

TOLVERNLOG_API bool TL_Initialise();
TOLVERNLOG_API bool TL_HKLMInitialise();
TOLVERNLOG_API bool TL_Initialise(char level);
TOLVERNLOG_API void TL_Uninitialise();
TOLVERNLOG_API void TL_ConfigChanged(char level);
TOLVERNLOG_API signed char TL_GetLogLevel();
TOLVERNLOG_API void TL_SetLogToConsole(bool on);
TOLVERNLOG_API void TL_SetLogToService(bool on);
TOLVERNLOG_API bool TL_IsLogToService();
TOLVERNLOG_API void TL_SetLogToFile(bool on, const wchar_t* path);
TOLVERNLOG_API bool TL_IsLogToFile();
TOLVERNLOG_API wchar_t* TL_LogFilePath(wchar_t* buffer, int size);
TOLVERNLOG_API void TL_GetCurrentLogFileName(wchar_t* buffer /* 260 characters */);
TOLVERNLOG_API bool TL_SendMessage(char level, const wchar_t* module, const wchar_t* text);
TOLVERNLOG_API void TL_GetErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out);
// The same copy of the list, and how many errors and warnings were added to
// it since the process started (the last entry is that many-th): a reader that
// keeps the number it last saw can tell which entries are new since.
TOLVERNLOG_API std::uint64_t TL_GetNumberedErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out);
// The entries added since the last take, in the list's order: each entry is
// handed out once in the process, to the first caller that takes it (the
// HTTP interfaces' "/warningserrors"); the list itself stays for the readers
// above.
TOLVERNLOG_API void TL_TakeErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out);
// Lines of level 3 or lower (error and worse) written since the process
// started, counting also those the list of the last 50 has dropped.
TOLVERNLOG_API std::uint64_t TL_GetErrorCount();

// True when a message of this level would be written; lets callers skip
// formatting work for lines nobody will see.
TOLVERNLOG_API bool TL_WouldLog(char level);

namespace tolvernlog {
constexpr int kMessageChars = 8192;
constexpr int kPathChars = 260;
// The daily log file's name for a given local date (day 1-31, month 1-12).
TOLVERNLOG_API std::wstring dailyLogFileName(int day, int month, int year);
// The folder the daily log files go to: $HALVEX_LOG_DIR when set, else "Logs"
// beside the folder of this library. The log service writes there too.
TOLVERNLOG_API std::wstring logsFolder();
// Cuts a formatted message to the length the line buffer takes.
TOLVERNLOG_API void sendFormatted(char level, const wchar_t* module, std::wstring message);
}  // namespace tolvernlog

template <typename... Args>
void TL_WriteLog(char level, const wchar_t* module, const wchar_t* format, const Args&... args) {
    if (!TL_WouldLog(level)) return;
    tolvernlog::sendFormatted(level, module, tn::wformat(format, args...));
}

template <typename... Args>
void TL_WriteDebugLog(char level, const wchar_t* module, const wchar_t* sourceFile, int line, const wchar_t* format,
                      const Args&... args) {
    if (!TL_WouldLog(level)) return;
    std::wstring prefix = tn::wformat(L"%s(%d): ", sourceFile, line);
    if (prefix.size() > 1023) prefix.resize(1023);
    tolvernlog::sendFormatted(level, module, prefix + tn::wformat(format, args...));
}

// Debug entries name their source file and line.
#define TL_DEBUG(level, module, ...) \
    TL_WriteDebugLog(level, module, tnUtils::Strings::ToWide(std::string_view(__FILE__)).c_str(), __LINE__, __VA_ARGS__)
