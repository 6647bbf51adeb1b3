// A job file that transfers an EDL of three sub-clips through the EDL
// plug-in: a DV movie and a DV OP1a MXF made by ffmpeg and a DV movie made by
// GStreamer's qtmux lie on a folder server named among the transfer's essence
// servers; each sub-clip becomes a movie of its own on the destination, whose
// frames ffprobe counts and whose decoded frames equal ffmpeg's cut of the
// same frames of its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EdlJobSupport.h"
#include "EngineTestSupport.h"

using namespace engineTest;
using namespace edlJob;

namespace {

namespace fs = std::filesystem;

std::string edlClip(const std::string& uid, const std::string& file, const std::string& start, const std::string& end) {
    return "<Clip><UID>" + uid + "</UID><File>" + file + "</File><Start>" + start + "</Start><End>" + end +
           "</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>0</NumberAudioTracks></Clip>";
}

TEST(EngineEdlJob, ThreeSubClipsOfAFolderServerBecomeMoviesOfTheirFrames) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0", "xmllint");
    const fs::path root = halvex::test::freshDir("edljob");
    const fs::path media = root / "media";
    const fs::path edls = root / "edls";
    const fs::path metadata = root / "meta";
    const fs::path destination = root / "dest";
    for (const fs::path& folder : {media, edls, metadata, destination}) fs::create_directories(folder);
    auto dv = [](const char* pattern) {
        std::vector<std::string> arguments{
            "-f",   "lavfi",   "-i",       std::string(pattern) + "=size=720x576:rate=25:duration=2",
            "-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
        return arguments;
    };
    auto movie = dv("testsrc");
    movie.insert(movie.end(), {"-f", "mov"});
    halvex::test::ffmpegMake(movie, media / "a.mov");
    auto mxf = dv("testsrc2");
    mxf.insert(mxf.end(), {"-f", "mxf"});
    halvex::test::ffmpegMake(mxf, media / "b.mxf");
    halvex::test::gstMake(
        {"videotestsrc", "num-buffers=50", "pattern=ball", "!",
         "video/x-raw,format=I420,width=720,height=576,framerate=25/1", "!", "avenc_dvvideo", "!", "qtmux"},
        media / "c.mov");
    halvex::test::writeFile(edls / "list.xml", "<TolvernEDL version=\"2.0\"><FrameRate>25</FrameRate><ClipList>" +
                                                   edlClip("a", "a.mov", "00:00:00:10", "00:00:01:04") +
                                                   edlClip("b", "b.mxf", "00:00:00:00", "00:00:00:14") +
                                                   edlClip("c", "c.mov", "00:00:00:05", "00:00:00:24") +
                                                   "</ClipList></TolvernEDL>");
    const fs::path job = root / "job.xml";
    halvex::test::writeFile(job, edlJob::job(edls, "list.xml", metadata, destination,
                                             essenceServer("GenericFileServer", "", media.string())));

    EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()});
    ASSERT_EQ(engine.exitCode(), 0) << engine.output();

    const struct {
        const char* source;
        int first;
        int count;
    } clips[] = {{"a.mov", 10, 20}, {"b.mxf", 0, 15}, {"c.mov", 5, 20}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.source);
        const fs::path made = destination / (fs::path(c.source).stem().string() + ".mov");
        ASSERT_TRUE(fs::exists(made)) << engine.output();
        EXPECT_EQ(videoFramesRead(made), std::to_string(c.count) + "\n");
        EXPECT_EQ(decodedFrameHashes(made), decodedFrameHashes(media / c.source, c.first, c.count));
    }
    // The clips' metadata files are well-formed XML.
    for (const char* uid : {"a", "b", "c"}) {
        EXPECT_EQ(
            halvex::test::run({"xmllint", "--noout", (metadata / (std::string(uid) + "_TNMD.xml")).string()}).exitCode,
            0);
    }
}

}  // namespace
