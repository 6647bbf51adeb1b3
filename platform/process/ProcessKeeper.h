#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace halvex::platform::detail {

// One thread that lives as long as the process (one per process: this code
// lives in libHalvexPlatform.so only). It starts the processes whose
// parent-death signal must fire only when the process ends (the kernel sends
// it when the starting thread ends), and it reaps children whose ChildProcess
// was dropped while they ran, so none is left a zombie.
class ProcessKeeper {
public:
    // The keeper thread's name, as /proc/<pid>/task/<tid>/comm shows it.
    static constexpr const char* kThreadName = "HalvexKeeper";

    // Made on first use and never destroyed: the thread may outlive static destruction.
    static ProcessKeeper& instance();

    // Runs the work on the keeper thread; returns its result or rethrows its exception.
    template <typename F>
    auto run(F work) -> decltype(work()) {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    // Reaps the child once it ends.
    void adopt(pid_t pid, UniqueFd pidfd);

private:
    struct Orphan {
        pid_t pid;
        UniqueFd pidfd;
    };

    ProcessKeeper();
    void post(std::function<void()> task);
    void wake();
    void loop();
    void reapEnded(std::vector<Orphan>& orphans, const std::vector<short>& ready);

    UniqueFd m_wake;  // eventfd
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::vector<Orphan> m_newOrphans;
};

}  // namespace halvex::platform::detail
