/*
 * Checks the 64-bit MXF time stamp in both directions: a known date against its exact number,
 * whole seconds out and back, and a stamp of the current clock. One test also writes a stamp
 * through KLVtimeItem, which ties the number to the bytes that go into a file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "KLVitems.h"
#include "KLVtimeStamp.h"
#include "KlvTestSupport.h"

using klv_test::hexOf;

namespace {

using namespace std::chrono;

TEST(TimeStamp, BytesAreTheUtcDateAndTimeWithQuarterMilliseconds) {
    const sys_days day = year{2024} / March / 2;
    const auto time = day + hours{12} + minutes{34} + seconds{56} + milliseconds{999};
    std::uint64_t stamp = timeStampAt(time_point_cast<system_clock::duration>(time));
    // From the top, 07E8 is 2024, then 03, 02, 0C, 22 and 38 are 2 March 12:34:56, and F9 is 249,
    // from 999 / 4 rounded down.
    EXPECT_EQ(stamp, 0x07E803020C2238F9ULL);

    KLVtimeItem item(0x3C06, stamp);
    stamp = 0x07E803020C2238F9ULL;  // the declaration zeroes its member
    std::vector<std::uint8_t> bytes(8);
    std::uint8_t* cursor = bytes.data();
    ASSERT_EQ(item.writeToBuffer(cursor, bytes.size()), TN_S_OK);
    EXPECT_EQ(hexOf(bytes), "07 E8 03 02 0C 22 38 F9");
}

TEST(TimeStamp, SecondsRoundTripAndTimesWithoutAStampLeaveItAlone) {
    // The epoch, the second before it, 2 March 2024 12:34:56, and the last seconds of 2099 and
    // 9999.
    for (const std::int64_t seconds : {0LL, -1LL, 1709382896LL, 4102444799LL, 253402300799LL}) {
        SCOPED_TRACE(seconds);
        std::uint64_t stamp = 0;
        timeStampFromSeconds(stamp, seconds);
        EXPECT_EQ(stamp & 0xFF, 0u);
        std::int64_t out = 0;
        EXPECT_EQ(timeStampToSeconds(stamp, &out), seconds);
        EXPECT_EQ(out, seconds);
    }
    std::uint64_t stamp = 0x1234;
    // 2^50 seconds is over 35 million years, so the stamp must keep its old value.
    timeStampFromSeconds(stamp, std::int64_t{1} << 50);  // a year beyond 16 bits
    EXPECT_EQ(stamp, 0x1234u);
    EXPECT_EQ(timeStampToSeconds(0x07B2010100000000ULL), 0) << "1 January 1970";
}

TEST(TimeStamp, MadeFromTheSystemClock) {
    const auto before = floor<seconds>(system_clock::now()).time_since_epoch().count();
    std::uint64_t stamp = 0;
    makeTimeStamp(stamp);
    const auto after = floor<seconds>(system_clock::now()).time_since_epoch().count();
    const std::int64_t made = timeStampToSeconds(stamp);
    EXPECT_GE(made, before);
    EXPECT_LE(made, after);
    EXPECT_LE(stamp & 0xFF, 249u);
}

}  // namespace
