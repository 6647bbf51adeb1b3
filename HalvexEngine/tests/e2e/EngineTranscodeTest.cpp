// Job files that transcode a file made by ffmpeg or by GStreamer between two
// folder servers of the file-server plug-in: the destination's default output (named from the
// master codec list) differs from the source's coding, so the engine decodes
// and encodes every frame on its codec threads. ffprobe, mediainfo and
// GStreamer's demuxer judge the movie; its pictures must come as close to the
// source's as ffmpeg's own transcode with the same encoder and settings.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "EngineTestSupport.h"
#include "TestSupport.h"

using namespace engineTest;

namespace {

namespace fs = std::filesystem;

// One transcode: how ffmpeg makes the source, the output the destination asks
// for, what the judges must see of the movie, and ffmpeg's counterpart.
struct TranscodeCase {
    const char* name;
    const char* size;
    int rate;            // frames a second; every source holds 50 frames
    const char* coding;  // ffmpeg's output options of the source, split at spaces
    const char* sourceFile;
    const char* outputConfig;  // config name in the master codec list
    const char* probed;        // ffprobe: codec,profile,width,height,frames,timecode (MPEG-2: and its side data)
    const char* mediainfo;     // Format,Format_Profile,Width,Height,FrameCount,ScanType
    // The source's picture the output holds (an ffmpeg filter), and ffmpeg's
    // transcode of the source with the same encoder and settings.
    const char* kept;
    const char* counterpart;
    // Where set, GStreamer makes the source instead (gst-launch-1.0's words
    // up to the file sink; coding is then unused).
    const char* gstPipeline = nullptr;
    // How the movie's pictures are brought to the source's to be judged (an
    // ffmpeg filter): a 4:2:0 source is judged in 4:2:0, as the 4:2:2 movie
    // holds it; brought up to 4:2:2 by the judge, the source would favour
    // ffmpeg's transcode, whose chroma is brought up the judge's way.
    const char* judgedAs = "null";
    // The output's bit rate, where its configuration leaves it open.
    int bitRate = 0;
};

// IMX 50 (D-10) pictures, as ffmpeg's mxf_d10 muxer takes them.
const char* const kImx50 =
    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
    "-rc_init_occupancy 2000000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmin 1 "
    "-qmax 3 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -c:a pcm_s16le -f mxf_d10";

// The 12 Mb/s long-GOP H.264 preset of 720 lines as the engine's encoder
// sets libx264.
const char* const kAvcLongGop12 =
    "-c:v libx264 -profile:v high -level 40 -b:v 10800000 -maxrate 12000000 -bufsize 3750000 -rc-lookahead 10 "
    "-g 12 -keyint_min 12 -pix_fmt yuv420p -x264-params aud=1:scenecut=0";

// XDCAM HD422 50 as the engine's encoder codes it: two B pictures between
// references in closed GOPs of exactly 12, intra DC in 10 bits, the
// non-linear quantiser, constant rate in the 4:2:2 high level's buffer.
const char* const kXdcamHd422 =
    "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 47185920 "
    "-rc_init_occupancy 47185920 -g 1048576 -force_key_frames expr:eq(mod(n,12),0) -bf 2 -flags +cgop+ildct+ilme "
    "-top 1 -dc 10 -non_linear_quant 1 -intra_vlc 1 -qmax 28 -sc_threshold 1000000000";

// SD MPEG-2 at 8 Mb/s as the engine codes a progressive source: frames as
// frames, the same GOP and settings in the main level's buffer.
const char* const kMpeg2SdProgressive =
    "-c:v mpeg2video -pix_fmt yuv420p -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -rc_init_occupancy 1835008 "
    "-g 1048576 -force_key_frames expr:eq(mod(n,12),0) -bf 2 -flags +cgop -dc 10 -non_linear_quant 1 -intra_vlc 1 "
    "-qmax 28 -sc_threshold 1000000000";

// A row per transcode the engine's codecs can make.
const TranscodeCase kCases[] = {
    // The IMX picture's 32 coded lines above the active picture are dropped.
    {"ImxToProResHq", "720x608", 25, kImx50, "movie.mxf", "ProRes hq 2147483647", "prores,HQ,720,576,50,10:00:00:00",
     "ProRes,422 HQ,720,576,50,Interlaced", "crop=720:576:0:32",
     "-vf crop=720:576:0:32 -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct -top 1"},
    // DNxHR SQ 720p through the VC-3 library's decoder (a 1080 DNxHD source
    // passes too, in over 40 s under the sanitizers).
    {"DnxhrToProResHq", "1280x720", 25, "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p -c:a pcm_s16le -f mxf",
     "movie.mxf", "ProRes hq 720 progressive", "prores,HQ,1280,720,50,10:00:00:00",
     "ProRes,422 HQ,1280,720,50,Progressive", "null", "-c:v prores_ks -profile:v hq -pix_fmt yuv422p10le"},
    // 10-bit 4:2:2 pictures coded by the 12 Mb/s long-GOP H.264 preset. The
    // pattern is grained so that coding, not the rounding of 10-bit samples
    // to 8 (which each side does its own way), decides the pictures' error.
    {"ProResToAvcLongGop12", "1280x720", 25,
     "-vf noise=alls=16:allf=t -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -c:a pcm_s16le", "movie.mov",
     "AVC LongGOP 12 720p", "h264,High,1280,720,50,10:00:00:00", "AVC,High@L4,1280,720,50,Progressive", "null",
     kAvcLongGop12},
    // DNxHD 720p50 (id 1252) through the VC-3 library's decoder into the
    // same preset. A little grain makes coding decide the error: on a clean
    // pattern the 4:2:2 to 4:2:0 step would, where the judge converts the
    // source as ffmpeg's own transcode does and so favours it by 10 dB in
    // chroma.
    {"DnxhdToAvcLongGop12", "1280x720", 50,
     "-vf noise=alls=4:allf=t -c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s16le -f mxf", "movie.mxf",
     "AVC LongGOP 12 720p", "h264,High,1280,720,50,10:00:00:00", "AVC,High@L4,1280,720,50,Progressive", "null",
     kAvcLongGop12},
    // Long-GOP H.264 with B pictures, coded by x264enc and muxed by qtmux,
    // writers other than ffmpeg: the decoder's pictures must leave in their
    // display order (scrolling bars put a picture one place off below 20 dB).
    {"GstreamerAvcToProResHq", "1280x720", 25, nullptr, "movie.mov", "ProRes hq 720 progressive",
     "prores,HQ,1280,720,50,00:00:00:00", "ProRes,422 HQ,1280,720,50,Progressive", "null",
     "-c:v prores_ks -profile:v hq -pix_fmt yuv422p10le",
     "audiotestsrc num-buffers=50 samplesperbuffer=1920 ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! m. "
     "videotestsrc num-buffers=50 pattern=smpte horizontal-speed=8 ! "
     "video/x-raw,format=I420,width=1280,height=720,framerate=25/1 ! x264enc bitrate=8000 key-int-max=12 ! "
     "qtmux name=m",
     "format=yuv420p"},
    // DV 625/50 muxed by mxfmux: the DIF decoder on another writer's MXF.
    // DV's lower field comes first, so the movie holds the picture one line
    // down (its first field in the upper lines); judged in luma, as a line
    // cannot move alone in 4:2:0 chroma.
    {"MxfmuxDvToProResHq", "720x576", 25, nullptr, "movie.mxf", "ProRes hq 2147483647",
     "prores,HQ,720,576,50,00:00:00:00", "ProRes,422 HQ,720,576,50,Interlaced",
     "format=gray,pad=720:577:0:1,crop=720:576:0:0",
     "-vf format=yuv422p,pad=720:577:0:1,crop=720:576:0:0 -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le "
     "-flags +ildct -top 1",
     "videotestsrc num-buffers=50 pattern=smpte horizontal-speed=8 ! "
     "video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! avenc_dvvideo ! "
     "capssetter caps=video/x-dv,systemstream=(boolean)true ! mxfmux",
     "format=gray"},
    // 10-bit ProRes of GStreamer's encoder into 8-bit DNxHD: the samples are
    // rounded to 8 bits, not cut (cut, every picture is darker by half a
    // step and falls dBs short). Judged in the source's 10 bits.
    {"GstreamerProResToDnxhd", "1280x720", 25, nullptr, "movie.mov", "DNxHD 1252",
     "dnxhd,DNXHD,1280,720,50,00:00:00:00", "VC-3,HD@SQ,1280,720,50,Progressive", "null",
     "-c:v dnxhd -b:v 60M -pix_fmt yuv422p",
     "videotestsrc num-buffers=50 pattern=smpte horizontal-speed=8 ! video/x-raw,width=1280,height=720,framerate=25/1 "
     "! videoconvert ! video/x-raw,format=I422_10LE ! avenc_prores_ks profile=hq ! qtmux",
     "format=yuv422p10le"},
    // XDCAM HD422 50 with B pictures, as close as ffmpeg's own encoding with
    // the same settings (I and P pictures only fell 4 to 6 dB short).
    {"ProResToXdcamHd422", "1920x1080", 25,
     "-vf noise=alls=8:allf=t -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct -top 1 -c:a pcm_s16le",
     "movie.mov", "XDCAM HD422 50Mb 1080 interlace", "mpeg2video,4:2:2,1920,1080,50,10:00:00:00,",
     "MPEG Video,4:2:2@High,1920,1080,50,Interlaced", "null", kXdcamHd422, nullptr, "format=yuv422p10le"},
    // A progressive SD source into SD MPEG-2 whose configuration leaves the
    // scan open: coded as frames, its chroma too (coded as fields, the
    // chroma fell 9 dB short). Judged in the source's 4:2:2.
    {"ProgressiveProResToMpeg2Sd", "720x576", 25, "-c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -c:a pcm_s16le",
     "movie.mov", "MPEG2 SD", "mpeg2video,Main,720,576,50,10:00:00:00,", "MPEG Video,Main@Main,720,576,50,Progressive",
     "null", kMpeg2SdProgressive, nullptr, "format=yuv422p10le", 8000000},
};

std::string toolOutput(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

struct Psnr {
    double mean = 0;
    double lowest = 0;  // of any one picture
};

// The PSNR of a movie's pictures against the source's, picture by picture
// (the source through the filter that gives the part the movie holds, the
// movie through the one that judges it as the source), as ffmpeg's psnr
// filter sees it.
Psnr psnrOf(const fs::path& movie, const fs::path& source, const TranscodeCase& row) {
    const auto result = halvex::test::run(
        {"ffmpeg", "-v", "info", "-nostats", "-i", movie.string(), "-i", source.string(), "-filter_complex",
         std::string("[0:v]") + row.judgedAs + "[m];[1:v]" + row.kept + "[s];[m][s]psnr=stats_file=-", "-f", "null",
         "-"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Psnr psnr;
    const std::size_t at = result.err.find("average:");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no PSNR in " << result.err;
        return psnr;
    }
    psnr.mean = std::strtod(result.err.c_str() + at + 8, nullptr);
    psnr.lowest = psnr.mean;
    constexpr std::string_view kPicture = "psnr_avg:";
    for (std::size_t p = result.out.find(kPicture); p != std::string::npos; p = result.out.find(kPicture, p + 1)) {
        psnr.lowest = std::min(psnr.lowest, std::strtod(result.out.c_str() + p + kPicture.size(), nullptr));
    }
    return psnr;
}

class EngineTranscode : public ::testing::TestWithParam<TranscodeCase> {};

}  // namespace

TEST_P(EngineTranscode, AJobFileTranscodesAsCloseAsFfmpegWithTheSameEncoder) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0", "gst-inspect-1.0");
    const TranscodeCase& row = GetParam();
    const fs::path source = halvex::test::freshDir("transcodesrc");
    const fs::path destination = halvex::test::freshDir("transcodedest");
    const fs::path original = source / row.sourceFile;
    if (row.gstPipeline) {
        halvex::test::gstMake(words(row.gstPipeline), original);
    } else {
        const std::string seconds = std::to_string(50 / row.rate);
        std::vector<std::string> making = halvex::test::ffmpegPattern(row.size, std::to_string(row.rate), seconds);
        for (const std::string& more : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                        "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                                        std::string("-timecode"), std::string("10:00:00:00")}) {
            making.push_back(more);
        }
        for (std::string& word : words(row.coding)) making.push_back(std::move(word));
        halvex::test::ffmpegMake(making, original);
    }

    const fs::path job = halvex::test::freshDir("transcodejob") / "transcode.xml";
    halvex::test::writeFile(
        job, flatJob(source, row.sourceFile, namedOutput(row.outputConfig, row.bitRate), destination, "transcoded", 2));
    // Delays at half: the writer's wait for the first frame (7.5 s) covers the
    // codecs' start (FFmpeg's libraries loaded, the sessions opened), which
    // under the sanitizers on a busy machine can outlast the wait at the
    // usual scale, while the record test's pause over the source just
    // written stays at a second.
    EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()}, "0.5");
    ASSERT_EQ(engine.exitCode(60s), 0) << engine.output();
    EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    const fs::path movie = destination / "transcoded.mov";
    ASSERT_TRUE(fs::exists(movie)) << engine.output();

    EXPECT_EQ(toolOutput({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                          "stream=codec_name,profile,width,height,nb_read_packets:stream_tags=timecode", "-of",
                          "csv=p=0", movie.string()}),
              std::string(row.probed) + "\n");
    EXPECT_EQ(
        toolOutput({"mediainfo", "--Inform=Video;%Format%,%Format_Profile%,%Width%,%Height%,%FrameCount%,%ScanType%",
                    movie.string()}),
        std::string(row.mediainfo) + "\n");
    const auto demuxed = halvex::test::gstDemux(movie, "qtdemux");
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/")->buffers, 50u);

    std::vector<std::string> theirs{"-i", original.string(), "-map", "0:v"};
    for (std::string& word : words(row.counterpart)) theirs.push_back(std::move(word));
    const fs::path reference = halvex::test::ffmpegMake(theirs, destination / "ffmpeg.mov");
    const Psnr ours = psnrOf(movie, original, row);
    const Psnr ffmpegs = psnrOf(reference, original, row);
    EXPECT_GE(ours.mean, ffmpegs.mean - 1.0) << "ffmpeg's own transcode: " << ffmpegs.mean << " dB";
    // A picture a line off, or the wrong lines kept, falls far below either.
    EXPECT_GT(ours.mean, 40.0);
    // So does one out of its place.
    EXPECT_GE(ours.lowest, ffmpegs.lowest - 1.0) << "ffmpeg's own transcode: " << ffmpegs.lowest << " dB";
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineTranscode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscodeCase>& info) { return info.param.name; });

