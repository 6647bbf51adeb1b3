#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads that run on their own but never outlive their owner: each started
// one is joined once it has ended (at the next start) or when the owner
// joins them all. What makes a thread end is the owner's (a stop event).
class JoinedThreads {
public:
    JoinedThreads() = default;
    ~JoinedThreads() { joinAll(); }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    // Throws std::system_error when no thread can be made.
    void start(std::function<void()> body) {
        std::lock_guard hold(m_lock);
        for (auto running = m_threads.begin(); running != m_threads.end();) {
            if (running->done->load()) {
                running->thread.join();
                running = m_threads.erase(running);
            } else {
                ++running;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([body = std::move(body), done] {
            body();
            done->store(true);
        });
        m_threads.push_back({std::move(thread), std::move(done)});
    }

    void joinAll() {
        std::list<Running> threads;
        {
            std::lock_guard hold(m_lock);
            threads.swap(m_threads);
        }
        for (Running& running : threads)
            if (running.thread.joinable()) running.thread.join();
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex m_lock;
    std::list<Running> m_threads;
};
