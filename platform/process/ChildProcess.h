#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FdWait.h"
#include "PlatformExport.h"
#include "ProcessInfo.h"
#include "UniqueFd.h"

// Other programs started with an argument vector (never through a shell),
// watched through a pidfd so a wait can include them, and reaped so they do not
// linger. See Job.h for processes that must end together.
namespace halvex::platform {

// How a process ended. A process ended by a signal (killed by a watchdog, a job
// or anyone) has no exit code and never counts as success.
struct ExitStatus {
    int exitCode = 0;  // meaningful only when signal is 0
    int signal = 0;    // the signal that ended the process; 0 when it exited by itself

    bool killed() const { return signal != 0; }
    bool success() const { return signal == 0 && exitCode == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// Where one standard stream of a new process goes.
class Stdio {
public:
    enum class Kind { Inherit, Null, Pipe, File, Stdout };

    static Stdio inherit() { return Stdio(Kind::Inherit); }
    static Stdio null() { return Stdio(Kind::Null); }
    // A pipe whose other end the ChildProcess holds.
    static Stdio pipe() { return Stdio(Kind::Pipe); }
    // Standard input reads the file; an output writes it, truncated or appended.
    static Stdio file(std::filesystem::path path, bool append = false) {
        Stdio s(Kind::File);
        s.m_path = std::move(path);
        s.m_append = append;
        return s;
    }
    // Standard error only: the same place as standard output.
    static Stdio sameAsStdout() { return Stdio(Kind::Stdout); }

    Kind kind() const { return m_kind; }
    const std::filesystem::path& path() const { return m_path; }
    bool append() const { return m_append; }

private:
    explicit Stdio(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::filesystem::path m_path;
    bool m_append = false;
};

struct SpawnOptions {
    explicit SpawnOptions(std::vector<std::string> arguments = {}) : argv(std::move(arguments)) {}

    // argv[0] names the program: a path, or a name looked up in this process's PATH.
    std::vector<std::string> argv;
    // "NAME=value" entries: the new process gets exactly these. Nullopt: it
    // inherits this process's environment.
    std::optional<std::vector<std::string>> environment;
    // Empty: this process's current folder.
    std::filesystem::path workingDirectory;
    Stdio stdinMode = Stdio::inherit();
    Stdio stdoutMode = Stdio::inherit();
    Stdio stderrMode = Stdio::inherit();
    // The process leads a session of its own, away from this process's group
    // and terminal: a service started from a program outlives it and does not
    // see the signals of that program's terminal.
    bool newSession = false;
};

// Any process of this user, by a pidfd: the handle keeps naming the process it
// was opened on even after its pid has been handed to another one.
class HALVEX_PLATFORM_EXPORT ProcessHandle {
public:
    // Nullopt when there is no such process (or no right to watch it).
    static std::optional<ProcessHandle> open(pid_t pid);
    // Also nullopt when the pid now belongs to a process other than the identified one.
    static std::optional<ProcessHandle> open(const ProcessIdentity& identity);

    pid_t pid() const { return m_pid; }
    // Readable once the process has ended.
    int fd() const { return m_fd.get(); }
    bool running() const;
    // True when the process ended within the time.
    bool waitForExit(WaitTimeout timeout) const;
    // False when the process has ended or the signal cannot be sent.
    bool kill(int signal = SIGKILL) const;

private:
    ProcessHandle(pid_t pid, UniqueFd fd) : m_pid(pid), m_fd(std::move(fd)) {}
    pid_t m_pid;
    UniqueFd m_fd;
};

// A process this process started. Destroying the object does not end the
// process: it runs on and is reaped in the background when it ends. One
// thread at a time uses an object.
class HALVEX_PLATFORM_EXPORT ChildProcess {
public:
    // Throws std::system_error (with the errno) when the process cannot be started.
    static ChildProcess spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    pid_t pid() const;
    // Readable once the process has ended (for waits over several objects).
    int pidfd() const;
    // The process's identity, read when it was started.
    const ProcessIdentity& identity() const;

    // The exit status once the process has ended within the time; nullopt while it runs.
    std::optional<ExitStatus> wait(WaitTimeout timeout = std::nullopt);
    // The same without waiting.
    std::optional<ExitStatus> exitStatus() { return wait(std::chrono::milliseconds(0)); }
    // False once the process has ended or the signal cannot be sent.
    bool kill(int signal = SIGKILL);

    // This process's ends of the pipes chosen with Stdio::pipe(); -1 otherwise.
    int stdinFd() const { return m_stdin.get(); }
    int stdoutFd() const { return m_stdout.get(); }
    int stderrFd() const { return m_stderr.get(); }
    UniqueFd takeStdin() { return std::move(m_stdin); }
    UniqueFd takeStdout() { return std::move(m_stdout); }
    UniqueFd takeStderr() { return std::move(m_stderr); }

private:
    friend class Job;
    struct State;
    static ChildProcess spawnIntoGroup(const SpawnOptions& options, pid_t group);
    explicit ChildProcess(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

}  // namespace halvex::platform
