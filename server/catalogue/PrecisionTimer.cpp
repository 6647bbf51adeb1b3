/*
 * Measures a scope's duration by keeping the counter at construction and logging the difference in
 * the destructor.
 */
#include "PrecisionTimer.h"

#include <chrono>

#include "CatalogueLog.h"

using namespace halvexServer;

namespace {

// The steady clock does not follow changes of the system time, so a difference cannot turn
// negative.
std::int64_t counterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PrecisionTimer::PrecisionTimer(const std::wstring& name)
    : m_frequency(1'000'000'000), m_start(counterNow()), m_name(name) {
    serverLog(kLogDebug, L"Precision Timer %s Initialised (0)", m_name);
}

PrecisionTimer::~PrecisionTimer() {
    serverLog(kLogDebug, L"Precision Timer %s terminating (%d)", m_name, elapsedMilliseconds());
}

std::int64_t PrecisionTimer::elapsedMilliseconds() const {
    // Split before multiplying: a long uptime in nanoseconds times 1000
    // would leave 64 bits.
    const std::int64_t counts = counterNow() - m_start;
    // For 2,345,678,901 counts: 2 whole seconds give 2000, the remaining 345,678,901 give 345,
    // together 2345.
    return counts / m_frequency * 1000 + counts % m_frequency * 1000 / m_frequency;
}
