/*
 * Runs other programs and reports facts about this process and machine. ExternalProcess gathers a
 * command line, variables and a working folder in an implementation object, and the constructor
 * used decides which kind of object that is. Execute turns the gathered text into spawn options,
 * starts the child and hands it to the virtual Wait, which blocks, polls a callback or returns at
 * once. A child that ends during a wait goes through ExitResult, which records its exit code; a
 * std::system_error on the way to the start becomes a result code.
 */
#include "ExternalProcess.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ChildProcess.h"
#include "NativeFile.h"
#include "NativePath.h"
#include "ProcessInfo.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "UserName.h"
#include "tnException.h"

namespace tnUtils::Process {

using halvex::platform::ChildProcess;
using halvex::platform::ExitStatus;
using halvex::platform::SpawnOptions;
using halvex::platform::WaitTimeout;

namespace {

constexpr std::uint32_t kInfiniteMs = 0xFFFFFFFF;

// The exit code a status reports; a process ended by a signal reads as
// 128 + the signal, as shells report it, so it never reads as success.
int exitCodeOf(const ExitStatus& status) { return status.killed() ? 128 + status.signal : status.exitCode; }

WaitTimeout timeoutOf(std::uint32_t ms) {
    if (ms == kInfiniteMs) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

bool hasSeparator(const std::wstring& text) { return text.find_first_of(L"\\/") != std::wstring::npos; }

// The program and its arguments as the new process receives them; throws
// std::system_error when the program's path has no place on this machine.
std::vector<std::string> argumentVector(const std::wstring& commandLine) {
    std::vector<std::string> argv;
    for (const auto& argument : SplitCommandLine(commandLine)) argv.push_back(Strings::ToNarrow(argument));
    // Blank text gives no arguments, and front() below needs at least one. A command line of just
    // two double quotes passes, since it stands for one empty argument.
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command line");
    const std::wstring program = Strings::ToWide(argv.front());
    if (hasSeparator(program)) {
        std::filesystem::path native;
        if (!detail::toNative(tn::Path(program, tn::Path::eFile), native))
            throw std::system_error(errno, std::generic_category(), "program path");
        argv.front() = native.string();
    }
    return argv;
}

}  // namespace

namespace Impl {

// The blocking run; the derived kinds replace the wait.
class ExternalProcessImplementation {
public:
    // Both 0 and -1 become kInfiniteMs, so the waits have one value to test; 30 becomes 30000.
    ExternalProcessImplementation(const std::wstring& processName, std::int32_t timeoutSeconds,
                                  const std::wstring& logModule)
        : m_TimeoutMs(timeoutSeconds == 0 || timeoutSeconds == -1 ? kInfiniteMs
                                                                  : static_cast<std::uint32_t>(timeoutSeconds) * 1000),
          m_ProcessName(processName),
          m_LogModule(logModule) {}
    virtual ~ExternalProcessImplementation() = default;

    tnResult Execute();

