#include "ClientTime.h"

#include <chrono>
#include <ctime>

namespace halvexClient {

namespace {

constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// algorithms of the C++ calendar's days_from_civil and civil_from_days).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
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
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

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
    return wallClockSeconds(
        {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

}  // namespace halvexClient
