#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "ChildProcess.h"
#include "PlatformExport.h"

namespace halvex::platform {

// Processes that end together: every process started through the job, and
// everything they start in turn, ends when the job is closed or destroyed, and
// also when this process dies, however it dies.
//
// The job is a process group led by a small guard program (HalvexJobGuard,
// found beside this module). The guard is started from one long-lived thread
// of this process because the kernel's parent-death signal follows the thread
// that started a child, not the process: started from a short-lived worker
// thread the guard would fire when that thread ends. When this process dies
// the guard ends the whole group; while the guard lives, the group id cannot
// be handed to anyone else. A process that moves itself to another group or
// session leaves the job. Any thread may use a job.
class HALVEX_PLATFORM_EXPORT Job {
public:
    // Starts the guard; throws std::system_error when it cannot.
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Starts a process inside the job (as ChildProcess::spawn). Throws
    // std::system_error, also once the job is closed.
    ChildProcess spawn(const SpawnOptions& options);

    // Ends every process of the job at once (SIGKILL) and waits for the guard.
    void close();
    bool closed() const;
    pid_t groupId() const;

private:
    mutable std::mutex m_mutex;
    std::optional<ChildProcess> m_guard;
};

}  // namespace halvex::platform
