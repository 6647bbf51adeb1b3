/*
 * Checks the basic behaviour of clips: lengths and repeats, markers, a length taken from a shared
 * source, and the black YUV clip. The black clip builds one frame from its sampling when it is
 * constructed, refuses samplings it cannot fill, and hands out that same frame on a read, also
 * through its clones. Its bytes are compared with fixed patterns first and then decoded by ffmpeg,
 * so that the patterns are confirmed independently of this code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnBlackYUVClip.h"
#include "tnClip.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace {

namespace test = halvex::test;
namespace keys = tnAttributeKeys;

TEST(DumbClip, RefusesToReadAndReportsNoMedia) {
    tnDumbClip clip;
    std::uint8_t buffer[4];
    std::uint32_t length = 0;
    std::uint32_t got = 0;
    EXPECT_EQ(clip.readFrame(3, 0, 0, 0, 4, 0, 1, buffer, &length, &got), TN_E_UNKNOWN);
    tnVS sampling;
    tnEssenceAttr attr;
    EXPECT_FALSE(clip.getVideoSampling(sampling));
    EXPECT_FALSE(clip.getEssenceAttr(attr));
    EXPECT_FALSE(clip.validateMedia(TN_FR_25));
    EXPECT_EQ(clip.getRecordState(), 0);
    EXPECT_EQ(clip.testRecordState(), -2);
    EXPECT_EQ(clip.setFilePath(L"x"), TN_E_NOTIMPL);
    EXPECT_EQ(clip.clone(), nullptr);
}

TEST(DumbClip, SetPathKeepsTheLastFolderAndName) {
    tnDumbClip clip;
    clip.setPath(L"\\\\host\\a", L"one.mxf");
    clip.setPath(L"\\\\host\\b", L"two.mxf");
    EXPECT_EQ(clip.getFolder(), L"\\\\host\\b");
    EXPECT_EQ(clip.getFileName(), L"two.mxf");
}

TEST(Clip, SpansAndTails) {
    const struct {
        std::uint32_t length;
        // A nonzero repeat count takes the place of the length as the effective length, while the
        // span multiplies the two: 3 and 4 give 4 and 12. 0x10000 times 0x10000 is 2^32, which
        // would wrap to 0 in 32 bits. A tail start of 90 leaves 100 - 90 = 10 frames.
        std::uint32_t repeat;
        std::optional<std::uint32_t> tailStart;
        std::uint32_t effective, span, tail;
    } cases[] = {
        {100, 0, std::nullopt, 100, 100, 0},
        {100, 0, 90, 100, 100, 10},
        // A tail start past the end leaves no tail.
        {100, 0, 120, 100, 100, 0},
        {1, 250, std::nullopt, 250, 250, 0},
        {3, 4, std::nullopt, 4, 12, 0},
        // A span beyond 32 bits is held at the largest.
        {0x10000, 0x10000, std::nullopt, 0x10000, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        tnDumbClip clip;
        clip.setLength(c.length);
        clip.setRepeatCount(c.repeat);
        if (c.tailStart) clip.setTailStart(*c.tailStart);
        EXPECT_EQ(clip.getEffectiveLength(), c.effective);
        EXPECT_EQ(clip.getSpan(), c.span);
        EXPECT_EQ(clip.getTailLength(), c.tail);
    }
    tnDumbClip repeated;
    repeated.setLength(1);
    repeated.setRepeatCount(250);
    // A repeated clip is resized through its repeat count, and its length of one frame stays.
    repeated.setEffectiveLength(100);
    EXPECT_EQ(repeated.getRepeatCount(), 100u);
    EXPECT_EQ(repeated.getLength(), 1u);
}

TEST(Markers, GetsCopyAndRefusePastTheEnd) {
    tnDumbClip clip;
    clip.addMarker({12, L"in", L"first", 1, 2, 3, 99});
    clip.addSpannedMarker({20, L"span", L"", 4, 5, 6, 7});
    clip.addDRMEvent({30, L"drm", L"", 0, 0, 0, 40});
    tnMarker marker;
    ASSERT_EQ(clip.getMarker(0, marker), TN_S_OK);
    EXPECT_EQ(marker.position, 12u);
    EXPECT_EQ(marker.name, L"in");
    EXPECT_EQ(marker.blue, 3);
    // A plain marker carries no duration.
    EXPECT_EQ(marker.duration, 0u);
    ASSERT_EQ(clip.getSpannedMarker(0, marker), TN_S_OK);
    EXPECT_EQ(marker.duration, 7u);
    ASSERT_EQ(clip.getDRMEvent(0, marker), TN_S_OK);
    EXPECT_EQ(marker.duration, 40u);

    // A get past the end has to leave the caller's marker as it was, so a copy is kept to compare
    // with.
    const tnMarker before = marker;
    EXPECT_EQ(clip.getMarker(1, marker), TN_S_EDL_END_OF_MARKERS);
    EXPECT_EQ(clip.getSpannedMarker(1, marker), TN_S_EDL_END_OF_MARKERS);
    EXPECT_EQ(clip.getDRMEvent(1, marker), TN_S_EDL_END_OF_DRM_EVENTS);
    EXPECT_EQ(marker.name, before.name);
    EXPECT_EQ(marker.position, before.position);
    EXPECT_EQ(clip.getMarkerCount(), 1u);
}

TEST(RefClip, FollowsItsLengthSourceOnceItHasOne) {
    tnRefClip clip;
    clip.setLength(10);
    EXPECT_EQ(clip.getLength(), 10u);
    // Having a source is not enough: the clip keeps its own length of 10 until hasLength is set.
    // From then on the source decides, and an unset length there throws instead of falling back to
    // 10. The clip shares the source, so changes made here reach it.
    auto source = std::make_shared<tnLengthSource>();
    clip.setLengthSource(source);
    EXPECT_EQ(clip.getLength(), 10u);
    source->hasLength = true;
    EXPECT_THROW(clip.getLength(), tnUnsetValueException);
    source->length.set(75);
    EXPECT_EQ(clip.getLength(), 75u);
}

// ---------------------------------------------------------------- black YUV clips

tnVS yuv(std::int32_t depth, const wchar_t* packing, std::int32_t width, std::int32_t height) {
    return tnVideoSampling2::makeYUV(depth, packing, keys::kScanInterlace, width, height, width);
}

std::vector<std::uint8_t> readBlack(tnBlackYUVClip& clip) {
    // The 8 spare bytes show that the returned count is the frame's size and not the buffer's. The
    // 0xEE fill keeps unwritten bytes from passing as black.
    std::vector<std::uint8_t> frame(clip.frame().size() + 8, 0xEE);
    std::uint32_t length = 0;
    std::uint32_t got = 0;
    EXPECT_EQ(
        clip.readFrame(3, 1234, 0, 0, static_cast<std::uint32_t>(frame.size()), 0, 1, frame.data(), &length, &got),
        TN_S_OK);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(got, clip.frame().size());
    frame.resize(got);
    return frame;
}

// The size is bytes per row times height: 720 * 2 for 8-bit uyvy, 720 * 4 at 16 bits, and 1920 / 6
// * 16 = 5120 for v210, which packs six pixels into 16 bytes. In v210 three 10-bit samples share a
// little-endian 32-bit word, so chroma 512, luma 64, chroma 512 make 0x20010200, stored as 00 02
// 01 20.
TEST(BlackYUVClip, FramesHaveTheExactBytesOfBlack) {
    const struct {
        std::int32_t depth;
        const wchar_t* packing;
        std::int32_t width, height;
        std::size_t bytes;
        std::vector<std::uint8_t> pattern;
    } cases[] = {
        {8, L"uyvy", 720, 576, 829440, {0x80, 0x10}},
        {10, L"v210", 1920, 1080, 5120 * 1080, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
        {16, L"uyvy", 720, 486, 2880 * 486, {0x00, 0x80, 0x00, 0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        tnBlackYUVClip clip(yuv(c.depth, c.packing, c.width, c.height));
        const auto frame = readBlack(clip);
        ASSERT_EQ(frame.size(), c.bytes);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            ASSERT_EQ(frame[i], c.pattern[i % c.pattern.size()]) << i;
        }
    }
}

TEST(BlackYUVClip, RefusesOtherDepthsAndSizesThatCannotBe) {
    try {
        // Depth and packing are judged together: 10 bits works with v210 but not with uyvy.
        tnBlackYUVClip clip(yuv(10, L"uyvy", 720, 576));
        FAIL() << "10-bit uyvy accepted";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        EXPECT_EQ(e.message(), L"Current depth 10 not supported for black YUV frames");
    }
    for (std::int32_t rowBytes : {0, -1440}) {
        tnVS sampling = yuv(8, L"uyvy", 720, 576);
        sampling.set(keys::kUncompressedBytesPerRow, rowBytes);
        EXPECT_THROW(tnBlackYUVClip{sampling}, tnException);
    }
    tnVS huge = yuv(8, L"uyvy", 720, 576);
    // Nearly 2^31 bytes per row times 576 rows is over 10^12 bytes, far beyond a 32-bit size. It
    // has to end in a tnException, like the other refusals.
    huge.set(keys::kUncompressedBytesPerRow, 0x7FFFFFF0);
    EXPECT_THROW(tnBlackYUVClip{huge}, tnException);
}

TEST(BlackYUVClip, CopiesShareOneFrame) {
    // Held by pointer so that it can be destroyed before the copy is read: the shared frame must
    // outlive the clip that made it.
    auto original = std::make_unique<tnBlackYUVClip>(yuv(8, L"uyvy", 720, 576));
    const auto copy = original->clone();
    auto& black = static_cast<tnBlackYUVClip&>(*copy);
    EXPECT_EQ(&black.frame(), &original->frame());
    original.reset();
    EXPECT_EQ(readBlack(black).size(), 829440u);
}

TEST(BlackYUVClip, AReadIntoASmallerBufferIsRefused) {
    tnBlackYUVClip clip(yuv(8, L"uyvy", 720, 576));
    std::vector<std::uint8_t> buffer(1000);
    std::uint32_t length = 0;
    // Starts at 7 to show that a refused read sets the count to 0 itself.
    std::uint32_t got = 7;
    EXPECT_EQ(clip.readFrame(3, 0, 0, 0, 1000, 0, 1, buffer.data(), &length, &got), tnBlackYUVClip::kBufferTooSmall);
    EXPECT_EQ(got, 0u);
}

TEST(BlackYUVClip, DescribesItsSamplingAtItsRate) {
    const tnVS sampling = yuv(10, L"v210", 1920, 1080);
    tnBlackYUVClip clip(sampling);
    clip.setFrameRate(TN_FR_50);
    tnEssenceAttr attr;
    // Preset to show that the clip fills in sampling and rate but leaves this field alone.
    attr.m_Channels = 9;
    ASSERT_TRUE(clip.getEssenceAttr(attr));
    EXPECT_EQ(attr.m_FrameRate, TN_FR_50);
    EXPECT_TRUE(attr.m_Sampling == sampling);
    EXPECT_EQ(attr.m_Channels, 9u);
    tnVS out;
    ASSERT_TRUE(clip.getVideoSampling(out));
    EXPECT_TRUE(out == sampling);
}

TEST(BlackYUVClip, PrepareTurnsWholeClipTranscodeIntoTheSpan) {
    const struct {
        std::uint32_t length, repeat, headTranscode, expected;
    } cases[] = {
        {1, 250, tnBlackYUVClip::kTranscodeWholeClip, 250},
        // Without a repeat count the span is the length, not 0.
        {40, 0, tnBlackYUVClip::kTranscodeWholeClip, 40},
        {40, 0, 3, 3},
    };
    for (const auto& c : cases) {
        tnBlackYUVClip clip(yuv(8, L"uyvy", 720, 576));
        clip.setLength(c.length);
        clip.setRepeatCount(c.repeat);
        clip.setHeadTranscode(c.headTranscode);
        // Replaces the kTranscodeWholeClip marker with the span, 1 * 250 = 250 in the first case;
        // an ordinary count such as 3 stays.
        clip.prepare();
        EXPECT_EQ(clip.getHeadTranscode(), c.expected);
    }
}

// ffmpeg decodes our black frames as black: luma at the foot of the range,
// chroma at its middle.
TEST(BlackYUVClip, FfmpegDecodesTheFramesAsBlack) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const struct {
        std::int32_t depth;
        const wchar_t* packing;
        std::vector<std::string> input;
        std::string planar;
        int sampleBytes, luma, chroma;
    } cases[] = {
        {8, L"uyvy", {"-f", "rawvideo", "-pix_fmt", "uyvy422"}, "yuv422p", 1, 16, 128},
        {10, L"v210", {"-f", "v210"}, "yuv422p10le", 2, 64, 512},
    };
    const auto dir = test::freshDir("black");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        tnBlackYUVClip clip(yuv(c.depth, c.packing, 1920, 1080));
        const auto frame = readBlack(clip);
        const auto in = dir / ("black" + std::to_string(c.depth));
        test::writeFile(in, std::string(frame.begin(), frame.end()));
        const auto out = dir / ("planar" + std::to_string(c.depth));
        // Raw video has no header, so ffmpeg needs the size and format as input options, which
        // must come before -i.
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-s", "1920x1080"};
        argv.insert(argv.end(), c.input.begin(), c.input.end());
        argv.insert(argv.end(), {"-i", in.string(), "-f", "rawvideo", "-pix_fmt", c.planar, out.string()});
        const auto run = test::run(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string planes = test::readFile(out);
        // Planar 4:2:2 holds a full luma plane and then two chroma planes of half its size. That
        // makes twice lumaSamples in total, and an index from lumaSamples on is chroma.
        const std::size_t lumaSamples = 1920 * 1080;
        ASSERT_EQ(planes.size(), 2 * lumaSamples * c.sampleBytes);
        const auto sample = [&](std::size_t i) {
            // The unsigned type keeps 128 from turning negative where char is signed. Two-byte
            // samples have their low byte first.
            const auto* p = reinterpret_cast<const unsigned char*>(planes.data()) + i * c.sampleBytes;
            return c.sampleBytes == 1 ? int{p[0]} : int{p[0]} | int{p[1]} << 8;
        };
        // The step 997 shares no factor with the width of 1920, so the samples checked move across
        // the columns instead of staying in a few.
        for (std::size_t i = 0; i < 2 * lumaSamples; i += 997) {
            ASSERT_EQ(sample(i), i < lumaSamples ? c.luma : c.chroma) << i;
        }
    }
}

}  // namespace
