// A job file that conforms an EDL into one movie through the EDL plug-in's
// reader: two DV movies with stereo PCM made by ffmpeg (in a second case the
// second one made by GStreamer), on a folder server among the transfer's
// essence servers, are cut and joined with a 10-frame gap on one video track
// and two audio tracks (the sources' two channels). The decoded frames of the
// movie equal ffmpeg's cuts of the sources, those of the gap the black-fill
// file's frame; the gap's samples are zero and the clips' samples are their
// source channels' (but for the engine's blend at the joins).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EdlJobSupport.h"
#include "EngineTestSupport.h"

using namespace engineTest;

// Named, not anonymous: the unity build joins this file with the other jobs'.
namespace conformJob {

namespace fs = std::filesystem;

constexpr int kSamplesPerFrame = 1920;

// The decoded frames' hashes, one a line, from a first frame for a count.
std::vector<std::string> frameHashes(const std::vector<std::string>& input, int first, int count) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(),
                {"-map", "0:v", "-vf",
                 "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(first + count - 1) + ")",
                 "-vsync", "0", "-f", "framemd5", "-"});
    std::vector<std::string> lines;
    std::istringstream text(halvex::test::framemd5Hashes(edlJob::outputOf(argv)));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// Every channel of the movie's audio streams, in stream order, as 16-bit
// samples.
std::vector<std::vector<std::int16_t>> channelsOf(const fs::path& movie) {
    std::istringstream streams(edlJob::outputOf({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                                 "stream=channels", "-of", "csv=p=0", movie.string()}));
    std::vector<std::vector<std::int16_t>> channels;
    int index = 0;
    for (std::string line; std::getline(streams, line); ++index) {
        const int count = std::stoi(line);
        const std::string raw =
            edlJob::outputOf({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a:" + std::to_string(index),
                              "-f", "s16le", "-acodec", "pcm_s16le", "-"});
        const std::size_t first = channels.size();
        channels.resize(first + static_cast<std::size_t>(count));
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                          static_cast<std::uint8_t>(raw[i + 1]) << 8);
            channels[first + (i / 2) % static_cast<std::size_t>(count)].push_back(sample);
        }
    }
    return channels;
}

std::vector<std::int16_t> slice(const std::vector<std::int16_t>& samples, int firstFrame, int frames) {
    const auto from = static_cast<std::size_t>(firstFrame) * kSamplesPerFrame;
    const auto to = from + static_cast<std::size_t>(frames) * kSamplesPerFrame;
    if (to > samples.size()) return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The samples of a clip without the first and last few, where the engine
// blends the sound across the join.
std::vector<std::int16_t> inner(const std::vector<std::int16_t>& samples) {
    constexpr std::ptrdiff_t kJoinBlend = 16;
    if (samples.size() < 2 * static_cast<std::size_t>(kJoinBlend)) return {};
    return {samples.begin() + kJoinBlend, samples.end() - kJoinBlend};
}

std::string shot(const std::string& uid, const std::string& in, const std::string& out, int sourceTrack = 0) {
    return "<Shot><SourceIn>" + in + "</SourceIn><SourceOut>" + out + "</SourceOut><SourceUID type=\"Clip\">" + uid +
           "</SourceUID>" + (sourceTrack != 0 ? "<SourceTrack>" + std::to_string(sourceTrack) + "</SourceTrack>" : "") +
           "</Shot>";
}

// Clip a's 20 frames from 10, a gap of 10, clip b's 15 frames from 0.
std::string trackShots(int sourceTrack) {
    return shot("a", "00:00:00:10", "00:00:01:04", sourceTrack) +
           "<Shot><SourceIn>00:00:00:00</SourceIn><SourceOut>00:00:00:09</SourceOut>"
           "<SourceUID type=\"Black\">black</SourceUID></Shot>" +
           shot("b", "00:00:00:00", "00:00:00:14", sourceTrack);
}

std::string conformEdl() {
    return "<TolvernEDL version=\"2.0\"><FrameRate>25</FrameRate><ProcessParameters><Conform>true</Conform>"
           "</ProcessParameters><Sequence><Start>0</Start><Video><Track number=\"1\">" +
           trackShots(0) + "</Track></Video><Audio><Track number=\"1\">" + trackShots(1) +
           "</Track><Track number=\"2\">" + trackShots(2) +
           "</Track></Audio></Sequence><ClipList><Clip><UID>a</UID><File>a.mov</File></Clip>"
           "<Clip><UID>b</UID><File>b.mov</File></Clip></ClipList></TolvernEDL>";
}

// Runs the conform job over clip a made by ffmpeg and clip b made by makeClipB,
// judges the movie against both, and hands the movie and clip b to judgeMore.
void conformAndJudge(const std::function<void(const fs::path&)>& makeClipB,
                     const std::function<void(const fs::path&, const fs::path&)>& judgeMore = {}) {
    const fs::path root = halvex::test::freshDir("conformjob");
    const fs::path media = root / "media";
    const fs::path edls = root / "edls";
    const fs::path metadata = root / "meta";
    const fs::path destination = root / "dest";
    for (const fs::path& folder : {media, edls, metadata, destination}) fs::create_directories(folder);
    auto movie = [&](const char* pattern, const char* tones, const char* name) {
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", std::string(pattern) + "=size=720x576:rate=25:duration=2", "-f",
                                  "lavfi", "-i", std::string("aevalsrc=") + tones + ":s=48000:d=2", "-c:v", "dvvideo",
                                  "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-f", "mov"},
                                 media / name);
    };
    movie("testsrc", "0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t)", "a.mov");
    if (makeClipB) {
        makeClipB(media / "b.mov");
    } else {
        movie("testsrc2", "0.3*sin(550*2*PI*t)|0.6*sin(330*2*PI*t)", "b.mov");
    }
    halvex::test::writeFile(edls / "conform.xml", conformEdl());
    const fs::path job = root / "job.xml";
    halvex::test::writeFile(
        job, edlJob::job(edls, "conform.xml", metadata, destination,
                         edlJob::essenceServer("GenericFileServer", "", media.string()), "MOVIE_TYPE_FLAT"));

    EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()});
    ASSERT_EQ(engine.exitCode(), 0) << engine.output();
    const fs::path made = destination / "edl.mov";
    ASSERT_TRUE(fs::exists(made)) << engine.output();

    // Pictures: a's frames 10 to 29, ten black frames, b's frames 0 to 14.
    const std::vector<std::string> conformed = frameHashes({"-i", made.string()}, 0, 45);
    ASSERT_EQ(conformed.size(), 45u) << engine.output();
    const auto a = frameHashes({"-i", (media / "a.mov").string()}, 10, 20);
    const auto b = frameHashes({"-i", (media / "b.mov").string()}, 0, 15);
    EXPECT_EQ(std::vector<std::string>(conformed.begin(), conformed.begin() + 20), a);
    EXPECT_EQ(std::vector<std::string>(conformed.begin() + 30, conformed.end()), b);
    const auto black =
        frameHashes({"-f", "dv", "-i", (halvex::test::buildBin() / "BLACK_720x576x1_DV420.dif").string()}, 0, 1);
    ASSERT_EQ(black.size(), 1u);
    for (int i = 20; i < 30; ++i) EXPECT_EQ(conformed[static_cast<std::size_t>(i)], black[0]) << "frame " << i;

    // Sound: the two tracks play the sources' two channels; the gap is silent.
    const auto channels = channelsOf(made);
    ASSERT_EQ(channels.size(), 2u);
    const auto sourceA = channelsOf(media / "a.mov");
    const auto sourceB = channelsOf(media / "b.mov");
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        ASSERT_GE(channels[c].size(), static_cast<std::size_t>(45 * kSamplesPerFrame));
        EXPECT_EQ(inner(slice(channels[c], 0, 20)), inner(slice(sourceA[c], 10, 20)));
        const auto gap = slice(channels[c], 20, 10);
        ASSERT_FALSE(gap.empty());
        EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](std::int16_t s) { return s == 0; }));
        EXPECT_EQ(inner(slice(channels[c], 30, 15)), inner(slice(sourceB[c], 0, 15)));
    }
    if (judgeMore) judgeMore(made, media / "b.mov");
}

