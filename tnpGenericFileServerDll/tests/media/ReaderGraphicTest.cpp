// The file server's reader given an EDL's still graphic: stills made by ffmpeg
// parse into a graphic composition whose one frame, read through the plug-in,
// ffmpeg finds to be the still.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ReaderHost.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnEssenceFileBuffer.h"
#include "tnGraphicAssetItem.h"

namespace fs = std::filesystem;

namespace {

// A graphic source as the EDL plug-in hands it over: the still's folder and
// name, the asset item that says how long it is shown.
SrvrParam graphicSource(const fs::path& still, const tnGraphicAssetItem& item, EFrameRate rate) {
    SrvrParam source;
    source.path = tnUtils::Strings::ToWide(still.parent_path().string());
    source.file = tnUtils::Strings::ToWide(still.filename().string());
    source.inPoint = -1;
    source.m_Duration = -1;
    source.eExpectedFrameRate = rate;
    source.m_assetItem = &item;
    return source;
}

// How far a UYVY frame is from the picture, as ffmpeg measures it (dB); 0
// when ffmpeg says nothing.
double psnrAgainst(const fs::path& frame, const std::string& size, const fs::path& picture) {
    const auto result = halvex::test::run({"ffmpeg",
                                           "-v",
                                           "info",
                                           "-nostats",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "uyvy422",
                                           "-color_range",
                                           "pc",
                                           "-s",
                                           size,
                                           "-i",
                                           frame.string(),
                                           "-i",
                                           picture.string(),
                                           "-lavfi",
                                           "[0:v]scale=in_range=full,format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr",
                                           "-f",
                                           "null",
                                           "-"});
    std::smatch match;
    static const std::regex average("average:([0-9.]+|inf)");
    if (!std::regex_search(result.err, match, average)) return 0;
    return match[1] == "inf" ? 100.0 : std::stod(match[1]);
}

TEST(ReaderGraphic, AStillParsesIntoOneGraphicFrameThatIsThePicture) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path folder = halvex::test::freshDir("graphic");
    // Made at the raster's size, so the reader shows it unscaled.
    const std::vector<std::string> bars{"-f", "lavfi", "-i", "smptebars=size=720x576", "-frames:v", "1"};
    for (const char* name : {"card.png", "card.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path still = halvex::test::ffmpegMake(bars, folder / name);
        tnGraphicAssetItem item;
        item.graphicFrames = 75;
        SrvrParam source = graphicSource(still, item, TN_FR_25);
        auto reader = newPluginReader();
        compositionInfo info;
        ASSERT_EQ(reader->parse(source, info, {std::make_shared<tnEssenceFileBuffer>(0)}), TN_S_OK);

        EXPECT_EQ(info.duration, 1u);
        EXPECT_EQ(info.graphicFrames, 75u);
        EXPECT_EQ(info.videoFrameRate, TN_FR_25);
        ASSERT_EQ(info.videoSamplings.size(), 1u);
        EXPECT_EQ(info.videoSamplings.front().getString(tnAttributeKeys::kYuvType, L""), L"uyvy");
        EXPECT_EQ(info.videoSamplings.front().getInt(tnAttributeKeys::kStoredHeight, 0), 576);
        EXPECT_EQ(reader->getComposition()->getName(), L"card");

        std::string frame(720 * 576 * 2, '\0');
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        ASSERT_EQ(reader->readVideoFrame(0, frame.data(), &length, &clipLength, nullptr), TN_S_OK);
        ASSERT_EQ(length, frame.size());
        const fs::path raw = folder / (std::string(name) + ".uyvy");
        halvex::test::writeFile(raw, frame);
        EXPECT_GT(psnrAgainst(raw, "720x576", still), 30.0);
        EXPECT_EQ(reader->release(false), TN_S_OK);
    }
}

}  // namespace
