// MPEG files made by ffmpeg, judged by ffprobe: the sensing of elementary
// streams against ffprobe's description, and the demultiplexing of program
// and transport streams against ffprobe's packets and ffmpeg's own copy of
// each stream.
#include <gtest/gtest.h>

#include <cmath>

#include "CapturedLog.h"
#include "MpegFixtures.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2Search.h"

using namespace mpeg_test;
namespace keys = tnAttributeKeys;

namespace {

constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr std::uint32_t kLayer2Frame = 768;  // 256 kbit/s at 48 kHz

// The distance between the first two I pictures ffprobe decodes; 1 for a
// stream of I pictures only.
int gopLength(const std::string& types) {
    const auto first = types.find('I');
    const auto second = types.find('I', first + 1);
    return second == std::string::npos ? 0 : static_cast<int>(second - first);
}

struct ElementaryCase {
    const char* name;
    std::vector<std::string> make;
    // The preset the sensed sampling completes to.
    tnVS preset;
};

// What ffprobe says of the file's video must be what the codec sensed.
void expectAsProbed(const fs::path& file, const tnVS& sensed, EFrameRate rate) {
    const auto probed = probeStream(file, "v:0");
    EXPECT_EQ(sensed.getInt(keys::kStoredWidth, 0), std::stoi(probed.at("width")));
    EXPECT_EQ(sensed.getInt(keys::kStoredHeight, 0), std::stoi(probed.at("height")));
    EXPECT_EQ(probed.at("r_frame_rate"), "25/1");
    EXPECT_EQ(rate, TN_FR_25);
    const std::string bitRate = probed.count("max_bitrate") ? probed.at("max_bitrate") : probed.at("bit_rate");
    EXPECT_EQ(sensed.getInt(keys::kBitRate, 0), std::stoi(bitRate));
    EXPECT_EQ(sensed.getInt(keys::kMpegMaxGopLength, 0), gopLength(pictureTypes(file)));
    EXPECT_EQ(sensed.getString(keys::kChromaSampling, L""), probed.at("pix_fmt") == "yuv422p" ? L"422" : L"420");
    if (sensed.hasAttribute(keys::kScan)) {
        EXPECT_EQ(sensed.getString(keys::kScan, L""),
                  probed.at("field_order") == "progressive" ? keys::kScanProgressive : keys::kScanInterlace);
    }
}

// A program or transport stream read through from start to end as a track
// reads it, video then each audio stream, frame by frame.
struct ReadThrough {
    std::vector<std::string> video;
    std::vector<std::string> audio[2];
};

ReadThrough readThrough(tnMpegWrapper& wrapper, std::uint32_t frames) {
    ReadThrough through;
    const std::size_t audioStreams = wrapper.streamList().size() - 1;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const Read video = readUnit(wrapper, kVideo, f);
        EXPECT_EQ(video.result, TN_S_OK) << "video " << f;
        through.video.push_back(video.bytes);
        for (std::size_t a = 0; a < audioStreams; ++a) {
            const Read audio = readUnit(wrapper, kAudio, f);
            EXPECT_EQ(audio.result, TN_S_OK) << "audio " << a << " of " << f;
            // Whole Layer II frames, on the 1152-sample grid.
            EXPECT_EQ(audio.bytes.size() % kLayer2Frame, 0u) << f;
            through.audio[a].push_back(audio.bytes);
        }
    }
    return through;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) all += part;
    return all;
}

