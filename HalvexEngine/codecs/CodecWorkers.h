#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tnResult.h"

// The tool of workers that need nothing of their own beyond their thread.
struct NoCodecTool {};

// Long-lived workers of one codec, each on a thread of its own with a tool of
// its own (an encoder session, a scratch area), coding several pictures at
// once: a picture coded on one processor by one worker needs no library
// thread pool of its own and never waits for the slowest of its slices.
// Jobs are taken back in the order they were given, whatever order they
// finish in. The workers live as long as the codec, across every frame.
template <class Tool>
class CodecWorkers {
public:
    // One picture's work. run is called once, on a worker, and must not throw.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run(Tool& tool) noexcept = 0;

    private:
        friend class CodecWorkers;
        bool m_started = false;
        bool m_done = false;
    };

    // Pictures coded at once at most: each holds its input, its planes and
    // its output, so memory stays bounded on machines of many processors.
    static constexpr std::uint32_t kMostWorkers = 32;
    static std::uint32_t workersFor(std::uint32_t processors) {
        return std::clamp<std::uint32_t>(processors, 1, kMostWorkers);
    }

    // A worker per tool; the tools are the workers' own from here on.
    explicit CodecWorkers(std::vector<std::shared_ptr<Tool>> tools) : m_tools(std::move(tools)) {
        m_threads.reserve(m_tools.size());
        try {
            for (const auto& tool : m_tools) m_threads.emplace_back([this, own = tool.get()] { work(*own); });
        } catch (...) {
            // Those started are ended and joined before the failure goes on.
            end();
            throw;
        }
    }
    // Running jobs end, waiting ones are dropped, the threads are joined.
    ~CodecWorkers() {
        discard();
        end();
    }
    CodecWorkers(const CodecWorkers&) = delete;
    CodecWorkers& operator=(const CodecWorkers&) = delete;

    std::size_t workers() const { return m_threads.size(); }

    void submit(std::shared_ptr<Job> job) {
        {
            std::lock_guard hold(m_lock);
            m_order.push_back(job);
            m_waiting.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Jobs given and not yet taken back.
    std::size_t inFlight() {
        std::lock_guard hold(m_lock);
        return m_order.size();
    }

    // The oldest job not yet taken back, once it is done: null when there is
    // none, or, without wait, when it is still running or waiting.
    std::shared_ptr<Job> takeOldest(bool wait) {
        std::unique_lock hold(m_lock);
        if (m_order.empty()) return nullptr;
        if (!m_order.front()->m_done) {
            if (!wait) return nullptr;
            m_finished.wait(hold, [this] { return m_order.front()->m_done; });
        }
        auto job = std::move(m_order.front());
        m_order.pop_front();
        return job;
    }

    // The oldest job not yet taken back once it is done, waiting for one to be
    // given if none is; null once closed (for a thread that hands jobs over
    // as they finish).
    std::shared_ptr<Job> takeNext() {
        std::unique_lock hold(m_lock);
        m_finished.wait(hold, [this] { return m_closed || (!m_order.empty() && m_order.front()->m_done); });
        if (m_order.empty() || !m_order.front()->m_done) return nullptr;
        auto job = std::move(m_order.front());
        m_order.pop_front();
        return job;
    }
    // Ends every takeNext, waiting or to come.
    void close() {
        {
            std::lock_guard hold(m_lock);
            m_closed = true;
        }
        m_finished.notify_all();
    }

    // Gives take(job) each job done, in order, waiting for the oldest while
    // more than held are in flight (held 0: until none is). A failure take
    // answers, or throws, drops every job after it, as nothing can follow a
    // picture that did not leave; the last other answer than TN_S_OK is
    // returned (an encoder's "output complete", say).
    template <class Take>
    tnResult takeDone(std::size_t held, Take&& take) {
        tnResult outcome = TN_S_OK;
        while (auto done = takeOldest(inFlight() > held)) {
            tnResult taken = TN_S_OK;
            try {
                taken = take(*done);
            } catch (...) {
                discard();
                throw;
            }
            if (tnFailed(taken)) {
                discard();
                return taken;
            }
            if (taken != TN_S_OK) outcome = taken;
        }
        return outcome;
    }

    // Drops every job not taken back: waiting ones at once, running ones once
    // they end.
    void discard() {
        std::unique_lock hold(m_lock);
        m_waiting.clear();
        m_finished.wait(hold, [this] {
            return std::all_of(m_order.begin(), m_order.end(),
                               [](const auto& job) { return !job->m_started || job->m_done; });
        });
        m_order.clear();
    }

private:
    void end() {
        {
            std::lock_guard hold(m_lock);
            m_ending = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) thread.join();
    }

    void work(Tool& tool) {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock hold(m_lock);
                m_wake.wait(hold, [this] { return m_ending || !m_waiting.empty(); });
                if (m_ending) return;
                job = std::move(m_waiting.front());
                m_waiting.pop_front();
                job->m_started = true;
            }
            job->run(tool);
            {
                std::lock_guard hold(m_lock);
                job->m_done = true;
            }
            m_finished.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Job>> m_order;
    std::deque<std::shared_ptr<Job>> m_waiting;
    bool m_ending = false;
    bool m_closed = false;
    std::vector<std::shared_ptr<Tool>> m_tools;
    std::vector<std::thread> m_threads;
};
