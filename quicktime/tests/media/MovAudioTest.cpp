// Sound in movies ffmpeg makes: PCM in each of its QuickTime forms read back
// as ffmpeg decodes it, the 29.97 sample cadence, and AAC in MP4 read packet by
// packet with its priming skip.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "QtMediaFixtures.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2.h"

namespace {

using namespace qt_media;

struct PcmCase {
    const char* name;
    const char* codec;      // ffmpeg's encoder
    const char* tag;        // the sample description ffprobe reports
    const char* rawFormat;  // ffmpeg's raw format of the same bytes
    std::uint32_t byteOrder;
    std::int32_t bits;
};

class PcmForms : public ::testing::TestWithParam<PcmCase> {};

// Each form reads back, unit by unit, as the bytes ffmpeg decodes.
TEST_P(PcmForms, ReadAsFfmpegDecodes) {
    QT_NEED_TOOLS();
    const PcmCase& c = GetParam();
    const fs::path file = ffmpegMake(
        ffmpegPattern("320x240", "25", "1") + tone("1", 2) +
            std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", c.codec},
        halvex::test::freshDir("pcm") / (std::string(c.name) + ".mov"));
    ASSERT_EQ(probe(file, "a:0", "stream=codec_tag_string").at("codec_tag_string"), c.tag);

    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    const tnEssenceAttr& audio = movie.audio()->essenceAttr();
    EXPECT_EQ(audio.m_ByteOrder, c.byteOrder);
    EXPECT_EQ(audio.m_BitsPerSample, c.bits);
    EXPECT_EQ(audio.m_Channels, 2u);
    EXPECT_EQ(audio.m_SampleRate, 48000u);
    const std::string ours = readAllAudio(*movie.composition);
    const std::string theirs = rawAudio(file, c.rawFormat);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

INSTANTIATE_TEST_SUITE_P(Mov, PcmForms,
                         ::testing::Values(PcmCase{"twos", "pcm_s16be", "twos", "s16be", 1, 16},
                                           PcmCase{"sowt", "pcm_s16le", "sowt", "s16le", 2, 16},
                                           PcmCase{"in24", "pcm_s24le", "in24", "s24le", 2, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

struct QtmuxPcmCase {
    const char* name;
    const char* format;     // GStreamer's sample format
    const char* tag;        // the sample description ffprobe reports
    const char* rawFormat;  // ffmpeg's raw format of the same bytes; none: refused
    std::uint32_t byteOrder;
    std::int32_t bits;
};

void PrintTo(const QtmuxPcmCase& c, std::ostream* out) { *out << c.name; }

class QtmuxPcm : public ::testing::TestWithParam<QtmuxPcmCase> {};

// GStreamer's muxer writes every sample width as 'twos' or 'sowt', saying
// the width in the description's bytes per packet (version 1) or sample size
// (version 0). Two seconds of stereo read back as ffmpeg decodes them, or the
// movie is refused: never read at another width.
TEST_P(QtmuxPcm, ReadAtTheDescribedWidthOrRefused) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const QtmuxPcmCase& c = GetParam();
    const fs::path file = gstMake(
        {"videotestsrc", "num-buffers=50", "!", "video/x-raw,format=I420,width=320,height=240,framerate=25/1", "!",
         "x264enc", "!", "h264parse", "!", "mux.", "audiotestsrc", "num-buffers=50", "samplesperbuffer=1920", "!",
         std::string("audio/x-raw,rate=48000,channels=2,format=") + c.format, "!", "mux.", "qtmux", "name=mux"},
        halvex::test::freshDir("qtmux") / (std::string(c.name) + ".mov"));
    ASSERT_EQ(probe(file, "a:0", "stream=codec_tag_string").at("codec_tag_string"), c.tag);

    halvex::test::CapturedLog log;
    const Movie movie = open(file);
    if (!c.rawFormat) {
        EXPECT_EQ(movie.result, TN_E_QT_ATOM_CONTENT);
        return;
    }
    ASSERT_EQ(movie.result, TN_S_OK) << log.text();
    const tnEssenceAttr& audio = movie.audio()->essenceAttr();
    EXPECT_EQ(audio.m_ByteOrder, c.byteOrder);
    EXPECT_EQ(audio.m_BitsPerSample, c.bits);
    EXPECT_EQ(audio.m_Channels, 2u);
    EXPECT_EQ(audio.m_SampleRate, 48000u);
    const std::string ours = readAllAudio(*movie.composition);
    const std::string theirs = rawAudio(file, c.rawFormat);
    EXPECT_EQ(theirs.size(), 2u * 48000 * 2 * c.bits / 8);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

INSTANTIATE_TEST_SUITE_P(Mov, QtmuxPcm,
                         ::testing::Values(QtmuxPcmCase{"S16BE", "S16BE", "twos", "s16be", 1, 16},
                                           QtmuxPcmCase{"S24BE", "S24BE", "twos", "s24be", 1, 24},
                                           QtmuxPcmCase{"S24LE", "S24LE", "sowt", "s24le", 2, 24},
                                           QtmuxPcmCase{"S32BE", "S32BE", "twos", nullptr, 0, 0},
                                           QtmuxPcmCase{"S8", "S8", "sowt", nullptr, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The muxer orders the tracks as their pads were asked for: with the sound
// first, its sample table is read before any video track gives the frame
// rate. That is no error (a job run alone fails on any error logged): the
// movie reads whole, every frame and every sample.
TEST(MovAudio, SoundBeforeTheVideoTrackReadsWithoutAnError) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const fs::path file = gstMake({"audiotestsrc", "num-buffers=50", "samplesperbuffer=1920", "!",
                                   "audio/x-raw,rate=48000,channels=2,format=S16LE", "!", "mux.", "videotestsrc",
                                   "num-buffers=50", "!", "video/x-raw,format=I420,width=320,height=240,framerate=25/1",
                                   "!", "x264enc", "!", "h264parse", "!", "qtmux", "name=mux"},
                                  halvex::test::freshDir("qtmux-sound-first") / "movie.mov");
    ASSERT_EQ(probe(file, "0", "stream=codec_type").at("codec_type"), "audio");

    halvex::test::CapturedLog log;
    const std::uint64_t errorsBefore = TL_GetErrorCount();
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK) << log.text();
    EXPECT_EQ(TL_GetErrorCount(), errorsBefore) << log.text();
    EXPECT_EQ(movie.composition->getFrameRate(), TN_FR_25);
    EXPECT_EQ(movie.composition->getDuration(), 50u);
    const std::string ours = readAllAudio(*movie.composition);
    const std::string theirs = rawAudio(file, "s16le");
    EXPECT_EQ(theirs.size(), 2u * 48000 * 2 * 2);
    EXPECT_TRUE(ours == theirs);
}

// At 29.97 the samples repeat every five frames: 8008 of them, split
// 1602, 1601, 1602, 1601, 1602; reading whole groups gives ffmpeg's samples.
TEST(MovAudio, CadenceAt2997KeepsEightThousandAndEightSamplesPerFiveFrames) {
    QT_NEED_TOOLS();
    const fs::path file = ffmpegMake(ffmpegPattern("320x240", "30000/1001", "2") + tone("2", 2) +
                                         std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                                  "yuv420p", "-c:a", "pcm_s16le"},
                                     halvex::test::freshDir("cadence") / "ntsc.mov");
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    EXPECT_EQ(movie.composition->getFrameRate(), TN_FR_29_97);
    const tnEssenceAttr& audio = movie.audio()->essenceAttr();
    EXPECT_EQ(audio.m_GroupLength, 5u);
    EXPECT_EQ(audio.m_FrameBytes, 8008u * 4);
    const std::string ours = readAllAudio(*movie.composition);
    const std::string theirs = rawAudio(file, "s16le");
    ASSERT_EQ(ours.size() % (8008 * 4), 0u);
    ASSERT_LE(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs.substr(0, ours.size()));
}

// A movie with H.264 and AAC, its header first or last.
fs::path makeMp4(const std::string& name, bool moovFirst) {
    auto arguments = ffmpegPattern("1280x720", "25", "2") + tone("2", 2) +
                     std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",   "12",
                                              "-bf",  "2",       "-c:a",     "aac",     "-b:a", "128k"};
    if (moovFirst) arguments = arguments + std::vector<std::string>{"-movflags", "+faststart"};
    return ffmpegMake(arguments, halvex::test::freshDir("mp4") / name);
}

class Mp4Layouts : public ::testing::TestWithParam<bool> {};

// Video and sound samples lie where ffprobe finds the packets, the video
// frames are the ones ffmpeg copies out, and the first compressed read of
// frame 0 starts at packet 1 with a priming skip of 64 samples.
TEST_P(Mp4Layouts, SamplesLieWhereFfprobeFindsThem) {
    QT_NEED_TOOLS();
    const fs::path file = makeMp4(GetParam() ? "first.mp4" : "last.mp4", GetParam());
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    EXPECT_EQ(movie.composition->getFrameRate(), TN_FR_25);
    const tnVS& sampling = movie.video()->essenceAttr().m_Sampling;
    EXPECT_EQ(sampling.getString(tnAttributeKeys::kFamily, L""), L"mpeg4") << sampling.toXmlText();
    EXPECT_TRUE(tnVideoSampling2::hasPreset(sampling)) << sampling.toXmlText();
    const auto videoPackets = packets(file, "v:0");
    EXPECT_EQ(movie.composition->getDuration(), videoPackets.size());

    tnQtSourceClipBase& video = movie.clip(movie.video());
    ASSERT_EQ(video.getLength(), videoPackets.size());
    std::string joined;
    for (std::uint32_t n = 0; n < videoPackets.size(); ++n) {
        std::uint32_t size = 0;
        EXPECT_EQ(video.lookupSample(n, nullptr, &size), videoPackets[n].pos) << "frame " << n;
        EXPECT_EQ(size, videoPackets[n].size) << "frame " << n;
        tnResult result = 0;
        joined += readFrame(video, n, 4 << 20, &result);
        ASSERT_EQ(result, TN_S_OK);
    }
    const fs::path stream = file.parent_path() / "joined.264";
    halvex::test::writeFile(stream, joined);
    const auto count = halvex::test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", stream.string()});
    EXPECT_EQ(std::stoul(count.out), videoPackets.size());

    const tnEssenceAttr& sound = movie.audio()->essenceAttr();
    EXPECT_TRUE(sound.m_Compressed);
    EXPECT_EQ(sound.m_SamplesPerPacket, 1024u);
    const auto soundPackets = packets(file, "a:0");
    tnQtSourceClipBase& aac = movie.clip(movie.audio());
    for (std::uint32_t n = 0; n < soundPackets.size(); ++n) {
        std::uint32_t size = 0;
        EXPECT_EQ(aac.lookupSample(n, nullptr, &size), soundPackets[n].pos) << "packet " << n;
        EXPECT_EQ(size, soundPackets[n].size) << "packet " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Mp4, Mp4Layouts, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "MoovFirst" : "MoovLast"); });

// The packets a compressed read writes, each a 32-bit little-endian length and
// the bytes.
std::vector<std::string> splitPackets(const std::string& bytes) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const std::uint32_t length = static_cast<std::uint8_t>(bytes[at]) |
                                     static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                     static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
        out.push_back(bytes.substr(at + 4, length));
        at += 4 + length;
    }
    return out;
}

// The first read of a clip skips ffmpeg's 2112 samples of priming: frame 0
// starts at packet 1, 64 samples in; frame 25 at packet 47, 960 samples in.
TEST(Mp4Audio, FirstCompressedReadSkipsThePriming) {
    QT_NEED_TOOLS();
    const fs::path file = makeMp4("aac.mp4", true);
    const std::string bytes = halvex::test::readFile(file);
    const auto soundPackets = packets(file, "a:0");
    struct Case {
        std::uint32_t frame, firstPacket, skip, packetCount;
    };
    for (const Case c : {Case{0, 1, 64, 1}, Case{25, 47, 960, 2}}) {
        const Movie movie = open(file);
        ASSERT_EQ(movie.result, TN_S_OK);
        tnQtSourceClipBase& aac = movie.clip(movie.audio());
        std::string buffer(64 << 10, '\0');
        std::uint32_t length = aac.getLength();
        std::uint32_t written = 0;
        ASSERT_EQ(aac.readFrame(4, c.frame, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &written), TN_S_OK);
        EXPECT_EQ(aac.firstPacketSkip(), c.skip) << "frame " << c.frame;
        const auto read = splitPackets(buffer.substr(0, written));
        ASSERT_EQ(read.size(), c.packetCount) << "frame " << c.frame;
        for (std::uint32_t i = 0; i < c.packetCount; ++i) {
            const Packet& expected = soundPackets.at(c.firstPacket + i);
            EXPECT_TRUE(read[i] == bytes.substr(expected.pos, expected.size)) << "frame " << c.frame << " packet " << i;
        }
    }
}

// A compressed read into a buffer too small for its packets fails instead of
// writing past the buffer.
TEST(Mp4Audio, CompressedReadRefusesABufferTooSmall) {
    QT_NEED_TOOLS();
    const fs::path file = makeMp4("small.mp4", false);
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    tnQtSourceClipBase& aac = movie.clip(movie.audio());
    std::string buffer(16, '\0');
    std::uint32_t length = aac.getLength();
    std::uint32_t written = 0;
    EXPECT_TRUE(tnFailed(aac.readFrame(4, 0, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &written)));
    EXPECT_LE(written, buffer.size());
}

struct TimecodeCase {
    const char* name;
    const char* rate;
    const char* timecode;  // as given to ffmpeg; empty for none
    EFrameRate videoRate;
    EFrameRate timecodeRate;
};

class StartTimecode : public ::testing::TestWithParam<TimecodeCase> {};

// The start timecode is ffprobe's; without a timecode track it is 0 at the
// video's rate (drop frame at 29.97) and the default is logged.
TEST_P(StartTimecode, IsFfprobes) {
    QT_NEED_TOOLS();
    const TimecodeCase& c = GetParam();
    auto arguments = ffmpegPattern("320x240", c.rate, "0.4") +
                     std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (*c.timecode) arguments = arguments + std::vector<std::string>{"-timecode", c.timecode};
    const fs::path file = ffmpegMake(arguments, halvex::test::freshDir("tc") / (std::string(c.name) + ".mov"));
    halvex::test::CapturedLog log;
    const Movie movie = open(file);
    ASSERT_EQ(movie.result, TN_S_OK);
    const tnTimecode start = movie.composition->getStartTimecode();
    EXPECT_EQ(start.rate(), c.timecodeRate);
    if (*c.timecode) {
        const auto tags = probe(file, "d:0", "stream_tags=timecode");
        EXPECT_EQ(tnUtils::Strings::ToNarrow(start.toText()), tags.at("TAG:timecode"));
        EXPECT_FALSE(log.contains("No timecode track - setting default timecode"));
    } else {
        EXPECT_EQ(start.toFrames(), 0u);
        EXPECT_TRUE(log.contains("No timecode track - setting default timecode")) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Mov, StartTimecode,
                         ::testing::Values(TimecodeCase{"At25", "25", "10:11:12:13", TN_FR_25, TN_FR_25},
                                           TimecodeCase{"At2997DropFrame", "30000/1001", "01:02:03;04", TN_FR_29_97,
                                                        TN_FR_29_97},
                                           TimecodeCase{"NoneAt2997", "30000/1001", "", TN_FR_29_97, TN_FR_29_97},
                                           TimecodeCase{"NoneAt25", "25", "", TN_FR_25, TN_FR_25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
