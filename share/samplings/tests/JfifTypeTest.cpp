/*
 * Exercises the JFIF type, a combination of compression ratio, variant and rate class that selects
 * a row of kJfifTable. It covers the ways into a type, from a display raster, from text and by
 * default, and then what is read from the row: sizes, the coding label and the frame size in
 * bytes. A type can be constructed without having a row, so the refusals come from the lookups,
 * and they carry kJfifError unless a sampling attribute is missing.
 */
#include <gtest/gtest.h>

#include "JfifType.h"
#include "PresetTestSupport.h"
#include "tnVideoSampling2JFIF.h"

using namespace presetTest;

TEST(JfifType, FromDisplayTakesTheFirstRowOfRasterAndRatio) {
    // The height decides the rate class, 288 for kJfifRate25 and 243 for kJfifRate2997, and the
    // width together with the ratio decides the variant.
    const struct {
        std::int32_t width, height, ratio;
        std::int32_t variant, rateClass;
    } cases[] = {
        {720, 288, 2, kJfifNormal, kJfifRate25}, {352, 243, 4, kJfifS, kJfifRate2997},
        {288, 288, 4, kJfifM, kJfifRate25},      {720, 243, 20, kJfifNormal, kJfifRate2997},
        {352, 288, 15, kJfifS, kJfifRate25},
    };
    for (const auto& c : cases) {
        const JfifType type = JfifType::fromDisplay(c.width, c.height, c.ratio);
        EXPECT_EQ(type.compressionRatio(), c.ratio);
        EXPECT_EQ(type.variant(), c.variant) << c.width << "x" << c.height << " " << c.ratio;
        EXPECT_EQ(type.rateClass(), c.rateClass) << c.width << "x" << c.height << " " << c.ratio;
    }
    // A 288x288 raster is valid at 4:1 above but not at 15:1, so raster and ratio have to match in
    // the same row.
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
    EXPECT_EQ(m10.storedHeight(), 296);
    EXPECT_EQ(m10.storedWidth(), 288);
    const JfifType normal3(3, kJfifNormal, kJfifRate2997);
    EXPECT_EQ(normal3.displayWidth(), 720);
    EXPECT_EQ(normal3.displayHeight(), 243);
    EXPECT_EQ(normal3.storedHeight(), 248);
    // The stored width is found without the rate class.
    for (const std::int32_t rateClass : {0, 1, 3, 7}) EXPECT_EQ(JfifType(4, kJfifS, rateClass).storedWidth(), 352);

    // The variant suffix is part of the message, as in 2:1m. Variant 5 adds no suffix, so its
    // message reads like one for the normal variant.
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
    // Unlike jfifTypeName, the suffix function returns an empty string for an unknown variant. An
    // error message can therefore be built for a type that has no row.
    EXPECT_EQ(jfifTypeSuffix(kJfifNormal), L"");
    EXPECT_EQ(jfifTypeSuffix(kJfifM), L"m");
    EXPECT_EQ(jfifTypeSuffix(9), L"");
    expectRefusals({{"unknown", [] { jfifTypeName(3); }, L"Unknown JFIF Type"},
                    {"negative", [] { jfifTypeName(-1); }, L"Unknown JFIF Type"}},
                   JfifType::kJfifError);
}

TEST(JfifType, VariantFromTextIsExact) {
    EXPECT_EQ(jfifVariantFromText(L"normal"), kJfifNormal);
    EXPECT_EQ(jfifVariantFromText(L"s"), kJfifS);
    EXPECT_EQ(jfifVariantFromText(L"m"), kJfifM);
    // Matching is case-sensitive and does not trim, so "M" and "s " are refused although "m" and
    // "s" are valid.
    for (const wchar_t* text : {L"M", L"Normal", L"", L"s "}) {
        try {
            // Written as try and catch because the test also looks at the source file and line
            // stored in the exception. A missing throw is recorded without ending the loop, so the
            // remaining texts are still tried.
            jfifVariantFromText(text);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(std::wstring(text));
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), JfifType::kJfifError);
            EXPECT_EQ(e.message(), L"Unknown video sampling JFIF Type");
            EXPECT_NE(e.file().find(L"JfifType.cpp"), std::wstring::npos) << e.file();
            EXPECT_GT(e.line(), 0);
        }
    }
}

TEST(JfifType, DefaultTypeHasNoRow) {
    const JfifType type;
    EXPECT_EQ(type.compressionRatio(), 1);
    EXPECT_EQ(type.variant(), kJfifS);
    EXPECT_EQ(type.rateClass(), kJfifRate25);
    // A default type is 1:1 s, and no row has that ratio and variant. Its getters work, but a
    // lookup such as codingLabel throws.
    for (const auto& row : kJfifTable) EXPECT_FALSE(type.matchesRow(row));
    try {
        type.codingLabel();
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), JfifType::kJfifError);
        EXPECT_EQ(e.message(), L"Unsupported JFIF type 1:1s");
        EXPECT_NE(e.file().find(L"JfifType.cpp"), std::wstring::npos) << e.file();
        EXPECT_GT(e.line(), 0);
    }
}

