/*
 * Converts between file times, wall-clock seconds and calendar date-times. A file time first
 * becomes UTC seconds; the local form sends those through the C library's zone rules and counts
 * the resulting date as if it had no zone. Divisions round down, so times before 1970 land on the
 * right day.
 */
#include "ClientTime.h"

#include "CaptureTime.h"

#include <chrono>
#include <ctime>

namespace halvexClient {

namespace {

using captureTime::civilFromDays;
using captureTime::daysFromCivil;

constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

// Plain division rounds towards zero. Second -1 must fall on day -1, which leaves 86399 seconds,
// or 23:59:59 on 1969-12-31; rounding to day 0 would leave a negative time of day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::int64_t fileTimeNowUtc() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochInFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

std::int64_t wallClockSeconds(const CivilDateTime& when) {
    return daysFromCivil(when.year, static_cast<unsigned>(when.month), static_cast<unsigned>(when.day)) *
               kSecondsPerDay +
           when.hour * 3600 + when.minute * 60 + when.second;
}

CivilDateTime civilDateTime(std::int64_t wallClock) {
    CivilDateTime when;
    const std::int64_t days = floorDiv(wallClock, kSecondsPerDay);
    const std::int64_t seconds = wallClock - days * kSecondsPerDay;
    civilFromDays(days, when.year, when.month, when.day);
    when.hour = static_cast<int>(seconds / 3600);
    when.minute = static_cast<int>(seconds % 3600 / 60);
    when.second = static_cast<int>(seconds % 60);
    return when;
}

std::int64_t startOfDay(std::int64_t wallClock) { return floorDiv(wallClock, kSecondsPerDay) * kSecondsPerDay; }

std::optional<std::int64_t> utcWallClock(std::int64_t fileTime) {
    if (fileTime < 0) return std::nullopt;
    return floorDiv(fileTime - kUnixEpochInFileTime, kFileTimeTicksPerSecond);
}

std::optional<std::int64_t> localWallClock(std::int64_t fileTime) {
    const std::optional<std::int64_t> utc = utcWallClock(fileTime);
    if (!utc) return std::nullopt;
    const std::time_t instant = static_cast<std::time_t>(*utc);
    std::tm local{};
    if (::localtime_r(&instant, &local) == nullptr) return std::nullopt;
    // tm counts years from 1900 and months from 0, hence the two corrections.
    return wallClockSeconds(
        {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

}  // namespace halvexClient
