/*
 * Keeps two lists under one lock: the named entries that the log and a stop look at, and the
 * thread objects that still have to be joined. A started thread enters both before its body runs,
 * fills in its own id, and signals an event when the body returns. Reaping waits on that event, or
 * on the process's task directory for threads that listed themselves, then drops entries and
 * joins. Waits and joins run without the lock, because a starting thread needs it.
 */
#include "SyncThreads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "Event.h"
#include "SyncSettings.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;
using syncService::syncLog;

// Shared by the registry and the running thread, so the event outlives whichever lets go first.
// Manual reset keeps it set for both the reaping wait and the later look in joinEnded.
struct ThreadRegistry::Thread {
    Event finished{ResetMode::Manual};
    std::thread thread;
};

namespace {

// A thread that ended has no entry among the process's tasks any more.
bool threadRuns(unsigned id) {
    // With an error code the lookup does not throw; a failed one returns false, so the thread
    // counts as ended.
    std::error_code error;
    return std::filesystem::exists("/proc/self/task/" + std::to_string(id), error);
}

// True once a thread that listed itself has ended, looked at until the time runs out.
bool waitForListedThread(unsigned id, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The thread is looked at before the clock, so even a wait of 0 gets one look.
    while (threadRuns(id)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

ThreadRegistry::~ThreadRegistry() {
    std::vector<std::shared_ptr<Thread>> started;
    {
        std::lock_guard hold(m_lock);
        // Swapped out so that the joins run unlocked: a thread just starting must take the lock to
        // record its id, and joining it under the lock would deadlock.
        started.swap(m_started);
    }
    for (const auto& thread : started) {
        if (thread->thread.joinable()) thread->thread.join();
    }
}

unsigned ThreadRegistry::currentThreadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

bool ThreadRegistry::startNamedThread(std::function<void()> body, const std::wstring& name) {
    auto thread = std::make_shared<Thread>();
    // Held until the thread is in m_started, so the new thread blocks at its own lock and its body
    // cannot run before both lists are complete.
    std::lock_guard hold(m_lock);
    const auto entry = m_entries.emplace(name, Entry{0, thread});
    try {
        // Listed before it starts, so a stop never misses it; its id follows
        // as soon as it runs.
        thread->thread = std::thread([this, thread, body = std::move(body), name] {
            {
                std::lock_guard hold(m_lock);
                for (auto& [listed, entry] : m_entries) {
                    // Matched by object, since several entries may share a name.
                    if (entry.started == thread) entry.id = currentThreadId();
                }
                logThreadRegistry();
            }
            body();
            // Set last, so a join after this signal has only the thread's exit to wait for.
            thread->finished.set();
        });
    } catch (const std::system_error&) {
        m_entries.erase(entry);
        return false;
    }
    m_started.push_back(thread);
    return true;
}

void ThreadRegistry::registerThread(const std::wstring& name, unsigned id) {
    std::lock_guard hold(m_lock);
    m_entries.emplace(name, Entry{id, nullptr});
    logThreadRegistry();
}

bool ThreadRegistry::unregisterThread(unsigned id) {
    std::lock_guard hold(m_lock);
    syncLog(7, L"Removing thread with id %d from list...", id);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Entries of started threads are passed over even when the id matches; they leave the list
        // through reaping.
        if (it->second.id == id && !it->second.started) {
            m_entries.erase(it);
            syncLog(7, L"Removed thread with id %d from list", id);
            return true;
        }
    }
    syncLog(7, L"Didn't remove thread with id %d from list", id);
    return false;
}

void ThreadRegistry::logThreadRegistry() const {
    std::wstring text = L"Now " + std::to_wstring(m_entries.size()) + L" threads:";
    for (const auto& [name, entry] : m_entries) {
        text += L"\nThread " + std::to_wstring(entry.id) + L" \"" + name + L"\"";
    }
    syncLog(7, L"%s", text);
}

void ThreadRegistry::reapFinishedThreads() {
    std::multimap<std::wstring, Entry> copy;
    {
        std::lock_guard hold(m_lock);
        copy = m_entries;
    }
    std::set<std::wstring> finished;
    const auto wait = syncService::kThreadReapWait.get();
    for (const auto& [name, entry] : copy) {
        // The waits add up: three threads still running take about 3 s at the default 1000 ms.
        const bool ended = entry.started ? entry.started->finished.wait(wait) : waitForListedThread(entry.id, wait);
        if (ended) {
            syncLog(6, L"Thread id %d \"%s\" is finished", entry.id, name);
            finished.insert(name);
        } else {
            syncLog(6, L"Thread id %d \"%s\" is still pending", entry.id, name);
        }
    }
    {
        std::lock_guard hold(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            it = finished.count(it->first) ? m_entries.erase(it) : std::next(it);
        }
    }
    joinEnded();
}

void ThreadRegistry::joinEnded() {
    std::vector<std::shared_ptr<Thread>> ended;
    {
        std::lock_guard hold(m_lock);
        // Running threads stay in front in their order; the ended ones behind the split move out
        // to be joined.
        const auto split = std::stable_partition(m_started.begin(), m_started.end(),
                                                 [](const auto& thread) { return !thread->finished.isSignalled(); });
        ended.assign(split, m_started.end());
        m_started.erase(split, m_started.end());
    }
    for (const auto& thread : ended) {
        if (thread->thread.joinable()) thread->thread.join();
    }
}

bool ThreadRegistry::empty() const {
    std::lock_guard hold(m_lock);
    // Looks at the listed entries only, not at threads still waiting to be joined.
    return m_entries.empty();
}

std::size_t ThreadRegistry::size() const {
    std::lock_guard hold(m_lock);
    return m_entries.size();
}
