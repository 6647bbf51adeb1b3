// Reference movies written by tnQtRefMov over an ffmpeg-made DV file: read
// back through the file server's movie reader, every frame equals ffmpeg's
// stream copy of the essence file.
#include <gtest/gtest.h>

#include "QtMediaFixtures.h"
#include "RefMovie.h"
#include "tnGFSMov.h"
#include "tnQtRefMov.h"
#include "tnWriteComposition.h"

namespace {

using namespace qt_media;

// The description comes from ffmpeg's movie, whose field information says
// progressive, while DV frames always sense as interlaced: the movie's scan
// has to win for the reader to take the essence.
TEST(RefMovWrite, TheReaderReadsTheEssenceFramesBackThroughTheMovie) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-inspect-1.0");
    const fs::path folder = halvex::test::freshDir("refmovwrite");
    const std::vector<std::string> dvArguments =
        ffmpegPattern("720x576", "25", "0.56") + std::vector<std::string>{"-target", "pal-dv"};
    const fs::path dv = ffmpegMake(dvArguments, folder / "F.dv");
    const fs::path described = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.2") + std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
        folder / "source.mov");
    const Movie source = open(described);
    ASSERT_EQ(source.result, TN_S_OK);
    const auto frames = packets(dv, "v:0");
    ASSERT_EQ(frames.size(), 14u);

    compositionInfo info;
    info.name = L"F";
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoSamplings = {source.video()->essenceAttr().m_Sampling};
    info.videoTrackCount = 1;
    info.duration = static_cast<std::uint32_t>(frames.size());
    info.aspect = 2;
    tnWriteComposition composition(info);

    auto movie = tnQtRefMov::create(std::make_shared<tnEssenceFile>(256, tnEssence::kNoFileManager));
    movie->setPath(tnUtils::Strings::ToWide(folder.string()).c_str(), L"F.mov");
    for (const Packet& p : frames) movie->addSample(p.pos, static_cast<std::uint32_t>(p.size), 0, 0);
    ASSERT_EQ(movie->beginMovie(composition, tnUtils::Strings::ToWide(systemPath(folder)) + L"\\", L"", L"F", L"dv", 0,
                                0, L"wav", true),
              TN_S_OK);
    ASSERT_EQ(movie->writeMovieHeader(), TN_S_OK);

    // GStreamer's demuxer takes the header and the DV description; it does
    // not follow data references (it reads each sample at its offset in the
    // movie file itself, so a reference movie ends at once), so the frames
    // are counted through our reader below.
    const auto gst = halvex::test::gstDemux(folder / "F.mov", "qtdemux");
    EXPECT_TRUE(gst.ok()) << gst.output;
    EXPECT_NE(gst.pad("video/x-dv"), nullptr) << gst.output;

    auto mov = tnGFSMov::create(essenceOn(folder / "F.mov"), tnEssence::kNoFileManager);
    auto read = std::make_shared<tnComposition>(false);
    ASSERT_EQ(mov->openFolder(read.get(), 0, nullptr, nullptr), TN_S_OK);
    ASSERT_EQ(read->getVideoTrack(0)->clips().size(), 1u);
    auto& clip = dynamic_cast<tnQtSourceClipBase&>(*read->getVideoTrack(0)->clips().front());
    EXPECT_FALSE(clip.isSelfContained());
    const auto sums = frameSums(dv);
    ASSERT_EQ(sums.size(), frames.size());
    for (std::uint32_t i = 0; i < sums.size(); ++i) {
        tnResult result = 0;
        const std::string frame = readFrame(clip, i, 200000, &result);
        ASSERT_EQ(result, TN_S_OK) << "frame " << i;
        EXPECT_EQ(md5Of(frame), sums[i].md5) << "frame " << i;
    }
}

}  // namespace
