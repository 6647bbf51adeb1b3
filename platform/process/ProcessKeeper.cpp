/*
 * Runs one detached thread that carries out posted work and reaps adopted children. post and adopt
 * queue under m_mutex and then write to the eventfd; the loop sleeps in poll on that eventfd and
 * on the pidfd of each orphan. The orphan list itself belongs to the loop and needs no lock. Work
 * given to run must not call run again, as it would wait for the very thread it occupies.
 */
#include "ProcessKeeper.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "FdWait.h"

namespace halvex::platform::detail {

ProcessKeeper& ProcessKeeper::instance() {
    static ProcessKeeper* keeper = new ProcessKeeper;
    return *keeper;
}

ProcessKeeper::ProcessKeeper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Throwing here leaves the static in instance() unset, so the next call tries again.
    if (!m_wake) throw std::system_error(errno, std::generic_category(), "eventfd");
    std::thread keeper([this] { loop(); });
    // Named before it runs, so anyone can count the keepers of the process at once.
    ::pthread_setname_np(keeper.native_handle(), kThreadName);
    keeper.detach();
}

void ProcessKeeper::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    wake();
}

void ProcessKeeper::adopt(pid_t pid, UniqueFd pidfd) {
    {
        std::lock_guard lock(m_mutex);
        m_newOrphans.push_back({pid, std::move(pidfd)});
    }
    wake();
}

void ProcessKeeper::wake() {
    const std::uint64_t one = 1;
    while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

void ProcessKeeper::loop() {
    std::vector<Orphan> orphans;
    std::vector<pollfd> fds;
    std::vector<short> ready;
    for (;;) {
        fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
        for (const auto& orphan : orphans) fds.push_back({orphan.pidfd.get(), POLLIN, 0});
        if (pollOnce(fds, -1) <= 0) continue;

        std::uint64_t count = 0;
        (void)!::read(m_wake.get(), &count, sizeof count);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
            for (auto& orphan : m_newOrphans) orphans.push_back(std::move(orphan));
            m_newOrphans.clear();
        }
        // Run without the lock, so other threads can go on queueing and a task may itself adopt a
        // child.
        for (auto& task : tasks) task();

        ready.clear();
        // Entry 0 is the eventfd, so fds[i] belongs to orphans[i - 1]; the orphans added above sit
        // behind those polled and do not shift them.
        for (std::size_t i = 1; i < fds.size(); ++i) ready.push_back(fds[i].revents);
        reapEnded(orphans, ready);
    }
}

// ready[i] holds the poll result of orphans[i]; orphans added since the poll have none.
void ProcessKeeper::reapEnded(std::vector<Orphan>& orphans, const std::vector<short>& ready) {
    std::vector<Orphan> running;
    for (std::size_t i = 0; i < orphans.size(); ++i) {
        if (i < ready.size() && ready[i] != 0) {
            siginfo_t info{};
            // A readable pidfd means the child has ended, so this collects its status without
            // holding up the thread.
            while (::waitid(P_PID, static_cast<id_t>(orphans[i].pid), &info, WEXITED) < 0 && errno == EINTR) {}
        } else {
            running.push_back(std::move(orphans[i]));
        }
    }
    orphans.swap(running);
}

}  // namespace halvex::platform::detail