// A job stopped mid-transcode by SIGTERM or SIGINT is cancelled: it fails and
// its writer deletes what it wrote. One killed outright leaves nothing under
// the movie's name either: the movie is written under a temporary one.
TEST(EngineTranscodeStopped, AStoppedOrKilledJobLeavesNoMovieUnderItsName) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path source = halvex::test::freshDir("stoppedsrc");
    std::vector<std::string> making = halvex::test::ffmpegPattern("720x608", "25", "12");
    for (const char* more : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12"})
        making.push_back(more);
    for (std::string& word : words(kImx50)) making.push_back(std::move(word));
    halvex::test::ffmpegMake(making, source / "movie.mxf");
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        const fs::path destination = halvex::test::freshDir("stoppeddest");
        const fs::path job = halvex::test::freshDir("stoppedjob") / "transcode.xml";
        halvex::test::writeFile(
            job, flatJob(source, "movie.mxf", namedOutput("ProRes hq 2147483647"), destination, "transcoded", 2));
        EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()}, "0.5");
        ASSERT_TRUE(engine.waitFor("Transfer clip progress", 60s)) << engine.output();
        ASSERT_EQ(::kill(engine.pid(), signal), 0);
        const int code = engine.exitCode(60s);
        EXPECT_FALSE(fs::exists(destination / "transcoded.mov")) << engine.output();
        if (signal == SIGKILL) {
            EXPECT_EQ(code, -1);
            continue;
        }
        EXPECT_EQ(code, 1) << engine.output();
        EXPECT_EQ(engine.count("Stopping the job: cancelling it"), 1u) << engine.output();
        EXPECT_TRUE(fs::is_empty(destination)) << "nor under its temporary name";
    }
}
