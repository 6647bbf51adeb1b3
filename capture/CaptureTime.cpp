/*
 * Converts between calendar fields and file times by way of a day count from 1970-01-01.
 * fileTimeFromCivil checks the fields, counts the days and adds the time of day; civilFromFileTime
 * splits the ticks and undoes those steps. No zone enters either conversion; localNow alone asks
 * the system for local time.
 */
#include "CaptureTime.h"

#include <chrono>
#include <ctime>

namespace captureTime {

namespace {

// 1601-01-01 in days since 1970-01-01.
constexpr std::int64_t kFileTimeEpochDays = -134774;

// The month indexes the table, so it must be 1 to 12; isValidCalendar checks that before calling.
// February has 28 days in 1900 and 29 in 2000.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The algorithms of the C++ calendar's days_from_civil and civil_from_days.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February count to the year before and a leap day
    // falls at the year's end. 1970-01-01 becomes year 1969, day 306, and the result is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
    // era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: the last day of an era, 146096, gives 145999
    // / 365 = 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool isValidCalendar(const CivilTime& t) {
    if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60 &&
           t.millisecond >= 0 && t.millisecond < 1000;
}

std::optional<std::int64_t> fileTimeFromCivil(const CivilTime& t) {
    if (!isValidCalendar(t) || t.year < 1601) return std::nullopt;
    // The epoch constant is negative, so subtracting it adds 134774 days and 1601-01-01 comes to
    // day 0.
    const std::int64_t days =
        daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kFileTimeEpochDays;
    const std::int64_t seconds = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    return seconds * kTicksPerSecond + std::int64_t{t.millisecond} * 10000;
}

std::optional<CivilTime> civilFromFileTime(std::int64_t fileTime) {
    if (fileTime < 0) return std::nullopt;
    const std::int64_t days = fileTime / kTicksPerDay;
    const std::int64_t ticks = fileTime % kTicksPerDay;
    CivilTime t;
    civilFromDays(days + kFileTimeEpochDays, t.year, t.month, t.day);
    if (t.year > 9999) return std::nullopt;
    const std::int64_t seconds = ticks / kTicksPerSecond;
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    // Ticks below a millisecond are dropped, so a round trip can lose up to 9999 of them.
    t.millisecond = static_cast<int>(ticks % kTicksPerSecond / 10000);
    return t;
}

CivilTime localNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    CivilTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // A leap second reads as the last second of its minute.
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    t.millisecond = static_cast<int>(millis < 0 ? 0 : millis);
    return t;
}

}  // namespace captureTime