TEST(JfifType, CodingLabelCarriesTheTypeInItsLastBytes) {
    const struct {
        std::int32_t ratio, variant, rateClass;
        std::uint8_t byte14, byte15;
    } cases[] = {
        {2, kJfifNormal, kJfifRate2997, 0x01, 0x07},  {2, kJfifNormal, kJfifRate25, 0x01, 0x08},
        {4, kJfifM, kJfifRate2997, 0x04, 0x03},       {15, kJfifS, kJfifRate25, 0x02, 0x02},
        {20, kJfifNormal, kJfifRate2997, 0x01, 0x01},
    };
    // Bytes 14 and 15 are overwritten for each case; the first 14 must come out the same for every
    // type.
    const tnUL::Bytes coding{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                             0x0E, 0x04, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00};
    for (const auto& c : cases) {
        const JfifType type(c.ratio, c.variant, c.rateClass);
        const tnULRef label = type.codingLabel();
        tnUL::Bytes expected = coding;
        expected[14] = c.byte14;
        expected[15] = c.byte15;
        EXPECT_EQ(label.bytes(), expected) << c.ratio << ":1 variant " << c.variant << " class " << c.rateClass;
        // The tail covers the last four bytes of the label, so its indexes 2 and 3 are bytes 14
        // and 15 of the whole.
        EXPECT_EQ(label.tail()[2], c.byte14);
        EXPECT_EQ(label.tail()[3], c.byte15);
        // Addresses are compared, not contents: the reference must point at the shared dictionary
        // entry and keep the type's own bytes in its tail, so the entry isn't copied or altered.
        EXPECT_EQ(&label.label(), &tnULDictionary::entry(ul::JFIFCoding)) << "the dictionary's own entry";
    }
    // Every row must match a type built from its own three values. The same type with rate class 0
    // must not match, so 0 can't be used as a rate class in the table.
    for (const auto& row : kJfifTable) {
        EXPECT_TRUE(JfifType(row.compressionRatio, row.variant, row.rateClass).matchesRow(row));
        EXPECT_FALSE(JfifType(row.compressionRatio, row.variant, 0).matchesRow(row));
    }
}

TEST(JfifType, FrameBytesByRateClass) {
    // Only raster and ratio are supplied, so the rate class has to be worked out from the display
    // size.
    const auto picture = [](std::int32_t width, std::int32_t height, std::int32_t ratio) {
        return sampling(
            {{keys::kDisplayWidth, width}, {keys::kDisplayHeight, height}, {keys::kJfifCompressionRatio, ratio}});
    };
    // The expected values fit 860160 / ratio for height 288 and 720896 / ratio for height 243,
    // rounded down: 860160 / 2 = 430080, 720896 / 20 = 36044 and 720896 / 15 = 48059. The width
    // selects the row but does not enter the result.
    EXPECT_EQ(jfifFrameBytes(picture(720, 288, 2)), 430080);
    EXPECT_EQ(jfifFrameBytes(picture(720, 243, 20)), 36044);
    EXPECT_EQ(jfifFrameBytes(picture(352, 243, 15)), 48059);
    expectRefused([&] { jfifFrameBytes(picture(720, 480, 2)); }, JfifType::kJfifError,
                  L"Unable to match JFIF type given display width of 720, display height of 480 and compression of "
                  L"2:1");
    // A missing ratio is reported as an attribute that was not found, not as a JFIF error, because
    // reading the sampling fails before any type is matched.
    const tnVS noRatio = without(picture(720, 288, 2), {keys::kJfifCompressionRatio});
    expectRefused([&] { jfifFrameBytes(noRatio); }, kNotFound, L"Attribute \"jfif compression ratio\" not found");
}

TEST(JfifType, MaxFrameBytesIsTwiceTheFrame) {
    // The presets and the size functions have to agree: the sampling built for a type must carry
    // the display size and ratio from which the frame size is found. Here 860160 / 10 = 86016, and
    // the maximum is 2 * 86016 = 172032.
    const tnVS tenToOne = tnVideoSampling::JFIFForType(JfifType(10, kJfifNormal, kJfifRate25));
    EXPECT_EQ(jfifFrameBytes(tenToOne), 86016);
    EXPECT_EQ(jfifMaxFrameBytes(tenToOne), 172032u);
    // With only family and codec set, the display width is the first missing attribute to be
    // reported.
    expectRefused([] { jfifMaxFrameBytes(tnVS(L"jfif", L"jfif")); }, kNotFound,
                  L"Attribute \"display width\" not found");
}
