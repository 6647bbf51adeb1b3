/*
 * Pins down what the ProRes, DNxHD, uncompressed YUV, JFIF, FFV1 and J2K presets put into a
 * sampling and which arguments they refuse. The local builders write out a complete expected
 * sampling for a family, and with and without adjust it where a preset sets an attribute more or
 * less. Preset calls are wrapped in lambdas so that a throw happens inside the helper that runs
 * the row. W, which is 2147483647, stands for an open value in many rows, so it has to pass
 * through the presets unchanged or be left out as the row says.
 */
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

using namespace presetTest;
using namespace tnVideoSampling2;

namespace {

const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;

// Stored height is fixed at W because makeProRes is given only one height, which becomes the
// display height. A row whose preset also receives a stored height replaces this value through
// with.
tnVS prores(const wchar_t* quality, const wchar_t* brand, std::int32_t bitDepth, const wchar_t* chroma,
            const std::wstring& scan, std::int32_t storedWidth, std::int32_t displayWidth, std::int32_t displayHeight) {
    return sampling({{keys::kFamily, L"prores"},
                     {keys::kCodec, L"prores"},
                     {keys::kProResQuality, quality},
                     {keys::kBrand, brand},
                     {keys::kBitDepth, bitDepth},
                     {keys::kChromaSampling, chroma},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, W},
                     {keys::kDisplayHeight, displayHeight}});
}

// One width and one height serve as both stored and display size, so the builder can't describe a
// raster where the two differ.
tnVS dnxhd(std::int32_t id, std::int32_t lo, std::int32_t hi, const std::wstring& scan, std::int32_t width,
           std::int32_t height, std::int32_t bitDepth, const wchar_t* chroma) {
    return sampling({{keys::kFamily, L"dnxhd"},
                     {keys::kCodec, L"dnxhd"},
                     {keys::kDnxhdResolutionId, id},
                     {keys::kBitRateLo, lo},
                     {keys::kBitRateHi, hi},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, width},
                     {keys::kDisplayWidth, width},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height},
                     {keys::kBitDepth, bitDepth},
                     {keys::kChromaSampling, chroma}});
}

// The row size is left out on purpose: it depends on packing, depth and width, and is absent for
// the packing "*". Rows that expect one add kUncompressedBytesPerRow themselves.
tnVS yuv(std::int32_t bitDepth, const wchar_t* yuvType, const std::wstring& scan, std::int32_t storedWidth,
         std::int32_t displayWidth, std::int32_t height) {
    return sampling({{keys::kFamily, L"uncompressed"},
                     {keys::kCodec, L"yuv"},
                     {keys::kChromaSampling, L"422"},
                     {keys::kYuvType, yuvType},
                     {keys::kBitDepth, bitDepth},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height}});
}

// Display sizes come before stored sizes here, the reverse of the other builders in this file.
// Depth 8 and interlaced scan are constants because no JFIF argument changes them.
tnVS jfif(std::int32_t ratio, const wchar_t* type, std::int32_t displayWidth, std::int32_t displayHeight,
          std::int32_t storedWidth, std::int32_t storedHeight) {
    return sampling({{keys::kFamily, L"jfif"},
                     {keys::kCodec, L"jfif"},
                     {keys::kJfifCompressionRatio, ratio},
                     {keys::kJfifType, type},
                     {keys::kBitDepth, 8},
                     {keys::kScan, kInterlace},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kDisplayHeight, displayHeight},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kStoredHeight, storedHeight}});
}

// Bit depth is expected to be open (W) for J2K, whatever the profile. The preset itself takes
// display sizes first, then stored ones, so its arguments don't line up with these.
tnVS j2k(const std::wstring& scan, std::int32_t storedWidth, std::int32_t displayWidth, std::int32_t storedHeight,
         std::int32_t displayHeight, std::int32_t profile, std::int32_t bitRate) {
    return sampling({{keys::kFamily, L"j2k"},
                     {keys::kCodec, L"j2k"},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, storedHeight},
                     {keys::kDisplayHeight, displayHeight},
                     {keys::kJ2kProfile, profile},
                     {keys::kBitRate, bitRate},
                     {keys::kBitDepth, W}});
}

}  // namespace

