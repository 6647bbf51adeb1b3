/*
 * Checks the conversions between the frame rate enumeration and its fraction, texts, whole-number
 * rates and default GOP length, and the way back from a measured number. One table runs the
 * defined rates through each form, a second test feeds values that are no rate, and a third looks
 * at the tolerance of the match.
 */
#include <gtest/gtest.h>

#include "tnException.h"
#include "tnFrameRateHelper.h"

TEST(FrameRate, EveryRateInEveryForm) {
    struct Case {
        EFrameRate rate;
        std::uint32_t num, den;
        const wchar_t* text;
        const wchar_t* hz;
        std::uint32_t fps;
        std::uint32_t perMinute;
        std::int32_t gop;
    };
    // Rates over 1001 round up per second but are cut off per minute: 30000 * 60 / 1001 is 1798.2
    // and gives 1798, and 24000 * 60 / 1001 is 1438.56 and gives 1438, not 1439.
    const Case cases[] = {
        {TN_FR_25, 25, 1, L"25", L"25 Hz", 25, 1500, 12},
        {TN_FR_30, 30, 1, L"30", L"30 Hz", 30, 1800, 15},
        {TN_FR_29_97, 30000, 1001, L"29.97", L"29.97 Hz", 30, 1798, 15},
        {TN_FR_24, 24, 1, L"24", L"24 Hz", 24, 1440, 12},
        {TN_FR_23_976, 24000, 1001, L"23.976", L"23.976 Hz", 24, 1438, 15},
        {TN_FR_50, 50, 1, L"50", L"50 Hz", 50, 3000, 12},
        {TN_FR_60, 60, 1, L"60", L"60 Hz", 60, 3600, 15},
        {TN_FR_59_94, 60000, 1001, L"59.94", L"59.94 Hz", 60, 3596, 15},
    };
    for (const auto& c : cases) {
        // Starts at a value that is neither part of any fraction here, so an output left unwritten
        // shows.
        std::uint32_t n = 99, d = 99;
        tnFrameRateHelper::toRational(c.rate, n, d);
        EXPECT_EQ(n, c.num);
        EXPECT_EQ(d, c.den);
        EXPECT_EQ(tnFrameRateHelper::toText(c.rate), c.text);
        EXPECT_EQ(tnFrameRateHelper::toHzText(c.rate), c.hz);
        EXPECT_EQ(tnFrameRateHelper::framesPerSecond(c.rate), c.fps);
        EXPECT_EQ(tnFrameRateHelper::framesPerMinute(c.rate), c.perMinute);
        EXPECT_EQ(tnFrameRateHelper::isFractional(c.rate), d == 1001);
        // defaultGopLength takes an index one below the enumeration's value; defaultGopLengthOf,
        // used further down, takes the rate itself.
        EXPECT_EQ(tnFrameRateHelper::defaultGopLength(static_cast<std::int32_t>(c.rate) - 1), c.gop);
        EFrameRate back = TN_FR_UNDEF;
        // Goes the whole way round: 30000 / 1001 as a float must lead back to TN_FR_29_97.
        EXPECT_TRUE(toEFrameRate(static_cast<float>(static_cast<double>(n) / d), back));
        EXPECT_EQ(back, c.rate);
    }
}

TEST(FrameRate, UndefinedRates) {
    // Numbers outside the defined rates, as a cast from stored data could give. The numeric forms
    // answer 0 and the GOP length falls back to 12, but the text form throws.
    for (int value : {0, 9, -1}) {
        const auto rate = static_cast<EFrameRate>(value);
        std::uint32_t n = 1, d = 1;
        tnFrameRateHelper::toRational(rate, n, d);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(d, 0u);
        EXPECT_EQ(tnFrameRateHelper::framesPerSecond(rate), 0u);
        EXPECT_EQ(tnFrameRateHelper::framesPerMinute(rate), 0u) << "no division by a zero denominator";
        EXPECT_FALSE(tnFrameRateHelper::isFractional(rate));
        EXPECT_EQ(tnFrameRateHelper::defaultGopLengthOf(rate), 12);
        try {
            tnFrameRateHelper::toHzText(rate);
            FAIL();
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
            EXPECT_EQ(e.message(), L"Unexpected EFrameRate " + std::to_wstring(value));
            EXPECT_NE(e.file().find(L"tnFrameRateHelper.cpp"), std::wstring::npos) << e.file();
            EXPECT_GT(e.line(), 0);
        }
    }
}

TEST(FrameRate, MeasuredRatesMatchWithinOneHundredth) {
    struct Case {
        float measured;
        bool found;
        EFrameRate rate;
    };
    // 29.975 is about 0.005 away from 30000 / 1001 and matches, while 29.985 is about 0.015 away
    // and does not.
    const Case cases[] = {
        {29.975f, true, TN_FR_29_97}, {29.985f, false, TN_FR_UNDEF}, {59.94f, true, TN_FR_59_94},
        {25.009f, true, TN_FR_25},    {23.98f, true, TN_FR_23_976},  {48.0f, false, TN_FR_UNDEF},
    };
    for (const auto& c : cases) {
        // Set to a real rate beforehand, to show that a failed match resets the output to
        // TN_FR_UNDEF and does not leave the old value.
        EFrameRate rate = TN_FR_60;
        EXPECT_EQ(toEFrameRate(c.measured, rate), c.found) << c.measured;
        EXPECT_EQ(rate, c.rate) << c.measured;
    }
}
