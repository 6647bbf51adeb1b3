#pragma once

#include <cstdint>
#include <optional>

// Times as the client's records hold them (Windows file times: 100 ns units
// since 1601, UTC) and as its filters and pickers show them: wall-clock
// date-times counted in whole seconds from 1970-01-01 00:00:00 of the same
// calendar, without a zone, so that a local and a picked value compare
// directly.
namespace halvexClient {

constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::int64_t kFileTimeTicksPerDay = 864000000000;
constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Now, UTC.
std::int64_t fileTimeNowUtc();

// The wall-clock seconds of a date-time, and back.
std::int64_t wallClockSeconds(const CivilDateTime& when);
CivilDateTime civilDateTime(std::int64_t wallClock);
// The day of a wall-clock time at 00:00:00.
std::int64_t startOfDay(std::int64_t wallClock);

// A UTC file time as the wall clock of the same instant in UTC, or in the
// local zone; nullopt for a file time before 1601 or one the zone cannot
// convert.
std::optional<std::int64_t> utcWallClock(std::int64_t fileTime);
std::optional<std::int64_t> localWallClock(std::int64_t fileTime);

}  // namespace halvexClient
