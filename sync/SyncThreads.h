#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The sync service's named threads: each is listed under its name and its
// system thread id, so that the log can show them and a stop can wait until
// every one has ended. Several entries may carry one name.
class ThreadRegistry {
public:
    ThreadRegistry() = default;
    // Waits for the threads it started.
    ~ThreadRegistry();
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    // Runs the body on a new thread listed under the name; the thread is the
    // registry's, joined once it has ended. False when no thread could be made.
    bool startNamedThread(std::function<void()> body, const std::wstring& name);
    // For a thread that lists itself: the calling thread's id, under the name.
    void registerThread(const std::wstring& name, unsigned id);
    // Takes the entry of a thread that listed itself off the list (logged);
    // false when there is none.
    bool unregisterThread(unsigned id);
    // Looks at every listed thread, waiting up to "HalvexSync.ThreadReapWait"
    // (1000 ms) for each, and takes off the names of those that have ended.
    void reapFinishedThreads();
    bool empty() const;
    std::size_t size() const;

    // The system's id of the calling thread.
    static unsigned currentThreadId();

private:
    struct Thread;
    struct Entry {
        unsigned id = 0;
        // For the threads this registry started; null for those that list themselves.
        std::shared_ptr<Thread> started;
    };

    // With the lock held.
    void logThreadRegistry() const;
    // Joins the started threads that have ended.
    void joinEnded();

    mutable std::mutex m_lock;
    std::multimap<std::wstring, Entry> m_entries;
    std::vector<std::shared_ptr<Thread>> m_started;
};