// Reads, seeks, ends and duration of a system stream with count frames.
void checkSystemStream(const fs::path& file, std::size_t audioStreams, std::uint32_t seekTo, const char* seekLog) {
    const auto sizes = packetSizes(file, "v:0");
    const auto frames = static_cast<std::uint32_t>(sizes.size());
    auto wrapper = openWrapper(file);
    ASSERT_EQ(wrapper->streamList().size(), 1 + audioStreams);
    const ReadThrough through = readThrough(*wrapper, frames);

    // Every frame as ffprobe cuts it, and together the stream ffmpeg copies out.
    std::vector<std::uint32_t> read;
    for (const auto& frame : through.video) read.push_back(static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(read, sizes);
    EXPECT_TRUE(joined(through.video) == extract(file, "0:v", "mpeg2video"));
    std::vector<std::string> copiedAudio;
    for (std::size_t a = 0; a < audioStreams; ++a)
        copiedAudio.push_back(extract(file, "0:a:" + std::to_string(a), "mp2"));
    for (std::size_t a = 0; a < audioStreams; ++a) {
        const std::string served = joined(through.audio[a]);
        const std::string& copied = copiedAudio[a];
        // Each Layer II frame once, in order, up to the last video frame's samples.
        EXPECT_GE(served.size() / kLayer2Frame * 1152, std::size_t{frames} * 1920);
        EXPECT_TRUE(copied.compare(0, served.size(), served) == 0) << "audio stream " << a;
    }
    // Past its last frame a program stream fails; a transport stream (of no
    // stated length) has ended.
    const tnResult past = readUnit(*wrapper, kVideo, frames).result;
    if (file.extension() == ".ts") {
        EXPECT_EQ(past, tnMpegWrapper::kEndOfStream);
    } else {
        EXPECT_TRUE(tnFailed(past));
    }

    // A first read far into the file seeks and finds the same frame.
    halvex::test::CapturedLog log;
    auto seeking = openWrapper(file);
    const Read video = readUnit(*seeking, kVideo, seekTo);
    EXPECT_TRUE(log.contains(seekLog));
    EXPECT_TRUE(video.bytes == through.video[seekTo]);
    std::string served[2];
    for (std::uint32_t f = seekTo; f < seekTo + 5; ++f) {
        if (f != seekTo) {
            EXPECT_TRUE(readUnit(*seeking, kVideo, f).bytes == through.video[f]) << f;
        }
        for (std::size_t a = 0; a < audioStreams; ++a) served[a] += readUnit(*seeking, kAudio, f).bytes;
    }
    // The audio goes on from the Layer II frame that holds the first sample of
    // the frame asked for.
    for (std::size_t a = 0; a < audioStreams; ++a) {
        const std::string& copied = copiedAudio[a];
        const std::size_t from = std::size_t{seekTo} * 1920 / 1152 * kLayer2Frame;
        EXPECT_GE(served[a].size(), 5u * 1920 / 1152 * kLayer2Frame);
        EXPECT_TRUE(copied.compare(from, served[a].size(), served[a]) == 0) << "audio stream " << a;
    }

    // The length from the time stamps at the two ends is ffprobe's.
    std::uint32_t duration = 0;
    EXPECT_EQ(openWrapper(file)->durationFrames(TN_FR_25, duration), TN_S_OK);
    EXPECT_EQ(duration, frames);
    const auto format = halvex::test::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(duration, static_cast<std::uint32_t>(std::floor(std::stod(format.out) * 25)));
}

}  // namespace

TEST(MpegMedia, ElementaryStreamsSensedToTheirPresets) {
    MPEG_NEED_TOOLS();
    // The search gives a Long-GOP preset without its brand.
    tnVS longGop420 = tnVideoSampling2::makeMPEG2_420_LongGop(L"interlace", 8000000, 12, 576, 720, 576, 720, L"main");
    longGop420.remove(keys::kBrand);
    const std::vector<ElementaryCase> cases{
        {"long-gop-420.m2v",
         ffmpegPattern("720x576", "25", "1.2") +
             std::vector<std::string>{"-c:v",   "mpeg2video",  "-pix_fmt", "yuv420p",  "-g", "12",        "-bf",
                                      "2",      "-b:v",        "8M",       "-maxrate", "8M", "-bufsize",  "1835008",
                                      "-flags", "+ildct+ilme", "-top",     "1",        "-f", "mpeg2video"},
         longGop420},
        {"hd-422-50.m2v",
         ffmpegPattern("1920x1080", "25", "1.2") + mpeg2Cbr("50M", "yuv422p", 12) +
             std::vector<std::string>{"-bufsize", "17825792", "-flags", "+ildct+ilme", "-top", "1", "-f", "mpeg2video"},
         tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080)},
        // D-10 style: 608 coded lines, intra only, a slice per macroblock.
        {"imx-50.m2v",
         ffmpegPattern("720x576", "25", "0.4") + std::vector<std::string>{"-vf",
                                                                          "pad=720:608:0:32",
                                                                          "-c:v",
                                                                          "mpeg2video",
                                                                          "-pix_fmt",
                                                                          "yuv422p",
                                                                          "-g",
                                                                          "1",
                                                                          "-b:v",
                                                                          "50M",
                                                                          "-minrate",
                                                                          "50M",
                                                                          "-maxrate",
                                                                          "50M",
                                                                          "-bufsize",
                                                                          "2000000",
                                                                          "-intra_vlc",
                                                                          "1",
                                                                          "-non_linear_quant",
                                                                          "1",
                                                                          "-qmax",
                                                                          "12",
                                                                          "-dc",
                                                                          "10",
                                                                          "-ps",
                                                                          "1",
                                                                          "-flags",
                                                                          "+ildct+ilme",
                                                                          "-top",
                                                                          "1",
                                                                          "-f",
                                                                          "mpeg2video"},
         tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608)},
    };
    for (const ElementaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = ffmpegMake(c.make, halvex::test::freshDir("es") / c.name);
        tnMpeg codec;
        ASSERT_EQ(codec.validate(TN_FR_UNDEF, *essenceOn(file)), TN_S_OK);
        const tnEssenceAttr& attr = codec.attributes().m_EssenceAttr;
        expectAsProbed(file, attr.m_Sampling, attr.m_FrameRate);
        try {
            const tnVS preset = tnVideoSampling2::findPreset(attr.m_Sampling);
            EXPECT_TRUE(preset == c.preset) << tnUtils::Strings::ToNarrow(preset.toXmlText());
        } catch (const tnException& e) {
            ADD_FAILURE() << tnUtils::Strings::ToNarrow(e.message()) << "\n"
                          << tnUtils::Strings::ToNarrow(attr.m_Sampling.toXmlText());
        }
    }
}

