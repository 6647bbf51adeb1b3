// A job file that rewraps an ffmpeg-made OP1a MXF into QuickTime between two
// folder servers of the file-server plug-in: the engine's reader reads it
// through the plug-in's MXF reader and the plug-in's QuickTime writer pulls
// it. ffprobe and ffmpeg judge the movie against its source, and GStreamer's
// demuxer reads it to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "TestSupport.h"

using namespace engineTest;

namespace {

// 150 frames of DNxHD 1080i25 (120 Mbit/s), four 24-bit mono tracks of
// different tones, starting at 10:00:00:00.
std::filesystem::path makeSource(const std::filesystem::path& folder) {
    std::vector<std::string> arguments = halvex::test::ffmpegPattern("1920x1080", "25", "6");
    for (const char* tone : {"440", "550", "660", "770"}) {
        for (const std::string& more : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                        std::string("sine=frequency=") + tone + ":sample_rate=48000:duration=6"}) {
            arguments.push_back(more);
        }
    }
    for (const char* more :
         {"-map", "0:v",  "-map",  "1:a",       "-map",      "2:a",         "-map",    "3:a",    "-map",
          "4:a",  "-c:v", "dnxhd", "-b:v",      "120M",      "-pix_fmt",    "yuv422p", "-flags", "+ildct+ilme",
          "-top", "1",    "-c:a",  "pcm_s24le", "-timecode", "10:00:00:00", "-f",      "mxf"}) {
        arguments.emplace_back(more);
    }
    return halvex::test::ffmpegMake(arguments, folder / "movie.mxf");
}

// 25 frames of DV 625/50 muxed by GStreamer's mxfmux, a writer other than
// ffmpeg.
std::filesystem::path makeMxfmuxSource(const std::filesystem::path& folder) {
    return halvex::test::gstMake(
        {"videotestsrc", "num-buffers=25", "!", "video/x-raw,format=I420,width=720,height=576,framerate=25/1", "!",
         "avenc_dvvideo", "!", "capssetter", "caps=video/x-dv,systemstream=(boolean)true", "!", "mxfmux"},
        folder / "movie.mxf");
}

std::string rewrapJob(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::string& file, const std::string& range, const std::string& family,
                      const std::string& sourceFile = "movie.mxf") {
    const std::string dnxhd = "    <possibleOutputVideoTypes><vs><attr><key>family</key><type>0</type><valstr>" +
                              family + "</valstr></attr></vs></possibleOutputVideoTypes>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>11</nOldMovieID>\n"
           "  <nNewMovieID>12</nNewMovieID>\n"
           "  <src>\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n"
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" +
           source.string() + "</path>\n    <file>" + sourceFile + "</file>\n    <videoWrapper>0</videoWrapper>\n" +
           range + dnxhd +
           "  </src>\n"
           "  <dest>\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n"
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" +
           destination.string() + "</path>\n    <file>" + file +
           "</file>\n    <videoWrapper>2</videoWrapper>\n  </dest>\n"
           "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

std::string run(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The video's packets hashed one by one (the codec data itself, not a
// decoding of it), optionally from a time and for a number of frames.
std::string packetHashes(const std::filesystem::path& movie, const std::string& from = "",
                         const std::string& frames = "") {
    std::vector<std::string> argv{"ffmpeg", "-v", "error"};
    if (!from.empty()) argv.insert(argv.end(), {"-ss", from});
    argv.insert(argv.end(), {"-i", movie.string(), "-map", "0:v", "-c", "copy"});
    if (!frames.empty()) argv.insert(argv.end(), {"-frames:v", frames});
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    return halvex::test::framemd5Hashes(run(argv));
}

// Four channels of 24-bit samples, interleaved, as signed values.
std::vector<std::int32_t> samples(const std::string& bytes) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t value = std::uint32_t(std::uint8_t(bytes[i])) |
                                    std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                    std::uint32_t(std::uint8_t(bytes[i + 2])) << 16;
        out.push_back(static_cast<std::int32_t>(value << 8) >> 8);
    }
    return out;
}

std::vector<std::int32_t> sourcePcm(const std::filesystem::path& movie) {
    return samples(run({"ffmpeg", "-v", "error", "-i", movie.string(), "-filter_complex",
                        "[0:a:0][0:a:1][0:a:2][0:a:3]amerge=inputs=4", "-f", "s24le", "-"}));
}

std::vector<std::int32_t> moviePcm(const std::filesystem::path& movie) {
    return samples(run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a", "-f", "s24le", "-"}));
}

class EngineRewrap : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0", "gst-inspect-1.0");
        source = halvex::test::freshDir("rewrapsrc");
        destination = halvex::test::freshDir("rewrapdest");
        makeSource(source);
    }

    void runJob(const std::string& file, const std::string& range = "", const std::string& family = "dnxhd",
                const std::string& sourceFile = "movie.mxf") {
        const auto job = halvex::test::freshDir("rewrapjob") / "rewrap.xml";
        halvex::test::writeFile(job, rewrapJob(source, destination, file, range, family, sourceFile));
        EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()});
        ASSERT_EQ(engine.exitCode(), 0) << engine.output();
        EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    }

    std::filesystem::path source;
    std::filesystem::path destination;
};

}  // namespace

