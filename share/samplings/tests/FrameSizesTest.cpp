/*
 * Checks how many bytes the helpers give for a video frame in each codec family, and the pixel
 * aspect ratios. The tests build a tnVS, often with with() adding attributes to a small base, and
 * pass it with a frame rate to a family helper or to the general maxFrameBytes() and frameBytes().
 * The first is an upper bound and the second a typical size; they agree where frames have a fixed
 * size and differ elsewhere. Sizes are 32-bit, so input that is negative or gives a larger product
 * has to be refused with an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "CapturedLog.h"
#include "JfifType.h"
#include "PresetTestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
namespace helper = tnVideoSamplingHelper;
namespace vs2 = tnVideoSampling2;
using presetTest::expectRefused;
using presetTest::kPresetError;
using presetTest::with;

namespace {

// Holds no brand, so tests that need the IMX rules add it themselves.
tnVS mpeg2(std::int32_t rate, std::int32_t gop) {
    return with(tnVS(L"mpeg2", L"mpeg2"), {{keys::kBitRate, rate}, {keys::kMpegMaxGopLength, gop}});
}

}  // namespace

TEST(FrameSizes, DvFramesBySystemAndRate) {
    struct Case {
        const wchar_t* codec;
        std::int32_t height;
        EFrameRate rate;
        std::uint32_t bytes;
    };
    // At 1080 and 720 lines the rate picks the size. 720p has half the bytes of 1080 because it
    // runs at twice the rate: 576000 x 25 and 288000 x 50 are the same data rate. A codec that is
    // not DV gives 0 and does not throw.
    const Case cases[] = {
        {L"dv25", 576, TN_FR_25, 144000},        {L"dv25", 480, TN_FR_29_97, 120000},
        {L"dvcpro25", 576, TN_FR_25, 144000},    {L"dvcpro50", 576, TN_FR_25, 288000},
        {L"dvcpro50", 486, TN_FR_29_97, 240000}, {L"dvcprohd", 1080, TN_FR_29_97, 480000},
        {L"dvcprohd", 1080, TN_FR_25, 576000},   {L"dvcprohd", 720, TN_FR_59_94, 240000},
        {L"dvcprohd", 720, TN_FR_50, 288000},    {L"mpeg2", 576, TN_FR_25, 0},
    };
    for (const auto& c : cases) {
        const tnVS vs = with(tnVS(L"dv", c.codec), {{keys::kDisplayHeight, c.height}});
        // DV frames have a fixed size, so the bound and the typical size must both equal the DV
        // helper's answer.
        EXPECT_EQ(helper::dvFrameBytes(vs, c.rate), c.bytes) << c.height;
        EXPECT_EQ(helper::maxFrameBytes(vs, c.rate), c.bytes);
        EXPECT_EQ(helper::frameBytes(vs, c.rate), c.bytes);
    }
    // For SD the height decides, not the rate: without a height even 25 Hz gets the 525-line size.
    EXPECT_EQ(helper::dvFrameBytes(tnVS(L"dv", L"dv25"), TN_FR_25), 120000u) << "no height is not PAL";
}

TEST(FrameSizes, ImxFramesAtTwentyFiveAndThirty) {
    struct Case {
        EFrameRate rate;
        std::int32_t bitRate;
        std::uint32_t bytes;
    };
    // At 25 Hz the size is the bit rate / 25 / 8, so 50000000 gives 250000. The 29.97 Hz sizes
    // match the exact quotient raised to a multiple of 8: 30000000 x 1001 / 30000 / 8 = 125125
    // becomes 125128. 30 Hz shares the 29.97 Hz sizes.
    const Case cases[] = {
        {TN_FR_25, 30000000, 150000},    {TN_FR_25, 40000000, 200000},    {TN_FR_25, 50000000, 250000},
        {TN_FR_29_97, 30000000, 125128}, {TN_FR_29_97, 40000000, 166840}, {TN_FR_30, 50000000, 208544},
    };
    for (const auto& c : cases) EXPECT_EQ(helper::imxFrameBytes(c.rate, c.bitRate), c.bytes);

    halvex::test::CapturedLog log;
    // Any rate outside 25 and 30 is logged and answered with 0, so direct callers have to test for
    // it.
    EXPECT_EQ(helper::imxFrameBytes(TN_FR_50, 50000000), 0u);
    EXPECT_TRUE(log.contains("Attempting to retrieve IMX frame size, but frame rate (50) not 25 or 30"));
    expectRefused(
        [] {
            // mpegFrameBytes() does not pass the 0 on but throws, and its message names the bit
            // rate although the frame rate caused it.
            helper::mpegFrameBytes(with(mpeg2(50000000, 1), {{keys::kBrand, L"imx"}}), TN_FR_50);
        },
        kPresetError, L"Unexpected bit rate 50000000");
}

TEST(FrameSizes, MpegFramesFromTheGopLength) {
    // 10000000 / 8 / 25 = 50000 bytes per frame, times 15 frames = 750000: the bound is a whole
    // GOP's worth of data.
    EXPECT_EQ(helper::mpegFrameBytes(mpeg2(5000000, 15), TN_FR_25), 750000u) << "low rates count as 10 Mb/s";
    EXPECT_EQ(helper::mpegFrameBytes(mpeg2(50000000, 12), TN_FR_25), 3000000u);
    // I-frame streams get twice the average of 250000, since a GOP of one frame leaves no others
    // to balance a large one.
    EXPECT_EQ(helper::mpegFrameBytes(mpeg2(50000000, 1), TN_FR_25), 500000u);
    // The IMX brand switches to the exact IMX size, without that doubling.
    EXPECT_EQ(helper::mpegFrameBytes(with(mpeg2(40000000, 1), {{keys::kBrand, L"imx"}}), TN_FR_25), 200000u);
    // A GOP of 300 at 80 Mb/s does not wrap 32 bits in the product.
    EXPECT_EQ(helper::mpegFrameBytes(mpeg2(80000000, 300), TN_FR_25), 120000000u);
    // A GOP length of 0 would give a bound of 0 bytes, so it is refused.
    expectRefused([] { helper::mpegFrameBytes(mpeg2(50000000, 0), TN_FR_25); }, kPresetError,
                  L"Unexpected max gop length 0");
    EXPECT_THROW(helper::mpegFrameBytes(tnVS(L"mpeg2", L"mpeg2"), TN_FR_25), tnException) << "bit rate required";
}

TEST(FrameSizes, AverageFramesFromTheBitRate) {
    const tnVS h264 = with(tnVS(L"mpeg4", L"h264"), {{keys::kBitRate, 100000000}});
    EXPECT_EQ(helper::frameBytes(h264, TN_FR_25), 500000u);
    // 29.97 Hz is taken as 1798 / 60, which gives 417130 bytes. The product 6000000000 does not
    // fit 32 bits, hence the ull suffix.
    EXPECT_EQ(helper::frameBytes(h264, TN_FR_29_97), 100000000ull * 60 / 1798 / 8);
    EXPECT_EQ(helper::frameBytes(h264, TN_FR_UNDEF), 0u) << "no rate, no estimate";
    // The average ignores the GOP length, unlike the MPEG-2 bound above.
    EXPECT_EQ(helper::frameBytes(mpeg2(50000000, 12), TN_FR_59_94), 50000000ull * 60 / 3596 / 8);
}

TEST(FrameSizes, UncompressedFramesTakeTheLargerRow) {
    tnVS vs = vs2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920);
    // v210 packs 6 pixels into 16 bytes: 1920 / 6 x 16 = 5120 bytes per row.
    EXPECT_EQ(helper::yuvFrameBytes(vs), 1080u * 5120);
    // A longer stored row, such as one with padding, replaces the computed 5120.
    vs.set(keys::kUncompressedBytesPerRow, 6000);
    EXPECT_EQ(helper::maxFrameBytes(vs, TN_FR_25), 1080u * 6000);
    // A row shorter than the pixels need is ignored, so the frame size cannot fall below the
    // picture's own data.
    vs.set(keys::kUncompressedBytesPerRow, 100);
    EXPECT_EQ(helper::frameBytes(vs, TN_FR_25), 1080u * 5120);
    vs.remove(keys::kYuvType);
    EXPECT_THROW(helper::yuvFrameBytes(vs), tnException);
}

// Rasters read from a container that no 32-bit frame size can hold, or that
// are negative, have no frame size: a wrapped one would misplace every frame.
TEST(FrameSizes, UncompressedFramesBeyondThirtyTwoBitsAreRefused) {
    // 2000000 rows of 5120 bytes are 10240000000, above the 32-bit limit of 4294967295. A
    // bytesPerRow of 0 means that the attribute is left unset.
    const struct {
        const char* what;
        std::int32_t height;
        std::int32_t bytesPerRow;
    } cases[] = {
        {"tall raster", 2000000, 0},
        {"long rows", 1080, 0x7FFFFFFF},
        {"negative height", -1080, 0},
    };
    for (const auto& c : cases) {
        tnVS vs = vs2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920);
        vs.set(keys::kStoredHeight, c.height);
        if (c.bytesPerRow != 0) vs.set(keys::kUncompressedBytesPerRow, c.bytesPerRow);
        EXPECT_THROW(helper::yuvFrameBytes(vs), tnException) << c.what;
    }
}

TEST(FrameSizes, H264FramesByKind) {
    struct Case {
        const char* what;
        tnVS vs;
        EFrameRate rate;
        std::uint32_t bytes;
    };
    const tnVS avc100i = vs2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    const tnVS avc50p = vs2::makeMPEG4_AVCIntra50(L"progressive", 1080);
    const tnVS avc50_720 = vs2::makeMPEG4_AVCIntra50(L"progressive", 720);
    const tnVS avc100p = vs2::makeMPEG4_AVCIntra100(L"progressive", 1080);
    const tnVS avc100_720 = vs2::makeMPEG4_AVCIntra100(L"progressive", 720);
    // AVC-Intra and XAVC intra sizes are fixed values, not bit rate arithmetic: 300000000 / 25 / 8
    // would be 1500000, but the 4K row expects 1260032. A first frame size stored in the sampling
    // overrides them. The 4:2:2 and generic H.264 rows fall back to two bytes per pixel of the
    // display raster.
    const Case cases[] = {
        {"AVC-I 100 1080i 25", avc100i, TN_FR_25, 568832},
        {"AVC-I 100 1080i 29.97 has no row of its own", avc100i, TN_FR_29_97, 472576},
        {"AVC-I 100 1080p 50", avc100p, TN_FR_50, 568832},
        {"AVC-I 100 1080p 59.94", avc100p, TN_FR_59_94, 472576},
        {"AVC-I 100 720p 50", avc100_720, TN_FR_50, 284672},
        {"AVC-I 100 720p 59.94", avc100_720, TN_FR_59_94, 236544},
        {"AVC-I 50 1080p 25", avc50p, TN_FR_25, 281088},
        {"AVC-I 50 1080p 23.976", avc50p, TN_FR_23_976, 232960},
        {"AVC-I 50 720p 50", avc50_720, TN_FR_50, 140800},
        {"AVC-I 50 720p 59.94", avc50_720, TN_FR_59_94, 116736},
        {"first frame size wins", with(avc100i, {{keys::kFirstFrameSize, 568320}}), TN_FR_25, 568320},
        {"4:2:2 H.264", vs2::makeMPEG4_422(L"interlace", 50000000, 12, 1080, 1920, 1080, 1920), TN_FR_25,
         1920 * 1080 * 2},
        {"XAVC 4K intra 300",
         with(vs2::makeXAVC(L"progressive", 300000000, 1, 2160, 3840, 2160, 3840, L"422"), {{keys::kH264Preset, 103}}),
         TN_FR_25, 1260032},
        {"XAVC 4K intra 480",
         with(vs2::makeXAVC(L"progressive", 480000000, 1, 2160, 3840, 2160, 3840, L"422"), {{keys::kH264Preset, 102}}),
         TN_FR_25, 2009600},
        {"generic H.264", vs2::makeH264Generic(L"progressive", 8000000, 720, 1280, 720, 1280), TN_FR_50,
         1280 * 720 * 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper::h264FrameBytes(c.vs, c.rate), c.bytes) << c.what;
        // The general bound must lead to the same H.264 rules.
        EXPECT_EQ(helper::maxFrameBytes(c.vs, c.rate), c.bytes) << c.what;
    }
    // Family and codec alone do not tell which kind of H.264 this is, so no size is guessed.
    expectRefused([] { helper::h264FrameBytes(tnVS(L"mpeg4", L"h264"), TN_FR_25); }, kPresetError,
                  L"Not AVC-Intra 50 or 100");
}

// Values from containers and messages that give no 32-bit frame size are
// refused, never wrapped: a wrapped size misplaces every frame after the first.
TEST(FrameSizes, SizesFromOutsideValuesAreChecked) {
    const tnVS avc100i = vs2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    const tnVS mpeg4 = with(tnVS(L"mpeg4", L"h264"), {{keys::kBrand, L"MPEG4"}});
    const tnVS h264 = tnVS(L"mpeg4", L"h264");
    // The lambdas capture the samplings by reference, which holds because they run before this
    // test returns.
    const presetTest::Refusal refusals[] = {
        {"negative first frame",
         [&] {
             helper::h264FrameBytes(with(avc100i, {{keys::kFirstFrameSize, -1}}), TN_FR_25);
         },
         L"Unexpected first frame size: negative value -1"},
        {"raster beyond 32 bits",
         [&] {
             // 65536 x 32768 x 2 is exactly 2 to the power of 32, which would wrap to a size of 0.
             helper::h264FrameBytes(with(mpeg4, {{keys::kDisplayWidth, 65536}, {keys::kDisplayHeight, 32768}}),
                                    TN_FR_25);
         },
         L"Unexpected frame of the display raster: 4294967296 bytes"},
        {"negative raster",
         [&] {
             // The two negative sides multiply to a positive 4147200, so each factor has to be
             // checked, not just the product.
             helper::h264FrameBytes(with(mpeg4, {{keys::kDisplayWidth, -1920}, {keys::kDisplayHeight, -1080}}),
                                    TN_FR_25);
         },
         L"Unexpected frame of the display raster: negative value -1920"},
        {"negative bit rate",
         [&] {
             helper::frameBytes(with(h264, {{keys::kBitRate, -8}}), TN_FR_25);
         },
         L"Unexpected average frame of the bit rate: negative value -8"},
        {"negative GOP", [] { helper::mpegFrameBytes(mpeg2(50000000, -15), TN_FR_25); },
         L"Unexpected max gop length -15"},
        {"negative I-frame rate", [] { helper::mpegFrameBytes(mpeg2(-50000000, 1), TN_FR_25); },
         L"Unexpected I-frame MPEG-2 frame: negative value -50000000"},
        {"GOP beyond 32 bits", [] { helper::mpegFrameBytes(mpeg2(2000000000, 1000), TN_FR_25); },
         L"Unexpected long-GOP MPEG-2 frame: 10000000000 bytes"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        expectRefused(r.action, kPresetError, r.message);
    }
    // 65535 x 32768 x 2 = 4294901760; one more column would reach the refused raster above.
    EXPECT_EQ(
        helper::h264FrameBytes(with(mpeg4, {{keys::kDisplayWidth, 65535}, {keys::kDisplayHeight, 32768}}), TN_FR_25),
        4294901760u)
        << "the largest raster that fits";
}

TEST(FrameSizes, OtherFamilies) {
    const tnVS jfif = tnVideoSampling::JFIF(720, 288, 2);
    EXPECT_EQ(helper::maxFrameBytes(jfif, TN_FR_25), 860160u) << "twice the 2:1 frame of 25 Hz";
    // Half of 860160 is 430080, the single frame; the 29.97 Hz argument does not change it.
    EXPECT_EQ(helper::frameBytes(jfif, TN_FR_29_97), 860160u / 2) << "the sampling's own rate class counts";

    const tnVS j2k(L"j2k", L"j2k");
    // Only the bound depends on the profile: profile 1 doubles it, while frameBytes() stays at
    // 4147200 even for profile 1.
    EXPECT_EQ(helper::maxFrameBytes(with(j2k, {{keys::kJ2kProfile, 1}}), TN_FR_25), 8294400u);
    EXPECT_EQ(helper::maxFrameBytes(with(j2k, {{keys::kJ2kProfile, 2}}), TN_FR_25), 4147200u);
    EXPECT_EQ(helper::maxFrameBytes(j2k, TN_FR_25), 4147200u);
    EXPECT_EQ(helper::frameBytes(with(j2k, {{keys::kJ2kProfile, 1}}), TN_FR_25), 4147200u);
    {
        halvex::test::CapturedLog log;
        // An unsupported profile gets the same bound as a missing one, but leaves a log entry.
        EXPECT_EQ(helper::maxFrameBytes(with(j2k, {{keys::kJ2kProfile, 4}}), TN_FR_25), 4147200u);
        EXPECT_TRUE(log.contains("Unsupported J2K profile"));
    }

    // FFV1 gets fixed sizes, here from a sampling made without any raster arguments: 2 MiB as the
    // bound and half of that as the typical size.
    EXPECT_EQ(helper::maxFrameBytes(vs2::makeFFV1(), TN_FR_25), 2097152u);
    EXPECT_EQ(helper::frameBytes(vs2::makeFFV1(), TN_FR_25), 1048576u);

    const tnVS dnxhd = vs2::makeDNxHD(1253);
    // DNxHD frames have a constant size, so the bound is also the typical size.
    EXPECT_EQ(helper::maxFrameBytes(dnxhd, TN_FR_25), 188416u);
    EXPECT_EQ(helper::frameBytes(dnxhd, TN_FR_25), 188416u);

    expectRefused([] { helper::maxFrameBytes(tnVS(L"vp9", L"vp9"), TN_FR_25); }, kPresetError,
                  L"Unexpected family \"vp9\"");
    expectRefused([] { helper::frameBytes(tnVS(L"vp9", L"vp9"), TN_FR_25); }, kPresetError,
                  L"Unexpected family \"vp9\"");
    // No family at all also throws, so callers have to set it before asking for a size.
    EXPECT_THROW(helper::maxFrameBytes(tnVS(), TN_FR_25), tnException) << "the family is required";
}

TEST(FrameSizes, PixelAspectRatios) {
    struct Case {
        std::int32_t display;
        std::int32_t stored;
        std::int32_t height;
        std::int32_t aspect;
        std::int32_t numerator;
        std::int32_t denominator;
    };
    // HD ratios are display over stored width in lowest terms: 1920 / 1280 = 3 / 2. At SD the
    // height selects the system, and 608 and 512 lines count like 576 and 480. With 720 shown, the
    // aspect argument chooses between 59/54 and 118/81; a display width of 1024 over 720 stored
    // gives the wide 118/81 even with aspect 1. Equal widths are square pixels at 1920x1080 and
    // 1024x576, but not at 720.
    const Case cases[] = {
        {1920, 1280, 1080, 2, 3, 2}, {1920, 1440, 1080, 2, 4, 3},  {1280, 960, 720, 2, 4, 3},
        {720, 720, 576, 1, 59, 54},  {1024, 720, 576, 1, 118, 81}, {720, 720, 576, 2, 118, 81},
        {720, 720, 608, 1, 59, 54},  {720, 720, 486, 1, 10, 11},   {864, 720, 480, 1, 40, 33},
        {720, 720, 512, 2, 40, 33},  {1920, 1920, 1080, 2, 1, 1},  {1024, 1024, 576, 2, 1, 1},
    };
    for (const auto& c : cases) {
        tnVS vs;
        vs.set(keys::kDisplayWidth, c.display);
        vs.set(keys::kStoredWidth, c.stored);
        vs.set(keys::kStoredHeight, c.height);
        // Reset for each case, so a call that leaves its outputs unset fails instead of passing on
        // earlier values.
        std::int32_t n = 0;
        std::int32_t d = 0;
        helper::pixelAspect(vs, c.aspect, n, d);
        EXPECT_EQ(n, c.numerator) << c.display << "/" << c.stored << "x" << c.height;
        EXPECT_EQ(d, c.denominator) << c.display << "/" << c.stored << "x" << c.height;
    }
    tnVS odd;
    odd.set(keys::kDisplayWidth, 1000);
    // 1000 over 720 matches no supported combination, so the helper throws instead of reducing the
    // fraction to 25/18. The message ends with the whole sampling as XML.
    odd.set(keys::kStoredWidth, 720);
    odd.set(keys::kStoredHeight, 576);
    std::int32_t n = 0;
    std::int32_t d = 0;
    expectRefused(
        [&] { helper::pixelAspect(odd, 1, n, d); }, kPresetError,
        L"display width 1000, stored width 720 and stored height 576 combination not supported:\n" + odd.toXmlText());
}