TEST(MpegMedia, ProgramStreamWithTwoLayerTwoStreamsDemultiplexed) {
    MPEG_NEED_TOOLS();
    const fs::path file = ffmpegMake(ffmpegPattern("720x576", "25", "5.6") + tone(440, "5.6") + tone(880, "5.6") +
                                         std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a"} +
                                         mpeg2Cbr("5M", "yuv420p", 12) +
                                         std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "vob"},
                                     halvex::test::freshDir("ps") / "two-audio.mpg");
    tnMpeg codec;
    ASSERT_EQ(codec.validate(TN_FR_25, *essenceOn(file)), TN_S_OK);
    EXPECT_EQ(codec.streamKind(), tnMpeg::kProgramStream);
    EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0xC0, 0xC1}));
    EXPECT_EQ(codec.audioFrameBytes(), kLayer2Frame);
    checkSystemStream(file, 2, 110, "Read MPEG Long GOP (PS) - skipping forwards in file");
}

TEST(MpegMedia, TransportStreamDemultiplexed) {
    MPEG_NEED_TOOLS();
    const fs::path file =
        ffmpegMake(ffmpegPattern("720x576", "25", "5.6") + tone(440, "5.6") + mpeg2Cbr("5M", "yuv420p", 12) +
                       std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "mpegts"},
                   halvex::test::freshDir("ts") / "clip.ts");
    tnMpeg codec;
    ASSERT_EQ(codec.validate(TN_FR_25, *essenceOn(file)), TN_S_OK);
    EXPECT_EQ(codec.streamKind(), tnMpeg::kTransportStream);
    EXPECT_EQ(codec.audioStreams().size(), 1u);
    checkSystemStream(file, 1, 110, "Read MPEG Long GOP (TS) - skipping forwards in file");
}

TEST(MpegMedia, ProgramStreamWithOnlyAc3AudioRefused) {
    MPEG_NEED_TOOLS();
    const fs::path file = ffmpegMake(ffmpegPattern("352x288", "25", "1") + tone(440, "1") +
                                         std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"},
                                     halvex::test::freshDir("ac3") / "ac3.mpg");
    tnMpeg codec;
    EXPECT_EQ(codec.validate(TN_FR_25, *essenceOn(file)), tnMpeg::kBadProgramStream);
    EXPECT_FALSE(codec.validated());
    EXPECT_TRUE(codec.audioStreams().empty());
}

// A stream of GStreamer's muxer read from start to end: every frame as
// ffprobe cuts it, and the length from the time stamps.
void checkRemuxed(const fs::path& source, const char* muxer, const char* name) {
    SCOPED_TRACE(muxer);
    constexpr std::uint32_t kFrames = 50;
    const fs::path file = gstRemux(source, muxer, halvex::test::freshDir("gst") / name);
    const auto sizes = packetSizes(file, "v:0");
    ASSERT_EQ(sizes.size(), kFrames);
    tnMpeg codec;
    ASSERT_EQ(codec.validate(TN_FR_25, *essenceOn(file)), TN_S_OK);
    EXPECT_EQ(codec.audioStreams().size(), 1u);

    auto wrapper = openWrapper(file);
    const ReadThrough through = readThrough(*wrapper, kFrames);
    std::vector<std::uint32_t> read;
    for (const auto& frame : through.video) read.push_back(static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(read, sizes);
    EXPECT_TRUE(joined(through.video) == extract(file, "0:v", "mpeg2video"));

    std::uint32_t duration = 0;
    EXPECT_EQ(openWrapper(file)->durationFrames(TN_FR_25, duration), TN_S_OK);
    EXPECT_EQ(duration, kFrames);
}

// Streams of GStreamer's muxers: mpegtsmux stuffs its table packets with an
// adaptation field, and both start their clocks at 0, so the first video and
// audio packets carry a time stamp of 0.
TEST(MpegMedia, StreamsOfGStreamersMuxersReadToTheEnd) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const fs::path source =
        ffmpegMake(ffmpegPattern("720x576", "25", "2") + tone(440, "2") + mpeg2Cbr("5M", "yuv420p", 12) +
                       std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "matroska"},
                   halvex::test::freshDir("gst") / "source.mkv");
    checkRemuxed(source, "mpegtsmux", "gst.ts");
    checkRemuxed(source, "mpegpsmux", "gst.mpg");
}
