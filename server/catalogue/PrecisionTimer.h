#pragma once

#include <cstdint>
#include <string>

// Logs at debug level when a piece of work starts and, when the timer goes out
// of scope, how many whole milliseconds it took, under the timer's name.
class PrecisionTimer {
public:
    explicit PrecisionTimer(const std::wstring& name);
    ~PrecisionTimer();
    PrecisionTimer(const PrecisionTimer&) = delete;
    PrecisionTimer& operator=(const PrecisionTimer&) = delete;

    // Whole milliseconds since construction.
    std::int64_t elapsedMilliseconds() const;

private:
    // Counts per second of the counter below (a monotonic clock in
    // nanoseconds here).
    std::int64_t m_frequency;
    std::int64_t m_start;
    std::wstring m_name;
};
