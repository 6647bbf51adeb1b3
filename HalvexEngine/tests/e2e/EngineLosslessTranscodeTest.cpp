// A job file that transcodes an ffmpeg-made DVCPRO HD MXF into a lossless
// JPEG 2000 QuickTime movie between two folder servers of the file-server
// plug-in: the engine's reader decodes the DIF frames and codes each picture
// as two code-streams, one per field. ffmpeg's decoding of the movie must be
// our own decoding of the source, pixel for pixel; ffprobe, mediainfo and
// GStreamer's demuxer read the movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderEncoderDV.h"
#include "CReaderFrameCache.h"
#include "EngineTestSupport.h"
#include "Event.h"
#include "TestSupport.h"
#include "UncompressedVideoFrame.h"
#include "tnVideoSampling2DV.h"

using namespace engineTest;
namespace fs = std::filesystem;

// Named: the unity build puts the suites' helpers side by side.
namespace lossless_test {

constexpr int kFrames = 4;
constexpr std::uint32_t kDifFrameBytes = 576000;  // DVCPRO HD 1080i at 25

std::string attr(const std::string& key, const std::string& text) {
    return "<attr><key>" + key + "</key><type>0</type><valstr>" + text + "</valstr></attr>";
}

std::string attr(const std::string& key, int value) {
    return "<attr><key>" + key + "</key><type>1</type><valint>" + std::to_string(value) + "</valint></attr>";
}

// The source's server offers one output type: lossless JPEG 2000 at 1080i,
// the default of its raster class.
std::string transcodeJob(const fs::path& source, const fs::path& destination) {
    const std::string j2k = "<vs>" + attr("family", "j2k") + attr("codec", "j2k") + attr("scan", "interlace") +
                            attr("display width", 1920) + attr("display height", 1080) + attr("stored width", 1920) +
                            attr("stored height", 1080) + attr("j2k profile", 2) + attr("bit depth", 8) +
                            attr("config default", 1) + "</vs>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>21</nOldMovieID>\n"
           "  <nNewMovieID>22</nNewMovieID>\n"
           "  <src>\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n"
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" +
           source.string() +
           "</path>\n    <file>movie.mxf</file>\n    <videoWrapper>0</videoWrapper>\n"
           "    <possibleOutputVideoTypes>" +
           j2k +
           "</possibleOutputVideoTypes>\n  </src>\n"
           "  <dest>\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n"
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" +
           destination.string() +
           "</path>\n    <file>lossless</file>\n    <videoWrapper>2</videoWrapper>\n  </dest>\n"
           "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

std::string toolOutput(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The hashes of framemd5's lines, one a line.
std::string hashes(const std::string& framemd5) { return halvex::test::framemd5Hashes(framemd5); }

// Our decoding of the source's DIF frames, as the encoder is handed it: the
// DV decoder's pictures at the JPEG 2000 raster's width, as 10-bit planes
// (the code-streams hold 8-bit samples two bits up).
std::string ourDecoding(const std::string& difFrames) {
    using halvex::platform::Event;
    using halvex::platform::ResetMode;
    const tnVS sampling = tnVideoSampling2::makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080);
    Event stop(ResetMode::Manual);
    Event quit(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(1440 * 1080 * 2, 1, 2);
    CDecoderDV decoder(sampling, TN_FR_25, &cache, &stop, &quit, true);
    EXPECT_EQ(decoder.Initialise(), 0);
    std::string planes;
    for (std::uint32_t n = 0; n * kDifFrameBytes < difFrames.size(); ++n) {
        auto read = std::make_shared<VideoTransferBuffer>(
            reinterpret_cast<const std::uint8_t*>(difFrames.data()) + n * kDifFrameBytes, kDifFrameBytes,
            kDifFrameBytes, sampling);
        read->setFrameNumber(n);
        EXPECT_EQ(decoder.PassData(read), 0);
        tnResult status = -1;
        tnResult result = -1;
        const auto decoded = cache.read(static_cast<std::int32_t>(n), status, result);
        EXPECT_EQ(result, 0);
        if (!decoded) return {};
        const auto picture =
            UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertWidth(1920, decoded));
        // yuv422p10le: the Y plane, then Cb and Cr of half width.
        const std::size_t base = planes.size();
        planes.resize(base + 1920 * 1080 * 4);
        auto* y = reinterpret_cast<std::uint8_t*>(planes.data()) + base;
        std::uint8_t* cb = y + 1920 * 1080 * 2;
        std::uint8_t* cr = cb + 1920 * 1080;
        auto put = [](std::uint8_t*& to, std::uint8_t sample) {
            to[0] = static_cast<std::uint8_t>(sample << 2);
            to[1] = static_cast<std::uint8_t>(sample >> 6);
            to += 2;
        };
        for (std::uint32_t row = 0; row < 1080; ++row) {
            const std::uint8_t* p = picture->pixelAddress(0, row);
            for (std::uint32_t x = 0; x < 1920; x += 2, p += 4) {
                put(cb, p[0]);
                put(y, p[1]);
                put(cr, p[2]);
                put(y, p[3]);
            }
        }
    }
    EXPECT_EQ(decoder.Uninitialise(), 0);
    return planes;
}

}  // namespace lossless_test

TEST(EngineLosslessTranscode, ADvcproHdMxfBecomesAJpeg2000MovieOfOurDecoding) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0", "gst-inspect-1.0");
    const fs::path source = halvex::test::freshDir("losslesssrc");
    const fs::path destination = halvex::test::freshDir("losslessdest");
    const fs::path work = halvex::test::freshDir("losslesswork");
    std::vector<std::string> arguments = halvex::test::ffmpegPattern("1440x1080", "25", "1");
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(lossless_test::kFrames)});
    for (const char* more :
         {"-pix_fmt", "yuv422p", "-c:v", "dvvideo", "-flags", "+ilme+ildct", "-top", "1", "-f", "mxf"}) {
        arguments.emplace_back(more);
    }
    const fs::path mxf = halvex::test::ffmpegMake(arguments, source / "movie.mxf");
    ASSERT_EQ(
        lossless_test::toolOutput({"mediainfo", "--Inform=Video;%Format_Commercial_IfAny%|%ScanOrder%", mxf.string()}),
        "DVCPRO HD|TFF\n");

    const fs::path job = work / "transcode.xml";
    halvex::test::writeFile(job, lossless_test::transcodeJob(source, destination));
    {
        EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()}, "0.5");
        ASSERT_EQ(engine.exitCode(), 0) << engine.output();
        EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    }
    const fs::path movie = destination / "lossless.mov";
    ASSERT_TRUE(fs::exists(movie));

    // The system's own sample entry, which outside tools know by its size and frames only.
    EXPECT_EQ(lossless_test::toolOutput({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                                         "-show_entries", "stream=codec_tag_string,width,height,nb_read_packets", "-of",
                                         "csv=p=0", movie.string()}),
              "_j2k,1920,1080," + std::to_string(lossless_test::kFrames) + "\n");
    EXPECT_EQ(lossless_test::toolOutput(
                  {"mediainfo", "--Inform=Video;%CodecID%|%Width%|%Height%|%FrameCount%|%ScanType%|%ScanOrder%",
                   movie.string()}),
              "_j2k|1920|1080|" + std::to_string(lossless_test::kFrames) + "|Interlaced|TFF\n");
    const auto demuxed = halvex::test::gstDemux(movie, "qtdemux");
    EXPECT_TRUE(demuxed.ok()) << demuxed.output;
    ASSERT_NE(demuxed.pad("video/"), nullptr) << demuxed.output;
    EXPECT_EQ(demuxed.pad("video/")->buffers, std::uint64_t{lossless_test::kFrames});

    // Each sample holds the two fields' code-streams: ffmpeg decodes them one
    // by one and weaves each pair into a frame.
    const fs::path fields = work / "fields.j2c";
    lossless_test::toolOutput({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-map", "0:v", "-c", "copy", "-f",
                               "data", fields.string()});
    const std::string theirs = lossless_test::hashes(
        lossless_test::toolOutput({"ffmpeg", "-v", "error", "-f", "j2k_pipe", "-i", fields.string(), "-vf",
                                   "weave=first_field=top", "-pix_fmt", "yuv422p10le", "-f", "framemd5", "-"}));

    const fs::path dif = work / "source.dif";
    lossless_test::toolOutput(
        {"ffmpeg", "-v", "error", "-y", "-i", mxf.string(), "-map", "0:v", "-c", "copy", "-f", "data", dif.string()});
    const std::string difFrames = halvex::test::readFile(dif);
    ASSERT_EQ(difFrames.size(), std::size_t{lossless_test::kFrames} * lossless_test::kDifFrameBytes);
    const fs::path ours = work / "ours.yuv";
    halvex::test::writeFile(ours, lossless_test::ourDecoding(difFrames));
    const std::string expected = lossless_test::hashes(
        lossless_test::toolOutput({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv422p10le", "-s",
                                   "1920x1080", "-r", "25", "-i", ours.string(), "-f", "framemd5", "-"}));
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), lossless_test::kFrames);
    EXPECT_EQ(theirs, expected);
}
