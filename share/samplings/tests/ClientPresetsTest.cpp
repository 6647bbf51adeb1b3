/*
 * Pins what the tnVideoSampling2 builders produce and which arguments they refuse. The first two
 * tests are tables: expectBuilt pairs a builder call with a sampling spelled out key by key by the
 * local helpers, and expectRefusals pairs a call with the exact error text. The later tests look
 * at the named configurations, first at how they are told from plain presets, then at single keys
 * and at the spelling of key names. A changed message or key value in a builder therefore has to
 * be changed here as well.
 */
#include <gtest/gtest.h>

#include "JfifType.h"
#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"

using namespace presetTest;
namespace vs2 = tnVideoSampling2;

namespace {

// At namespace scope these can be used inside the table lambdas, which capture nothing.
const std::wstring kI = keys::kScanInterlace;
const std::wstring kP = keys::kScanProgressive;

// The expected display height is the stored height, while the widths are separate because the
// stored picture is narrower than the displayed one. Bit rate and scan are the same for every
// case.
tnVS dvcprohd(std::int32_t storedWidth, std::int32_t storedHeight, std::int32_t displayWidth) {
    return sampling({{keys::kFamily, L"dv"},
                     {keys::kCodec, L"dvcprohd"},
                     {keys::kBitRate, 100000000},
                     {keys::kBitDepth, 8},
                     {keys::kChromaSampling, L"422"},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kStoredHeight, storedHeight},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kDisplayHeight, storedHeight},
                     {keys::kScan, kI}});
}

// The row argument is the expected bytes per row, written out by each case so that the builder's
// own arithmetic is checked against a literal.
tnVS yuv(std::int32_t bitDepth, const wchar_t* yuvType, std::int32_t row, std::int32_t storedWidth,
         std::int32_t storedHeight, std::int32_t displayWidth) {
    return sampling({{keys::kFamily, L"uncompressed"},
                     {keys::kCodec, L"yuv"},
                     {keys::kChromaSampling, L"422"},
                     {keys::kYuvType, yuvType},
                     {keys::kBitDepth, bitDepth},
                     {keys::kUncompressedBytesPerRow, row},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kScan, kI},
                     {keys::kStoredHeight, storedHeight},
                     {keys::kDisplayHeight, storedHeight}});
}

}  // namespace

TEST(ClientPresets, DVCPROHDByStoredHeightAndRate) {
    // At 1080 lines the stored width depends on the rate: 1280 at 29.97 but 1440 at 25, both shown
    // 1920 wide. At 720 lines both rates tried give 960.
    expectBuilt({
        {"1080 at 29.97", [] { return vs2::makeDVCPROHDForRate(kI, TN_FR_29_97, 1080); }, dvcprohd(1280, 1080, 1920)},
        {"1080 at 25", [] { return vs2::makeDVCPROHDForRate(kI, TN_FR_25, 1080); }, dvcprohd(1440, 1080, 1920)},
        {"1080 at 59.94", [] { return vs2::makeDVCPROHDForRate(kI, TN_FR_59_94, 1080); }, dvcprohd(1440, 1080, 1920)},
        {"720 at 29.97", [] { return vs2::makeDVCPROHDForRate(kI, TN_FR_29_97, 720); }, dvcprohd(960, 720, 1280)},
        {"720 at 50", [] { return vs2::makeDVCPROHDForRate(kI, TN_FR_50, 720); }, dvcprohd(960, 720, 1280)},
    });
    // The height must be that of the picture: 1088, which is 1080 rounded up to whole 16-line
    // macroblocks, is refused like an SD height.
    expectRefusals({
        {"SD", [] { vs2::makeDVCPROHDForRate(kI, TN_FR_25, 576); }, L"Stored height 576 invalid for DVCPROHD"},
        {"coded 1088", [] { vs2::makeDVCPROHDForRate(kI, TN_FR_25, 1088); },
         L"Stored height 1088 invalid for DVCPROHD"},
    });
}

