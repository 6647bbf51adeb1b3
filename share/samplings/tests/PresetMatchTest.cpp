/*
 * Checks how a source sampling and a frame rate turn into a preset sampling, mostly by comparing
 * what matchPreset returns with what a vs2::make function builds. The helpers at the top put a
 * source together in layers: family and codec first, then raster and scan, then the keys of one
 * family. Cases are handed over as lambdas, so building the table does not yet run the match under
 * test. Refusals are told apart by their message text, and in places by error code. Later tests go
 * through getMatchingPreset, which fills the wildcards of a basis from a source and logs a failed
 * match.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CapturedLog.h"
#include "JfifType.h"
#include "Module.h"
#include "PresetTestSupport.h"
#include "ProResBridge.h"
#include "tnLogModule.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSampling2Match.h"
#include "tnVideoSamplingHelper.h"

using namespace presetTest;
namespace vs2 = tnVideoSampling2;

namespace {

const std::wstring kI = keys::kScanInterlace;
const std::wstring kP = keys::kScanProgressive;

// Lays raster and scan over a sampling that already has its family and codec. The stored pair
// comes before the display pair, and all four are plain integers, so a swapped pair still
// compiles: 1440, 1088, 1920, 1080 means 1440 x 1088 stored and 1920 x 1080 shown.
tnVS sized(tnVS vs, std::int32_t storedWidth, std::int32_t storedHeight, std::int32_t displayWidth,
           std::int32_t displayHeight, const std::wstring& scan) {
    return with(std::move(vs), {{keys::kStoredWidth, storedWidth},
                                {keys::kStoredHeight, storedHeight},
                                {keys::kDisplayWidth, displayWidth},
                                {keys::kDisplayHeight, displayHeight},
                                {keys::kScan, scan}});
}

// The stored width is 720 for every codec, DVCPRO HD included, and one height serves as both
// stored and display height. A case can therefore steer the match only by codec, display width,
// height and rate.
tnVS dv(const wchar_t* codec, std::int32_t displayWidth, std::int32_t height) {
    return sized(tnVS(L"dv", codec), 720, height, displayWidth, height, kI);
}

// Sources made here are interlaced and carry neither brand nor level. Cases that depend on one of
// those add it with with(), and a case about a missing key takes it away with without().
tnVS mpeg2(const wchar_t* chroma, std::int32_t bitRate, std::int32_t gop, std::int32_t storedWidth,
           std::int32_t storedHeight, std::int32_t displayWidth, std::int32_t displayHeight) {
    return with(sized(tnVS(L"mpeg2", L"mpeg2"), storedWidth, storedHeight, displayWidth, displayHeight, kI),
                {{keys::kChromaSampling, chroma}, {keys::kBitRate, bitRate}, {keys::kMpegMaxGopLength, gop}});
}

// Sets no raster and no bit rate, so a match has only the id and the frame rate to go by. The
// DNxHR test adds a raster itself.
tnVS dnxhd(std::int32_t id) { return with(tnVS(L"dnxhd", L"dnxhd"), {{keys::kDnxhdResolutionId, id}}); }

std::int32_t displayHeightOf(const tnVS& vs, EFrameRate rate) {
    std::int32_t display = 0;
    std::int32_t stored = 0;
    // Both heights come back through reference arguments of the same type, display first and
    // stored second; swapping them would compile and exchange the meaning of the two helpers.
    vs.presetHeights(rate, display, stored);
    return display;
}

std::int32_t storedHeightOf(const tnVS& vs, EFrameRate rate) {
    std::int32_t display = 0;
    std::int32_t stored = 0;
    vs.presetHeights(rate, display, stored);
    return stored;
}

// Looks only for the library file in the program's folder and does not try to load it. The ProRes
// test asks this first, to skip instead of failing where the file is absent.
bool bridgeBesideTheProgram() {
    return std::filesystem::exists(halvex::platform::programFolder() / kProResBridgeLibrary);
}

}  // namespace

TEST(PresetMatch, HeightsStandInForEachOther) {
    // A height given alone serves for both. With neither, a stored width of 720 gives the SD
    // height of the rate: 576 at 25, but 480 at 50 as well as at 29.97. The last row shows that
    // the two are settled separately: display keeps its 486 while a stored height of 0 becomes
    // 480.
    const struct {
        const char* what;
        tnVS vs;
        EFrameRate rate;
        std::int32_t display, stored;
    } cases[] = {
        {"both", sampling({{keys::kDisplayHeight, 1080}, {keys::kStoredHeight, 1088}}), TN_FR_25, 1080, 1088},
        {"display only", sampling({{keys::kDisplayHeight, 720}}), TN_FR_25, 720, 720},
        {"stored only", sampling({{keys::kStoredHeight, 608}}), TN_FR_25, 608, 608},
        {"SD at 25", sampling({{keys::kStoredWidth, 720}}), TN_FR_25, 576, 576},
        {"SD at 29.97", sampling({{keys::kStoredWidth, 720}}), TN_FR_29_97, 480, 480},
        {"SD at 50", sampling({{keys::kStoredWidth, 720}}), TN_FR_50, 480, 480},
        {"zero heights of SD", sampling({{keys::kStoredWidth, 720}, {keys::kDisplayHeight, 0}}), TN_FR_25, 576, 576},
        {"stored 0 shown at 486",
         sampling({{keys::kStoredWidth, 720}, {keys::kStoredHeight, 0}, {keys::kDisplayHeight, 486}}), TN_FR_29_97, 486,
         480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(displayHeightOf(c.vs, c.rate), c.display);
        EXPECT_EQ(storedHeightOf(c.vs, c.rate), c.stored);
    }
    // Only an SD width can supply a height by itself, so 1920 without heights is refused, and the
    // message names the width.
    expectRefusals({
        {"HD without heights",
         [] {
             storedHeightOf(sampling({{keys::kStoredWidth, 1920}}), TN_FR_25);
         },
         L"No matching preset (unexpected kVSStoredWidth 1920)"},
    });
    // An empty sampling fails on reading the stored width, before there is any value to call
    // unexpected, hence the lookup error and its own code.
    expectRefused([] { storedHeightOf(tnVS(), TN_FR_25); }, kNotFound, L"Attribute \"stored width\" not found");
}

TEST(PresetMatch, FamiliesAndCodecsWithoutAPreset) {
    // The text tells what stopped the match: nothing in brackets for a family without presets,
    // "missing" for an absent family, "unexpected" with the value for a codec or id that does not
    // fit. An absent DV codec reads as an empty string and so counts as unexpected, not missing.
    // Id 1242 does match at 29.97 in a later test, so here it is the rate of 50 that rules it out.
    expectRefusals({
        {"no family", [] { tnVS(L"x", L"y").matchPreset(TN_FR_25); }, L"No matching preset"},
        {"missing family",
         [] {
             sampling({{keys::kCodec, L"dv25"}}).matchPreset(TN_FR_25);
         },
         L"No matching preset (missing kVSFamily)"},
        {"ffmpeg", [] { vs2::makeFFV1Sized(1920, 1080, kI).matchPreset(TN_FR_25); }, L"No matching preset"},
        {"dv codec", [] { dv(L"dvcpro100", 720, 576).matchPreset(TN_FR_25); },
         L"No matching preset (unexpected kVSCodec \"dvcpro100\")"},
        {"dv without codec", [] { without(dv(L"dv25", 720, 576), {keys::kCodec}).matchPreset(TN_FR_25); },
         L"No matching preset (unexpected kVSCodec \"\")"},
        {"DNxHD id at a rate it lacks", [] { dnxhd(1242).matchPreset(TN_FR_50); },
         L"No matching preset (unexpected kVSDNxHDResolutionId 1242)"},
        {"DNxHD id at no rate", [] { dnxhd(1235).matchPreset(TN_FR_UNDEF); },
         L"No matching preset (unexpected kVSDNxHDResolutionId 1235)"},
    });
}

TEST(PresetMatch, DVByRateAndDisplayWidth) {
    // The rate chooses between the 625 and 525 line forms of DV25, and the display width sets the
    // wide flag: 1024 and 864 give true, 720 gives false. For DVCPRO HD the rate also fixes the
    // stored width, 1280 at 29.97 and 1440 at 25, although the source says 720.
    expectBuilt({
        {"DV25 wide at 25", [] { return dv(L"dv25", 1024, 576).matchPreset(TN_FR_25); }, vs2::makeDV25_625(kI, true)},
        {"DV25 at 29.97", [] { return dv(L"dv25", 720, 480).matchPreset(TN_FR_29_97); }, vs2::makeDV25_525(kI, false)},
        {"DVCPRO25 486", [] { return dv(L"dvcpro25", 864, 486).matchPreset(TN_FR_29_97); },
         vs2::makeDVCPRO25(kI, true, 486)},
        {"DVCPRO50", [] { return dv(L"dvcpro50", 720, 576).matchPreset(TN_FR_25); }, vs2::makeDVCPRO50(kI, false, 576)},
        {"DVCPRO HD at 29.97", [] { return dv(L"dvcprohd", 1920, 1080).matchPreset(TN_FR_29_97); },
         vs2::makeDVCPROHD(kI, 1280, 1080)},
        {"DVCPRO HD at 25", [] { return dv(L"dvcprohd", 1920, 1080).matchPreset(TN_FR_25); },
         vs2::makeDVCPROHD(kI, 1440, 1080)},
    });
}

TEST(PresetMatch, DNxHDByIdAndRate) {
    // The source has no bit rate, so the expected one follows from id and rate together. In the
    // last case 0x10000 + 1253 is 66789; its low 16 bits are 1253, and the preset carries that
    // reduced id.
    expectBuilt({
        {"1242 at 29.97", [] { return dnxhd(1242).matchPreset(TN_FR_29_97); },
         vs2::makeDNxHDWithBitRate(145000000, 1242)},
        {"1250 at 23.976", [] { return dnxhd(1250).matchPreset(TN_FR_23_976); },
         vs2::makeDNxHDWithBitRate(90000000, 1250)},
        {"the low 16 bits of the id", [] { return dnxhd(0x10000 + 1253).matchPreset(TN_FR_24); },
         vs2::makeDNxHDWithBitRate(36000000, 1253)},
    });
}

// DNxHR has no rate of its own: it matches at every rate, and its bit rate is
// that of its raster's frame size at the rate, as a sensed stream's is.
TEST(PresetMatch, DNxHRAtAnyRate) {
    for (const EFrameRate rate : {TN_FR_25, TN_FR_29_97, TN_FR_59_94}) {
        // The raster has to be added here because dnxhd() leaves it out, and the bit rate is
        // worked out from it.
        const tnVS uhd = with(dnxhd(1271), {{keys::kStoredWidth, 3840}, {keys::kStoredHeight, 2160}});
        const tnVS preset = uhd.matchPreset(rate);
        tnVS expected = vs2::makeDNxHDSized(1271, 3840, 2160);
        const std::int32_t bitRate = tnVideoSamplingHelper::dnxhdBitRate(expected, rate);
        // The expected bit rate comes from the helper itself, so equality alone could pass with
        // both sides at 0. This floor rules that out.
        EXPECT_GT(bitRate, 100000000);
        expected.set(keys::kBitRate, bitRate);
        EXPECT_SAMPLING(preset, expected);
    }
    // A missing raster does not refuse the match; it only leaves nothing to work a bit rate out
    // from.
    const tnVS unsized = dnxhd(1274).matchPreset(TN_FR_25);
    EXPECT_EQ(unsized.getInt(keys::kBitRate, 0), W) << "without a raster the bit rate is left to the source";
    EXPECT_EQ(unsized.getInt(keys::kStoredWidth, 0), W);
}

TEST(PresetMatch, MPEG2ByChromaRateAndRaster) {
    // A named XDCAM builder is expected only where the whole combination fits; otherwise the
    // general Long-GOP or I-frame builder takes the source's figures. So 4:2:2 at 50 Mb/s becomes
    // XDCAM HD422 while 30 Mb/s does not. At 4:2:0 and 35 Mb/s the stored width decides: 1920 or
    // 1280 gives EX, 1440 or 960 gives HD420. A GOP length of 15 at 25 fps is built as 12, since
    // the rate sets the length of a long GOP.
    expectBuilt({
        {"XDCAM HD422 from 1088 lines",
         [] { return mpeg2(L"422", 50000000, 12, 1920, 1088, 1920, 1080).matchPreset(TN_FR_25); },
         vs2::makeXDCAM_HD422_50(kI, 12, 1080)},
        {"4:2:2 Long-GOP at 30 Mb/s",
         [] { return mpeg2(L"422", 30000000, 12, 1920, 1088, 1920, 1080).matchPreset(TN_FR_25); },
         vs2::makeMPEG2_422_LongGop(kI, 30000000, 12, 1080, 1920, 1080, 1920, L"resolutiondefault")},
        {"XDCAM HD420 35 1440",
         [] { return mpeg2(L"420", 35000000, 15, 1440, 1080, 1920, 1080).matchPreset(TN_FR_29_97); },
         vs2::makeXDCAM_HD420_35(kI, 15)},
        {"XDCAM EX 35 1080",
         [] { return mpeg2(L"420", 35000000, 15, 1920, 1080, 1920, 1080).matchPreset(TN_FR_29_97); },
         vs2::makeXDCAM_EX_35(kI, 1080, 15)},
        {"XDCAM EX 35 720", [] { return mpeg2(L"420", 35000000, 12, 1280, 720, 1280, 720).matchPreset(TN_FR_50); },
         vs2::makeXDCAM_EX_35(kI, 720, 12)},
        {"XDCAM HD420 35 from 960 x 720",
         [] { return mpeg2(L"420", 35000000, 12, 960, 720, 1280, 720).matchPreset(TN_FR_50); },
         vs2::makeXDCAM_HD420_35(kI, 12)},
        {"XDCAM HD420 25",
         [] {
             // The level is what separates this from the next case, which has the same raster,
             // chroma and bit rate but ends up with the general 4:2:0 builder.
             return with(mpeg2(L"420", 25000000, 12, 1440, 1080, 1920, 1080), {{keys::kMpeg2Level, L"high1440"}})
                 .matchPreset(TN_FR_25);
         },
         vs2::makeXDCAM_HD420_25(kI, 1080, 12)},
        {"25 Mb/s of another level",
         [] { return mpeg2(L"420", 25000000, 12, 1440, 1080, 1920, 1080).matchPreset(TN_FR_25); },
         vs2::makeMPEG2_420_LongGop(kI, 25000000, 12, 1080, 1920, 1080, 1440, L"resolutiondefault")},
        {"the rate's GOP length, not the sampling's",
         [] { return mpeg2(L"420", 8000000, 15, 720, 608, 720, 576).matchPreset(TN_FR_25); },
         vs2::makeMPEG2_420_LongGop(kI, 8000000, 12, 576, 720, 608, 720, L"resolutiondefault")},
        {"I-frame 4:2:2", [] { return mpeg2(L"422", 50000000, 1, 720, 512, 720, 486).matchPreset(TN_FR_29_97); },
         vs2::makeMPEG2_422_IFrame(kI, 50000000, 486, 720, 512, 720, L"resolutiondefault")},
        {"no GOP length is intra-only",
         [] {
             // The GOP argument of 1 is removed again, so the intra-only result has to come from
             // the key being absent and not from its value.
             return without(mpeg2(L"420", 50000000, 1, 1920, 1080, 1920, 1080), {keys::kMpegMaxGopLength})
                 .matchPreset(TN_FR_25);
         },
         vs2::makeMPEG2_420_IFrame(kI, 50000000, 1080, 1920, 1080, 1920, L"resolutiondefault")},
        {"IMX at 29.97 whatever its sizes",
         [] {
             // The brand outranks the raster: a 1920 x 1080 source still gives the heights 486 and
             // 512 of the rate. Only the bit rate is carried over.
             return with(mpeg2(L"422", 40000000, 1, 1920, 1080, 1920, 1080), {{keys::kBrand, L"imx"}})
                 .matchPreset(TN_FR_29_97);
         },
         vs2::makeMPEG2_IMX(40000000, 486, 512)},
        {"IMX at 25",
         [] {
             // Shows how little an IMX source needs: no raster, chroma or GOP length. At 25 the
             // heights become 576 and 608.
             return with(tnVS(L"mpeg2", L"mpeg2"),
                         {{keys::kBrand, L"imx"}, {keys::kBitRate, 30000000}, {keys::kScan, kI}})
                 .matchPreset(TN_FR_25);
         },
         vs2::makeMPEG2_IMX(30000000, 576, 608)},
    });
    // The bit rate is required for MPEG-2, so its absence ends in a lookup error and not in "No
    // matching preset".
    expectRefused(
        [] { without(mpeg2(L"422", 50000000, 1, 720, 512, 720, 486), {keys::kBitRate}).matchPreset(TN_FR_25); },
        kNotFound, L"Attribute \"bit rate\" not found");
}

TEST(PresetMatch, H264KeepsTheSamplingWithItsPresetsForm) {
    // H.264 is not rebuilt from a builder: the result is the source with a few keys overwritten,
    // so each expectation is the source plus its changes. Here only the stored height moves, from
    // 486 to 480 at 29.97 and to 576 at 25, while the display height stays 486.
    const tnVS sd = with(sized(tnVS(L"mpeg4", L"h264"), 720, 486, 720, 486, kI), {{keys::kBitRate, 8000000}});
    EXPECT_SAMPLING(sd.matchPreset(TN_FR_29_97), with(sd, {{keys::kStoredHeight, 480}}));
    EXPECT_SAMPLING(sd.matchPreset(TN_FR_25), with(sd, {{keys::kStoredHeight, 576}}));

    const tnVS hd = with(sized(tnVS(L"mpeg4", L"h264"), 1920, 1080, 1920, 1080, kI),
                         {{keys::kBitRate, 20000000}, {keys::kBitDepth, 8}, {keys::kChromaSampling, L"420"}});
    EXPECT_SAMPLING(with(hd, {{keys::kH264Preset, 22}}).matchPreset(TN_FR_25),
                    with(hd, {{keys::kH264Preset, 22}, {keys::kBitDepth, 10}, {keys::kChromaSampling, L"422"}}))
        << "High 4:2:2";
    // The opposite direction of the case above: preset 21 brings 10-bit 4:2:2 down to 8-bit 4:2:0.
    // Depth and chroma follow the preset even where the source already states others.
    const tnVS high10 = with(hd, {{keys::kBitDepth, 10}, {keys::kChromaSampling, L"422"}, {keys::kH264Preset, 21}});
    EXPECT_SAMPLING(high10.matchPreset(TN_FR_25),
                    with(high10, {{keys::kBitDepth, 8}, {keys::kChromaSampling, L"420"}}));
    EXPECT_SAMPLING(hd.matchPreset(TN_FR_25), hd) << "no preset";

    // The source has a bit rate of 1 and no depth or chroma, so the 300 Mb/s, 10 bits and 4:2:2
    // expected below can come only from preset 105 and the rate.
    const tnVS uhd = with(sized(tnVS(L"mpeg4", L"h264"), 3840, 2160, 3840, 2160, kP),
                          {{keys::kBitRate, 1}, {keys::kH264Preset, 105}});
    EXPECT_SAMPLING(uhd.matchPreset(TN_FR_50),
                    with(uhd, {{keys::kBitRate, 300000000}, {keys::kBitDepth, 10}, {keys::kChromaSampling, L"422"}}));
    const tnVS unknown = with(uhd, {{keys::kH264Preset, 999}});
    EXPECT_SAMPLING(unknown.matchPreset(TN_FR_50), unknown) << "a 4K preset without a row keeps its bit rate";
}

TEST(PresetMatch, AVCIntraByBitRateWithTheSamplingsBrand) {
    // The bit rate picks the class, not the codec name: the same "avc intra 50" source with a bit
    // rate of 1 becomes AVC-Intra 100. The 1088 stored lines are not carried over either, as the
    // expected sampling is built from 1080.
    const tnVS avc = with(sized(tnVS(L"mpeg4", L"avc intra 50"), 1440, 1088, 1920, 1080, kI),
                          {{keys::kBitRate, 50000000}, {keys::kBrand, L"XAVC"}});
    EXPECT_SAMPLING(avc.matchPreset(TN_FR_25), with(vs2::makeMPEG4_AVCIntra50(kI, 1080), {{keys::kBrand, L"XAVC"}}));
    EXPECT_SAMPLING(with(avc, {{keys::kBitRate, 1}}).matchPreset(TN_FR_25),
                    with(vs2::makeMPEG4_AVCIntra100(kI, 1080), {{keys::kBrand, L"XAVC"}}));
    // The brand is copied from the source into the preset, so a source without one is refused.
    expectRefused([&] { without(avc, {keys::kBrand}).matchPreset(TN_FR_25); }, kNotFound,
                  L"Attribute \"brand\" not found");
}

TEST(PresetMatch, UncompressedJfifAndJ2K) {
    // The bit depth replaces the general codec "yuv" with a concrete one: 10 gives v210 and 8
    // gives uyvy.
    const tnVS yuv = with(sized(tnVS(L"uncompressed", L"yuv"), 1920, 1080, 1920, 1080, kP), {{keys::kBitDepth, 10}});
    EXPECT_SAMPLING(yuv.matchPreset(TN_FR_25), vs2::makeYUV(10, L"v210", kP, 1920, 1080, 1920));
    EXPECT_SAMPLING(with(yuv, {{keys::kBitDepth, 8}}).matchPreset(TN_FR_25),
                    vs2::makeYUV(8, L"uyvy", kP, 1920, 1080, 1920));

    // The source names no raster, so it follows from type and rate: type s is 352 x 288 at 25 and
    // 352 x 243 at 29.97, with the ratio of 15 passed through. At 50 the type is known but has no
    // size, which is a different error from an unknown type.
    const tnVS jfif = sampling({{keys::kFamily, L"jfif"}, {keys::kJfifType, L"s"}, {keys::kJfifCompressionRatio, 15}});
    EXPECT_SAMPLING(jfif.matchPreset(TN_FR_25), tnVideoSampling::JFIF(352, 288, 15));
    EXPECT_SAMPLING(jfif.matchPreset(TN_FR_29_97), tnVideoSampling::JFIF(352, 243, 15));
    expectRefused([&] { jfif.matchPreset(TN_FR_50); }, JfifType::kJfifError, L"Unsupported JFIF type 15:1s");
    // Types are case-sensitive: "S" is not taken for "s".
    expectRefused(
        [&] {
            with(jfif, {{keys::kJfifType, L"S"}}).matchPreset(TN_FR_25);
        },
        JfifType::kJfifError, L"Unknown video sampling JFIF Type");

    // With neither profile nor bit rate in the source, the result gets 0 and 200 Mb/s. The fuller
    // source below shows that its own values win when present.
    const tnVS j2k = sampling({{keys::kFamily, L"j2k"}, {keys::kScan, kI}, {keys::kDisplayHeight, 1080}});
    EXPECT_SAMPLING(j2k.matchPreset(TN_FR_25), vs2::makeJ2K(kI, W, 1080, W, 1080, 0, 200000000));
    const tnVS full = with(j2k, {{keys::kBitDepth, 12},
                                 {keys::kJ2kProfile, 1},
                                 {keys::kBitRate, 90000000},
                                 {keys::kStoredWidth, 1920},
                                 {keys::kDisplayWidth, 1920}});
    // The bit depth is not among the builder's arguments here, so it is laid over the built
    // sampling.
    EXPECT_SAMPLING(full.matchPreset(TN_FR_25),
                    with(vs2::makeJ2K(kI, 1920, 1080, 1920, 1080, 1, 90000000), {{keys::kBitDepth, 12}}));
}

TEST(PresetMatch, ProResBitRateFromTheBridge) {
    if (!bridgeBesideTheProgram()) GTEST_SKIP() << "no ProRes bridge beside the tests";
    const tnVS hd =
        with(sized(tnVS(L"prores", L"prores"), 1920, 1080, 1920, 1080, kI), {{keys::kProResQuality, L"hq"}});
    const auto bitRate =
        static_cast<std::int32_t>(tnVideoSamplingHelper::proresBitRate(1920, 1080, L"hq", TN_FR_29_97));
    // As with DNxHR, the expected value comes from the code under test, and this floor keeps two
    // zero rates from passing as a match.
    EXPECT_GT(bitRate, 100000000);
    EXPECT_SAMPLING(hd.matchPreset(TN_FR_29_97),
                    vs2::makeProResWithBitRate(L"hq", kI, 1080, 1920, 1080, 1920, bitRate));

    // The source stores 608 lines, but the rate is computed for 720 x 576, the picture that is
    // actually built.
    const tnVS sd = with(sized(tnVS(L"prores", L"prores"), 720, 608, 720, 576, kI), {{keys::kProResQuality, L"lt"}});
    const auto sdRate = static_cast<std::int32_t>(tnVideoSamplingHelper::proresBitRate(720, 576, L"lt", TN_FR_25));
    EXPECT_SAMPLING(sd.matchPreset(TN_FR_25), vs2::makeProResWithBitRate(L"lt", kI, 576, 720, 576, 720, sdRate))
        << "an SD picture is built at the rate's SD height";
}

TEST(PresetMatch, MatchingFillsTheBasisFromTheSource) {
    // The basis leaves only the codec open. Filling it from a DV25 source must give back that very
    // source, which makes this a round trip.
    const tnVS source = vs2::makeDV25_625(kI, true);
    const tnVS basis = with(vs2::configDV25(), {{keys::kCodec, L"*"}});
    EXPECT_SAMPLING(getMatchingPreset(basis, source, TN_FR_25), source);

    // An uncompressed source against a DNxHR basis: family and id stay those of the basis, the
    // raster is that of the source, and the bit rate is worked out for 59.94.
    const tnVS uhd = vs2::makeYUV(10, L"v210", kP, 3840, 2160, 3840);
    tnVS expected = vs2::makeDNxHDSized(1272, 3840, 2160);
    expected.set(keys::kBitRate, tnVideoSamplingHelper::dnxhdBitRate(expected, TN_FR_59_94));
    EXPECT_SAMPLING(getMatchingPreset(vs2::configDNxHR4K(1272), uhd, TN_FR_59_94), expected);

    // A preset's wildcards are the source's too: an unsized DNxHR preset
    // takes the source's raster and bit rate.
    const tnVS basisOfNoRaster = without(vs2::configDNxHR4K(1274), {keys::kStoredWidth, keys::kStoredHeight});
    // A figure as odd as 123456789 cannot be mistaken for a computed bit rate, so finding it in
    // the result proves it was copied from the source.
    const tnVS filled = getMatchingPreset(basisOfNoRaster, with(uhd, {{keys::kBitRate, 123456789}}), TN_FR_25);
    EXPECT_EQ(filled.getInt(keys::kStoredWidth, 0), 3840);
    EXPECT_EQ(filled.getInt(keys::kBitRate, 0), 123456789);
}

TEST(PresetMatch, AFailedMatchIsLoggedAndTheFilledBasisReturned) {
    // Has to exist before the calls below, since text() is read for what they log.
    halvex::test::CapturedLog log;
    const tnVS source = vs2::makeFFV1Sized(1920, 1080, kI);
    // Family and codec are open and become "ffmpeg" and "ffv1", a family without presets, so the
    // match must fail after the filling. The caller gets the filled basis back and no exception.
    const tnVS basis = sampling({{keys::kFamily, L"*"}, {keys::kCodec, L"*"}, {keys::kBitDepth, 8}});
    for (const EFrameRate rate : {TN_FR_29_97, TN_FR_UNDEF}) {
        EXPECT_SAMPLING(getMatchingPreset(basis, source, rate),
                        sampling({{keys::kFamily, L"ffmpeg"}, {keys::kCodec, L"ffv1"}, {keys::kBitDepth, 8}}));
    }
    // One log holds both failures, so each rate is looked for separately. The undefined rate has
    // to be written as words, as it has no number.
    const std::string text = log.text();
    for (const char* rate : {"29.97", "undefined rate"}) {
        const std::string expected = std::string("getMatchingPreset for ") + rate + "fps failed (error 0x80e06007) at ";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
    EXPECT_NE(text.find("reason:\nNo matching preset\nsource was:\n<tnVS>\n"), std::string::npos) << text;
    // The asterisks matter: the log must show the basis as passed in, although the value returned
    // has them filled. The attributes are also expected as bit depth, codec, family, which is not
    // the order in which the test set them.
    EXPECT_NE(text.find("</tnVS>\npreset match basis was:\n<tnVS>\n<attr_int id=\"bit depth\">8</attr_int>\n"
                        "<attr_str id=\"codec\">*</attr_str>\n<attr_str id=\"family\">*</attr_str>\n</tnVS>"),
              std::string::npos)
        << "the basis as it was given";
}

TEST(PresetMatch, ProjectBasicKeys) {
    const tnVS source = vs2::makeDV25_625(kI, true);
    const tnVS basic = tnVS::projectBasicKeys(source);
    // Lists what survives the projection: family, codec, scan, the four raster values and the bit
    // depth.
    EXPECT_SAMPLING(basic, sampling({{keys::kFamily, L"dv"},
                                     {keys::kCodec, L"dv25"},
                                     {keys::kScan, kI},
                                     {keys::kStoredWidth, 720},
                                     {keys::kStoredHeight, 576},
                                     {keys::kDisplayWidth, 1024},
                                     {keys::kDisplayHeight, 576},
                                     {keys::kBitDepth, 8}}));
    // Basic keys that the source lacks come out as they stand in tnVS::wildcard(), not as absent.
    EXPECT_SAMPLING(tnVS::projectBasicKeys(tnVS(L"j2k", L"j2k")),
                    with(tnVS::wildcard(), {{keys::kFamily, L"j2k"}, {keys::kCodec, L"j2k"}}));
}

TEST(PresetMatch, SDAndFourKWidthChecks) {
    // The second argument is only the name put into the message, as the refusals below show. 1280
    // still passes as an SD width, while 1920 passes neither check.
    for (const std::int32_t width : {720, 864, 1024, 1280}) EXPECT_NO_THROW(vs2::checkSDWidth(width, L"X"));
    for (const std::int32_t width : {2048, 3840, 4096}) EXPECT_NO_THROW(vs2::check4KDisplayWidth(width, L"X"));
    expectRefusals({
        {"SD width", [] { vs2::checkSDWidth(1920, L"MPEG2_SD"); }, L"Stored width 1920 invalid for MPEG2_SD"},
        {"4K width", [] { vs2::check4KDisplayWidth(1920, L"XAVC_4K"); }, L"Display width 1920 invalid for XAVC_4K"},
    });
}
