#pragma once

#include <cstdint>
#include <string>

#include "tnExport.h"

namespace tnUtils::Performance {

// Logs at level 7, under its module, how many milliseconds passed between its
// construction and its destruction.
class TN_EXPORT ElapsedTimeLogger {
public:
    explicit ElapsedTimeLogger(const std::wstring& module);
    virtual ~ElapsedTimeLogger();
    ElapsedTimeLogger(const ElapsedTimeLogger&) = delete;
    ElapsedTimeLogger& operator=(const ElapsedTimeLogger&) = delete;

private:
    static void readFrequencyOnce();

    // Ticks of the monotonic counter per second, read once per process.
    static std::int64_t m_ticksPerSecond;

    std::int64_t m_start;
    std::wstring m_module;
};

}  // namespace tnUtils::Performance
