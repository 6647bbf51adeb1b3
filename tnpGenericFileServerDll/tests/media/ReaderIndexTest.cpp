// The reader switched to partial-restore index reading, by the host or by the
// source's attributes: an index movie over a DV file reads that file's frames.
#include <gtest/gtest.h>

#include <memory>

#include "ReaderHost.h"
#include "RefMovie.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnEssenceFileBuffer.h"
#include "tnFrameInfo.h"
#include "tnQtKXRParser.h"

namespace {

using namespace qt_media;

// Makes a 0.4 s DV file at 25 frames a second, 10 frames, and an index movie whose samples give
// the place of each frame in it by url. Both cases then parse that index with a new reader and
// compare each frame read with ffmpeg's checksum of the same number. The host's request has to be
// made before the parse, because the parse settles which kind of track the composition gets.
TEST(ReaderIndex, ReadsAnIndexMovieWhenTheHostOrTheSourceAsks) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
    const fs::path folder = halvex::test::freshDir("gfsindex");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.4") + std::vector<std::string>{"-target", "pal-dv"}, folder / "archived.dv");
    const auto frames = packets(dv, "v:0");
    const auto sums = frameSums(dv);
    const fs::path index =
        buildRefMovie(folder, "index.mov",
                      R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
                      R"("path": )" +
                          jsonString(systemPath(dv)) + R"(, "samples": )" + samplesJson(frames) + "}");
    // Each case asks in one way only. In the second the attribute says no, so it passes only if
    // the host's request overrides the source.
    const struct {
        const char* name;
        const wchar_t* attributes;
        bool hostAsks;
    } cases[] = {{"attribute", L"READ_AS_KXR_INDEX=yes;", false}, {"host", L"READ_AS_KXR_INDEX=no;", true}};
    for (const auto& c : cases) {
        SrvrParam source;
        source.path = tnUtils::Strings::ToWide(folder.string());
        source.file = L"index.mov";
        source.inPoint = -1;
        source.m_Duration = -1;
        source.serverAttributes = c.attributes;
        auto reader = newPluginReader();
        if (c.hostAsks) reader->setReadAsIndex(true);
        compositionInfo info;
        ASSERT_EQ(reader->parse(source, info, {std::make_shared<tnEssenceFileBuffer>(0)}), TN_S_OK) << c.name;
        auto composition = reader->getComposition();
        // The track type proves that the index reading was chosen; matching frames alone would not
        // tell it from an ordinary reading of the movie.
        EXPECT_TRUE(std::dynamic_pointer_cast<tnQtKXRTrack>(composition->getVideoTrack(0))) << c.name;
        ASSERT_EQ(composition->getDuration(), frames.size()) << c.name;
        std::vector<std::uint8_t> frame(composition->getVideoFrameBytes());
        for (std::uint32_t n = 0; n < frames.size(); ++n) {
            // The call overwrites the length with the frame's byte count, and the checksum covers
            // just that many bytes, so it is set anew for each frame.
            std::uint32_t length = static_cast<std::uint32_t>(frame.size());
            std::uint32_t clipLength = 0;
            tnFrameInfo frameInfo{};
            ASSERT_EQ(reader->readVideoFrame(n, frame.data(), &length, &clipLength, &frameInfo), TN_S_OK) << n;
            EXPECT_EQ(md5Of(std::string(frame.begin(), frame.begin() + length)), sums[n].md5) << c.name << n;
        }
        reader->release(false);
    }
}

}  // namespace
