/*
 * Checks that MPEG-2 sources come back unchanged through a composition frame by frame, and that
 * the black served beside a source fits its frame size and rate. The first three tests make a
 * short clip with ffmpeg, wrap it with mpegClip and complete a composition on it, while the last
 * runs over the ready-made black files. What the composition serves is compared with the bytes on
 * disk, with packet digests, or with what ffprobe reports. Tests that read black set the
 * black-fill folder before they complete the composition.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CompositionMedia.h"
#include "MpegFixtures.h"
#include "tnAttributeKeys.h"
#include "tnBlackFill.h"
#include "tnMpegWrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace mpeg_test;
using MpegClip = tnSimpleSourceClip<tnMpegWrapper>;

// A clip over an MPEG file as the file-server reader makes one: a default
// MPEG wrapper given a fresh essence, validated, its streams set up.
std::shared_ptr<MpegClip> mpegClip(const fs::path& file, EFrameRate rate) {
    // No codec is passed to create, whereas openWrapper in the fixtures supplies a tnMpeg of its
    // own and validates at TN_FR_UNDEF. The rate given here must be the frame rate of the file.
    auto clip = media_test::openClip<tnMpegWrapper>(
        [](auto essence) { return tnMpegWrapper::create(std::move(essence), nullptr); }, file, rate);
    // Streams are set up after validation, the same order openWrapper keeps. The wrapper is not
    // opened here.
    clip->getWrapper()->setupStreams();
    return clip;
}

// IMX 50-style intra-only 4:2:2 at a constant rate: every frame one size.
std::vector<std::string> imx(const std::string& rate, const std::string& seconds) {
    // Input arguments come first and output options are appended, because ffmpeg applies options
    // to the file that follows them. The padding puts the 576 picture lines below 32 added ones,
    // making 608. A GOP of 1 makes every picture intra, and equal minimum and maximum rates hold
    // the size steady: 50M at 25 fps is 50,000,000 / 8 / 25 = 250,000 bytes a frame. The buffer of
    // 2,000,000 bits is exactly one such frame; it stays the same for 30M, where a frame takes
    // 150,000 bytes.
    return ffmpegPattern("720x576", "25", seconds) + std::vector<std::string>{"-vf",
                                                                              "pad=720:608:0:32",
                                                                              "-c:v",
                                                                              "mpeg2video",
                                                                              "-pix_fmt",
                                                                              "yuv422p",
                                                                              "-g",
                                                                              "1",
                                                                              "-b:v",
                                                                              rate,
                                                                              "-minrate",
                                                                              rate,
                                                                              "-maxrate",
                                                                              rate,
                                                                              "-bufsize",
                                                                              "2000000",
                                                                              "-rc_init_occupancy",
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
                                                                              "mpeg2video"};
}

// Source and black are both checked to the byte here, which works because every frame has the same
// size. The clip lasts 0.4 s, so 10 frames at 25 fps.
TEST(MpegCompositionMedia, ImxElementaryStreamReadFrameByFrameWithItsBlackFile) {
    MPEG_NEED_TOOLS();
    const fs::path file = ffmpegMake(imx("50M", "0.4"), halvex::test::freshDir("imx") / "clip.m2v");
    tnComposition composition;
    composition.setBlackFillFolder(media_test::blackFillFolder());
    media_test::complete(composition, media_test::twoPieceVideo(mpegClip(file, TN_FR_25), 10, 4), nullptr);
    // These are ASSERTs because the comparisons below make no sense with another frame count or
    // size.
    ASSERT_EQ(composition.getDuration(), 10u);
    ASSERT_EQ(composition.getVideoFrameBytes(), 250000u);

    const std::vector<std::string> frames = media_test::readVideo(composition);
    EXPECT_EQ(media_test::packetMd5s(media_test::writeFrames(frames, "served.m2v"), "mpegvideo"),
              media_test::packetMd5s(file, "mpegvideo"));
    // The packet digests show which frame differs; the joined bytes also prove that nothing was
    // lost or added between frames. EXPECT_TRUE on the comparison keeps megabytes of binary out of
    // a failure message.
    std::string joined;
    for (const auto& frame : frames) joined += frame;
    EXPECT_TRUE(joined == halvex::test::readFile(file));

    tnResult result = TN_S_OK;
    const std::string black = media_test::readBlack(composition, &result);
    ASSERT_EQ(result, TN_S_OK);
    // One frame of black is expected to be the first 250,000 bytes of the file, the frame size
    // asserted above.
    EXPECT_TRUE(black ==
                halvex::test::readFile(halvex::test::buildBin() / "BLACK_720x608x1_MPEG50.mpg").substr(0, 250000));
}

// The source frame is smaller than in the 50 Mb/s case, so the black is not compared with the
// file's bytes. Its size, the wrapper's forced rate and ffprobe's reading of the result are
// checked instead.
TEST(MpegCompositionMedia, AnImx30SourceGetsThe50MbBlackFileAtItsOwnRate) {
    MPEG_NEED_TOOLS();
    const fs::path file = ffmpegMake(imx("30M", "0.2"), halvex::test::freshDir("imx30") / "clip.m2v");
    auto clip = mpegClip(file, TN_FR_25);
    // 0.2 s at 25 fps gives 5 frames.
    clip->setLength(5);
    auto track = std::make_shared<tnTrack>();
    track->addClip(clip);
    tnComposition composition;
    composition.setBlackFillFolder(media_test::blackFillFolder());
    media_test::complete(composition, track, nullptr);
    // 30,000,000 / 8 / 25 = 150,000 bytes.
    ASSERT_EQ(composition.getVideoFrameBytes(), 150000u);

    tnResult result = TN_S_OK;
    const std::string black = media_test::readBlack(composition, &result);
    ASSERT_EQ(result, TN_S_OK);
    EXPECT_EQ(black.size(), 150000u);
    // The cast gives a pointer only when the black fill is itself a clip over a tnMpegWrapper,
    // which is what exposes the forced rate.
    auto wrapper = std::dynamic_pointer_cast<MpegClip>(composition.getBlackFill())->getWrapper();
    EXPECT_EQ(wrapper->forcedBitRate(), 30000000u);
    // ffmpeg reads a black 720x608 picture of a 30 Mb/s stream.
    const fs::path served = media_test::writeFrames({black}, "black.m2v");
    // ffprobe's values arrive as text, hence the comparisons with strings.
    const auto probe = probeStream(served, "v:0");
    EXPECT_EQ(probe.at("width"), "720");
    EXPECT_EQ(probe.at("height"), "608");
    EXPECT_EQ(probe.at("bit_rate"), "30000000");
}

// With a GOP of 12 and B pictures the frame sizes vary, and the video is interleaved with two
// audio streams, so frames cannot be found by a fixed stride as in the intra-only clips. No black
// is read, so no black-fill folder is set.
TEST(MpegCompositionMedia, LongGopProgramStreamReadFrameByFrame) {
    MPEG_NEED_TOOLS();
    const fs::path file = ffmpegMake(ffmpegPattern("720x576", "25", "1.2") + tone(440, "1.2") + tone(880, "1.2") +
                                         std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a"} +
                                         mpeg2Cbr("6M", "yuv420p", 12) +
                                         std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "vob"},
                                     halvex::test::freshDir("ps") / "clip.mpg");
    auto clip = mpegClip(file, TN_FR_25);
    // 1.2 s at 25 fps gives 30 frames.
    clip->setLength(30);
    auto track = std::make_shared<tnTrack>();
    track->addClip(clip);
    tnComposition composition;
    media_test::complete(composition, track, nullptr);
    ASSERT_EQ(composition.getDuration(), 30u);

    const std::vector<std::string> frames = media_test::readVideo(composition);
    const fs::path elementary = halvex::test::freshDir("es") / "clip.m2v";
    // The reference is ffmpeg's own demultiplexing of the video. Copying rather than encoding
    // keeps the packets as they were, so their digests can be compared with the served ones.
    ffmpegMake({"-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "mpeg2video"}, elementary);
    EXPECT_EQ(media_test::packetMd5s(media_test::writeFrames(frames, "served.m2v"), "mpegvideo"),
              media_test::packetMd5s(elementary, "mpegvideo"));
}

struct BlackFile {
    // A bare file name, looked up under the build's bin folder and compared with the name
    // chooseFileName returns.
    const char* name;
    // Frames per second, not fields: the 1080i50 files are listed at 25, the 720p50 files at 50.
    EFrameRate rate;
};

// The black files read through the MPEG wrapper.
const std::vector<BlackFile>& mpegBlackFiles() {
    // A new entry needs the rate that belongs to its name, since the same value validates the
    // source and drives the choice of file.
    static const std::vector<BlackFile> files{
        {"BLACK_720x608x1_MPEG50.mpg", TN_FR_25},         {"BLACK_720x512x1_MPEG50.mpg", TN_FR_29_97},
        {"BLACK_1080p23976_XDCAM25.mpg", TN_FR_23_976},   {"BLACK_1080p2997_XDCAM25.mpg", TN_FR_29_97},
        {"BLACK_1080i2997_XDCAM25.mpg", TN_FR_29_97},     {"BLACK_1080p25_XDCAM25.mpg", TN_FR_25},
        {"BLACK_1080i25_XDCAM25.mpg", TN_FR_25},          {"BLACK_720p50_XDCAM25.mpg", TN_FR_50},
        {"BLACK_720p23976_XDCAM25.mpg", TN_FR_23_976},    {"BLACK_1080p23976_XDCAMHD35.mpg", TN_FR_23_976},
        {"BLACK_1080i50_XDCAMHD35.mpg", TN_FR_25},        {"BLACK_1080i60_XDCAMHD35.mpg", TN_FR_29_97},
        {"BLACK_1080i50_XDCAMHD35EX.mpg", TN_FR_25},      {"BLACK_1080i60_XDCAMHD35EX.mpg", TN_FR_29_97},
        {"BLACK_720p50_XDCAMHD35EX.mpg", TN_FR_50},       {"BLACK_720p60_XDCAMHD35EX.mpg", TN_FR_59_94},
        {"BLACK_1080p25_XDCAMHD50.mpg", TN_FR_25},        {"BLACK_1080i50_XDCAMHD50.mpg", TN_FR_25},
        {"BLACK_1080p30_XDCAMHD50.mpg", TN_FR_29_97},     {"BLACK_1080i60_XDCAMHD50.mpg", TN_FR_29_97},
        {"BLACK_1080p23976_XDCAMHD50.mpg", TN_FR_23_976}, {"BLACK_720p50_XDCAMHD50.mpg", TN_FR_50},
        {"BLACK_720p60_XDCAMHD50.mpg", TN_FR_59_94},
    };
    return files;
}

// A source whose format is the black file's own asks for that very file, and
// is served its first read unit.
TEST(MpegCompositionMedia, EveryBlackFileIsTheOneItsOwnFormatAsksFor) {
    MPEG_NEED_TOOLS();
    for (const BlackFile& b : mpegBlackFiles()) {
        // Names the file in any failure, as all entries share the same checks.
        SCOPED_TRACE(b.name);
        const fs::path file = halvex::test::buildBin() / b.name;
        // A missing file ends the whole test, leaving the entries after it unchecked.
        ASSERT_TRUE(fs::exists(file));
        auto source = mpegClip(file, b.rate);
        source->setLength(1);
        auto track = std::make_shared<tnTrack>();
        track->addClip(source);
        tnComposition composition;
        composition.setBlackFillFolder(media_test::blackFillFolder());
        media_test::complete(composition, track, nullptr);
        // The sensing tells Main and High levels only: the 25 Mb/s files are
        // asked for by a source whose sampling is the XDCAM HD 25 preset's,
        // whose level is High-1440.
        if (std::string(b.name).find("_XDCAM25") != std::string::npos) {
            // This has to come before chooseFileName, which picks the name from this sampling. The
            // search text matches names such as BLACK_1080i25_XDCAM25.mpg but not the XDCAMHD
            // ones, so those keep the level already in the sampling.
            track->essenceAttr().m_Sampling.set(tnAttributeKeys::kMpeg2Level, L"high1440");
        }

        std::wstring chosen;
        tnBlackFill::chooseFileName(track->essenceAttr().m_Sampling, b.rate, chosen);
        EXPECT_EQ(tnUtils::Strings::ToNarrow(chosen), b.name)
            << tnUtils::Strings::ToNarrow(track->essenceAttr().m_Sampling.toXmlText());
        tnResult result = TN_S_OK;
        const std::string black = media_test::readBlack(composition, &result);
        EXPECT_EQ(result, TN_S_OK);
        // The frame read is the file from its start, as much as a frame of
        // the source holds: the whole GOP of a Long-GOP file.
        const std::string bytes = halvex::test::readFile(file);
        // A file shorter than a source frame is expected whole, a longer one cut at the frame
        // size.
        EXPECT_EQ(black.size(), std::min<std::size_t>(bytes.size(), composition.getVideoFrameBytes()));
        // The size check above matters to this one: an empty read would equal an empty prefix and
        // pass here.
        EXPECT_TRUE(black == bytes.substr(0, black.size()));
    }
}

}  // namespace
