/*
 * Unpacks a date packed into 64 bits, with the year in the low 16 and one byte for each smaller
 * unit, and derives a Windows file time from it. An invalid date leaves the file time 0 while the
 * unpacked fields keep their raw values.
 */
#include "DateStamp.h"

#include <chrono>

namespace {

// The years a Windows system time may name.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr std::int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;

}  // namespace

void DateStamp::fromWord(std::uint64_t word) {
    const auto byteAt = [word](int shift) { return static_cast<std::uint8_t>(word >> shift); };
    year = static_cast<std::uint16_t>(word);
    month = byteAt(16);
    day = byteAt(24);
    hour = byteAt(32);
    minute = byteAt(40);
    second = byteAt(48);
    hundredths = byteAt(56);
    fileTime = 0;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    const unsigned milliseconds = hundredths * 10u;
    if (!date.ok() || year < kFirstYear || year > kLastYear || hour > 23 || minute > 59 || second > 59 ||
        milliseconds > 999) {
        return;
    }
    constexpr sys_days kFirstDay = std::chrono::year{kFirstYear} / January / 1;
    // Whole days since 1601: 1 January 1970 gives 134774, which at midnight becomes a file time of
    // 116444736000000000.
    const std::int64_t days = (sys_days(date) - kFirstDay).count();
    fileTime =
        (days * 86400 + hour * 3600 + minute * 60 + second) * kTicksPerSecond + milliseconds * kTicksPerMillisecond;
}
