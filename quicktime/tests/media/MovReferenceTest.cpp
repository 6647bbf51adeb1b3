// Reference movies written by a builder that knows nothing of this code
// (tests/media/ref_movie.py): their video lies in an ffmpeg-made DV file named
// by an alias record, a 'url ' entry or a 'code' atom. The frames read through
// the movie must equal ffmpeg's stream copy of the referenced file.
#include <gtest/gtest.h>

#include <algorithm>

#include "CapturedLog.h"
#include "QtMediaFixtures.h"
#include "RefMovie.h"
#include "tnGFSMov.h"

namespace {

using namespace qt_media;

fs::path buildReference(const fs::path& folder, const std::string& form, const std::string& path,
                        const std::vector<Packet>& frames) {
    const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": ")" + form +
                             R"(", "path": )" + jsonString(path) + R"(, "samples": )" + samplesJson(frames) + "}";
    return buildRefMovie(folder, "ref-" + std::string(form == "url " ? "url" : form) + ".mov", json);
}

class DvReference : public ::testing::TestWithParam<std::string> {};

TEST_P(DvReference, FramesEqualFfmpegCopyOfTheReferencedFile) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv =
        make(pattern("720x576", "25", "0.2") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    ASSERT_EQ(frames.size(), 5u);
    // The alias names the file the Macintosh way; the colon rule makes it a path.
    std::string path = systemPath(dv);
    if (GetParam() == "alis") std::replace(path.begin(), path.end(), '\\', ':');
    const Movie movie = open(buildReference(folder, GetParam(), path, frames));
    ASSERT_EQ(movie.result, TN_S_OK);
    const auto sums = frameSums(dv);
    ASSERT_EQ(sums.size(), frames.size());
    tnQtSourceClipBase& clip = movie.clip(movie.video());
    EXPECT_FALSE(clip.isSelfContained());
    for (std::uint32_t i = 0; i < sums.size(); ++i) {
        tnResult result = 0;
        const std::string frame = readFrame(clip, i, 200000, &result);
        ASSERT_EQ(result, TN_S_OK) << "frame " << i;
        EXPECT_EQ(frame.size(), sums[i].size) << "frame " << i;
        EXPECT_EQ(md5Of(frame), sums[i].md5) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DvReference, ::testing::Values("alis", "url ", "code"),
                         [](const auto& info) { return info.param == "url " ? std::string("url") : info.param; });

TEST(MovReference, MissingFileFailsToValidate) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv =
        make(pattern("720x576", "25", "0.08") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    halvex::test::CapturedLog log;
    const std::string gone = systemPath(folder / "gone.dv");
    const Movie movie = open(buildReference(folder, "alis", gone, frames));
    EXPECT_EQ(movie.result, tnCode(0x80E0600F));
    EXPECT_TRUE(log.contains("Failed to validate \"" + gone + "\"")) << log.text();
}

// The file server finds a file that moved beside the movie: the alias names a
// folder that does not exist, the file lies in the movie's own folder.
TEST(MovReference, FileServerFindsTheFileBesideTheMovie) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv =
        make(pattern("720x576", "25", "0.08") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    const fs::path file = buildReference(folder, "alis", "\\nowhere\\old\\media.dv", frames);
    auto mov = tnGFSMov::create(essenceOn(file), tnEssence::kNoFileManager);
    auto composition = std::make_shared<tnComposition>(false);
    ASSERT_EQ(mov->openFolder(composition.get(), 0, nullptr, nullptr), TN_S_OK);
    auto& clip = dynamic_cast<tnQtSourceClipBase&>(*composition->getVideoTrack(0)->clips().front());
    tnResult result = 0;
    const std::string frame = readFrame(clip, 0, 200000, &result);
    ASSERT_EQ(result, TN_S_OK);
    EXPECT_EQ(md5Of(frame), frameSums(dv).front().md5);
}

}  // namespace
