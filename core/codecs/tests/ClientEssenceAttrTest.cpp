/*
 * Checks the values that the MPEG, DNxHD, H.264 and ProRes attribute helpers derive from stored
 * settings: promoted bit rates, fallback sizes, frame sizes, matching rate rows and presets. Each
 * test builds its own attributes in memory, calls the helper directly and compares the result, so
 * no state passes from one test to the next. Several use tables whose entries sit just on either
 * side of a limit. The ProRes test also needs a bridge library beside the program and skips itself
 * when there is none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CapturedLog.h"
#include "Module.h"
#include "PresetTestSupport.h"
#include "ProResBridge.h"
#include "tnDNxHDAttr.h"
#include "tnH264Attr.h"
#include "tnMpegAttr.h"
#include "tnProResAttr.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

using namespace presetTest;
namespace helper = tnVideoSamplingHelper;

TEST(ImxBitRate, TheValueFormLeavesTheBoundsAndAllBelow) {
    // The limits themselves stay as given and only the open ranges between them move: 35000001 to
    // 44999999 becomes 40000000, and 45000001 to 54999999 becomes 50000000. Rates up to 35000000
    // and from 55000000 upwards come back unchanged.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {20000000, 20000000}, {30000000, 30000000}, {35000000, 35000000}, {35000001, 40000000}, {44999999, 40000000},
        {45000000, 45000000}, {45000001, 50000000}, {54999999, 50000000}, {55000000, 55000000}, {60000000, 60000000},
    };
    for (const auto& [given, promoted] : cases) {
        std::int32_t bitRate = given;
        promoteImxBitRate(bitRate);
        EXPECT_EQ(bitRate, promoted) << given;
    }
}

TEST(ImxBitRate, TheAttributeFormRaisesWhatIsBelow35) {
    // Differs from the value form only below 35000000, where everything is set to 30000000:
    // 20000000 turns into 30000000 here but stays 20000000 there. Swapping one form for the other
    // would change low rates.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {34999999, 30000000}, {20000000, 30000000}, {35000000, 35000000}, {40500000, 40000000},
        {45000000, 45000000}, {50000001, 50000000}, {55000000, 55000000},
    };
    for (const auto& [given, promoted] : cases) {
        tnMpegAttr attr;
        attr.m_Sampling.set(keys::kBitRate, given);
        attr.promoteImxBitRate();
        EXPECT_EQ(attr.m_Sampling.getInt(keys::kBitRate, 0), promoted) << given;
    }
    // Without a stored rate the promotion reads 0, which lies below 35000000, and it then writes
    // the key, so the sampling holds 30000000 afterwards.
    tnMpegAttr none;
    none.promoteImxBitRate();
    EXPECT_EQ(none.m_Sampling.getInt(keys::kBitRate, 0), 30000000) << "a missing rate counts as 0";
}

TEST(MpegAttr, SizesFallBackOnTheirCounterparts) {
    tnMpegAttr attr;
    EXPECT_EQ(attr.m_FrameRate, TN_FR_UNDEF);
    EXPECT_EQ(attr.m_StoredFrameBytes, 0u);
    EXPECT_FALSE(attr.m_FirstGopSeen);
    EXPECT_EQ(attr.storedWidth(), 0);
    EXPECT_EQ(attr.storedHeight(), 0);
    EXPECT_EQ(attr.displayHeight(), 0);

    // With only display sizes set, the stored getters return those. Once stored sizes exist the
    // two are independent, so 1088 stored lines do not disturb the 1080 displayed ones.
    attr.setDisplayWidth(1920);
    attr.setDisplayHeight(1080);
    EXPECT_EQ(attr.storedWidth(), 1920);
    EXPECT_EQ(attr.storedHeight(), 1080);
    attr.setStoredWidth(1440);
    attr.setStoredHeight(1088);
    EXPECT_EQ(attr.storedWidth(), 1440);
    EXPECT_EQ(attr.storedHeight(), 1088);
    EXPECT_EQ(attr.displayHeight(), 1080);
    // The fallback also works the other way: with the display height removed, the getter returns
    // the stored 1088.
    attr.m_Sampling.remove(keys::kDisplayHeight);
    EXPECT_EQ(attr.displayHeight(), 1088);
}

TEST(MpegAttr, StoredFrameSizeWinsOverTheTypicalOne) {
    tnMpegAttr attr;
    // The typical size is the bit rate in bytes divided by the frame rate: 50000000 / 8 / 25 =
    // 250000. An explicitly set size takes precedence in frameBytes() but leaves the typical one
    // as computed.
    attr.m_Sampling = with(tnVS(L"mpeg2", L"mpeg2"), {{keys::kBitRate, 50000000}});
    attr.m_FrameRate = TN_FR_25;
    EXPECT_EQ(attr.typicalFrameBytes(), 250000);
    EXPECT_EQ(attr.frameBytes(), 250000);
    attr.setFrameBytes(262144);
    EXPECT_EQ(attr.frameBytes(), 262144);
    EXPECT_EQ(attr.typicalFrameBytes(), 250000);
}

TEST(DNxHDIds, RasterClassesOfTheIds) {
    // Walks through a range wider than the known ids, so an id that slips into a wrong class, or a
    // gap such as 1236 that gets accepted, shows up as well.
    for (std::int32_t id = 1230; id < 1280; ++id) {
        const bool p720 = id >= 1250 && id <= 1252;
        const bool i1080 = id >= 1241 && id <= 1243;
        const bool p1080 = id == 1235 || id == 1237 || id == 1238 || id == 1253;
        EXPECT_EQ(helper::isDNxHD720p(id), p720) << id;
        EXPECT_EQ(helper::isDNxHD1080i(id), i1080) << id;
        EXPECT_EQ(helper::isDNxHD1080p(id), p1080) << id;
    }
    EXPECT_EQ(helper::dnxhdResolutionId(tnVideoSampling2::makeDNxHD(1242)), 1242);
    EXPECT_EQ(helper::dnxhdResolutionId(tnVS()), 0);
}

TEST(DNxHDAttr, SamplingAndSensedFlag) {
    tnDNxHDAttr attr;
    EXPECT_EQ(attr.m_FrameRate, TN_FR_UNDEF);
    tnVS out(L"x", L"y");
    EXPECT_FALSE(attr.getVideoSampling(out)) << "nothing sensed yet";
    EXPECT_TRUE(out.empty());

    const tnVS preset = tnVideoSampling2::makeDNxHDWithBitRate(145000000, 1242);
    attr.setVideoSampling(preset);
    // Passes the attribute its own member, so the setter has to cope with a source that is also
    // its destination.
    attr.setVideoSampling(attr.m_Sampling);
    // Storing a sampling is not enough for getVideoSampling() to succeed; this flag has to be set
    // as well.
    attr.m_Identified = true;
    EXPECT_TRUE(attr.getVideoSampling(out));
    EXPECT_SAMPLING(out, preset);
}

TEST(DNxHDAttr, Description) {
    tnDNxHDAttr attr;
    std::wstring text = L"old";
    attr.describe(text);
    EXPECT_EQ(text, L"DNxHD file attr :\n   undefined rate DNxHD 0 Mb 0 bit\n") << "no rate is no failure";
    attr.m_FrameRate = TN_FR_29_97;
    attr.setVideoSampling(tnVideoSampling2::makeDNxHDWithBitRate(145000000, 1242));
    attr.describe(text);
    EXPECT_EQ(text, L"DNxHD file attr :\n   29.97 DNxHD 145000000 Mb 8 bit\n");
}

TEST(DNxHDAttr, RateRowsByEitherIdAndRate) {
    const auto rows = dnxhdResolutions();
    const auto rowOf = [&](std::int32_t id, EFrameRate rate) {
        for (const auto& row : rows) {
            if (row.resolutionId == id && row.frameRate == rate) return row;
        }
        // A non-fatal failure, because GoogleTest's fatal ones return void and cannot be used in a
        // lambda that returns a row. The empty row lets the test run on.
        ADD_FAILURE() << "no row " << id;
        return tnDNxHDResolution{};
    };
    const tnDNxHDResolution row1242 = rowOf(1242, TN_FR_29_97);
    const tnDNxHDResolution dnxhr = rowOf(1272, TN_FR_UNDEF);
    const std::uint32_t reversed1242 = 0xDA040000;  // 1242 = 0x04DA, stored little-endian
    EXPECT_TRUE(tnDNxHDAttr::matchesRateRow({1242, reversed1242, TN_FR_29_97}, row1242));
    // The id may arrive in either of the two fields, so both orders are tried. The byte-swapped
    // value matches nothing by itself, and a wrong rate or id still fails.
    EXPECT_TRUE(tnDNxHDAttr::matchesRateRow({reversed1242, 1242, TN_FR_29_97}, row1242));
    EXPECT_FALSE(tnDNxHDAttr::matchesRateRow({1242, reversed1242, TN_FR_25}, row1242));
    EXPECT_FALSE(tnDNxHDAttr::matchesRateRow({1243, 1243, TN_FR_29_97}, row1242));
    EXPECT_TRUE(tnDNxHDAttr::matchesRateRow({1272, 0, TN_FR_59_94}, dnxhr)) << "DNxHR rows take every rate";

    EXPECT_EQ(tnDNxHDAttr::rowBitRate(row1242, TN_FR_25), 145000000) << "a row's own rate wins";
    // The DNxHR row carries neither a rate nor a frame size, so a copy is given a size. The rate
    // then follows from it: 1000000 * 8 * 25 = 200000000. At 29.97 the factor is 30000/1001, and
    // 239760239.76 is cut to a whole number.
    tnDNxHDResolution sized = dnxhr;
    sized.frameBytes = 1000000;
    EXPECT_EQ(tnDNxHDAttr::rowBitRate(sized, TN_FR_25), 200000000);
    EXPECT_EQ(tnDNxHDAttr::rowBitRate(sized, TN_FR_29_97), 239760239);
    EXPECT_EQ(tnDNxHDAttr::rowBitRate(sized, TN_FR_UNDEF), 0);
    EXPECT_EQ(tnDNxHDAttr::rowBitRate(dnxhr, TN_FR_25), 0) << "no frame size, no rate";
}

TEST(H264PresetSearch, ByIdAndByFormat) {
    ASSERT_NE(tnH264Attr::findPresetById(61), nullptr);
    EXPECT_EQ(tnH264Attr::findPresetById(61)->bitRate, 35000000);
    EXPECT_EQ(tnH264Attr::findPresetById(9999), nullptr);

    // An ambiguous search still returns a preset and merely logs the fact, as with 60 in the first
    // row. The last row differs from the first in its level alone, 42 instead of 41, and finds
    // nothing, so levels are not rounded to a neighbour.
    const struct {
        int raster;
        std::int32_t profile, level;
        bool xavc;
        std::int32_t found;  // 0: none
        bool ambiguous;
    } cases[] = {
        {3, 122, 41, true, 60, true},   {4, 100, 41, false, 31, false}, {6, 122, 52, true, 105, false},
        {6, 122, 52, false, 100, true}, {2, 77, 40, true, 80, false},   {1, 77, 30, true, 0, false},
        {1, 77, 30, false, 1, false},   {3, 122, 42, true, 0, false},
    };
    for (const auto& c : cases) {
        // A new log for each case keeps an ambiguity message from an earlier search from counting
        // for a later one.
        halvex::test::CapturedLog log;
        const tnH264Preset* preset = tnH264Attr::findPresetByFormat(c.raster, c.profile, c.level, c.xavc);
        const std::int32_t found = preset ? preset->number : 0;
        EXPECT_EQ(found, c.found) << c.raster << " " << c.profile << " " << c.level << " " << c.xavc;
        EXPECT_EQ(log.contains("Ambiguous H.264 preset search"), c.ambiguous) << found;
        if (preset) {
            EXPECT_EQ(tnH264Attr::isXavcLongGopPreset(*preset), c.xavc);
        }
    }
    EXPECT_STREQ(tnH264Attr::findPresetByFormat(3, 122, 41, true)->name, L"XAVC High422 L4.1 50 MBps");
}

TEST(ProResAttr, BitRateCountsWholeFramesPerSecond) {
    if (!std::filesystem::exists(halvex::platform::programFolder() / kProResBridgeLibrary)) {
        GTEST_SKIP() << "no ProRes bridge beside the tests";
    }
    const tnVS hd = tnVideoSampling2::makeProResWithBitRate(L"normal", L"interlace", 1080, 1920, 1080, 1920, 0);
    const std::uint32_t target = helper::proresTargetFrameBytes(hd);
    // 29.97 counts as 30 whole frames, so the expected rate is 30 times the target frame size
    // times 8 bits, a little more than 30000/1001 would give.
    EXPECT_EQ(tnProResAttr::bitRate(1920, 1080, L"normal", TN_FR_29_97), 30 * target * 8);
    EXPECT_EQ(tnProResAttr::bitRateOf(hd, TN_FR_29_97), 30 * target * 8);
    EXPECT_EQ(tnProResAttr::bitRate(1920, 1080, L"normal", TN_FR_UNDEF), 0u);
    // A sampling without a stored width is refused by an error naming the attribute, while an
    // undefined frame rate above simply yields 0.
    expectRefused([] { tnProResAttr::bitRateOf(tnVS(L"prores", L"prores"), TN_FR_25); }, kNotFound,
                  L"Attribute \"stored width\" not found");
    expectRefused([] { tnProResAttr::bitRate(1920, 1080, L"4444", TN_FR_25); }, TN_E_PARSE_INTERPRET,
                  L"ProRes quality \"4444\" not supported");
}
