// GXF with sound through the engine by job file: an ffmpeg-made GXF (DV and
// 16-bit PCM) rewrapped to QuickTime and to GXF, and the engine's own GXF to
// QuickTime again, each frame and sample judged by ffmpeg's decoding.

#include <gtest/gtest.h>

#include <cstring>

#include "EngineTestSupport.h"
#include "MediaProbe.h"

using namespace engineTest;

namespace {

constexpr int kWrapperMov = 0x2;
constexpr int kWrapperGxf = 0x80000;
constexpr std::size_t kSamples = 2 * 48000;

std::string ffmpegOut(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The video's frames as ffmpeg decodes them: one hash a frame.
std::string frameHashes(const std::filesystem::path& movie) {
    return halvex::test::framemd5Hashes(
        ffmpegOut({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v", "-f", "framemd5", "-"}));
}

std::vector<std::int16_t> samples(const std::filesystem::path& movie) {
    const std::string bytes =
        ffmpegOut({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a", "-f", "s16le", "-"});
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Rewraps the folder's movie into the destination with the wrapper; the file
// written.
std::filesystem::path rewrap(const std::filesystem::path& folder, const std::string& file, int wrapper,
                             const std::filesystem::path& destination, const std::string& written) {
    const auto job = halvex::test::freshDir("gxfjob") / "rewrap.xml";
    halvex::test::writeFile(job, flatJob(folder, file, familyOutput("dv"), destination, "news", wrapper));
    EngineProcess engine({"-nologservice", "-job", job.string()}, "0.5");
    EXPECT_EQ(engine.exitCode(60s), 0) << engine.output();
    EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    return destination / written;
}

// Every frame as the source's, and every sample but the eight at either end,
// which the engine's join blending fades in and out.
void expectSameFramesAndSamples(const std::filesystem::path& source, const std::filesystem::path& movie) {
    ASSERT_TRUE(std::filesystem::exists(movie));
    const std::string hashes = frameHashes(source);
    EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 50);
    EXPECT_EQ(frameHashes(movie), hashes) << movie;
    const auto from = samples(source);
    const auto to = samples(movie);
    ASSERT_GE(from.size(), kSamples);
    ASSERT_GE(to.size(), kSamples) << movie;
    std::size_t unequal = 0;
    for (std::size_t i = 8; i < kSamples - 8; ++i) unequal += from[i] != to[i] ? 1 : 0;
    EXPECT_EQ(unequal, 0u) << movie;
}

class EngineGxfSound : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg");
        source = halvex::test::freshDir("gxfsrc");
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=2", "-f", "lavfi", "-i",
                                  "sine=frequency=997:sample_rate=48000:duration=2", "-c:v", "dvvideo", "-pix_fmt",
                                  "yuv420p", "-c:a", "pcm_s16le", "-shortest"},
                                 source / "news.gxf");
    }

    std::filesystem::path source;
};

TEST_F(EngineGxfSound, AnFfmpegGxfRewrapsToQuickTimeAndToGxf) {
    const auto mov = rewrap(source, "news.gxf", kWrapperMov, halvex::test::freshDir("gxfmov"), "news.mov");
    expectSameFramesAndSamples(source / "news.gxf", mov);
    EXPECT_EQ(samples(mov).size(), kSamples) << "QuickTime holds the source's samples, no more";
    if (halvex::test::missingTool({"gst-launch-1.0"}).empty()) {
        const auto demuxed = halvex::test::gstDemux(mov, "qtdemux");
        EXPECT_TRUE(demuxed.ok()) << demuxed.output;
        ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
        EXPECT_EQ(demuxed.pad("video/")->buffers, 50u);
        EXPECT_NE(demuxed.pad("audio/"), nullptr) << demuxed.output;
    }
    const auto gxf = rewrap(source, "news.gxf", kWrapperGxf, halvex::test::freshDir("gxfgxf"), "news.gxf");
    expectSameFramesAndSamples(source / "news.gxf", gxf);
}

TEST_F(EngineGxfSound, TheEnginesOwnGxfRewrapsToQuickTime) {
    const auto own = rewrap(source, "news.gxf", kWrapperGxf, halvex::test::freshDir("gxfown"), "news.gxf");
    const auto mov =
        rewrap(own.parent_path(), "news.gxf", kWrapperMov, halvex::test::freshDir("gxfownmov"), "news.mov");
    expectSameFramesAndSamples(source / "news.gxf", mov);
}

}  // namespace