TEST(ProResPresets, QualityDecidesDepthAndChromaAndTheLastWidthTheBrand) {
    // makeProRes takes stored width, display height, display width. Only quality 4444 gives 16
    // bits and 444; the other qualities here give 10 bits and 422. The brand follows the display
    // width: stored 720 with display 1920 is still "prores hd", and when the widths are W no brand
    // is set at all. In the bit rate variant the order is stored height, stored width, display
    // height, display width, rate; a rate of 0 is stored as given, and a stored height of 1088 is
    // not turned into 1080.
    expectBuilt({
        {"capital quality kept as given", [] { return makeProRes(L"HQ", kInterlace, 1920, 1080, 1920); },
         prores(L"HQ", L"prores hd", 10, L"422", kInterlace, 1920, 1920, 1080)},
        {"4444 in HD", [] { return makeProRes(L"4444", kProgressive, 960, 720, 1280); },
         prores(L"4444", L"prores hd", 16, L"444", kProgressive, 960, 1280, 720)},
        {"SD", [] { return makeProRes(L"proxy", L"*", 720, 486, 720); },
         prores(L"proxy", L"prores sd", 10, L"422", L"*", 720, 720, 486)},
        {"display width decides the brand", [] { return makeProRes(L"lt", kInterlace, 720, 576, 1920); },
         prores(L"lt", L"prores hd", 10, L"422", kInterlace, 720, 1920, 576)},
        {"open widths set no brand", [] { return makeProRes(L"normal", kInterlace, W, W, W); },
         without(prores(L"normal", L"", 10, L"422", kInterlace, W, W, W), {keys::kBrand})},
        {"with bit rate and stored height",
         [] { return makeProResWithBitRate(L"lt", kInterlace, 1088, 1440, 1080, 1920, 0); },
         with(prores(L"lt", L"prores hd", 10, L"422", kInterlace, 1440, 1920, 1080),
              {{keys::kBitRate, 0}, {keys::kStoredHeight, 1088}})},
    });
}

TEST(ProResPresets, Refusals) {
    // The display width alone can make a picture SD, as 4444 with an open stored width and display
    // 720 is refused. A bad display width is reported with the words "Stored width", so the
    // message does not tell which argument was wrong. Height 576 is refused with stored width
    // 1920, though the test above accepts it with stored width 720 and the same display width of
    // 1920.
    expectRefusals({
        {"quality", [] { makeProRes(L"hq+", kInterlace, 1920, 1080, 1920); }, L"Prores unexpected quality \"hq+\""},
        {"4444 at SD", [] { makeProRes(L"4444", kInterlace, 720, 576, 720); },
         L"Prores quality 4444 not supported at SD"},
        {"4444 at SD display", [] { makeProRes(L"4444", kInterlace, W, 576, 720); },
         L"Prores quality 4444 not supported at SD"},
        {"stored width", [] { makeProRes(L"hq", kInterlace, 1000, 1080, 1920); },
         L"Stored width 1000 invalid for ProRes"},
        {"display width told as stored", [] { makeProRes(L"hq", kInterlace, 1920, 1080, 1000); },
         L"Stored width 1000 invalid for ProRes"},
        {"scan", [] { makeProRes(L"hq", L"Interlace", 1920, 1080, 1920); },
         L"Scan Interlace invalid for MPEG2_422_IFrame"},
        {"HD height at SD", [] { makeProRes(L"hq", kInterlace, 720, 1080, 720); }, L"Height 1080 invalid for ProRes"},
        {"SD height at HD", [] { makeProRes(L"hq", kInterlace, 1920, 576, 1920); }, L"Height 576 invalid for ProRes"},
    });
}