TEST(EngineConformJob, AnEdlOfTwoClipsAndAGapBecomesOneMovieOfTheirFramesBlackAndSilence) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    conformAndJudge({});
}

// Clip b comes from GStreamer's DV encoder and QuickTime muxer, so the reader
// meets a file ffmpeg did not lay out. Its cut is judged against GStreamer's
// own demux and decode of the clip, and the movie against GStreamer's demuxer.
TEST(EngineConformJob, AClipGStreamerMadeIsConformedToTheFramesGStreamerDecodesFromIt) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0", "gst-inspect-1.0");
    for (const char* element : {"videotestsrc", "audiotestsrc", "avenc_dvvideo", "avdec_dvvideo", "qtmux", "qtdemux"}) {
        if (halvex::test::run({"gst-inspect-1.0", element}).exitCode != 0) {
            if (halvex::test::toolsRequired()) GTEST_FAIL() << "GStreamer has no " << element << " element";
            GTEST_SKIP() << "GStreamer has no " << element << " element";
        }
    }
    // The bars scroll, so that every frame differs and a cut one frame out shows.
    auto gstClip = [](const fs::path& file) {
        halvex::test::gstMake(
            {"audiotestsrc", "num-buffers=50", "samplesperbuffer=1920", "freq=550", "!",
             "audio/x-raw,format=S16LE,channels=2,rate=48000", "!", "mux.", "videotestsrc", "num-buffers=50",
             "pattern=smpte", "horizontal-speed=4", "!", "video/x-raw,width=720,height=576,framerate=25/1,format=I420",
             "!", "avenc_dvvideo", "!", "qtmux", "name=mux"},
            file);
    };
    conformAndJudge(gstClip, [](const fs::path& made, const fs::path& clip) {
        // GStreamer's decode of the clip, as raw 4:2:0 pictures one after
        // another; ffmpeg only hashes them, frame by frame.
        const fs::path raw = made.parent_path() / "gst-b.yuv";
        const auto decoded = halvex::test::run({"gst-launch-1.0", "-q", "filesrc", "location=" + clip.string(), "!",
                                                "qtdemux", "!", "avdec_dvvideo", "!", "video/x-raw,format=I420", "!",
                                                "filesink", "location=" + raw.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const auto gstFrames = frameHashes(
            {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "720x576", "-r", "25", "-i", raw.string()}, 0, 15);
        ASSERT_EQ(gstFrames.size(), 15u);
        EXPECT_EQ(frameHashes({"-i", made.string()}, 30, 15), gstFrames);

        const auto demuxed = halvex::test::gstDemux(made, "qtdemux");
        EXPECT_TRUE(demuxed.ok()) << demuxed.output;
        ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
        EXPECT_EQ(demuxed.pad("video/")->buffers, 45u) << demuxed.output;
    });
}

}  // namespace conformJob
