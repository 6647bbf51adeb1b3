#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The catalogue keeps times as FILETIME values (100 ns units since
// 1601-01-01): rescan anchors in UTC, movie creation times in local time.
// The procedures read the wall clock through a Clock, which tests replace.
namespace maintenance {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::int64_t kFileTimeHour = 36000000000LL;
inline constexpr std::int64_t kFileTimeDay = 24 * kFileTimeHour;
// 1970-01-01 as a FILETIME.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// The system's wall clock.
Clock systemClock();

// UTC time point <-> UTC FILETIME.
std::int64_t toFileTime(std::chrono::system_clock::time_point when);
std::chrono::system_clock::time_point fromFileTime(std::int64_t fileTime);
// The same instant as a FILETIME of the local wall time (the zone's rules
// for that instant), as movie creation times are stored.
std::int64_t toLocalFileTime(std::chrono::system_clock::time_point when);

// "dd/mm/yyyy hh:mm:ss" of a UTC FILETIME, as the rescan lines print it.
std::wstring formatUtc(std::int64_t fileTime);

}  // namespace maintenance
