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

#include "EngineTestSupport.h"

using namespace engineTest;

namespace {

namespace fs = std::filesystem;

std::string outputOf(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The decoded frames' hashes, one a line; from a first frame for a count when
// given.
std::string decodedFrameHashes(const fs::path& movie, int first = -1, int count = 0) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v"};
    if (first >= 0) {
        argv.insert(
            argv.end(),
            {"-vf", "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(first + count - 1) + ")",
             "-vsync", "0"});
    }
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    return halvex::test::framemd5Hashes(outputOf(argv));
}

std::string videoFramesRead(const fs::path& movie) {
    return outputOf({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", movie.string()});
}

std::string edlClip(const std::string& uid, const std::string& file, const std::string& start, const std::string& end) {
    return "<Clip><UID>" + uid + "</UID><File>" + file + "</File><Start>" + start + "</Start><End>" + end +
           "</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>0</NumberAudioTracks></Clip>";
}

// The sub-clips keep their DV.
const std::string kDvOutput =
    "<possibleOutputVideoTypes><vs><attr><key>family</key><type>0</type><valstr>dv</valstr></attr></vs>"
    "</possibleOutputVideoTypes>";

std::string edlJob(const fs::path& edls, const fs::path& media, const fs::path& metadata, const fs::path& destination) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_EDL</eMovieType><nOldMovieID>11</nOldMovieID><nNewMovieID>12</nNewMovieID>\n"
           "  <src><PrimaryCredentials/><TransferCredentials/><serverNameType>Tolvern</serverNameType>\n"
           "    <path>" +
           edls.string() + "</path><file>list.xml</file><videoWrapper>0</videoWrapper>" + kDvOutput +
           "<metadataTempPath>" + metadata.string() +
           "</metadataTempPath>\n"
           "    <m_EssenceSrvrs><TNServer><strName>media</strName><PrimaryCredentials/><TransferCredentials/>\n"
           "      <strManufacturer>GenericFileServer</strManufacturer><strMetadataTempPath/>\n"
           "      <volumeDeque><TNVolume><volID>1</volID><strName>v</strName><strRootPath>" +
           media.string() +
           "</strRootPath><bActive>1</bActive></TNVolume></volumeDeque>\n"
           "      <serverID>3</serverID><defVolumeID>1</defVolumeID><bDrainVisible>0</bDrainVisible>\n"
           "      <bAllowDelete>0</bAllowDelete><m_videoWrapper>0</m_videoWrapper>\n"
           "      <bSupportsMetadata>0</bSupportsMetadata><bSupportsFlattened>0</bSupportsFlattened>\n"
           "      <bSupportsSequence>0</bSupportsSequence><transportType>0</transportType>\n"
           "      <bDeleteOnCompletion>0</bDeleteOnCompletion><bArchiveOnCompletion>0</bArchiveOnCompletion>\n"
           "      <bIsBrowsable>0</bIsBrowsable><bAcceptsInPlace>0</bAcceptsInPlace>\n"
           "    </TNServer></m_EssenceSrvrs>\n  </src>\n"
           "  <dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>\n"
           "    <path>" +
           destination.string() +
           "</path><file>edl.mov</file><videoWrapper>2</videoWrapper>\n"
           "  </dest>\n  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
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
    halvex::test::writeFile(job, edlJob(edls, media, metadata, destination));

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