TEST(ClientPresets, StrictYUVTakesOnlyTheFixedRasters) {
    // The rows follow from the packing. 8-bit uyvy takes 2 bytes a pixel, so 720 gives 1440; at 16
    // bits it takes 4, so 3840 gives 15360. v210 packs 6 pixels into 16 bytes, so 1920 / 6 * 16 =
    // 5120.
    expectBuilt({
        {"10-bit HD", [] { return vs2::makeYUVStrict(10, L"v210", kI, 1920, 1080, 1920); },
         yuv(10, L"v210", 5120, 1920, 1080, 1920)},
        {"8-bit SD", [] { return vs2::makeYUVStrict(8, L"uyvy", kI, 720, 576, 720); },
         yuv(8, L"uyvy", 1440, 720, 576, 720)},
        {"16-bit UHD", [] { return vs2::makeYUVStrict(16, L"uyvy", kI, 3840, 2160, 3840); },
         yuv(16, L"uyvy", 15360, 3840, 2160, 3840)},
        {"720 lines", [] { return vs2::makeYUVStrict(8, L"uyvy", kI, 1280, 720, 1280); },
         yuv(8, L"uyvy", 2560, 1280, 720, 1280)},
    });
    // A "*" packing leaves the bytes per row undetermined, so the key must be absent and not 0.
    // The "*" scan is stored as given.
    const tnVS anyPacking = vs2::makeYUVStrict(8, L"*", L"*", 1440, 1080, 1920);
    EXPECT_FALSE(anyPacking.hasAttribute(keys::kUncompressedBytesPerRow)) << "no row without a packing";
    EXPECT_EQ(anyPacking.getString(keys::kScan, L""), L"*");

    // Each text shows which argument gets the blame when a pair does not fit: 1920x576 is refused
    // for its width, 720x1080 for its height. The last size case gets past both checks and fails
    // on its row, 6016 * 4 = 24064 bytes, and 10-bit uyvy fails because no row can be worked out,
    // which shows as 0.
    expectRefusals({
        {"bit depth", [] { vs2::makeYUVStrict(12, L"v210", kI, 1920, 1080, 1920); }, L"Bit depth 12 invalid for YUV"},
        {"486 lines", [] { vs2::makeYUVStrict(10, L"v210", kI, 720, 486, 720); }, L"Height 486 invalid for YUV"},
        {"coded 1088", [] { vs2::makeYUVStrict(10, L"v210", kI, 1920, 1088, 1920); }, L"Height 1088 invalid for YUV"},
        {"608 lines", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 720, 608, 720); }, L"Height 608 invalid for YUV"},
        {"SD height, HD width", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 1920, 576, 1920); },
         L"Stored width 1920 invalid for YUV"},
        {"720 wide at HD height", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 720, 1080, 720); },
         L"Height 1080 invalid for YUV"},
        {"4K height, HD width", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 1920, 2160, 1920); },
         L"Stored width 1920 invalid for YUV"},
        {"2K width", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 2048, 2160, 2048); },
         L"Stored width 2048 invalid for YUV"},
        {"UHD height", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 3840, 2000, 3840); }, L"Height 2000 invalid for YUV"},
        {"960 wide", [] { vs2::makeYUVStrict(8, L"uyvy", kI, 960, 720, 1280); }, L"Stored width 960 invalid for YUV"},
        {"no row for the packing", [] { vs2::makeYUVStrict(10, L"uyvy", kI, 1920, 1080, 1920); },
         L"Bytes per row 0 invalid for YUV"},
        {"row too long", [] { vs2::makeYUVStrict(16, L"uyvy", kI, 6016, 2160, 6016); },
         L"Bytes per row 24064 invalid for YUV"},
        {"scan", [] { vs2::makeYUVStrict(8, L"uyvy", L"Interlace", 720, 576, 720); },
         L"Scan Interlace invalid for MPEG2_422_IFrame"},
    });
}

TEST(ClientPresets, NamedConfigurationsAreToldByTheirPattern) {
    const tnVS pattern = tnVS::configWildcard();
    EXPECT_EQ(pattern.size(), 5u);
    EXPECT_TRUE(pattern.hasWildcards());
    // The JFIF arguments must name a pair that kJfifTable holds; 2 and 0 are 2:1 normal.
    for (const tnVS& config : {vs2::configDV25(), vs2::configJFIF(2, 0), vs2::configFFV1SD(), vs2::configYUVSD(8),
                               vs2::configXAVCIntraClass100(kP, 720)}) {
        EXPECT_TRUE(config.isNamedConfig()) << testing::PrintToString(config.getString(keys::kConfigName, L""));
    }
    // A configuration is recognised by the keys it has, not by their values. The same DV25 preset
    // fails without a name and passes once any name is added, while a real configuration fails as
    // soon as its scan is taken away.
    const tnVS preset = vs2::makeDV25_625(kI, false);
    EXPECT_FALSE(preset.isNamedConfig()) << "a preset has no name";
    EXPECT_FALSE(without(vs2::configDV25(), {keys::kScan}).isNamedConfig());
    EXPECT_TRUE(with(preset, {{keys::kConfigName, L"anything"}}).isNamedConfig()) << "any values will do";
}

