#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tnExport.h"
#include "tnPath.h"
#include "tnResult.h"

// External processes and facts about this process and machine.
namespace tnUtils::Process {

// Results of ExternalProcess::Execute besides 0.
inline constexpr tnResult kProcessTimedOut = TN_E_EXTERNAL_PROCESS_TIMEOUT;  // the process is left running
inline constexpr tnResult kProcessFailed = TN_E_EXTERNAL_PROCESS_FAILED;     // not started, or ended with a failure
inline constexpr tnResult kProcessCancelled = TN_S_CANCELLED;                // the callback cancelled; left running

// Told about a polled wait; may cancel it.
class TN_EXPORT ExternalProcessCallback {
public:
    virtual ~ExternalProcessCallback() = default;
    // After every poll interval in which the process did not end, unless cancelled.
    virtual void StillRunning() = 0;
    // Asked first after every such interval; true ends the wait.
    virtual bool ShouldCancel() = 0;
};

namespace Impl {
class ExternalProcessImplementation;
}

// Another program, run with a prepared command line, environment and working
// folder. The command line is one text, as callers build it; it is taken
// apart into an argument vector by the rules quoteArg writes (see
// SplitCommandLine) and the program is started from that vector, never
// through a shell. A program named with a path is found through the system's
// path mapping; a bare name is looked up in PATH. The other arguments reach
// the program as they stand: a path meant for it is given in native form.
class TN_EXPORT ExternalProcess {
public:
    // Appends arguments to the process it was taken from.
    class TN_EXPORT Args {
    public:
        explicit Args(ExternalProcess& process) : m_process(process) {}
        Args& operator<<(const std::wstring& argument);

    private:
        ExternalProcess& m_process;
    };

    // Waits up to the time-out (0 or -1: no limit) for the process to end.
    ExternalProcess(const std::wstring& processName, std::int32_t timeoutSeconds, const std::wstring& logModule);
    // Polls every interval, asking the callback (not owned) whether to go on.
    ExternalProcess(const std::wstring& processName, std::int32_t timeoutSeconds, const std::wstring& logModule,
                    ExternalProcessCallback* callback, std::uint32_t pollIntervalMs);
    // Starts the process and leaves it to run.
    ExternalProcess(const std::wstring& processName, const std::wstring& logModule);
    ~ExternalProcess();
    ExternalProcess(const ExternalProcess&) = delete;
    ExternalProcess& operator=(const ExternalProcess&) = delete;

    // Appends a blank (unless the command line is empty) and the argument,
    // trimmed of blanks and tabs and quoted by quoteArg.
    void addArg(const std::wstring& argument);
    // Appends the text as it is, without a separator.
    void addRawArg(const std::wstring& text);
    // The argument unchanged unless it holds a double quote, &, |, ', <, >,
    // blank or tab; else in double quotes with every double quote doubled.
    static std::wstring quoteArg(const std::wstring& argument);

    // Replaces an earlier value. Once any variable is set, the process gets
    // exactly these variables and none of this process's.
    void SetEnv(const std::wstring& name, const std::wstring& value);
    // Empty: this process's current folder.
    void SetWorkingDirectory(const std::wstring& folder);

    const std::wstring& commandLine() const;
    std::wstring& rawCommandLine();
    Args args() { return Args(*this); }

    // Starts the process and waits as constructed: 0, kProcessTimedOut,
    // kProcessFailed or kProcessCancelled. May be called again.
    tnResult Execute();
    // The exit code of the last run whose process ended (128 + the signal
    // for one killed); -1 before that, or when it could not start or was
    // left running.
    int exitCode() const;

private:
    std::unique_ptr<Impl::ExternalProcessImplementation> m_impl;
};

// The arguments a command line stands for: blanks and tabs separate them; a
// double quote starts or ends a quoted stretch, in which blanks are kept and
// two double quotes stand for one. An unclosed quote runs to the end.
TN_EXPORT std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// Memory figures of this process, in bytes except the count. The pool
// figures have no counterpart here and are 0; the page-file figures are the
// process's virtual size and its peak.
struct AboutProcessMem {
    std::uint64_t pageFaultCount = 0;
    std::uint64_t peakWorkingSetSize = 0;
    std::uint64_t workingSetSize = 0;
    std::uint64_t quotaPeakPagedPoolUsage = 0;
    std::uint64_t quotaPagedPoolUsage = 0;
    std::uint64_t quotaPeakNonPagedPoolUsage = 0;
    std::uint64_t quotaNonPagedPoolUsage = 0;
    std::uint64_t pagefileUsage = 0;
    std::uint64_t peakPagefileUsage = 0;
};

// Throws tnException (E_FAIL) when the figures cannot be read.
TN_EXPORT AboutProcessMem GetCurrentProcessMemoryInfo();
// This computer's name (the host name without its domain); empty on failure.
TN_EXPORT std::wstring GetComputerNameW();
// The name of the user this process runs as; empty on failure.
TN_EXPORT std::wstring GetCurrentUserName();
// The folder of the running program's file, as the system writes paths.
TN_EXPORT std::wstring GetHalvexBinaryPath();
// The program files folder with "Tolvern\" appended.
TN_EXPORT tn::Path GetTolvernPath();
// GetTolvernPath with "Halvex Server\" appended.
TN_EXPORT tn::Path GetHalvexServerPath();

}  // namespace tnUtils::Process