TEST(DNxHDPresets, ResolutionIds) {
    // Ids 1235 to 1253 in this table fix their raster, while 1270, 1271 and 1274 leave it open as
    // W until makeDNxHDSized fills it in. The bit rate check depends on the id: 1271 accepts even
    // 123. For 1235 the rate isn't held to that id's own lo and hi of 175 and 220, since 36000000
    // is accepted and stored beside them.
    expectBuilt({
        {"1235", [] { return makeDNxHD(1235); }, dnxhd(1235, 175, 220, kProgressive, 1920, 1080, 10, L"422")},
        {"1241", [] { return makeDNxHD(1241); }, dnxhd(1241, 185, 220, kInterlace, 1920, 1080, 10, L"422")},
        {"1252", [] { return makeDNxHD(1252); }, dnxhd(1252, 60, 145, kProgressive, 1280, 720, 8, L"422")},
        {"1253", [] { return makeDNxHD(1253); }, dnxhd(1253, 36, 45, kProgressive, 1920, 1080, 8, L"422")},
        {"1270 is 4:4:4", [] { return makeDNxHD(1270); }, dnxhd(1270, 36, 45, kProgressive, W, W, 10, L"444")},
        {"1274", [] { return makeDNxHD(1274); }, dnxhd(1274, 36, 45, kProgressive, W, W, 8, L"422")},
        {"DNxHR takes any rate", [] { return makeDNxHDWithBitRate(123, 1271); },
         with(dnxhd(1271, 36, 45, kProgressive, W, W, 10, L"422"), {{keys::kBitRate, 123}})},
        {"a DNxHD rate of another id", [] { return makeDNxHDWithBitRate(36000000, 1235); },
         with(dnxhd(1235, 175, 220, kProgressive, 1920, 1080, 10, L"422"), {{keys::kBitRate, 36000000}})},
        {"sized", [] { return makeDNxHDSized(1272, 4096, 2160); },
         dnxhd(1272, 36, 45, kProgressive, 4096, 2160, 8, L"422")},
    });
    // The 100000000 refused for 1235 shows that ids with a fixed raster do have their rate
    // checked, unlike 1271 above. An unknown id is refused with or without a rate.
    expectRefusals({
        {"unknown id", [] { makeDNxHD(1236); }, L"Resolution ID 1236 invalid for DNxHD"},
        {"unknown id with rate", [] { makeDNxHDWithBitRate(36000000, 0); }, L"Resolution ID 0 invalid for DNxHD"},
        {"rate", [] { makeDNxHDWithBitRate(100000000, 1235); }, L"Bit rate 100000000 invalid for DNxHD"},
    });
}

TEST(YUVPresets, BytesPerRow) {
    // v210 packs 6 pixels into 16 bytes and pads rows to 128 bytes, which is 48 pixels: 1920 / 48
    // = 40 blocks, 40 * 128 = 5120, and a single pixel still takes 128. 10_2_8 uses 5 bytes per
    // pixel pair and rounds the pairs up: 721 gives 361 pairs, 1805 bytes. A 10-bit type with no
    // known row layout gives 0 instead of throwing. At 8 bits the type doesn't matter, so v210
    // gives 1920 * 2 = 3840, and 16 bits doubles that.
    const struct {
        std::int32_t width, depth;
        const wchar_t* type;
        std::int32_t bytes;
    } cases[] = {
        {1920, 10, L"v210", 5120},  {720, 10, L"v210", 1920}, {1, 10, L"v210", 128},    {1920, 10, L"10_2_8", 4800},
        {721, 10, L"10_2_8", 1805}, {1920, 10, L"uyvy", 0},   {1920, 8, L"v210", 3840}, {1920, 16, L"", 7680},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tnVideoSamplingHelper::yuvBytesPerRow(c.width, c.depth, c.type), c.bytes)
            << c.width << " " << c.depth;
    }
    // At 16 bits a pixel takes 4 bytes, so a width of W would need about 8.6 billion bytes and no
    // longer fits the 32-bit result. The function refuses the width instead of returning a wrapped
    // number.
    expectRefusals({
        {"depth", [] { tnVideoSamplingHelper::yuvBytesPerRow(1920, 12, L"v210"); }, L"Unexpected bitDepth 12"},
        {"row beyond 32 bits", [] { tnVideoSamplingHelper::yuvBytesPerRow(W, 16, L""); },
         L"Unexpected width 2147483647"},
        {"negative width", [] { tnVideoSamplingHelper::yuvBytesPerRow(-2, 8, L""); }, L"Unexpected width -2"},
    });
}

