#include "Job.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ProcessKeeper.h"

namespace halvex::platform {
namespace {

constexpr const char* kGuardProgram = "HalvexJobGuard";

// The guard lives beside the module holding this code (libHalvexPlatform.so),
// else beside the running program.
std::filesystem::path guardProgram() {
    std::error_code ec;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&guardProgram), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
        auto beside = std::filesystem::path(info.dli_fname).parent_path() / kGuardProgram;
        if (std::filesystem::exists(beside, ec)) return beside;
    }
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kGuardProgram;
}

}  // namespace

Job::Job() {
    SpawnOptions options;
    options.argv = {guardProgram().string(), std::to_string(::getpid())};
    options.environment = std::vector<std::string>();
    options.stdinMode = Stdio::null();
    options.stdoutMode = Stdio::pipe();
    options.stderrMode = Stdio::null();
    auto guard = detail::ProcessKeeper::instance().run([&] { return ChildProcess::spawnIntoGroup(options, 0); });
    // The job exists only once the guard watches this process.
    const UniqueFd ready = guard.takeStdout();
    char byte = 0;
    ssize_t n;
    while ((n = ::read(ready.get(), &byte, 1)) < 0 && errno == EINTR) {}
    if (n != 1) {
        guard.wait();
        throw std::system_error(ECHILD, std::generic_category(), "the job guard did not start");
    }
    m_guard = std::move(guard);
}

Job::~Job() { close(); }

ChildProcess Job::spawn(const SpawnOptions& options) {
    std::lock_guard lock(m_mutex);
    if (!m_guard) throw std::system_error(EINVAL, std::generic_category(), "the job is closed");
    return ChildProcess::spawnIntoGroup(options, m_guard->pid());
}

void Job::close() {
    std::lock_guard lock(m_mutex);
    if (!m_guard) return;
    // The guard is not reaped before this kill, so the group id still belongs to this job.
    ::kill(-m_guard->pid(), SIGKILL);
    m_guard->wait();
    m_guard.reset();
}

bool Job::closed() const {
    std::lock_guard lock(m_mutex);
    return !m_guard;
}

pid_t Job::groupId() const {
    std::lock_guard lock(m_mutex);
    return m_guard ? m_guard->pid() : 0;
}

}  // namespace halvex::platform