    std::uint32_t m_TimeoutMs;
    std::wstring m_CommandLine;
    // Used in log messages alone; the program that runs is the first argument in m_CommandLine.
    std::wstring m_ProcessName;
    std::wstring m_LogModule;
    std::wstring m_WorkingDirectory;
    std::map<std::wstring, std::wstring> m_Environment;
    int m_ExitCode = -1;

protected:
    virtual tnResult Wait(ChildProcess& process);
    tnResult ExitResult(const ExitStatus& status);
    tnResult TimedOut() const;
    bool logging() const { return !m_LogModule.empty(); }

private:
    SpawnOptions Options() const;
};

// Waits in slices of m_PollIntervalMs and consults the callback between them. The callback is used
// without a null check and must live until Execute returns.
class ExternalProcessWithCallbackImplementation : public ExternalProcessImplementation {
public:
    ExternalProcessWithCallbackImplementation(const std::wstring& processName, std::int32_t timeoutSeconds,
                                              const std::wstring& logModule, ExternalProcessCallback* callback,
                                              std::uint32_t pollIntervalMs)
        : ExternalProcessImplementation(processName, timeoutSeconds, logModule),
          m_Callback(callback),
          m_PollIntervalMs(pollIntervalMs) {}

protected:
    tnResult Wait(ChildProcess& process) override;

private:
    ExternalProcessCallback* m_Callback;
    std::uint32_t m_PollIntervalMs;
};

// Wait returns 0 without looking at the child, so 0 from Execute means started, not succeeded, and
// m_ExitCode stays -1.
class ExternalProcessNonBlockingImplementation : public ExternalProcessImplementation {
public:
    ExternalProcessNonBlockingImplementation(const std::wstring& processName, const std::wstring& logModule)
        : ExternalProcessImplementation(processName, 0, logModule) {}

protected:
    tnResult Wait(ChildProcess&) override { return 0; }
};

SpawnOptions ExternalProcessImplementation::Options() const {
    SpawnOptions options(argumentVector(m_CommandLine));
    if (!m_WorkingDirectory.empty() && !detail::folderToNative(m_WorkingDirectory, options.workingDirectory))
        throw std::system_error(errno, std::generic_category(), "working folder");
    // One variable is enough to replace the whole environment; with none set, options.environment
    // keeps its default.
    if (!m_Environment.empty()) {
        std::vector<std::string> block;
        for (const auto& [name, value] : m_Environment) block.push_back(Strings::ToNarrow(name + L"=" + value));
        options.environment = std::move(block);
    }
    return options;
}

tnResult ExternalProcessImplementation::Execute() {
    // Cleared first so that a repeated run that cannot start or times out does not show the code
    // of the run before.
    m_ExitCode = -1;
    if (logging()) {
        TL_WriteLog(6, m_LogModule.c_str(), L"Calling external process \"%s\"", m_ProcessName);
        TL_WriteLog(7, m_LogModule.c_str(), L"External process %s command line - %.500s", m_ProcessName, m_CommandLine);
    }
    // Declared outside the try block because the child must outlive it for Wait; what Wait throws
    // is therefore not reported as a failure to start.
    std::optional<ChildProcess> process;
    try {
        process = ChildProcess::spawn(Options());
    } catch (const std::system_error& e) {
        if (logging()) {
            TL_WriteLog(3, m_LogModule.c_str(), L"Failed to start process \"%s\". Error %u", m_ProcessName,
                        halvex::platform::systemError(e.code().value()));
        }
        return kProcessFailed;
    }
    return Wait(*process);
}

tnResult ExternalProcessImplementation::Wait(ChildProcess& process) {
    if (const auto status = process.wait(timeoutOf(m_TimeoutMs))) return ExitResult(*status);
    return TimedOut();
}

tnResult ExternalProcessImplementation::ExitResult(const ExitStatus& status) {
    // Recorded before the success test, so a failed run has its code too: a child killed by signal
    // 9 leaves 137.
    m_ExitCode = exitCodeOf(status);
    if (status.success()) {
        if (logging()) TL_WriteLog(6, m_LogModule.c_str(), L"Process \"%s\" completed successfully", m_ProcessName);
        return 0;
    }
    if (logging()) {
        TL_WriteLog(6, m_LogModule.c_str(), L"Process \"%s\" failed with error code %d", m_ProcessName,
                    exitCodeOf(status));
    }
    return kProcessFailed;
}

tnResult ExternalProcessImplementation::TimedOut() const {
    TL_WriteLog(3, m_LogModule.c_str(), L"Process \"%s\" timed out", m_ProcessName);
    return kProcessTimedOut;
}

// Polls before asking, so a child that ends in the first slice never reaches the callback. The
// time counted is the sum of the slices, without the time spent in the callback, and it is tested
// after a full slice: with a limit of 1000, slices of 400 give up at 1200 and slices of 500 at
// 1500. The interval must be above zero for a limit to be reached.
tnResult ExternalProcessWithCallbackImplementation::Wait(ChildProcess& process) {
    std::uint64_t waited = 0;
    do {
        if (const auto status = process.wait(std::chrono::milliseconds(m_PollIntervalMs))) return ExitResult(*status);
        if (m_Callback->ShouldCancel()) return kProcessCancelled;
        m_Callback->StillRunning();
        waited += m_PollIntervalMs;
    } while (m_TimeoutMs == kInfiniteMs || waited <= m_TimeoutMs);
    return TimedOut();
}

}  // namespace Impl

ExternalProcess::Args& ExternalProcess::Args::operator<<(const std::wstring& argument) {
    m_process.addArg(argument);
    return *this;
}

ExternalProcess::ExternalProcess(const std::wstring& processName, std::int32_t timeoutSeconds,
                                 const std::wstring& logModule)
    : m_impl(std::make_unique<Impl::ExternalProcessImplementation>(processName, timeoutSeconds, logModule)) {}

ExternalProcess::ExternalProcess(const std::wstring& processName, std::int32_t timeoutSeconds,
                                 const std::wstring& logModule, ExternalProcessCallback* callback,
                                 std::uint32_t pollIntervalMs)
    : m_impl(std::make_unique<Impl::ExternalProcessWithCallbackImplementation>(processName, timeoutSeconds, logModule,
                                                                               callback, pollIntervalMs)) {}

ExternalProcess::ExternalProcess(const std::wstring& processName, const std::wstring& logModule)
    : m_impl(std::make_unique<Impl::ExternalProcessNonBlockingImplementation>(processName, logModule)) {}

// Defined here because unique_ptr needs the complete implementation class to delete it.
ExternalProcess::~ExternalProcess() = default;

// Trims before quoting, so blanks at the ends are lost while inner ones survive: a b with blanks
// around it is added as "a b". An argument that is empty after trimming adds at most the
// separator, and SplitCommandLine finds no argument there.
void ExternalProcess::addArg(const std::wstring& argument) {
    std::wstring& line = m_impl->m_CommandLine;
    if (!line.empty()) line += L' ';
    line += quoteArg(Strings::TrimChars(argument, L" \t"));
}

void ExternalProcess::addRawArg(const std::wstring& text) { m_impl->m_CommandLine += text; }

// Writes what SplitCommandLine reads back: say "hi" becomes "say ""hi""", and splitting that gives
// the original. The splitter gives meaning just to double quotes, blanks and tabs; the other
// characters listed are quoted as well but do not need it there.
std::wstring ExternalProcess::quoteArg(const std::wstring& argument) {
    if (argument.find_first_of(L"\"&|'<> \t") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (const wchar_t c : argument) {
        quoted += c;
        if (c == L'"') quoted += c;
    }
    return quoted + L"\"";
}

void ExternalProcess::SetEnv(const std::wstring& name, const std::wstring& value) {
    m_impl->m_Environment[name] = value;
}

void ExternalProcess::SetWorkingDirectory(const std::wstring& folder) { m_impl->m_WorkingDirectory = folder; }

const std::wstring& ExternalProcess::commandLine() const { return m_impl->m_CommandLine; }

std::wstring& ExternalProcess::rawCommandLine() { return m_impl->m_CommandLine; }

tnResult ExternalProcess::Execute() { return m_impl->Execute(); }

int ExternalProcess::exitCode() const { return m_impl->m_ExitCode; }

// Makes one pass with a single position: skip separators, then collect one argument until a
// separator outside quotes. Quotes may start inside a word, so x"y z" gives the one argument xy z.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> arguments;
    const std::size_t end = commandLine.size();
    std::size_t at = 0;
    for (;;) {
        while (at < end && (commandLine[at] == L' ' || commandLine[at] == L'\t')) ++at;
        if (at == end) return arguments;
        std::wstring argument;
        bool quoted = false;
        for (; at < end && (quoted || (commandLine[at] != L' ' && commandLine[at] != L'\t')); ++at) {
            const wchar_t c = commandLine[at];
            if (c != L'"') {
                argument += c;
            } else if (quoted && at + 1 < end && commandLine[at + 1] == L'"') {
                argument += c;
                ++at;
            } else {
                // Outside a quoted stretch, two double quotes in a row open and close an empty
                // one, so "" alone yields an empty argument, not none.
                quoted = !quoted;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

AboutProcessMem GetCurrentProcessMemoryInfo() {
    const auto counters = halvex::platform::readMemoryCounters();
    if (!counters) TN_THROW(tnException, L"GetProcessMemoryInfo failed", TN_E_FAIL);
    AboutProcessMem about;
    about.pageFaultCount = counters->pageFaults;
    about.peakWorkingSetSize = counters->peakResidentBytes;
    about.workingSetSize = counters->residentBytes;
    about.pagefileUsage = counters->virtualBytes;
    about.peakPagefileUsage = counters->peakVirtualBytes;
    return about;
}

std::wstring GetComputerNameW() { return halvex::platform::localHostName(); }

// Goes by the effective user id, so a program running under another identity gets that user's
// name, not the name of whoever started it.
std::wstring GetCurrentUserName() { return detail::userName(::geteuid()); }

std::wstring GetHalvexBinaryPath() {
    std::error_code error;
    // This link names the running program's file; the error_code form keeps a failure from
    // throwing, and the result is then empty.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return detail::fromNative(program.parent_path(), tn::Path::eFolder).str();
}

tn::Path GetTolvernPath() {
    tn::Path folder = Storage::GetProgramFileFolder();
    folder.modify(tn::Path::eFolder).append(L"Tolvern\\");
    return folder;
}

tn::Path GetHalvexServerPath() {
    tn::Path folder = GetTolvernPath();
    folder.modify(tn::Path::eFolder).append(L"Halvex Server\\");
    return folder;
}

}  // namespace tnUtils::Process

namespace tnUtils::detail {

std::wstring userName(uid_t user) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found left null for an unknown id, so both are tested. The name
    // lies in buffer and must be converted before that is destroyed.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return Strings::ToWide(found->pw_name);
}

}  // namespace tnUtils::detail
