/*
 * Converts between system clock times and FILETIME values, which count 100-nanosecond ticks, and
 * formats such values as UTC text. A shift by kFileTimeUnixEpoch links the two scales.
 */
#include "MaintenanceTime.h"

#include <ctime>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace maintenance {

namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// Dividing by the 10,000,000 ticks in a second drops the fraction.
std::tm utcParts(std::int64_t fileTime) {
    const std::time_t seconds = static_cast<std::time_t>((fileTime - kFileTimeUnixEpoch) / 10000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

Clock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::int64_t toFileTime(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<Ticks>(when.time_since_epoch()).count() + kFileTimeUnixEpoch;
}

std::chrono::system_clock::time_point fromFileTime(std::int64_t fileTime) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(fileTime - kFileTimeUnixEpoch)));
}

std::int64_t toLocalFileTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is the offset in seconds at that date, summer time included: two hours east of UTC
    // adds 7200 * 10,000,000 ticks.
    return toFileTime(when) + static_cast<std::int64_t>(local.tm_gmtoff) * 10000000;
}

std::wstring formatUtc(std::int64_t fileTime) {
    const std::tm parts = utcParts(fileTime);
    // tm_mon counts from 0 and tm_year from 1900, hence the additions.
    return fmt::format(L"{:02}/{:02}/{:02} {:02}:{:02}:{:02}", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace maintenance
