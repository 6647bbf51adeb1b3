// Job files whose outputs carry sound or MPEG system streams, from files of
// ffmpeg and GStreamer, judged as players take them: AAC in MP4 and MOV in
// time in ffmpeg's and GStreamer's decodes, Layer II in program and
// transport streams read by GStreamer's demuxers and ffprobe frame by frame,
// transport streams rewrapped into QuickTime, OP1a MXF and GXF,
// a short and a low-rate program stream rewrapped and their sound and a
// transport stream's written to WAV as ffmpeg decodes it, and progressive DV
// in MXF as mxfdemux and mediainfo read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "TestSupport.h"

using namespace engineTest;

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

constexpr int kMov = 0x2;
constexpr int kMp4 = 0x800000;
constexpr int kMxf = 0x80;
constexpr int kTransportStream = 0x400;
constexpr int kProgramStream = 0x800;
constexpr int kWav = 0x2000;

// A second of GStreamer's 10-bit ProRes HQ, progressive, with stereo sound
// of the wave, muxed by qtmux.
void proResWithSound(const fs::path& file, const std::string& width, const std::string& height,
                     const std::string& wave) {
    halvex::test::gstMake(words("audiotestsrc num-buffers=25 samplesperbuffer=1920 wave=" + wave +
                                " volume=0.5 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! m. videotestsrc "
                                "num-buffers=25 pattern=smpte ! video/x-raw,width=" +
                                width + ",height=" + height +
                                ",framerate=25/1 ! videoconvert ! video/x-raw,format=I422_10LE ! avenc_prores_ks "
                                "profile=hq ! qtmux name=m"),
                          file);
}

// Runs the job between the two folders; the engine must end it well and log
// no error.
void runJob(const std::string& job) {
    const fs::path file = halvex::test::freshDir("streamsjob") / "job.xml";
    halvex::test::writeFile(file, job);
    // Delays at half: the codecs' start must not outlast the first-frame wait.
    EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", file.string()}, "0.5");
    ASSERT_EQ(engine.exitCode(120s), 0) << engine.output();
    EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
}

Samples samplesOf(const fs::path& raw) {
    const std::string bytes = halvex::test::readFile(raw);
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The first audio stream as ffmpeg decodes it: mono, or all its channels.
Samples ffmpegPcm(const fs::path& file, const std::vector<std::string>& input = {}, bool mono = true) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    const fs::path out = file.parent_path() / (file.filename().string() + ".ffmpeg.pcm");
    argv.insert(argv.end(), {"-i", file.string(), "-map", "0:a:0", "-f", "s16le"});
    if (mono) argv.insert(argv.end(), {"-ac", "1"});
    argv.push_back(out.string());
    const auto decoded = halvex::test::run(argv);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return samplesOf(out);
}

