/*
 * Checks the JFIF type table from both ends: fromDisplay goes from a raster and a ratio to a
 * variant and rate class, and the accessors of a constructed type go back to display and stored
 * sizes. Frame sizes are then asked for by raster and ratio alone. Refusals are compared by error
 * code and full text, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "JfifType.h"
#include "PresetTestSupport.h"

using namespace presetTest;

TEST(JfifType, FromDisplayTakesTheFirstRowOfRasterAndRatio) {
    const struct {
        std::int32_t width, height, ratio;
        std::int32_t variant, rateClass;
    } cases[] = {
        {720, 288, 2, kJfifNormal, kJfifRate25}, {352, 243, 4, kJfifS, kJfifRate2997},
        {288, 288, 4, kJfifM, kJfifRate25},      {720, 243, 20, kJfifNormal, kJfifRate2997},
        {352, 288, 15, kJfifS, kJfifRate25},
    };
    // The ratio alone does not settle the variant: at 4:1, 288x288 gives m while 352x243 gives s.
    // Height separates the rate classes here, 288 for kJfifRate25 and 243 for kJfifRate2997.
    for (const auto& c : cases) {
        const JfifType type = JfifType::fromDisplay(c.width, c.height, c.ratio);
        EXPECT_EQ(type.compressionRatio(), c.ratio);
        EXPECT_EQ(type.variant(), c.variant) << c.width << "x" << c.height << " " << c.ratio;
        EXPECT_EQ(type.rateClass(), c.rateClass) << c.width << "x" << c.height << " " << c.ratio;
    }
    // The first case uses a raster accepted above at 4:1, so it fails for being paired with 15:1.
    expectRefusals(
        {
            {"raster of another ratio", [] { JfifType::fromDisplay(288, 288, 15); },
             L"Unable to match JFIF type given display width of 288, display height of 288 and compression of 15:1"},
            {"HD", [] { JfifType::fromDisplay(1920, 1080, 2); },
             L"Unable to match JFIF type given display width of 1920, display height of 1080 and compression of 2:1"},
        },
        JfifType::kJfifError);
}

TEST(JfifType, ColumnsOfTheTypesRow) {
    const JfifType m10(10, kJfifM, kJfifRate25);
    EXPECT_EQ(m10.displayWidth(), 288);
    EXPECT_EQ(m10.displayHeight(), 288);
    // The stored height exceeds the display height: 288 is stored as 296 and, below, 243 as 248,
    // both multiples of 8.
    EXPECT_EQ(m10.storedHeight(), 296);
    EXPECT_EQ(m10.storedWidth(), 288);
    const JfifType normal3(3, kJfifNormal, kJfifRate2997);
    EXPECT_EQ(normal3.displayWidth(), 720);
    EXPECT_EQ(normal3.displayHeight(), 243);
    EXPECT_EQ(normal3.storedHeight(), 248);
    // The stored width is found without the rate class.
    for (const std::int32_t rateClass : {0, 1, 3, 7}) EXPECT_EQ(JfifType(4, kJfifS, rateClass).storedWidth(), 352);

    // The text carries the ratio and the variant's suffix, so m reads as 2:1m, while normal and
    // the unknown variant 5 add nothing. A bad rate class does not show in the text.
    expectRefusals(
        {
            {"no such variant of the ratio", [] { JfifType(2, kJfifM, kJfifRate25).displayWidth(); },
             L"Unsupported JFIF type 2:1m"},
            {"no such rate class", [] { JfifType(2, kJfifNormal, 0).displayHeight(); }, L"Unsupported JFIF type 2:1"},
            {"stored height by rate class", [] { JfifType(20, kJfifNormal, 2).storedHeight(); },
             L"Unsupported JFIF type 20:1"},
            {"stored width of an unknown variant", [] { JfifType(15, 5, kJfifRate25).storedWidth(); },
             L"Unsupported JFIF type 15:1"},
        },
        JfifType::kJfifError);
}

TEST(JfifType, VariantNames) {
    EXPECT_EQ(jfifTypeName(kJfifNormal), L"normal");
    EXPECT_EQ(jfifTypeName(kJfifS), L"s");
    EXPECT_EQ(jfifTypeName(kJfifM), L"m");
    EXPECT_EQ(jfifTypeSuffix(kJfifNormal), L"");
    EXPECT_EQ(jfifTypeSuffix(kJfifM), L"m");
    // An unknown variant has an empty suffix, whereas jfifTypeName refuses one.
    EXPECT_EQ(jfifTypeSuffix(9), L"");
    expectRefusals({{"unknown", [] { jfifTypeName(3); }, L"Unknown JFIF Type"},
                    {"negative", [] { jfifTypeName(-1); }, L"Unknown JFIF Type"}},
                   JfifType::kJfifError);
}

TEST(JfifType, FrameBytesByRateClass) {
    const auto picture = [](std::int32_t width, std::int32_t height, std::int32_t ratio) {
        return sampling({{keys::kDisplayWidth, width}, {keys::kDisplayHeight, height},
                         {keys::kJfifCompressionRatio, ratio}});
    };
    EXPECT_EQ(jfifFrameBytes(picture(720, 288, 2)), 430080);
    EXPECT_EQ(jfifFrameBytes(picture(720, 243, 20)), 36044);
    EXPECT_EQ(jfifFrameBytes(picture(352, 243, 15)), 48059);
    // The same refusal as from fromDisplay, text included: 480 matches no row at 720 and 2:1.
    expectRefused([&] { jfifFrameBytes(picture(720, 480, 2)); }, JfifType::kJfifError,
                  L"Unable to match JFIF type given display width of 720, display height of 480 and compression of "
                  L"2:1");
    // A missing key fails as an attribute lookup, with kNotFound, and not as an unmatched type.
    const tnVS noRatio = without(picture(720, 288, 2), {keys::kJfifCompressionRatio});
    expectRefused([&] { jfifFrameBytes(noRatio); }, kNotFound, L"Attribute \"jfif compression ratio\" not found");
}
