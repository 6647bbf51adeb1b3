/*
 * Checks the ProRes frame sizes and bit rates that the sampling helper gets from a separately
 * loaded bridge library. Tests that need the library skip themselves when it is not beside the
 * program. The failure without it is tested by starting a copy of this program that lacks the
 * library and running a single test there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CapturedLog.h"
#include "Module.h"
#include "PresetTestSupport.h"
#include "ProResBridge.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
namespace helper = tnVideoSamplingHelper;
namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::platform::programFolder;

namespace {

// width and height change only the first pair of sizes; the second pair stays 1920x1080. The bit
// rate is 0, so the sizes cannot come from it.
tnVS prores(const wchar_t* quality, std::int32_t width = 1920, std::int32_t height = 1080) {
    return tnVideoSampling2::makeProResWithBitRate(quality, L"interlace", height, width, 1080, 1920, 0);
}

bool bridgeBesideTheProgram() { return fs::exists(programFolder() / kProResBridgeLibrary); }

}  // namespace

TEST(ProResFrameSizes, FromTheBridgeByFlavour) {
    if (!bridgeBesideTheProgram()) GTEST_SKIP() << "no ProRes bridge beside the tests";
    // Starting at 0 makes the first comparison demand a size above zero.
    std::uint32_t previous = 0;
    for (const wchar_t* quality : {L"proxy", L"lt", L"normal", L"hq"}) {
        const tnVS vs = prores(quality);
        const std::uint32_t maximum = helper::proresFrameBytes(vs);
        const std::uint32_t target = helper::proresTargetFrameBytes(vs);
        EXPECT_EQ(maximum % 4096, 0u);
        // The target is eight ninths of the maximum in whole numbers: 36864 would give 32768.
        EXPECT_EQ(target, maximum * 8 / 9);
        EXPECT_GT(maximum, previous) << "the lighter flavours take less";
        previous = maximum;
        EXPECT_EQ(helper::maxFrameBytes(vs, TN_FR_25), maximum);
        EXPECT_EQ(helper::frameBytes(vs, TN_FR_25), target);
    }
    // After the loop, previous holds the maximum of "hq" at 1920x1080.
    EXPECT_LT(helper::proresFrameBytes(prores(L"hq", 1280, 720)), previous) << "the raster counts";
}

TEST(ProResFrameSizes, BitRateFromTheTargetSize) {
    if (!bridgeBesideTheProgram()) GTEST_SKIP() << "no ProRes bridge beside the tests";
    const std::uint32_t target = helper::proresTargetFrameBytes(prores(L"normal"));
    // The rate counts whole frames: 59.94 is taken as 60 and 23.976 as 24, times the target bytes
    // times 8 bits.
    EXPECT_EQ(helper::proresBitRate(1920, 1080, L"normal", TN_FR_59_94), 60 * target * 8);
    EXPECT_EQ(helper::proresBitRate(1920, 1080, L"normal", TN_FR_23_976), 24 * target * 8);
    // An undefined frame rate gives 0 and no exception.
    EXPECT_EQ(helper::proresBitRate(1920, 1080, L"normal", TN_FR_UNDEF), 0u);
}

TEST(ProResFrameSizes, OnlyTheFourFlavoursInLowerCase) {
    for (const wchar_t* quality : {L"HQ", L"4444", L"Proxy"}) {
        // Built by hand, so that no preset function can refuse the quality first. No bridge is
        // needed, since the quality is refused before it is used.
        tnVS vs(L"prores", L"prores");
        vs.set(keys::kStoredWidth, 1920);
        vs.set(keys::kStoredHeight, 1080);
        vs.set(keys::kProResQuality, quality);
        const std::wstring message = std::wstring(L"ProRes quality \"") + quality + L"\" not supported";
        presetTest::expectRefused([&] { helper::proresFrameBytes(vs); }, TN_E_PARSE_INTERPRET, message);
        presetTest::expectRefused([&] { helper::proresTargetFrameBytes(vs); }, TN_E_PARSE_INTERPRET, message);
    }
    // A missing quality is read as an empty text and refused in the same way.
    presetTest::expectRefused([] { helper::proresFrameBytes(tnVS(L"prores", L"prores")); }, TN_E_PARSE_INTERPRET,
                              L"ProRes quality \"\" not supported");
}

// Run by WithoutTheLibraryTheQueryFails in a copy of this program that has no
// bridge beside it; skipped where the bridge is there.
TEST(ProResFrameSizes, RunsWithoutTheBridge) {
    if (bridgeBesideTheProgram()) GTEST_SKIP() << "the bridge is beside this program";
    halvex::test::CapturedLog log;
    presetTest::expectRefused([] { helper::proresFrameBytes(prores(L"hq")); }, TN_E_FAIL,
                              L"ProResBridge::create() failed");
    EXPECT_TRUE(log.contains("ProResBridge not available"));
}

TEST(ProResFrameSizes, WithoutTheLibraryTheQueryFails) {
    if (!bridgeBesideTheProgram()) GTEST_SKIP() << "no ProRes bridge beside the tests to leave out";
    const auto result = test::runWithoutLibrary(kProResBridgeLibrary, "ProResFrameSizes.RunsWithoutTheBridge");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The exit code is not enough, because a skipped test also ends with 0. Only a test that
    // really ran is counted as passed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}
