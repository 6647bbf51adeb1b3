#include "TolvernLog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>

#include "RegistryStore.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "tnException.h"

using halvex::platform::Ipv4Address;
using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::Socket;
using tnUtils::Strings::ToNarrow;

namespace {

constexpr const wchar_t* kLevelNames[] = {
    L"**** EMERGENCY", L"***  ALERT",  L"**   CRITICAL", L"*    ERROR",
    L"     WARNING",   L"     notice", L"     info",     L"     debug",
};
constexpr const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                      L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
// The line's own format: our text, not one written for another platform, and
// its arguments fixed, so it is formatted as it stands.
constexpr const wchar_t* kLineFormat = L"%-14s : %3s %2d, %02d:%02d:%02d. %18s [%05ld:%05ld] : %s";
constexpr std::size_t kStackDepth = 50;
constexpr std::uint16_t kDefaultServicePort = 514;
constexpr const wchar_t* kLevelKey = L"Software\\Tolvern\\Halvex";
constexpr const wchar_t* kLevelValue = L"Halvex Logging Level";

// The process's one log state. Never destroyed: threads may log while the
// process exits.
struct LogState {
    std::atomic<signed char> level{5};
    std::atomic<bool> toService{false};
    Socket serviceSocket;  // under outputLock
    std::atomic<int> fileDescriptor{-1};
    std::wstring filePath;
    std::atomic<bool> console{false};
    std::atomic<int> processId{0};
    std::mutex listLock;
    std::deque<std::pair<signed char, std::wstring>> errorsAndWarnings;
    std::uint64_t errorsAndWarningsAdded = 0;  // under listLock
    std::uint64_t errorsAndWarningsTaken = 0;  // under listLock
    // Errors and worse since the process started, also those the list of 50
    // no longer holds.
    std::atomic<std::uint64_t> errorCount{0};
    std::mutex outputLock;
};

LogState& state() {
    static LogState* s = new LogState();
    return *s;
}

std::uint16_t servicePort() {
    // Tests and side-by-side installations point the client at a port of their own.
    if (const char* text = std::getenv("HALVEX_LOG_SERVICE_PORT"); text && *text) {
        char* end = nullptr;
        const long port = std::strtol(text, &end, 10);
        if (end && *end == '\0' && port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
    }
    return kDefaultServicePort;
}

long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

signed char levelFromRegistry(RegRoot root, bool& keyOpened) {
    std::uint8_t buffer[4] = {5, 0, 0, 0};
    auto key = RegKey::open(root, kLevelKey);
    keyOpened = key.has_value();
    if (key) {
        // Only the lowest byte counts, whatever the value's type.
        if (auto value = key->value(kLevelValue)) {
            std::copy_n(value->data.begin(), std::min<std::size_t>(value->data.size(), 4), buffer);
        }
    }
    return static_cast<signed char>(buffer[0]);
}

void addToStack(signed char level, const std::wstring& line) {
    auto& s = state();
    if (level < 4) ++s.errorCount;
    std::lock_guard guard(s.listLock);
    while (s.errorsAndWarnings.size() >= kStackDepth) s.errorsAndWarnings.pop_front();
    s.errorsAndWarnings.emplace_back(level, line);
    ++s.errorsAndWarningsAdded;
}

// One datagram to the log service; false when it did not go (when nobody
// listens, say).
bool sendToService(Socket& socket, std::string_view bytes) {
    try {
        return socket.sendSome(std::as_bytes(std::span(bytes))) == bytes.size();
    } catch (const std::system_error&) {
        return false;
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void writeConsole(signed char level, const wchar_t* module, const wchar_t* text) {
    const bool toError = level <= 4;
    FILE* stream = toError ? stderr : stdout;
    const char* colour = level <= 3 ? "\x1b[1;31m" : level == 4 ? "\x1b[1;33m" : "\x1b[0;37m";
    const bool terminal = ::isatty(fileno(stream)) != 0;
    std::string out;
    if (terminal) out += colour;
    out += ToNarrow(std::wstring_view(kLevelNames[level]));
    out += ' ';
    out += ToNarrow(std::wstring_view(module));
    out += " [" + std::to_string(threadId()) + "] ";
    out += ToNarrow(std::wstring_view(text));
    if (terminal) out += "\x1b[0m";
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool TL_Initialise() {
    bool keyOpened = false;
    const signed char level = levelFromRegistry(RegRoot::CurrentUser, keyOpened);
    if (!keyOpened) return TL_HKLMInitialise();
    return TL_Initialise(static_cast<char>(level));
}

bool TL_HKLMInitialise() {
    bool keyOpened = false;
    return TL_Initialise(static_cast<char>(levelFromRegistry(RegRoot::LocalMachine, keyOpened)));
}

bool TL_Initialise(char level) {
    auto& s = state();
    {
        std::lock_guard guard(s.outputLock);
        if (s.serviceSocket) return false;
        // A socket that could not be bound or connected is dropped, so a later
        // call may try again instead of every line failing to send.
        try {
            Socket socket = Socket::udp();
            socket.bind({Ipv4Address::any(), 0});
            socket.connect({Ipv4Address::loopback(), servicePort()});
            s.serviceSocket = std::move(socket);
        } catch (const std::system_error&) {
            return false;
        }
        s.toService = true;
    }
    if (static_cast<signed char>(level) >= 0) s.level = static_cast<signed char>(level);
    return true;
}

void TL_Uninitialise() {}

void TL_ConfigChanged(char level) {
    const auto l = static_cast<signed char>(level);
    if (l >= 0 && l <= 7) state().level = l;
}

signed char TL_GetLogLevel() { return state().level; }

void TL_SetLogToConsole(bool on) { state().console = on; }

void TL_SetLogToService(bool on) {
    if (on) return;
    auto& s = state();
    std::lock_guard guard(s.outputLock);
    s.serviceSocket.close();
    s.toService = false;
}

bool TL_IsLogToService() { return state().toService.load(); }

void TL_SetLogToFile(bool on, const wchar_t* path) {
    auto& s = state();
    std::lock_guard guard(s.outputLock);
    if (!on) {
        s.filePath.clear();
        const int fd = s.fileDescriptor.exchange(-1);
        if (fd >= 0) ::close(fd);
        return;
    }
    if (s.fileDescriptor.load() >= 0) return;
    const std::wstring widePath = path ? path : L"";
    // Appends go straight to the file with one write per line, so a line is on
    // disk when the call returns and lines of several processes never interleave.
    const int fd = ::open(ToNarrow(widePath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        TN_THROW(tnException, L"Failed to open log file \"" + widePath + L"\"", TN_E_FAIL);
    }
    s.filePath = widePath;
    s.fileDescriptor = fd;
}

bool TL_IsLogToFile() { return state().fileDescriptor.load() >= 0; }

wchar_t* TL_LogFilePath(wchar_t* buffer, int size) {
    if (!buffer || size <= 0) return buffer;
    auto& s = state();
    std::lock_guard guard(s.outputLock);
    const auto n = std::min<std::size_t>(s.filePath.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(s.filePath.begin(), n, buffer);
    buffer[n] = L'\0';
    return buffer;
}

std::wstring tolvernlog::logsFolder() {
    // Tests and side-by-side installations move the folder; the log service
    // names its files through this same function, so both ends agree.
    if (const char* dir = std::getenv("HALVEX_LOG_DIR"); dir && *dir) return tnUtils::Strings::ToWide(dir);
    Dl_info info{};
    std::filesystem::path library;
    if (::dladdr(reinterpret_cast<void*>(&TL_GetCurrentLogFileName), &info) && info.dli_fname) {
        library = std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname));
    }
    // The folder above the library's own folder, as installed: <root>/bin/lib.so -> <root>/Logs.
    const auto root = library.parent_path().parent_path();
    return tnUtils::Strings::ToWide((root / "Logs").string());
}

std::wstring tolvernlog::dailyLogFileName(int day, int month, int year) {
    return logsFolder() + tn::wformat(L"/Tolvern %02d-%02d-%4d.log", day, month, year);
}

void TL_GetCurrentLogFileName(wchar_t* buffer) {
    if (!buffer) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::wstring name = tolvernlog::dailyLogFileName(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    const auto n = std::min<std::size_t>(name.size(), tolvernlog::kPathChars - 1);
    std::copy_n(name.begin(), n, buffer);
    buffer[n] = L'\0';
}

bool TL_WouldLog(char level) {
    const auto l = static_cast<signed char>(level);
    return l == 8 || (l >= 0 && l <= 7 && l <= state().level.load());
}

bool TL_SendMessage(char levelChar, const wchar_t* module, const wchar_t* text) {
    auto& s = state();
    const auto level = static_cast<signed char>(levelChar);
    if (level == 8) {
        std::lock_guard guard(s.outputLock);
        if (s.serviceSocket) sendToService(s.serviceSocket, {});
        return false;
    }
    if (level < 0 || level > 7 || level > s.level.load()) return false;
    if (!module) module = L"";
    if (!text) text = L"";

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int pid = s.processId.load();
    if (pid == 0) {
        pid = static_cast<int>(::getpid());
        s.processId = pid;
    }
    // Straight to the formatter: the module and the text are not copied first,
    // as tn::wformat would for arbitrary arguments, on a call every line makes.
    std::wstring line =
        fmt::sprintf(std::wstring_view(kLineFormat), kLevelNames[level], kMonths[local.tm_mon], local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, module, threadId(), static_cast<long>(pid), text);
    // The line and the line end an output adds must fit the line buffer.
    if (line.size() > tolvernlog::kMessageChars - 2) line.resize(tolvernlog::kMessageChars - 2);

    if (level <= 4) addToStack(level, line);

    bool result = true;
    const int fileFd = s.fileDescriptor.load();
    const bool toService = s.toService.load();
    if (fileFd >= 0 || toService) {
        // Converted once with the file's line end; the datagram leaves the end off.
        std::string narrow = ToNarrow(line);
        narrow.push_back('\n');
        if (fileFd >= 0) {
            std::lock_guard guard(s.outputLock);
            const int fd = s.fileDescriptor.load();
            result = fd >= 0 && writeAll(fd, narrow);
        }
        if (toService) {
            std::lock_guard guard(s.outputLock);
            result = s.serviceSocket &&
                     sendToService(s.serviceSocket, std::string_view(narrow).substr(0, narrow.size() - 1));
        }
    }
    if (s.console.load()) {
        std::lock_guard guard(s.outputLock);
        writeConsole(level, module, text);
    }
    return result;
}

void TL_GetErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out) {
    if (!out) return;
    auto& s = state();
    std::lock_guard guard(s.listLock);
    out->assign(s.errorsAndWarnings.begin(), s.errorsAndWarnings.end());
}

std::uint64_t TL_GetNumberedErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out) {
    auto& s = state();
    std::lock_guard guard(s.listLock);
    if (out) out->assign(s.errorsAndWarnings.begin(), s.errorsAndWarnings.end());
    return s.errorsAndWarningsAdded;
}

void TL_TakeErrorAndWarningStack(std::list<std::pair<signed char, std::wstring>>* out) {
    if (!out) return;
    auto& s = state();
    std::lock_guard guard(s.listLock);
    // Entries the list dropped before anyone took them are gone.
    const auto fresh = static_cast<std::size_t>(
        std::min<std::uint64_t>(s.errorsAndWarningsAdded - s.errorsAndWarningsTaken, s.errorsAndWarnings.size()));
    out->assign(s.errorsAndWarnings.end() - static_cast<std::ptrdiff_t>(fresh), s.errorsAndWarnings.end());
    s.errorsAndWarningsTaken = s.errorsAndWarningsAdded;
}

std::uint64_t TL_GetErrorCount() { return state().errorCount.load(); }

void tolvernlog::sendFormatted(char level, const wchar_t* module, std::wstring message) {
    if (message.size() > kMessageChars - 1) message.resize(kMessageChars - 1);
    TL_SendMessage(level, module, message.c_str());
}