TEST_F(EngineRewrap, AnOp1aMxfBecomesAQuickTimeMovieWithTheSameFramesChannelsTimecodeAndSamples) {
    runJob("rewrapped");
    const auto movie = destination / "rewrapped.mov";
    ASSERT_TRUE(std::filesystem::exists(movie));
    EXPECT_EQ(
        run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
             "stream=codec_name,width,height,nb_read_packets:stream_tags=timecode", "-of", "csv=p=0", movie.string()}),
        "dnxhd,1920,1080,150,10:00:00:00\n");
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                   "stream=codec_name,channels,bits_per_raw_sample", "-of", "csv=p=0", movie.string()}),
              "pcm_s24be,4,24\n");
    EXPECT_EQ(packetHashes(movie), packetHashes(source / "movie.mxf"));

    const std::vector<std::int32_t> from = sourcePcm(source / "movie.mxf");
    const std::vector<std::int32_t> to = moviePcm(movie);
    ASSERT_EQ(to.size(), from.size());
    ASSERT_EQ(from.size(), 150u * 1920 * 4);
    // Every sample as it was, but the eight at either end of each channel,
    // which the join blending fades in and out (to a quarter at the very
    // ends).
    const std::size_t frames = from.size() / 4;
    std::size_t unequal = 0;
    for (std::size_t i = 8 * 4; i < (frames - 8) * 4; ++i) unequal += from[i] != to[i] ? 1 : 0;
    EXPECT_EQ(unequal, 0u);
    for (std::size_t channel = 0; channel < 4; ++channel) {
        const std::size_t last = (frames - 1) * 4 + channel;
        EXPECT_NEAR(to[last], from[last] / 4.0, 1.0) << channel;
        const std::size_t eighth = 7 * 4 + channel;
        EXPECT_NEAR(to[eighth], from[eighth] * (1.0 - 384.0 / 65536), 1.0) << channel;
    }

    const auto demuxed = halvex::test::gstDemux(movie, "qtdemux");
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/")->buffers, 150u);
}

TEST_F(EngineRewrap, AnInPointAndDurationGiveTheirFramesFromTheirTimecode) {
    runJob("cut", "    <inPoint>100</inPoint>\n    <m_Duration>50</m_Duration>\n");
    const auto movie = destination / "cut.mov";
    ASSERT_TRUE(std::filesystem::exists(movie));
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                   "stream=nb_read_packets:stream_tags=timecode", "-of", "csv=p=0", movie.string()}),
              "50,10:00:04:00\n");
    EXPECT_EQ(packetHashes(movie), packetHashes(source / "movie.mxf", "4", "50"));
    const std::vector<std::int32_t> from = sourcePcm(source / "movie.mxf");
    const std::vector<std::int32_t> to = moviePcm(movie);
    ASSERT_EQ(to.size(), 50u * 1920 * 4);
    const std::size_t skipped = 100u * 1920 * 4;
    std::size_t unequal = 0;
    for (std::size_t i = 8 * 4; i + 8 * 4 < to.size(); ++i) unequal += from[skipped + i] != to[i] ? 1 : 0;
    EXPECT_EQ(unequal, 0u);
}

// An MXF cut short of the 150 frames its header promises (no footer: it is
// taken as still being recorded, until it stops growing) is no movie to
// rewrap: the job fails and leaves nothing in the destination, whether the
// cut left some frames or none.
TEST_F(EngineRewrap, AnMxfCutShortOfItsHeaderFailsAndLeavesNoMovie) {
    const auto whole = std::filesystem::file_size(source / "movie.mxf");
    for (const std::uintmax_t cut : {std::uintmax_t{64 * 1024}, whole / 2}) {
        SCOPED_TRACE(cut);
        std::filesystem::resize_file(source / "movie.mxf", cut);
        const auto job = halvex::test::freshDir("rewrapjob") / "rewrap.xml";
        halvex::test::writeFile(job, rewrapJob(source, destination, "cut", "", "dnxhd"));
        EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()});
        EXPECT_EQ(engine.exitCode(), 1) << engine.output();
        EXPECT_EQ(engine.count("(Source ended before its stated length)"), 1u) << engine.output();
        EXPECT_TRUE(std::filesystem::is_empty(destination));
    }
}

// A long-GOP H.264 movie rewraps whole, and the reads past its last frame
// that the reader makes on purpose (for post-charge) are no error that would
// fail the job (runJob counts them).
TEST_F(EngineRewrap, ALongGopH264MovieRewrapsWithoutAnError) {
    auto arguments = halvex::test::ffmpegPattern("1280x720", "25", "2");
    for (const char* more : {"-c:v", "libx264", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p"})
        arguments.emplace_back(more);
    halvex::test::ffmpegMake(arguments, source / "avc.mov");
    runJob("fromavc", "", "mpeg4", "avc.mov");
    const auto movie = destination / "fromavc.mov";
    ASSERT_TRUE(std::filesystem::exists(movie));
    EXPECT_EQ(packetHashes(movie), packetHashes(source / "avc.mov"));
}

// A file of another writer is read frame for frame as its maker's tools read
// it: every DV frame of the mxfmux file lands unchanged in the movie, which
// GStreamer's own demuxer reads to the end.
TEST_F(EngineRewrap, AGStreamerMadeMxfBecomesAMovieOfTheSameFrames) {
    source = halvex::test::freshDir("rewrapgst");
    makeMxfmuxSource(source);
    runJob("fromgst", "", "dv");
    const auto movie = destination / "fromgst.mov";
    ASSERT_TRUE(std::filesystem::exists(movie));
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                   "stream=codec_name,width,height,nb_read_packets", "-of", "csv=p=0", movie.string()}),
              "dvvideo,720,576,25\n");
    EXPECT_EQ(packetHashes(movie), packetHashes(source / "movie.mxf"));
    const auto demuxed = halvex::test::gstDemux(movie, "qtdemux");
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/")->buffers, 25u);
}
