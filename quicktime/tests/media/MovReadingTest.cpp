// Movies ffmpeg makes, in every video format the QuickTime reader takes from
// them, and long-GOP H.264 movies of ffmpeg and GStreamer, parsed into
// compositions and read frame by frame; ffprobe and ffmpeg say what the files
// hold.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "QtMediaFixtures.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2.h"

namespace {

using namespace qt_media;
namespace keys = tnAttributeKeys;

struct VideoCase {
    const char* file;
    std::vector<std::string> arguments;
    const char* fourCC;  // as ffprobe names the codec tag
    const wchar_t* family;
    const wchar_t* codec;
    EFrameRate rate;
};

const std::vector<std::string> kSd25 = ffmpegPattern("720x576", "25", "1");
const std::vector<std::string> kHd25 = ffmpegPattern("1920x1080", "25", "1");

std::vector<VideoCase> videoCases() {
    return {
        {"dv25.mov",
         kSd25 + tone("1") + std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16be"},
         "dvcp", L"dv", L"dv25", TN_FR_25},
        {"dvcpro50.mov", kSd25 + std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, "dv5p", L"dv",
         L"dvcpro50", TN_FR_25},
        {"dvcprohd.mov",
         ffmpegPattern("1440x1080", "25", "1") + std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
         "dvh5", L"dv", L"dvcprohd", TN_FR_25},
        {"prores.mov", kHd25 + std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "3"}, "apch", L"prores",
         nullptr, TN_FR_25},
        {"dnxhd.mov", kHd25 + std::vector<std::string>{"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}, "AVdn",
         L"dnxhd", nullptr, TN_FR_25},
        {"xdcam.mov",
         kHd25 + std::vector<std::string>{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M",
                                          "-maxrate", "50M", "-bufsize", "17M", "-flags", "+ildct+ilme", "-field_order",
                                          "tt", "-g", "12"},
         "xd5c", L"mpeg2", nullptr, TN_FR_25},
        {"h264.mov",
         ffmpegPattern("1280x720", "50", "1") + std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p"},
         "avc1", L"mpeg4", L"h264", TN_FR_50},
        {"v210.mov", ffmpegPattern("1920x1080", "25", "0.2") + std::vector<std::string>{"-c:v", "v210"}, "v210",
         L"uncompressed", nullptr, TN_FR_25},
    };
}

class VideoFormats : public ::testing::TestWithParam<VideoCase> {};

// Each format parses to its preset, rate and frame count, every sample lies
// where ffprobe finds its packet, and every frame read has the bytes ffmpeg
// copies out of the file.
TEST_P(VideoFormats, ParseToPresetAndReadTheFramesFfmpegCopies) {
    QT_NEED_TOOLS();
    const VideoCase& c = GetParam();
    const fs::path file = ffmpegMake(c.arguments, halvex::test::freshDir("mov") / c.file);
    const auto stream = probe(file, "v:0", "stream=codec_tag_string,width,height,nb_frames");
    ASSERT_EQ(stream.at("codec_tag_string"), c.fourCC);

    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    const auto video = movie.video();
    ASSERT_TRUE(video);
    const tnVS& sampling = video->essenceAttr().m_Sampling;
    EXPECT_EQ(sampling.getString(keys::kFamily, L""), c.family) << sampling.toXmlText();
    if (c.codec) {
        EXPECT_EQ(sampling.getString(keys::kCodec, L""), c.codec);
    }
    EXPECT_TRUE(tnVideoSampling2::hasPreset(sampling)) << sampling.toXmlText();
    EXPECT_EQ(movie.composition->getFrameRate(), c.rate);
    EXPECT_EQ(movie.composition->getDuration(), std::stoul(stream.at("nb_frames")));

    const auto expected = packets(file, "v:0");
    const auto sums = frameSums(file);
    ASSERT_EQ(expected.size(), sums.size());
    ASSERT_EQ(video->clips().size(), 1u);
    tnQtSourceClipBase& clip = movie.clip(video);
    ASSERT_EQ(clip.getLength(), expected.size());
    const bool h264 = std::wstring(c.family) == L"mpeg4";
    std::string stream264;
    for (std::uint32_t n = 0; n < expected.size(); ++n) {
        std::uint32_t remaining = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(clip.lookupSample(n, &remaining, &size), expected[n].pos) << "frame " << n;
        EXPECT_EQ(size, expected[n].size) << "frame " << n;
        tnResult result = 0;
        const std::string frame = readFrame(clip, n, 8 << 20, &result);
        ASSERT_EQ(result, TN_S_OK) << "frame " << n;
        if (h264) {
            stream264 += frame;
        } else {
            EXPECT_EQ(frame.size(), sums[n].size) << "frame " << n;
            EXPECT_EQ(md5Of(frame), sums[n].md5) << "frame " << n;
        }
    }
    if (h264) {
        // H.264 frames come out with start codes and the parameter sets in
        // front of the first: joined, they are a stream ffmpeg decodes whole.
        const fs::path joined = file.parent_path() / "joined.264";
        halvex::test::writeFile(joined, stream264);
        const auto count =
            halvex::test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", joined.string()});
        EXPECT_EQ(std::stoul(count.out), expected.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Mov, VideoFormats, ::testing::ValuesIn(videoCases()), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

struct LongGopCase {
    const char* name;
    const char* file;
    bool gstreamer;                  // words are a pipeline, not ffmpeg's arguments
    std::vector<std::string> words;  // 50 frames of 320x240 at 25 fps, GOPs of 12 with B frames
};

const std::vector<std::string> kX264LongGop =
    ffmpegPattern("320x240", "25", "2") +
    std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "12"};
const std::vector<std::string> kGstX264LongGop{"videotestsrc",
                                               "pattern=ball",
                                               "num-buffers=50",
                                               "!",
                                               "video/x-raw,format=I420,width=320,height=240,framerate=25/1",
                                               "!",
                                               "x264enc",
                                               "bframes=2",
                                               "key-int-max=12",
                                               "!",
                                               "h264parse"};

// A sample as the reader hands it over: each NAL unit behind a start code
// where the file holds its length.
std::string startCoded(std::string sample) {
    for (std::size_t at = 0; at + 4 <= sample.size();) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(sample[at + i]);
        sample.replace(at, 4, std::string("\0\0\0\1", 4));
        at += 4 + length;
    }
    return sample;
}

// The types of the start-coded NAL units of a stretch of bytes.
std::vector<int> unitTypes(const std::string& bytes) {
    std::vector<int> types;
    for (std::size_t at = bytes.find(std::string("\0\0\0\1", 4)); at != std::string::npos && at + 4 < bytes.size();
         at = bytes.find(std::string("\0\0\0\1", 4), at + 4)) {
        types.push_back(bytes[at + 4] & 0x1F);
    }
    return types;
}

void PrintTo(const LongGopCase& c, std::ostream* out) { *out << c.name; }

class LongGopH264 : public ::testing::TestWithParam<LongGopCase> {};

// Read frame by frame as a host reads a composition, into a buffer of the
// composition's frame size: every frame is the demuxer's packet, the first
// with the parameter sets in front, and together they decode to the
// pictures ffmpeg decodes from the file. The key frame is the largest
// sample, so the sets must have room beside it.
TEST_P(LongGopH264, EveryFrameIsTheDemuxersPacket) {
    const LongGopCase& c = GetParam();
    if (c.gstreamer) {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    } else {
        QT_NEED_TOOLS();
    }
    const fs::path folder = halvex::test::freshDir("longgop");
    const fs::path file = c.gstreamer ? gstMake(c.words, folder / c.file) : ffmpegMake(c.words, folder / c.file);
    const auto expected = packets(file, "v:0");
    ASSERT_EQ(expected.size(), 50u);
    const std::string bytes = halvex::test::readFile(file);

    halvex::test::CapturedLog log;
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK) << log.text();
    ASSERT_EQ(movie.composition->getDuration(), expected.size());
    std::vector<std::uint8_t> buffer(movie.composition->getVideoFrameBytes());
    std::string joined;
    for (std::uint32_t n = 0; n < expected.size(); ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        ASSERT_EQ(movie.composition->readVideoFrame(n, buffer.data(), &length, &clipLength, nullptr), TN_S_OK)
            << "frame " << n;
        ASSERT_LE(length, buffer.size());
        const std::string frame(reinterpret_cast<const char*>(buffer.data()), length);
        const std::string packet = startCoded(bytes.substr(expected[n].pos, expected[n].size));
        ASSERT_GE(frame.size(), packet.size()) << "frame " << n;
        const std::string sets = frame.substr(0, frame.size() - packet.size());
        EXPECT_TRUE(frame.substr(sets.size()) == packet) << "frame " << n;
        if (n == 0) {
            EXPECT_EQ(unitTypes(sets), (std::vector<int>{7, 8}));
        } else {
            EXPECT_TRUE(sets.empty()) << "frame " << n;
        }
        joined += frame;
    }
    const fs::path stream = folder / "joined.264";
    halvex::test::writeFile(stream, joined);
    const auto decoded = [](const fs::path& from) {
        const std::string sums =
            halvex::test::run({"ffmpeg", "-v", "error", "-i", from.string(), "-map", "0:v:0", "-f", "framemd5", "-"})
                .out;
        return sums.substr(sums.find("\n0,"));
    };
    EXPECT_EQ(decoded(stream), decoded(file));
}

INSTANTIATE_TEST_SUITE_P(Mov, LongGopH264,
                         ::testing::Values(LongGopCase{"FfmpegMov", "x264.mov", false, kX264LongGop},
                                           LongGopCase{"FfmpegMp4", "x264.mp4", false, kX264LongGop},
                                           LongGopCase{"Qtmux", "qtmux.mov", true,
                                                       kGstX264LongGop + std::vector<std::string>{"!", "qtmux"}},
                                           LongGopCase{"Mp4mux", "mp4mux.mp4", true,
                                                       kGstX264LongGop + std::vector<std::string>{"!", "mp4mux"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
