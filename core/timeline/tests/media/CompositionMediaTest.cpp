/*
 * Builds short compositions from real media and reads them back a frame at a time, comparing the
 * bytes with what the source file holds. Two tests make their clips with ffmpeg, open them through
 * a wrapper for the format, put them on a track and pass that to complete() before the first read.
 * Both then ask for a black frame and check it against a black file or a computed picture. The
 * last test walks a table of black files, uses each as a source, and expects the composition to
 * pick that same file for its black.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CompositionMedia.h"
#include "TestSupport.h"
#include "tnDNxHD.h"
#include "tnDif.h"
#include "tnH264.h"
#include "tnVideoSampling2YUV.h"
#include "tnWav.h"
#include "tnYuv.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using namespace media_test;

#define NEED_FFMPEG() HALVEX_NEED_TOOLS("ffmpeg")

using halvex::test::ffmpegMake;

// Frames of a fixed size cut from a raw file.
std::vector<std::string> slices(const fs::path& file, std::size_t frameBytes) {
    // The whole file is held in memory and cut there. A tail shorter than frameBytes is dropped,
    // and a file smaller than one frame gives an empty list. frameBytes must be above zero, since
    // it is the step that ends the loop.
    const std::string bytes = test::readFile(file);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.push_back(bytes.substr(at, frameBytes));
    return frames;
}

TEST(CompositionMedia, DvWithWavAudioReadFrameByFrame) {
    NEED_FFMPEG();
    // Has to agree with the ffmpeg arguments below: 12 frames at 25 per second last 0.48 s, which
    // is also the length given to the sound.
    constexpr std::uint32_t kFrames = 12;
    const fs::path dir = test::freshDir("dvwav");
    const fs::path dv = ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v", "12", "-pix_fmt",
                                    "yuv420p", "-c:v", "dvvideo", "-f", "dv"},
                                   dir / "clip.dv");
    // The bar separates two expressions, so the sound is stereo. Both tones rise in pitch with
    // time, so a block of samples served for the wrong frame does not match by chance as a steady
    // tone could.
    const fs::path wav = ffmpegMake(
        {"-f", "lavfi", "-i", "aevalsrc=exprs=sin(2*PI*t*t*900)|cos(2*PI*t*t*700):s=48000:d=0.48", "-c:a", "pcm_s16le"},
        dir / "clip.wav");
    // The same samples without the WAV header, so that the served audio can be compared from byte
    // 0.
    const fs::path pcm = ffmpegMake({"-i", wav.string(), "-f", "s16le"}, dir / "clip.raw");

    tnComposition composition;
    composition.setBlackFillFolder(blackFillFolder());
    auto video =
        openClip<tnDifWrapper>([](auto essence) { return tnDifWrapper::create(std::move(essence)); }, dv, TN_FR_25);
    auto audio =
        openClip<tnWavWrapper>([](auto essence) { return tnWavWrapper::create(std::move(essence)); }, wav, TN_FR_25);
    complete(composition, twoPieceVideo(video, kFrames, 5), audioTrack(audio, kFrames, TN_FR_25));
    ASSERT_EQ(composition.getDuration(), kFrames);
    // A 25 Mbit/s PAL DV frame is 12 DIF sequences of 150 blocks of 80 bytes: 12 * 150 * 80 =
    // 144000.
    ASSERT_EQ(composition.getVideoFrameBytes(), 144000u);

    // Every frame byte for byte, across the cut, and as ffmpeg cuts the file.
    const std::vector<std::string> frames = readVideo(composition);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the binary frames into the log on
    // a mismatch.
    EXPECT_TRUE(frames == slices(dv, 144000));
    EXPECT_EQ(packetMd5s(writeFrames(frames, "served.dv"), "dv"), packetMd5s(dv, "dv"));

    std::string served;
    // One buffer serves all the reads. The bytes reported by readAudio decide how much of it
    // counts, so leftovers from an earlier frame stay out of the result.
    std::string buffer(composition.getAudioBytes(1), '\0');
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_EQ(composition.readAudio(n, 1, buffer.data(), &bytes, timelines), TN_S_OK) << n;
        // A single timeline is expected although the sound has two channels.
        EXPECT_EQ(timelines.size(), 1u);
        served += buffer.substr(0, bytes);
    }
    // At 25 frames per second a frame has 48000 / 25 = 1920 samples per channel, and 1920 * 2
    // channels * 2 bytes = 7680. The twelve reads together must give 92160 bytes.
    EXPECT_TRUE(served == test::readFile(pcm).substr(0, kFrames * 7680));

    // Frame -1: the first frame of the PAL 4:2:0 black file, served again
    // from the cache.
    const std::string black = readBlack(composition);
    EXPECT_TRUE(black == test::readFile(test::buildBin() / "BLACK_720x576x1_DV420.dif").substr(0, 144000));
    EXPECT_TRUE(readBlack(composition) == black);
}

TEST(CompositionMedia, UncompressedReadFrameByFrameWithGeneratedBlack) {
    NEED_FFMPEG();
    constexpr std::uint32_t kFrames = 6;
    const fs::path file = ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v", "6", "-pix_fmt",
                                      "uyvy422", "-f", "rawvideo"},
                                     test::freshDir("yuv") / "clip.yuv");
    // Raw video has no header to sense the format from, so the sampling is spelled out here and
    // has to match the size and pixel format given to ffmpeg above.
    const tnVS sampling = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 576, 720);
    auto clip = openClip<tnWrapper>(
        [&](auto essence) { return tnWrapper::create(std::move(essence), std::make_unique<tnYuv>(sampling)); }, file,
        TN_FR_25);
    // Unlike the DV test, no black fill folder is set, and the black frame is checked against
    // computed bytes instead of a file.
    tnComposition composition;
    complete(composition, twoPieceVideo(clip, kFrames, 2), nullptr);
    // UYVY stores two pixels in four bytes, so a frame takes 720 * 576 * 2 = 829440 bytes.
    ASSERT_EQ(composition.getVideoFrameBytes(), 829440u);
    EXPECT_TRUE(readVideo(composition) == slices(file, 829440));

    std::string black;
    // Each round adds one pair of pixels in the order U, Y, V, Y: chroma at its neutral 0x80 and
    // luma at 0x10, the black level of 8-bit video. 207360 rounds of 4 bytes give the 829440 of a
    // full frame.
    for (std::uint32_t i = 0; i < 720 * 576 / 2; ++i) black += std::string("\x80\x10\x80\x10", 4);
    EXPECT_TRUE(readBlack(composition) == black);
}

// One row of the table the last test runs through. The decoder string does three jobs there: it
// selects the wrapper class, names the input format for ffmpeg and becomes the extension of the
// written black frame.
struct BlackFile {
    const char* name;
    // Used both to open the file and to choose the black file's name, so a wrong rate here can
    // make the test expect the wrong file.
    EFrameRate rate;
    const char* decoder;  // ffmpeg's demuxer of the format
};

// The black files of the media core's families, each at a rate its name is
// chosen for. Not BLACK_720p23976_AVCI50.h264: the sensing knows no AVC-Intra
// 50 at 720p23.976, so libx264's stream of it reads as plain H.264.
const std::vector<BlackFile>& coreBlackFiles() {
    // Rates count frames, not fields: the 1080i50 rows go with 25 and the 1080i60 rows with 29.97,
    // while 720p50 goes with 50. Some rows share a rate, such as 1080i30 and 1080i60 of AVCI100,
    // so the sampling has to tell them apart.
    static const std::vector<BlackFile> files{
        {"BLACK_720x576x1_DV420.dif", TN_FR_25, "dv"},           {"BLACK_720x576x1_DV411.dif", TN_FR_25, "dv"},
        {"BLACK_720x576x1_DV422.dif", TN_FR_25, "dv"},           {"BLACK_720x486x1_DV411.dif", TN_FR_29_97, "dv"},
        {"BLACK_720x486x1_DV422.dif", TN_FR_29_97, "dv"},        {"BLACK_1920x540x1_DV100_50.dif", TN_FR_25, "dv"},
        {"BLACK_1920x540x1_DV100_60.dif", TN_FR_29_97, "dv"},    {"BLACK_1280x720x1_DV100_50.dif", TN_FR_50, "dv"},
        {"BLACK_1280x720x1_DV100_60.dif", TN_FR_59_94, "dv"},    {"BLACK_DNxHD_1235.dnxhd", TN_FR_25, "dnxhd"},
        {"BLACK_DNxHD_1237.dnxhd", TN_FR_25, "dnxhd"},           {"BLACK_DNxHD_1238.dnxhd", TN_FR_25, "dnxhd"},
        {"BLACK_DNxHD_1241.dnxhd", TN_FR_25, "dnxhd"},           {"BLACK_DNxHD_1242.dnxhd", TN_FR_25, "dnxhd"},
        {"BLACK_DNxHD_1243.dnxhd", TN_FR_25, "dnxhd"},           {"BLACK_DNxHD_1250.dnxhd", TN_FR_50, "dnxhd"},
        {"BLACK_DNxHD_1251.dnxhd", TN_FR_50, "dnxhd"},           {"BLACK_DNxHD_1252.dnxhd", TN_FR_50, "dnxhd"},
        {"BLACK_DNxHD_1253.dnxhd", TN_FR_25, "dnxhd"},           {"BLACK_1080i50_AVCI50.h264", TN_FR_25, "h264"},
        {"BLACK_1080i60_AVCI50.h264", TN_FR_29_97, "h264"},      {"BLACK_1080p23976_AVCI50.h264", TN_FR_23_976, "h264"},
        {"BLACK_720p50_AVCI50.h264", TN_FR_50, "h264"},          {"BLACK_720p60_AVCI50.h264", TN_FR_59_94, "h264"},
        {"BLACK_1080p25_AVCI100.h264", TN_FR_25, "h264"},        {"BLACK_1080i50_AVCI100.h264", TN_FR_25, "h264"},
        {"BLACK_1080i30_AVCI100.h264", TN_FR_29_97, "h264"},     {"BLACK_1080i60_AVCI100.h264", TN_FR_29_97, "h264"},
        {"BLACK_1080p23976_AVCI100.h264", TN_FR_23_976, "h264"}, {"BLACK_720p23976_AVCI100.h264", TN_FR_23_976, "h264"},
        {"BLACK_720p50_AVCI100.h264", TN_FR_50, "h264"},         {"BLACK_720p60_AVCI100.h264", TN_FR_59_94, "h264"},
    };
    return files;
}

// W appears in no parameter and cannot be deduced, so callers name the wrapper class explicitly.
template <class W>
std::shared_ptr<tnSourceClip> clipOverBlack(const fs::path& file, EFrameRate rate) {
    return openClip<W>([](auto essence) { return W::create(std::move(essence)); }, file, rate);
}

// A source whose format is the black file's own asks for that very file, and
// its black frame decodes to the file's picture.
TEST(CompositionMedia, EveryBlackFileIsTheOneItsOwnFormatAsksFor) {
    NEED_FFMPEG();
    for (const BlackFile& b : coreBlackFiles()) {
        // Adds the file's name to failure messages, which would otherwise look alike for all rows.
        SCOPED_TRACE(b.name);
        const fs::path file = test::buildBin() / b.name;
        // An ASSERT leaves the whole test, so a failure here also skips the rows that follow.
        ASSERT_TRUE(fs::exists(file));
        // Copied into a std::string so that the == below compares text; on the raw const char* it
        // would compare addresses.
        const std::string decoder = b.decoder;
        // Whatever is neither "dv" nor "dnxhd" is opened as H.264, so a row of a new family needs
        // its own branch here.
        std::shared_ptr<tnSourceClip> source = decoder == "dv"      ? clipOverBlack<tnDifWrapper>(file, b.rate)
                                               : decoder == "dnxhd" ? clipOverBlack<tnDNxHDWrapper>(file, b.rate)
                                                                    : clipOverBlack<tnH264Wrapper>(file, b.rate);
        source->setLength(1);
        auto track = std::make_shared<tnTrack>();
        track->addClip(source);
        tnComposition composition;
        composition.setBlackFillFolder(blackFillFolder());
        complete(composition, track, nullptr);

        std::wstring chosen;
        // The name is asked for directly with the track's sampling, apart from the black frame
        // read below. A failure thus shows whether the choice of name or the picture is at fault.
        EXPECT_TRUE(tnBlackFill::chooseFileName(track->essenceAttr().m_Sampling, b.rate, chosen));
        EXPECT_EQ(tnUtils::Strings::ToNarrow(chosen), b.name)
            << tnUtils::Strings::ToNarrow(track->essenceAttr().m_Sampling.toXmlText());
        tnResult result = TN_S_OK;
        const std::string black = readBlack(composition, &result);
        ASSERT_EQ(result, TN_S_OK);
        // The file's first picture and the black frame's, decoded by one
        // ffmpeg on one thread: a framemd5 output for each.
        const fs::path blackFrame = writeFrames({black}, std::string("black.") + decoder);
        const fs::path fileSums = test::freshDir("sums") / "file.framemd5";
        // The first output takes one frame of the black file and goes to fileSums; the second goes
        // to standard output and is read from decoded.out. The input options stand twice because
        // ffmpeg applies them to the next -i only. The second output needs no frame limit, as its
        // input holds a single frame.
        const auto decoded = test::run({"ffmpeg",
                                        "-v",
                                        "error",
                                        "-threads",
                                        "1",
                                        "-f",
                                        decoder,
                                        "-i",
                                        file.string(),
                                        "-threads",
                                        "1",
                                        "-f",
                                        decoder,
                                        "-i",
                                        blackFrame.string(),
                                        "-map",
                                        "0:v",
                                        "-frames:v",
                                        "1",
                                        "-f",
                                        "framemd5",
                                        fileSums.string(),
                                        "-map",
                                        "1:v",
                                        "-f",
                                        "framemd5",
                                        "-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string picture = test::readFile(fileSums);
        // A framemd5 row starts with the stream index, here "0,". Without this check two outputs
        // with no decoded picture could compare equal.
        EXPECT_NE(picture.find("0,"), std::string::npos);
        EXPECT_EQ(decoded.out, picture);
    }
}

}  // namespace
