/*
 * Checks how a packed 64-bit date word is split into its parts and turned into a file time, the
 * count of 100 ns ticks since 1601, with 0 for a date or time that cannot exist. Each row starts
 * from a file time of 1, so an expected 0 must really have been written.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "DateStamp.h"

namespace {

// The year fills the low 16 bits and each later part the next byte up: 1970-01-01 at midnight is
// 0x010107B2. The braces widen each part to 64 bits first, as an int cannot be shifted by 32 or
// more.
std::uint64_t packed(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
                     std::uint8_t second, std::uint8_t hundredths) {
    return std::uint64_t{year} | std::uint64_t{month} << 16 | std::uint64_t{day} << 24 | std::uint64_t{hour} << 32 |
           std::uint64_t{minute} << 40 | std::uint64_t{second} << 48 | std::uint64_t{hundredths} << 56;
}

TEST(DateStamp, FileTimeOfAPackedDate) {
    struct Case {
        std::uint64_t word;
        std::int64_t fileTime;
    };
    // A hundredth is 10 ms or 100000 ticks, so 78 of them enter the sum as 780 ms.
    const Case cases[] = {
        {packed(1970, 1, 1, 0, 0, 0, 0), 116444736000000000},
        {packed(1601, 1, 1, 0, 0, 0, 1), 100000},
        // 2024-02-29 12:34:56.78, a leap day.
        {packed(2024, 2, 29, 12, 34, 56, 78), 116444736000000000 + (1709210096LL * 1000 + 780) * 10000},
        {packed(2023, 2, 29, 0, 0, 0, 0), 0},  // no such day
        {packed(1600, 12, 31, 0, 0, 0, 0), 0},
        {packed(2024, 13, 1, 0, 0, 0, 0), 0},
        {packed(2024, 1, 1, 24, 0, 0, 0), 0},
        {packed(2024, 1, 1, 0, 0, 60, 0), 0},
        {packed(2024, 1, 1, 0, 0, 0, 100), 0},  // a second of hundredths
        {0, 0},
    };
    for (const Case& c : cases) {
        DateStamp stamp;
        stamp.fileTime = 1;
        stamp.fromWord(c.word);
        EXPECT_EQ(stamp.fileTime, c.fileTime) << std::hex << c.word;
    }
    DateStamp stamp;
    stamp.fromWord(packed(2024, 2, 29, 12, 34, 56, 78));
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.month, 2);
    EXPECT_EQ(stamp.day, 29);
    EXPECT_EQ(stamp.hour, 12);
    EXPECT_EQ(stamp.minute, 34);
    EXPECT_EQ(stamp.second, 56);
    EXPECT_EQ(stamp.hundredths, 78);
}

}  // namespace
