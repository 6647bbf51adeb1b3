#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ProResBridge.h"

// A few ProRes encoders, each on a thread of its own, coding several pictures
// at once: one picture on one encoder codes on a single processor without
// waiting for the slowest slice, as coding one picture at a time in slices
// must. Jobs are taken back in the order they were given, whatever order
// they finish in.
class ProResEncodeWorkers {
public:
    // One picture's work. run is called once, on a worker, and must not throw.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run(ProResBridge& encoder) noexcept = 0;

    private:
        friend class ProResEncodeWorkers;
        bool m_started = false;
        bool m_done = false;
    };

    // How many pictures to code at once and on how many threads each, so
    // their product stays about the processor count: one thread a picture,
    // at most kMostWorkers pictures (each holds its input, its planes and its
    // output, so memory stays bounded), the spare processors shared out as
    // slice threads.
    struct Shape {
        std::uint32_t workers;
        std::int32_t sliceThreads;
    };
    static constexpr std::uint32_t kMostWorkers = 32;
    static Shape shapeFor(std::uint32_t processors);

    // A worker per encoder; the encoders are the workers' own from here on.
    explicit ProResEncodeWorkers(std::vector<std::shared_ptr<ProResBridge>> encoders);
    // Running jobs end, waiting ones are dropped, the threads are joined.
    ~ProResEncodeWorkers();
    ProResEncodeWorkers(const ProResEncodeWorkers&) = delete;
    ProResEncodeWorkers& operator=(const ProResEncodeWorkers&) = delete;

    std::size_t workers() const { return m_threads.size(); }
    void submit(std::shared_ptr<Job> job);
    // Jobs given and not yet taken back.
    std::size_t inFlight();
    // The oldest job not yet taken back, once it is done: null when there is
    // none, or, without wait, when it is still running or waiting.
    std::shared_ptr<Job> takeOldest(bool wait);
    // Drops every job not taken back: waiting ones at once, running ones once
    // they end.
    void discard();

private:
    void work(ProResBridge& encoder);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Job>> m_order;
    std::deque<std::shared_ptr<Job>> m_waiting;
    bool m_ending = false;
    std::vector<std::shared_ptr<ProResBridge>> m_encoders;
    std::vector<std::thread> m_threads;
};
