#include "ProResEncodeWorkers.h"

#include <algorithm>

ProResEncodeWorkers::Shape ProResEncodeWorkers::shapeFor(std::uint32_t processors) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    const std::uint32_t workers = std::min(cores, kMostWorkers);
    return {workers, static_cast<std::int32_t>(cores / workers)};
}

ProResEncodeWorkers::ProResEncodeWorkers(std::vector<std::shared_ptr<ProResBridge>> encoders)
    : m_encoders(std::move(encoders)) {
    m_threads.reserve(m_encoders.size());
    try {
        for (const auto& encoder : m_encoders) {
            m_threads.emplace_back([this, bridge = encoder.get()] { work(*bridge); });
        }
    } catch (...) {
        // Those started are ended and joined before the failure goes on.
        {
            std::lock_guard hold(m_lock);
            m_ending = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) thread.join();
        throw;
    }
}

ProResEncodeWorkers::~ProResEncodeWorkers() {
    discard();
    {
        std::lock_guard hold(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void ProResEncodeWorkers::submit(std::shared_ptr<Job> job) {
    {
        std::lock_guard hold(m_lock);
        m_order.push_back(job);
        m_waiting.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::size_t ProResEncodeWorkers::inFlight() {
    std::lock_guard hold(m_lock);
    return m_order.size();
}

std::shared_ptr<ProResEncodeWorkers::Job> ProResEncodeWorkers::takeOldest(bool wait) {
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

void ProResEncodeWorkers::discard() {
    std::unique_lock hold(m_lock);
    m_waiting.clear();
    m_finished.wait(hold, [this] {
        return std::all_of(m_order.begin(), m_order.end(),
                           [](const auto& job) { return !job->m_started || job->m_done; });
    });
    m_order.clear();
}

void ProResEncodeWorkers::work(ProResBridge& encoder) {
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
        job->run(encoder);
        {
            std::lock_guard hold(m_lock);
            job->m_done = true;
        }
        m_finished.notify_all();
    }
}