TEST(ClientPresets, KeysOfTheNewConfigurations) {
    const tnVS xavc = vs2::configXAVCIntraClass100(kP, 720);
    EXPECT_EQ(xavc.getString(keys::kBrand, L""), L"XAVC");
    EXPECT_EQ(xavc.getString(keys::kCodec, L""), L"avc intra 100");
    EXPECT_EQ(xavc.getInt(keys::kStoredWidth, 0), 1280);
    EXPECT_EQ(xavc.getInt(keys::kDisplayWidth, 0), 1280);
    EXPECT_EQ(xavc.getInt(keys::kStoredHeight, 0), W);
    EXPECT_EQ(xavc.getInt(keys::kBitRate, 0), 100000000);
    EXPECT_EQ(vs2::configXAVCIntraClass100(kI, 1080).getInt(keys::kDisplayWidth, 0), 1920);

    // The configuration is given no rate class, and needs none for the stored width: both 15:1 s
    // rows of kJfifTable have 352.
    const tnVS jfif = vs2::configJFIF(15, kJfifS);
    EXPECT_EQ(jfif.getInt(keys::kJfifCompressionRatio, 0), 15);
    EXPECT_EQ(jfif.getString(keys::kJfifType, L""), L"s");
    EXPECT_EQ(jfif.getInt(keys::kStoredWidth, 0), 352);
    // The table has 3:1 only as normal, so the m variant is refused; the "m" in the text is the
    // variant's suffix.
    expectRefused([] { vs2::configJFIF(3, kJfifM); }, JfifType::kJfifError, L"Unsupported JFIF type 3:1m");

    const tnVS sd = vs2::configFFV1SD();
    // Compares the sampling as a whole, where the neighbouring checks read one key at a time.
    EXPECT_SAMPLING(sd, sampling({{keys::kFamily, L"ffmpeg"},
                                  {keys::kCodec, L"ffv1"},
                                  {keys::kBitDepth, 10},
                                  {keys::kDisplayWidth, W},
                                  {keys::kStoredWidth, W},
                                  {keys::kDisplayHeight, W},
                                  {keys::kStoredHeight, W},
                                  {keys::kScan, kI},
                                  {keys::kConfigName, L"FFMPEG ffv1 (lossless) SD"}}));
    // The height argument comes back as the display height and also selects the stored width: 1080
    // gives 1920 and 720 gives 1280, but 576 gives W instead of a number.
    const tnVS hd = vs2::configFFV1(kP, 1080);
    EXPECT_EQ(hd.getInt(keys::kStoredWidth, 0), 1920);
    EXPECT_EQ(hd.getInt(keys::kDisplayWidth, 0), W);
    EXPECT_EQ(hd.getInt(keys::kDisplayHeight, 0), 1080);
    EXPECT_EQ(hd.getInt(keys::kStoredHeight, 0), W);
    EXPECT_EQ(vs2::configFFV1(kP, 720).getInt(keys::kStoredWidth, 0), 1280);
    EXPECT_EQ(vs2::configFFV1(kI, 576).getInt(keys::kStoredWidth, 0), W);
}

TEST(ClientPresets, MixedCaseKeysAreHeldInLowerCase) {
    EXPECT_EQ(keys::kUpscaling, L"upscaling");
    EXPECT_EQ(keys::kH264Preset, L"h.264 preset");
    // Attribute lookup is case-sensitive, so code that spells a key out instead of using its
    // constant must write it in lower case; "Upscaling" finds nothing even though the value is
    // there.
    tnVS scale = vs2::configUncompressedScale(kI, 1080);
    EXPECT_TRUE(scale.hasAttribute(L"upscaling"));
    EXPECT_FALSE(scale.hasAttribute(L"Upscaling"));
}
