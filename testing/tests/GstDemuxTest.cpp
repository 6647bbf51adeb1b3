#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace fs = std::filesystem;

// The judge reports what the demuxer made of a file frame by frame, and
// refuses what it cannot read, so that a test trusting it can fail.
TEST(GstDemux, CountsTheFramesOfEachStreamAndReportsAFileItCannotRead) {
    HALVEX_NEED_TOOLS("ffmpeg", "gst-inspect-1.0");
    const fs::path folder = halvex::test::freshDir("gst");
    const fs::path movie =
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                  "sine=r=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-ac", "2"},
                                 folder / "judge.mov");
    const auto read = halvex::test::gstDemux(movie, "qtdemux");
    ASSERT_TRUE(read.ok()) << read.output;
    ASSERT_EQ(read.pads.size(), 2u) << read.output;
    const auto* video = read.pad("video/mpeg");
    ASSERT_NE(video, nullptr) << read.output;
    EXPECT_EQ(video->buffers, 25u);
    ASSERT_NE(read.pad("audio/x-raw"), nullptr) << read.output;

    halvex::test::writeFile(folder / "garbage.ts", std::string(4096, 'x'));
    const auto refused = halvex::test::gstDemux(folder / "garbage.ts", "tsdemux");
    EXPECT_FALSE(refused.ok()) << refused.output;
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(halvex::test::gstDemux(movie, "nosuchdemuxer").ok());
}

// wavparse and aiffparse have their one source pad from the start: it is
// counted as the pads a demuxer adds are.
TEST(GstDemux, ParsersOfOneStreamAreReadToTheirEnd) {
    HALVEX_NEED_TOOLS("ffmpeg", "gst-inspect-1.0");
    const fs::path folder = halvex::test::freshDir("gst");
    const struct {
        const char* name;
        const char* codec;
        const char* demuxer;
    } cases[] = {{"tone.wav", "pcm_s16le", "wavparse"}, {"tone.aiff", "pcm_s16be", "aiffparse"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = halvex::test::ffmpegMake(
            {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.5", "-c:a", c.codec}, folder / c.name);
        const auto read = halvex::test::gstDemux(file, c.demuxer);
        ASSERT_TRUE(read.ok()) << read.output;
        ASSERT_EQ(read.pads.size(), 1u) << read.output;
        const auto* audio = read.pad("audio/x-raw");
        ASSERT_NE(audio, nullptr) << read.output;
        EXPECT_EQ(audio->bytes, 48000u);
    }
}