TEST(YUVPresets, Rasters) {
    // The arguments are stored width, height, display width. makeYUV judges the width without
    // regard to the height, so 1920x2160 and 3840x1080 both pass, and it reads 1088 as 1080. The
    // optional last argument, when true, lifts the size checks and also keeps 1088; false behaves
    // like leaving it out. An open width gives an open row size of W, not a computed one. makeYUV8
    // ties the width to the height, and with an open height it accepts a width such as 1000.
    expectBuilt({
        {"10-bit HD at coded 1088", [] { return makeYUV(10, L"v210", kInterlace, 1920, 1088, 1920); },
         with(yuv(10, L"v210", kInterlace, 1920, 1920, 1080), {{keys::kUncompressedBytesPerRow, 5120}})},
        {"any packing has no row size", [] { return makeYUV(8, L"*", kProgressive, 720, 576, 1024); },
         yuv(8, L"*", kProgressive, 720, 1024, 576)},
        {"open width, open row", [] { return makeYUV(8, L"uyvy", L"*", W, 1080, W); },
         with(yuv(8, L"uyvy", L"*", W, W, 1080), {{keys::kUncompressedBytesPerRow, W}})},
        {"SD extra heights", [] { return makeYUV(10, L"10_2_8", kInterlace, 720, 592, 720); },
         with(yuv(10, L"10_2_8", kInterlace, 720, 720, 592), {{keys::kUncompressedBytesPerRow, 1800}})},
        {"UHD 16-bit", [] { return makeYUV(16, L"uyvy", kProgressive, 4096, 2160, 4096); },
         with(yuv(16, L"uyvy", kProgressive, 4096, 4096, 2160), {{keys::kUncompressedBytesPerRow, 16384}})},
        {"width judged by width", [] { return makeYUV(8, L"*", kProgressive, 1920, 2160, 1920); },
         yuv(8, L"*", kProgressive, 1920, 1920, 2160)},
        {"width judged by width at 1080", [] { return makeYUV(8, L"*", kProgressive, 3840, 1080, 3840); },
         yuv(8, L"*", kProgressive, 3840, 3840, 1080)},
        {"graphics: 2K at UHD height", [] { return makeYUV8(L"uyvy", kProgressive, 2048, 2160, 2048); },
         with(yuv(8, L"uyvy", kProgressive, 2048, 2048, 2160), {{keys::kUncompressedBytesPerRow, 4096}})},
        {"graphics: open height leaves the width open", [] { return makeYUV8(L"uyvy", L"*", 1000, W, 1000); },
         with(yuv(8, L"uyvy", L"*", 1000, 1000, W), {{keys::kUncompressedBytesPerRow, 2000}})},
        {"any size: a scaler's picture", [] { return makeYUV(8, L"uyvy", kProgressive, 480, 270, 480, true); },
         with(yuv(8, L"uyvy", kProgressive, 480, 480, 270), {{keys::kUncompressedBytesPerRow, 960}})},
        {"any size keeps a coded 1088", [] { return makeYUV(10, L"v210", kInterlace, 1920, 1088, 1920, true); },
         with(yuv(10, L"v210", kInterlace, 1920, 1920, 1088), {{keys::kUncompressedBytesPerRow, 5120}})},
        {"any size, checks asked for", [] { return makeYUV(10, L"v210", kInterlace, 1920, 1088, 1920, false); },
         with(yuv(10, L"v210", kInterlace, 1920, 1920, 1080), {{keys::kUncompressedBytesPerRow, 5120}})},
    });
    // Either dimension can select the SD rules, and the other one is then reported: 720x1080 fails
    // on its height, 1920x576 on its width. Lifting the size checks leaves the depth check in
    // force. makeYUV8 refuses 720x592, 1920x2160 and 3840x1080, which makeYUV accepts above. With
    // an open height its width is unchecked, but the row size still is: 2000000000 * 2 exceeds 32
    // bits, so the failure is the row calculation's "Unexpected width".
    expectRefusals({
        {"depth", [] { makeYUV(12, L"v210", kInterlace, 1920, 1080, 1920); }, L"Bit depth 12 invalid for YUV"},
        {"any size, not any depth", [] { makeYUV(12, L"v210", kInterlace, 480, 270, 480, true); },
         L"Bit depth 12 invalid for YUV"},
        {"SD width takes SD rules", [] { makeYUV(8, L"uyvy", kInterlace, 720, 1080, 720); },
         L"Height 1080 invalid for YUV"},
        {"SD height takes SD rules", [] { makeYUV(8, L"uyvy", kInterlace, 1920, 576, 1920); },
         L"Stored width 1920 invalid for YUV"},
        {"UHD height", [] { makeYUV(8, L"uyvy", kInterlace, 3840, 2000, 3840); }, L"Height 2000 invalid for YUV"},
        {"UHD width", [] { makeYUV(8, L"uyvy", kInterlace, 2000, 2160, 2000); }, L"Stored width 2000 invalid for YUV"},
        {"HD width", [] { makeYUV(8, L"uyvy", kInterlace, 1000, W, 1000); }, L"Stored width 1000 invalid for YUV"},
        {"scan", [] { makeYUV(8, L"uyvy", L"Interlace", 720, 576, 720); },
         L"Scan Interlace invalid for MPEG2_422_IFrame"},
        {"graphics: SD heights", [] { makeYUV8(L"uyvy", kInterlace, 720, 592, 720); }, L"Height 592 invalid for YUV"},
        {"graphics: width by height", [] { makeYUV8(L"uyvy", kInterlace, 1920, 2160, 1920); },
         L"Stored width 1920 invalid for YUV"},
        {"graphics: HD width by height", [] { makeYUV8(L"uyvy", kInterlace, 3840, 1080, 3840); },
         L"Stored width 3840 invalid for YUV"},
        {"graphics: absurd width with an open height", [] { makeYUV8(L"uyvy", L"*", 2000000000, W, 1); },
         L"Unexpected width 2000000000"},
    });
}

