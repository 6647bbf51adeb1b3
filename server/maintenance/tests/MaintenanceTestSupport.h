/*
 * Gives the maintenance tests fixed UTC times and a client registry whose notices can be
 * inspected. One mutex guards both records while notices are added, and updates() returns a copy
 * taken under it.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "CBrowseCfg.h"
#include "CTNMovie.h"

namespace maintenanceTest {

// Takes calendar numbers as written and shifts them to what tm expects: 2020 and January become
// 120 and 0. timegm reads the fields as UTC, so the time zone of the test host has no effect.
inline std::chrono::system_clock::time_point utc(int year, int month, int day, int hour) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// The client registry as the procedures see it, keeping the notices it is
// asked to send instead of sending them.
class RecordingClients : public CBrowseCfg {
public:
    // Keeps the ids rather than the pointers, so the record stays valid after the movies are
    // destroyed.
    void Del_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies) override {
        std::lock_guard hold(m_lock);
        std::vector<std::int32_t> ids;
        for (const CTNMovie* movie : movies) ids.push_back(movie->GetId());
        deleted.emplace_back(serverId, ids);
    }
    void ServerUpdate(std::int32_t serverId, std::int32_t state) override {
        std::lock_guard hold(m_lock);
        serverUpdates.emplace_back(serverId, state);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> updates() {
        std::lock_guard hold(m_lock);
        return serverUpdates;
    }

    std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> deleted;
    std::vector<std::pair<std::int32_t, std::int32_t>> serverUpdates;

private:
    std::mutex m_lock;
};

}  // namespace maintenanceTest
