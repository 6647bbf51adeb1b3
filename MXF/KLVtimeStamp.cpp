/*
 * Packs UTC calendar times into a 64-bit stamp and unpacks them again, one byte per field below a
 * 16-bit year. Conversions into a stamp go through utcOf, which refuses years outside 0 to 65535,
 * and then pack; the way back rebuilds a std::tm and leaves the arithmetic to timegm.
 */
#include "KLVtimeStamp.h"

#include <ctime>

#include "tnFixedWrites.h"

namespace {

std::uint64_t pack(const std::tm& utc, unsigned quarterMilliseconds) {
    return std::uint64_t(utc.tm_year + 1900) << 48 | std::uint64_t(utc.tm_mon + 1) << 40 |
           std::uint64_t(utc.tm_mday) << 32 | std::uint64_t(utc.tm_hour) << 24 | std::uint64_t(utc.tm_min) << 16 |
           std::uint64_t(utc.tm_sec) << 8 | quarterMilliseconds;
}

// The UTC date and time of seconds since 1970, when its year fits the stamp.
bool utcOf(std::int64_t seconds, std::tm& utc) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    if (!gmtime_r(&time, &utc)) return false;
    const long long year = utc.tm_year + 1900LL;
    return year >= 0 && year <= 0xFFFF;
}

}  // namespace

std::uint64_t timeStampAt(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    const std::int64_t seconds = floor<std::chrono::seconds>(since).count();
    // Both parts use floor, so a time before 1970 still leaves 0 to 999 here: 1 ms before the
    // epoch is second -1 plus 999 ms, stored as 249, which fits the last byte.
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(since - floor<std::chrono::seconds>(since));
    std::tm utc{};
    if (!utcOf(seconds, utc)) return 0;
    return pack(utc, static_cast<unsigned>(milliseconds.count() / 4));
}

void makeTimeStamp(std::uint64_t& stamp) { stamp = timeStampAt(tn::writeClockNow()); }

void timeStampFromSeconds(std::uint64_t& stamp, std::int64_t seconds) {
    std::tm utc{};
    if (utcOf(seconds, utc)) stamp = pack(utc, 0);
}

std::int64_t timeStampToSeconds(std::uint64_t stamp, std::int64_t* out) {
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so these offsets undo the ones in pack.
    utc.tm_year = static_cast<int>(stamp >> 48) - 1900;
    utc.tm_mon = static_cast<int>(stamp >> 40 & 0xFF) - 1;
    utc.tm_mday = static_cast<int>(stamp >> 32 & 0xFF);
    utc.tm_hour = static_cast<int>(stamp >> 24 & 0xFF);
    utc.tm_min = static_cast<int>(stamp >> 16 & 0xFF);
    utc.tm_sec = static_cast<int>(stamp >> 8 & 0xFF);
    const std::int64_t seconds = timegm(&utc);
    if (out) *out = seconds;
    return seconds;
}
