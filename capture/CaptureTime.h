#pragma once

#include <cstdint>
#include <optional>

// The capture's times: Windows file times (100 ns units since 1601-01-01)
// that hold a wall-clock time as it was read, without a zone, and the
// calendar arithmetic that stands in for the system's date conversions.
namespace captureTime {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * 86400;

struct CivilTime {
    int year = 1601;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, int& year, int& month, int& day);

// Whether the fields name a real calendar time that an automation date can
// hold (years 100 to 9999): a date past the end of its month is not one.
bool isValidCalendar(const CivilTime& time);
// The file time of a valid calendar time from 1601 on; nullopt otherwise.
std::optional<std::int64_t> fileTimeFromCivil(const CivilTime& time);
// The calendar fields of a file time; nullopt for one before 1601 or after
// the year 9999.
std::optional<CivilTime> civilFromFileTime(std::int64_t fileTime);
// The local wall-clock time now, in the zone of TZ.
CivilTime localNow();

}  // namespace captureTime