// The first audio stream of a movie as GStreamer's qtdemux and decoders give
// it, mono.
Samples gstreamerPcm(const fs::path& movie) {
    const fs::path out = movie.parent_path() / (movie.filename().string() + ".gst.pcm");
    const auto decoded =
        halvex::test::run({"gst-launch-1.0", "-q", "filesrc", "location=" + movie.string(), "!", "qtdemux", "name=d",
                           "d.audio_0", "!", "queue", "!", "decodebin", "!", "audioconvert", "!",
                           "audio/x-raw,format=S16LE,channels=1", "!", "filesink", "location=" + out.string()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.out << decoded.err;
    return samplesOf(out);
}

// How many samples later the decoded sound holds the source's: the lag of
// the largest cross-correlation, within a second's tenth either way, over a
// window of the source from its tenth of a second on.
int lagOf(const Samples& source, const Samples& decoded) {
    constexpr int kMostLag = 4800;
    constexpr std::size_t kFrom = 4800;
    constexpr std::size_t kWindow = 8192;
    if (source.size() < kFrom + kWindow || decoded.size() < kFrom + kWindow + kMostLag) {
        ADD_FAILURE() << "too little sound: " << source.size() << " and " << decoded.size() << " samples";
        return 1 << 20;
    }
    int best = 0;
    double bestSum = 0;
    for (int lag = -kMostLag; lag <= kMostLag; ++lag) {
        double sum = 0;
        for (std::size_t i = kFrom; i < kFrom + kWindow; ++i) {
            sum += static_cast<double>(source[i]) *
                   decoded[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + lag)];
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// ffprobe's decoded frames of each stream: "codec,frames" lines.
std::string framesOf(const fs::path& file) {
    const auto probed = halvex::test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                           "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    return probed.out;
}

// A program or transport stream with sound as GStreamer's demuxer and
// ffprobe read it: every video frame, and Layer II sound for the whole clip.
void expectStreamRead(const fs::path& file, const std::string& demuxer, std::size_t videoFrames) {
    const auto demuxed = halvex::test::gstDemux(file, demuxer);
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/")->buffers, videoFrames) << demuxed.output;
    ASSERT_NE(demuxed.pad("audio/"), nullptr) << demuxed.output;
    // 768-byte Layer II frames of 1152 samples, enough for every video frame.
    EXPECT_GE(demuxed.pad("audio/")->bytes, videoFrames * 1920 / 1152 * 768) << demuxed.output;
    // (The video's line ends with its side data.)
    const std::string frames = framesOf(file);
    EXPECT_NE(frames.find("mpeg2video," + std::to_string(videoFrames) + ","), std::string::npos) << frames;
    EXPECT_NE(frames.find("mp2,"), std::string::npos) << frames;
    const auto mp2 = frames.find("mp2,");
    if (mp2 != std::string::npos) {
        EXPECT_GE(std::strtoul(frames.c_str() + mp2 + 4, nullptr, 10), videoFrames * 1920 / 1152) << frames;
    }
}

// ffmpeg's transport stream of MPEG-2 and mono Layer II sound of a 440 Hz
// sine, of the seconds at the size and rate.
void ffmpegTransportStream(const fs::path& file, const std::string& size, const std::string& rate,
                           const std::string& seconds) {
    std::vector<std::string> making = halvex::test::ffmpegPattern(size, rate, seconds);
    const std::vector<std::string> rest = {
        "-f",   "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000:duration=" + seconds,
        "-c:v", "mpeg2video", "-pix_fmt", "yuv420p",
        "-c:a", "mp2",        "-f",       "mpegts"};
    making.insert(making.end(), rest.begin(), rest.end());
    halvex::test::ffmpegMake(making, file);
}

}  // namespace

// AAC coded by the engine plays in time: the decoded sound of ffmpeg and of
// GStreamer lines up with the source's within a sample, in MOV (the video
// rewrapped) and in MP4 (transcoded to H.264). The encoder's priming is the
// only delay, and the audio edit list skips it.
TEST(EngineStreamsAndSound, AacInMovAndMp4PlaysInTime) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const fs::path source = halvex::test::freshDir("aacsrc");
    proResWithSound(source / "movie.mov", "1280", "720", "pink-noise");
    const Samples original = ffmpegPcm(source / "movie.mov");
    const struct {
        const char* what;
        int wrapper;
        std::string outputs;
        const char* attributes;
        const char* file;
    } cases[] = {
        {"MOV rewrap", kMov, familyOutput("prores"), "OUTPUT_AAC_AUDIO=1;", "aac.mov"},
        {"MP4 transcode", kMp4, namedOutput("AVC LongGOP 12 720p"), "", "aac.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path destination = halvex::test::freshDir("aacdest");
        runJob(flatJob(source, "movie.mov", c.outputs, destination, "aac", c.wrapper, c.attributes));
        const fs::path movie = destination / c.file;
        ASSERT_TRUE(fs::exists(movie));
        EXPECT_NE(framesOf(movie).find("aac,"), std::string::npos);
        EXPECT_LE(std::abs(lagOf(original, ffmpegPcm(movie))), 1) << "in ffmpeg's decode";
        EXPECT_LE(std::abs(lagOf(original, gstreamerPcm(movie))), 1) << "in GStreamer's decode";
    }
}

// A program stream under 5 MB as ffmpeg writes one (DVD style, Layer II
// sound, no end code) is read, and its transfers into a program and a
// transport stream carry the sound in stereo Layer II frames, one stream a
// pair, as the writers take them and the demuxers read them.
TEST(EngineStreamsAndSound, AShortProgramStreamGoesIntoProgramAndTransportStreamsWithItsSound) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const fs::path source = halvex::test::freshDir("vobsrc");
    std::vector<std::string> making = halvex::test::ffmpegPattern("720x576", "25", "2");
    for (const char* word : {"-f",       "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000:duration=2",
                             "-c:v",     "mpeg2video", "-b:v",     "8M",
                             "-maxrate", "8M",         "-bufsize", "1835008",
                             "-g",       "12",         "-bf",      "2",
                             "-pix_fmt", "yuv420p",    "-c:a",     "mp2",
                             "-b:a",     "256k",       "-ac",      "2",
                             "-f",       "vob"}) {
        making.emplace_back(word);
    }
    const fs::path original = halvex::test::ffmpegMake(making, source / "movie.mpg");
    ASSERT_LT(fs::file_size(original), 5000000u);
    const struct {
        int wrapper;
        const char* file;
        const char* demuxer;
    } cases[] = {{kProgramStream, "out.mpg", "mpegpsdemux"}, {kTransportStream, "out.m2t", "tsdemux"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path destination = halvex::test::freshDir("vobdest");
        runJob(flatJob(source, "movie.mpg", namedOutput("MPEG2 SD"), destination, "out", c.wrapper));
        ASSERT_TRUE(fs::exists(destination / c.file));
        expectStreamRead(destination / c.file, c.demuxer, 50);
    }
}

// A program stream of GStreamer's MPEG-2 encoder at its default 1.125 Mb/s:
// rewrapped, its video coded again at that rate (the rate control's notes
// of pictures too large are warnings, no failure), and its sound alone
// written to WAV without its video read, decoded or coded, as ffmpeg
// decodes it sample for sample (but for the fade of the last 8 samples the
// blending gives the end of a stream).
TEST(EngineStreamsAndSound, ALowRateProgramStreamIsRewrappedAndItsSoundWrittenAlone) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    const fs::path source = halvex::test::freshDir("lowratesrc");
    halvex::test::gstMake(
        words("audiotestsrc num-buffers=50 samplesperbuffer=1920 ! audio/x-raw,rate=48000,channels=2 ! avenc_mp2 ! m. "
              "videotestsrc num-buffers=50 pattern=smpte ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 "
              "! mpeg2enc format=3 ! mpegpsmux name=m"),
        source / "movie.mpg");

    const fs::path rewrapped = halvex::test::freshDir("lowratedest");
    runJob(flatJob(source, "movie.mpg", namedOutput("MPEG2 SD"), rewrapped, "out", kProgramStream));
    ASSERT_TRUE(fs::exists(rewrapped / "out.mpg"));
    expectStreamRead(rewrapped / "out.mpg", "mpegpsdemux", 50);

    const fs::path sound = halvex::test::freshDir("lowratewav");
    const fs::path job = halvex::test::freshDir("lowratejob") / "job.xml";
    halvex::test::writeFile(job, flatJob(source, "movie.mpg", namedOutput("MPEG2 SD"), sound, "out", kWav));
    EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()}, "0.5");
    ASSERT_EQ(engine.exitCode(120s), 0) << engine.output();
    EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    EXPECT_EQ(engine.count("Transcoding: Video"), 0u) << engine.output();
    const Samples ours = ffmpegPcm(sound / "out.wav", {}, false);
    const Samples theirs = ffmpegPcm(source / "movie.mpg", {"-f", "mpeg"}, false);
    ASSERT_EQ(ours.size(), 2u * 48000 * 2) << "two seconds of stereo";
    ASSERT_GE(theirs.size(), ours.size());
    constexpr std::size_t kFaded = 8 * 2;
    std::size_t differing = 0;
    for (std::size_t i = 0; i + kFaded < ours.size(); ++i) differing += ours[i] != theirs[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// Transport streams state no length and end where they end: one of ffmpeg's
// MPEG-2 at its default variable rate (its header states no rate) with Layer
// II sound, and one of GStreamer's encoder and muxer, each rewrapped into
// QuickTime whole, as ffprobe, mediainfo and GStreamer's qtdemux read it.
TEST(EngineStreamsAndSound, TransportStreamsOfFfmpegAndGStreamerBecomeQuickTimeMovies) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
    const fs::path source = halvex::test::freshDir("tssrc");
    ffmpegTransportStream(source / "ffmpeg.ts", "720x576", "25", "2");
    halvex::test::gstMake(words("videotestsrc num-buffers=50 pattern=smpte ! "
                                "video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! mpeg2enc format=3 ! "
                                "mpegvideoparse ! mpegtsmux"),
                          source / "gstreamer.ts");
    const struct {
        const char* file;
        bool sound;
    } cases[] = {{"ffmpeg.ts", true}, {"gstreamer.ts", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path destination = halvex::test::freshDir("tsdest");
        runJob(flatJob(source, c.file, namedOutput("MPEG2 SD"), destination, "out", kMov));
        const fs::path movie = destination / "out.mov";
        ASSERT_TRUE(fs::exists(movie));
        const std::string frames = framesOf(movie);
        EXPECT_NE(frames.find("mpeg2video,50,"), std::string::npos) << frames;
        EXPECT_EQ(frames.find("pcm_s16") != std::string::npos, c.sound) << frames;
        const auto info = halvex::test::run({"mediainfo", "--Inform=Video;%Format%,%FrameCount%", movie.string()});
        EXPECT_EQ(info.out, "MPEG Video,50\n") << info.err;
        const auto demuxed = halvex::test::gstDemux(movie, "qtdemux");
        EXPECT_TRUE(demuxed.ok()) << demuxed.output;
        ASSERT_NE(demuxed.pad("video/mpeg"), nullptr) << demuxed.output;
        EXPECT_EQ(demuxed.pad("video/mpeg")->buffers, 50u) << demuxed.output;
    }
}

// DV25 from a progressive 576-line source is coded in fields, as DV at
// 625/50 is: the MXF written says interlaced and the outside readers take
// every frame.
TEST(EngineStreamsAndSound, DvFromAProgressiveSourceGoesIntoMxfAsTheFieldsItIsCodedIn) {
    HALVEX_NEED_TOOLS("mediainfo", "gst-launch-1.0");
    const fs::path source = halvex::test::freshDir("dvsrc");
    proResWithSound(source / "movie.mov", "720", "576", "sine");
    const fs::path destination = halvex::test::freshDir("dvdest");
    runJob(flatJob(source, "movie.mov", namedOutput("DV25"), destination, "dv", kMxf));
    const fs::path mxf = destination / "dv.mxf";
    ASSERT_TRUE(fs::exists(mxf));
    const auto info = halvex::test::run(
        {"mediainfo", "--Inform=Video;%Format%,%ScanType%,%Width%,%Height%,%FrameCount%", mxf.string()});
    EXPECT_EQ(info.out, "DV,Interlaced,720,576,25\n") << info.err;
    const auto demuxed = halvex::test::gstDemux(mxf, "mxfdemux");
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/x-dv"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/x-dv")->buffers, 25u);
}

