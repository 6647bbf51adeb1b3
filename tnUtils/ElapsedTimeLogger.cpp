/*
 * Times its own lifetime with the steady clock: the constructor fixes the shared tick rate and
 * then the start count, and the destructor logs the difference.
 */
#include "ElapsedTimeLogger.h"

#include <chrono>
#include <mutex>

#include "TolvernLog.h"

namespace tnUtils::Performance {

std::int64_t ElapsedTimeLogger::m_ticksPerSecond = 0;

namespace {
using Clock = std::chrono::steady_clock;

std::int64_t currentCount() { return Clock::now().time_since_epoch().count(); }
}  // namespace

void ElapsedTimeLogger::readFrequencyOnce() {
    static std::once_flag once;
    std::call_once(once, [] { m_ticksPerSecond = Clock::period::den / Clock::period::num; });
}

ElapsedTimeLogger::ElapsedTimeLogger(const std::wstring& module) : m_start(0), m_module(module) {
    readFrequencyOnce();
    m_start = currentCount();
}

ElapsedTimeLogger::~ElapsedTimeLogger() {
    // With nanosecond ticks m_ticksPerSecond / 1000 is 1000000, so 2500000 ticks log as 2; the
    // rest is cut off.
    const std::uint64_t milliseconds =
        static_cast<std::uint64_t>(currentCount() - m_start) / static_cast<std::uint64_t>(m_ticksPerSecond / 1000);
    TL_WriteLog(7, m_module.c_str(), L"Elapsed time : %llu", milliseconds);
}

}  // namespace tnUtils::Performance
