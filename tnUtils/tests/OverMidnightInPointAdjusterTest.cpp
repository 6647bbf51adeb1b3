/*
 * Checks that an in point given as a time of the next day is moved on by one day of frames when
 * the clip runs past midnight and the point lies inside it.
 */
#include <gtest/gtest.h>

#include "OverMidnightInPointAdjuster.h"
#include "tnTimecode.h"

namespace {
std::uint32_t frames(std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t f, EFrameRate rate) {
    tnTimecode tc;
    tc.set(h, m, s, f, rate);
    return tc.toFrames();
}
}  // namespace

TEST(OverMidnightInPointAdjuster, MovesNextDayInPointsOfClipsThatCrossMidnight) {
    const std::uint32_t day25 = 24 * 3600 * 25;
    // At 30 numbers a second a day has 2592000; drop-frame skips 2 in 1296 of its 1440 minutes,
    // leaving 2589408.
    const std::uint32_t day2997 = 2589408;  // 24 hours of 29.97 drop-frame timecode
    const std::uint32_t start25 = frames(23, 59, 0, 0, TN_FR_25);
    const std::uint32_t start2997 = frames(23, 59, 0, 0, TN_FR_29_97);
    struct Case {
        const char* name;
        std::uint32_t start, length, inPoint;
        EFrameRate rate;
        std::uint32_t expected;
    };
    // At 25 frames the clip starts at 2158500 and midnight is 2160000, so a length of 3000 leaves
    // 1500 frames after it: 500 is moved, 1600 is not.
    const Case cases[] = {
        {"after midnight", start25, 3000, 500, TN_FR_25, 500 + day25},
        {"before midnight", start25, 3000, start25 + 1500, TN_FR_25, start25 + 1500},
        {"next-day point beyond the clip", start25, 3000, 1600, TN_FR_25, 1600},
        {"clip within one day", frames(10, 0, 0, 0, TN_FR_25), 3000, 500, TN_FR_25, 500},
        {"clip ending exactly at midnight", start25, 1500, 10, TN_FR_25, 10},
        {"drop-frame day", start2997, 3600, 100, TN_FR_29_97, 100 + day2997},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OverMidnightInPointAdjuster(c.start, c.length, c.inPoint, c.rate).Adjust(), c.expected) << c.name;
    }
    EXPECT_EQ(frames(24, 0, 0, 0, TN_FR_29_97), day2997);
}
