/*
 * Starts programs with posix_spawnp and follows them through a pidfd until they are reaped.
 * spawnIntoGroup checks the options, collects file actions and attributes in a SpawnSetup, spawns,
 * and puts pid, pidfd and identity into a State that the ChildProcess owns beside its pipe ends.
 * wait polls the pidfd, then reaps once and keeps the status, which kill and later waits look at
 * first. A process still running when its ChildProcess goes away passes to ProcessKeeper.
 * ProcessHandle watches and signals a process without reaping it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "FdWait.h"
#include "Pidfd.h"
#include "ProcessKeeper.h"

extern char** environ;

namespace halvex::platform {

struct ChildProcess::State {
    pid_t pid = 0;
    UniqueFd pidfd;
    ProcessIdentity identity;
    // Set once the process is reaped. From then on the pid may name another process, so it must
    // not be waited for again.
    std::optional<ExitStatus> status;
};

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The file actions and attributes of one spawn, released whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Pipe ends for the child are moved above the standard descriptors, so placing
// one standard stream can never overwrite the source of another.
UniqueFd aboveStdio(UniqueFd fd) {
    // With 0 and 1 closed in this process, a pipe for standard error could get just those numbers;
    // opening standard output on 1 would then replace its write end before it was copied to 2.
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up.
    if (fd.get() > STDERR_FILENO) return fd;
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) fail(errno, "fcntl");
    return moved;
}

// Sets up one standard stream; a pipe's child end goes to childEnds, which
// must stay open until the spawn is done.
void addStream(SpawnSetup& setup, int target, const Stdio& mode, UniqueFd& parentEnd,
               std::vector<UniqueFd>& childEnds) {
    switch (mode.kind()) {
        case Stdio::Kind::Inherit:
            return;
        case Stdio::Kind::Null:
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            return;
        case Stdio::Kind::File: {
            const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (mode.append() ? O_APPEND : O_TRUNC);
            // The child opens the file, and this action comes before the change of folder, so a
            // relative path counts from this process's folder, not from workingDirectory.
            posix_spawn_file_actions_addopen(&setup.actions, target, mode.path().c_str(), flags, 0666);
            return;
        }
        case Stdio::Kind::Pipe: {
            int ends[2];
            // Close-on-exec keeps both ends out of programs that other threads start meanwhile;
            // the dup2 copy in the child does not have the flag and survives.
            if (::pipe2(ends, O_CLOEXEC) != 0) fail(errno, "pipe");
            UniqueFd readEnd(ends[0]);
            UniqueFd writeEnd(ends[1]);
            UniqueFd childEnd = aboveStdio(target == 0 ? std::move(readEnd) : std::move(writeEnd));
            parentEnd = target == 0 ? std::move(writeEnd) : std::move(readEnd);
            posix_spawn_file_actions_adddup2(&setup.actions, childEnd.get(), target);
            childEnds.push_back(std::move(childEnd));
            return;
        }
        case Stdio::Kind::Stdout:
            if (target != STDERR_FILENO) fail(EINVAL, "only standard error can follow standard output");
            // Works because spawnIntoGroup adds standard output first: 1 already points to its
            // final place when it is copied to 2.
            posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
            return;
    }
}

// The child starts with no signal blocked and every signal at its default:
// the spawning thread may block or ignore signals (SIGPIPE, SIGTERM) that the
// new program must see.
void resetSignals(SpawnSetup& setup, pid_t group, bool newSession) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A group wins over newSession: a session leader cannot be moved into another group.
    if (group >= 0) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, group);
    } else if (newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
    // The null that ends an argument or environment list. The pointers stay valid only while texts
    // is alive and unchanged.
    result.push_back(nullptr);
    return result;
}

void checkOptions(const SpawnOptions& options) {
    if (options.argv.empty()) fail(EINVAL, "no program given");
    if (options.environment) {
        for (const auto& entry : *options.environment) {
            // The order matters for an empty entry: it has no '=', so front() is not called on it.
            // "A=" passes, "A" and "=x" do not.
            if (entry.find('=') == std::string::npos || entry.front() == '=')
                fail(EINVAL, "environment entry without a name: " + entry);
        }
    }
    std::error_code ec;
    if (!options.workingDirectory.empty() && !std::filesystem::is_directory(options.workingDirectory, ec))
        fail(ENOENT, "working folder " + options.workingDirectory.string());
}

ExitStatus decode(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {info.si_status, 0};
    // Ended by a signal, with or without a core dump: si_status is then its number. SIGKILL gives
    // {0, 9}, which success() rejects despite the exit code of 0.
    return {0, info.si_status};
}

}  // namespace

ChildProcess ChildProcess::spawn(const SpawnOptions& options) { return spawnIntoGroup(options, -1); }

// group: -1 stays in this process's group, 0 leads a new group, else joins that group.
ChildProcess ChildProcess::spawnIntoGroup(const SpawnOptions& options, pid_t group) {
    checkOptions(options);
    SpawnSetup setup;
    std::array<UniqueFd, 3> parentEnds;
    // Closed when this function returns. A write end left open here would keep a reader of the
    // child's output from ever seeing its end.
    std::vector<UniqueFd> childEnds;
    addStream(setup, STDIN_FILENO, options.stdinMode, parentEnds[0], childEnds);
    addStream(setup, STDOUT_FILENO, options.stdoutMode, parentEnds[1], childEnds);
    addStream(setup, STDERR_FILENO, options.stderrMode, parentEnds[2], childEnds);
    // Nothing else of this process leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
    resetSignals(setup, group, options.newSession);

    const auto argv = pointers(options.argv);
    // An environment that is set but empty becomes a list of just the null, so the child gets no
    // variables; nullopt passes environ instead.
    const auto envp = options.environment ? pointers(*options.environment) : std::vector<char*>();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                                  options.environment ? envp.data() : environ);
    if (rc != 0) fail(rc, "cannot start " + options.argv[0]);

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->pidfd.reset(::pidfd_open(pid, 0));
    if (!state->pidfd) {
        // Saved first, as kill and waitpid may change errno. The child is ended and reaped because
        // without a pidfd it could not be followed.
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail(error, "pidfd_open");
    }
    state->identity = processIdentity(pid).value_or(ProcessIdentity{pid, 0});

    ChildProcess child(std::move(state));
    child.m_stdin = std::move(parentEnds[0]);
    child.m_stdout = std::move(parentEnds[1]);
    child.m_stderr = std::move(parentEnds[2]);
    return child;
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Takes over the old process, so that leaving this block runs the destructor, which hands
        // a running process on for reaping.
        ChildProcess dropped(std::move(*this));
        m_state = std::move(other.m_state);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // A moved-from object has no state. exitStatus also reaps a process that has already ended,
    // leaving only running ones for the keeper.
    if (!m_state || exitStatus()) return;
    detail::ProcessKeeper::instance().adopt(m_state->pid, std::move(m_state->pidfd));
}

pid_t ChildProcess::pid() const { return m_state->pid; }
int ChildProcess::pidfd() const { return m_state->pidfd.get(); }
const ProcessIdentity& ChildProcess::identity() const { return m_state->identity; }

std::optional<ExitStatus> ChildProcess::wait(WaitTimeout timeout) {
    if (m_state->status) return m_state->status;
    // The pidfd becomes readable when the process ends, so waitid below has no need to block and
    // the timeout holds.
    if (!waitForFd(m_state->pidfd.get(), POLLIN, timeout)) return std::nullopt;
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(m_state->pid), &info, WEXITED)) < 0 && errno == EINTR) {}
    // Reaped by someone else (SIGCHLD ignored): the status is lost; -1 is no
    // exit code a process can give, so it never reads as success.
    m_state->status = rc == 0 ? decode(info) : ExitStatus{-1, 0};
    return m_state->status;
}

bool ChildProcess::kill(int signal) {
    if (m_state->status) return false;
    return ::pidfd_send_signal(m_state->pidfd.get(), signal, nullptr, 0) == 0;
}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    UniqueFd fd(::pidfd_open(pid, 0));
    if (!fd) return std::nullopt;
    return ProcessHandle(pid, std::move(fd));
}

std::optional<ProcessHandle> ProcessHandle::open(const ProcessIdentity& identity) {
    // The pidfd pins the process first, so the start time read next is its own.
    auto handle = open(identity.pid);
    if (!handle || !isProcessAlive(identity)) return std::nullopt;
    return handle;
}

// A zero timeout makes this a single look; an ended process counts as not running even before its
// parent reaps it.
bool ProcessHandle::running() const { return !waitForFd(m_fd.get(), POLLIN, std::chrono::milliseconds(0)); }

bool ProcessHandle::waitForExit(WaitTimeout timeout) const { return waitForFd(m_fd.get(), POLLIN, timeout); }

bool ProcessHandle::kill(int signal) const { return ::pidfd_send_signal(m_fd.get(), signal, nullptr, 0) == 0; }

}  // namespace halvex::platform