TEST(StillPresets, JfifFfv1AndJ2k) {
    // JFIF stored heights are larger than display heights: 288 becomes 296 and 243 becomes 248.
    // The base preset works with rate class 0 because it needs only the stored width; the zeros
    // passed to jfif are fillers that without removes. FFV1Sized sets a bit rate of 50000000 that
    // no argument supplies. For J2K a stored size of 0 or W is taken from the display size, and
    // profile 2 drops the rate even though one is passed.
    expectBuilt({
        {"JFIF from display", [] { return tnVideoSampling::JFIF(720, 288, 2); },
         jfif(2, L"normal", 720, 288, 720, 296)},
        {"JFIF s at 29.97", [] { return tnVideoSampling::JFIF(352, 243, 4); }, jfif(4, L"s", 352, 243, 352, 248)},
        {"JFIF for a type", [] { return tnVideoSampling::JFIFForType(JfifType(10, kJfifM, kJfifRate2997)); },
         jfif(10, L"m", 288, 243, 288, 248)},
        {"JFIF base needs no rate class", [] { return makeJFIF(JfifType(15, kJfifS, 0)); },
         without(jfif(15, L"s", 0, 0, 352, 0), {keys::kDisplayWidth, keys::kDisplayHeight, keys::kStoredHeight})},
        {"FFV1", [] { return makeFFV1(); },
         sampling({{keys::kFamily, L"ffmpeg"}, {keys::kCodec, L"ffv1"}, {keys::kBitDepth, 10}})},
        {"FFV1 sized", [] { return makeFFV1Sized(1920, 1080, kProgressive); },
         sampling({{keys::kFamily, L"ffmpeg"},
                   {keys::kCodec, L"ffv1"},
                   {keys::kBitDepth, 10},
                   {keys::kStoredWidth, 1920},
                   {keys::kDisplayWidth, 1920},
                   {keys::kStoredHeight, 1080},
                   {keys::kDisplayHeight, 1080},
                   {keys::kBitRate, 50000000},
                   {keys::kScan, kProgressive}})},
        {"J2K stored sizes from display", [] { return makeJ2K(kInterlace, 1920, 1080, 0, W, 1, 200000000); },
         j2k(kInterlace, 1920, 1920, 1080, 1080, 1, 200000000)},
        {"J2K given stored sizes", [] { return makeJ2K(kProgressive, 1920, 1080, 1440, 1088, 0, 100000000); },
         j2k(kProgressive, 1440, 1920, 1088, 1080, 0, 100000000)},
        {"J2K lossless has no rate", [] { return makeJ2K(kProgressive, 1280, 720, 1280, 720, 2, 100000000); },
         without(j2k(kProgressive, 1280, 1280, 720, 720, 2, 0), {keys::kBitRate})},
    });
    // JFIF refusals carry their own error code, so it is passed here as a second argument, while
    // the other tables in this file rely on the helper's default.
    expectRefusals(
        {
            {"JFIF raster", [] { tnVideoSampling::JFIF(288, 288, 15); },
             L"Unable to match JFIF type given display width of 288, display height of 288 and compression of 15:1"},
            {"JFIF type", [] { tnVideoSampling::JFIFForType(JfifType(10, kJfifS, kJfifRate25)); },
             L"Unsupported JFIF type 10:1s"},
        },
        JfifType::kJfifError);
}
