#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tnCom {

// When a conversation was last heard from: milliseconds of the monotonic
// clock, written whole by one thread and read whole by another.
using ActivityTime = std::atomic<std::int64_t>;

inline std::int64_t activityNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tnCom