namespace {

// The GXF packets of a file: type and bytes of each.
std::vector<std::pair<std::uint8_t, std::string>> gxfPackets(const fs::path& file) {
    const std::string bytes = halvex::test::readFile(file);
    std::vector<std::pair<std::uint8_t, std::string>> packets;
    for (std::size_t at = 0; at + 16 <= bytes.size();) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        const std::uint32_t length = std::uint32_t{p[6]} << 24 | p[7] << 16 | p[8] << 8 | p[9];
        if (length < 16) break;
        packets.emplace_back(p[5], bytes.substr(at, length));
        at += length;
    }
    return packets;
}

}  // namespace

// Transport streams of no stated length, MPEG-2 with Layer II sound, of
// ffmpeg's and of GStreamer's encoders and muxer, at 25 and 29.97
// frames a second rewrapped whole into the plain and the XDCAM-style OP1a MXF
// and into GXF (coded as D-10 on the way): every frame as ffprobe counts
// them and GStreamer's mxfdemux reads them; and the length every
// header states (the MXF sets, the 29.97 index, GXF's first and repeated
// maps) the frames written, as ffprobe, mediainfo and mxfdemux take it.
TEST(EngineStreamsAndSound, ATransportStreamBecomesAnMxfAndAGxfFile) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
    constexpr int kXdcam = 0x20000;
    constexpr int kGxf = 0x80000;
    const struct {
        const char* size;
        const char* rateText;
        double rate;
        std::uint32_t frames;  // in 5 s
        const char* gstRate;
    } sources[] = {{"720x576", "25", 25, 125, "25/1"}, {"720x480", "30000/1001", 30000.0 / 1001, 150, "30000/1001"}};
    for (const auto& s : sources) {
        for (const bool gstreamer : {false, true}) {
            SCOPED_TRACE(std::string(s.rateText) + (gstreamer ? " GStreamer" : " ffmpeg"));
            const fs::path source = halvex::test::freshDir("tsmxfsrc");
            if (gstreamer) {
                const std::string size(s.size);
                halvex::test::gstMake(
                    words("audiotestsrc num-buffers=240 samplesperbuffer=1000 ! audio/x-raw,rate=48000,channels=2 ! "
                          "twolamemp2enc ! mpegaudioparse ! m. videotestsrc num-buffers=" +
                          std::to_string(s.frames) + " pattern=smpte ! video/x-raw,format=I420,width=" +
                          size.substr(0, size.find('x')) + ",height=" + size.substr(size.find('x') + 1) +
                          ",framerate=" + s.gstRate + " ! mpeg2enc format=3 ! mpegvideoparse ! mpegtsmux name=m"),
                    source / "movie.ts");
            } else {
                ffmpegTransportStream(source / "movie.ts", s.size, s.rateText, "5");
            }
            const struct {
                int wrapper;
                const char* file;
                const char* general;  // mediainfo's format of the file
            } cases[] = {{kMxf, "out.mxf", "MXF"}, {kXdcam, "out.mxf", "MXF"}, {kGxf, "out.gxf", "GXF"}};
            for (const auto& c : cases) {
                SCOPED_TRACE(c.wrapper);
                const fs::path destination = halvex::test::freshDir("tsmxfdest");
                runJob(flatJob(source, "movie.ts", namedOutput("MPEG2 SD"), destination, "out", c.wrapper));
                const fs::path file = destination / c.file;
                ASSERT_TRUE(fs::exists(file));
                const std::string frames = framesOf(file);
                const std::string count = std::to_string(s.frames);
                EXPECT_NE(frames.find("mpeg2video," + count + ","), std::string::npos) << frames;
                const double seconds = s.frames / s.rate;
                // "format|duration in ms|frames"
                const auto info = halvex::test::run(
                    {"mediainfo", "--Inform=General;%Format%|%Duration%|\nVideo;%FrameCount%", file.string()});
                const std::size_t bar = info.out.find('|');
                EXPECT_EQ(info.out.substr(0, bar), c.general) << info.out;
                EXPECT_NEAR(std::strtod(info.out.c_str() + bar + 1, nullptr), seconds * 1000, 1.0) << info.out;
                EXPECT_EQ(info.out.substr(info.out.rfind('|') + 1), count + "\n") << info.out;
                const auto probed = halvex::test::run(
                    {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
                EXPECT_NEAR(std::strtod(probed.out.c_str(), nullptr), seconds, 0.001) << probed.out;
                if (c.wrapper == kGxf) {
                    // Maps repeat every 100 frames, each the first one.
                    const auto packets = gxfPackets(file);
                    std::size_t maps = 0;
                    for (const auto& [type, bytes] : packets) {
                        if (type != 0xBC) continue;
                        EXPECT_TRUE(bytes == packets.front().second) << "map " << maps;
                        ++maps;
                    }
                    EXPECT_EQ(maps, 2u);
                    continue;
                }
                const auto demuxed = halvex::test::gstDemux(file, "mxfdemux");
                EXPECT_TRUE(demuxed.ok()) << demuxed.output;
                ASSERT_NE(demuxed.pad("video/mpeg"), nullptr) << demuxed.output;
                EXPECT_EQ(demuxed.pad("video/mpeg")->buffers, s.frames) << demuxed.output;
                EXPECT_NEAR(static_cast<double>(demuxed.durationNs) / 1e9, seconds, 0.001) << demuxed.output;
            }
        }
    }
}

// The sound of a transport stream written alone (to WAV, no video read) ends
// with the stream's pictures, which only its end makes known: as much sound
// as the video lasts, sample for sample as ffmpeg decodes it, and no error,
// at 25 and 29.97 frames a second.
TEST(EngineStreamsAndSound, TheSoundOfATransportStreamAloneEndsWithItsPictures) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const struct {
        const char* size;
        const char* rateText;
        std::size_t samples;  // of the video's 2 s
    } sources[] = {{"720x576", "25", 96000}, {"720x480", "30000/1001", 96096}};
    for (const auto& s : sources) {
        SCOPED_TRACE(s.rateText);
        const fs::path source = halvex::test::freshDir("tswavsrc");
        ffmpegTransportStream(source / "movie.ts", s.size, s.rateText, "2");
        const fs::path destination = halvex::test::freshDir("tswavdest");
        runJob(flatJob(source, "movie.ts", namedOutput("MPEG2 SD"), destination, "out", kWav));
        ASSERT_TRUE(fs::exists(destination / "out.wav"));
        const Samples stereo = ffmpegPcm(destination / "out.wav", {}, false);
        Samples ours;
        for (std::size_t i = 0; i < stereo.size(); i += 2) ours.push_back(stereo[i]);
        const Samples theirs = ffmpegPcm(source / "movie.ts");
        ASSERT_EQ(ours.size(), s.samples);
        ASSERT_GE(theirs.size(), ours.size());
        constexpr std::size_t kFaded = 8;
        std::size_t differing = 0;
        for (std::size_t i = 0; i + kFaded < ours.size(); ++i) differing += ours[i] != theirs[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
}
