// AVI sources made by ffmpeg read through the reader plug-in: the parse, the
// names, the sub-clips, the families it takes and the deletion after the
// transfer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAVIReaderPlugin.h"
#include "tnComposition.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;

// 120 frames of DV with stereo PCM, or of MJPEG.
fs::path makeAvi(const fs::path& file, const std::string& codec = "dvvideo") {
    // 4.8 seconds at 25 frames a second give the 120 frames that the tests expect as the duration.
    std::vector<std::string> words{"-f",   "lavfi", "-i",   "testsrc=size=720x576:rate=25:duration=4.8",
                                   "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=4.8",
                                   "-c:v", codec,   "-c:a", "pcm_s16le",
                                   "-ac",  "2"};
    // PAL DV at 25 Mbit/s is 4:2:0, and this pixel format gives the 144000-byte frames checked
    // below. With another codec ffmpeg picks the format itself.
    if (codec == "dvvideo") words.insert(words.end(), {"-pix_fmt", "yuv420p"});
    words.insert(words.end(), {"-f", "avi"});
    return test::ffmpegMake(words, file);
}

// Each test starts with an empty folder and a source record for the whole of take.one.avi, and
// makes the file itself, since the codec differs between tests.
class AVIReaderPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg");
        m_folder = test::freshDir("avireader");
        m_source.path = tnUtils::Strings::ToWide(m_folder.string());
        m_source.file = L"take.one.avi";
        m_source.videoWrapper = 4096;
        // parse cuts a sub-clip only when both fields differ from -1, so this pair asks for the
        // whole file.
        m_source.inPoint = -1;
        m_source.m_Duration = -1;
    }

    fs::path m_folder;
    SrvrParam m_source;
    compositionInfo m_info;
    tnAVIReaderPlugin m_reader;
};

TEST_F(AVIReaderPlugin, AParseDescribesTheFileAndNamesItWithoutItsExtension) {
    makeAvi(m_folder / "take.one.avi");
    ASSERT_EQ(m_reader.parse(m_source, m_info, {}), 0);
    EXPECT_EQ(m_info.duration, 120u);
    EXPECT_EQ(m_source.file.str(), L"take.one");
    EXPECT_EQ(m_reader.getComposition()->getName(), L"take.one");
    EXPECT_EQ(m_reader.readCacheTimeoutMs(), 15000);
    // One MiB leaves ample room for the 144000 bytes of a DV frame.
    std::string frame(1 << 20, '\0');
    std::uint32_t length = 0;
    ASSERT_EQ(m_reader.readVideoFrame(5, frame.data(), &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, 144000u);
    EXPECT_EQ(m_reader.release(false), 0);
    EXPECT_TRUE(fs::exists(m_folder / "take.one.avi"));
}

TEST_F(AVIReaderPlugin, ASubClipPastTheEndIsRefusedWithTheFileStillDescribed) {
    makeAvi(m_folder / "take.one.avi");
    // The sub-clip would end at 100 + 50 = 150, past the 120 frames. parse still fills the info
    // after refusing it, so the duration is that of the whole file.
    m_source.inPoint = 100;
    m_source.m_Duration = 50;
    EXPECT_EQ(m_reader.parse(m_source, m_info, {}), TN_E_SUBCLIP_OUT_OF_BOUNDS);
    EXPECT_EQ(m_info.duration, 120u);

    tnAVIReaderPlugin inside;
    // The first parse cut the extension off this same record, so the name has to be set again
    // before the file can be found.
    m_source.file = L"take.one.avi";
    // This one ends at 10 + 20 = 30, within the file, and the info then gives the 20 frames of the
    // cut.
    m_source.inPoint = 10;
    m_source.m_Duration = 20;
    compositionInfo info;
    EXPECT_EQ(inside.parse(m_source, info, {}), 0);
    EXPECT_EQ(info.duration, 20u);
}

TEST_F(AVIReaderPlugin, AnotherVideoFamilyIsRefused) {
    makeAvi(m_folder / "take.one.avi", "mjpeg");
    EXPECT_EQ(m_reader.parse(m_source, m_info, {}), TN_E_VIDEO_TYPE_UNSUPPORTED);
}

TEST_F(AVIReaderPlugin, TheSourceIsDeletedOnReleaseOnlyWhenAskedAndTransferred) {
    makeAvi(m_folder / "take.one.avi");
    // Two conditions are tested apart: delMovie is read by parse, and release must also be told to
    // delete. With false the file stays.
    m_source.delMovie = 1;
    ASSERT_EQ(m_reader.parse(m_source, m_info, {}), 0);
    EXPECT_EQ(m_reader.release(false), 0);
    EXPECT_TRUE(fs::exists(m_folder / "take.one.avi"));

    tnAVIReaderPlugin again;
    // The record still has delMovie set, but parse has shortened its file name.
    m_source.file = L"take.one.avi";
    ASSERT_EQ(again.parse(m_source, m_info, {}), 0);
    EXPECT_EQ(again.release(true), 0);
    EXPECT_FALSE(fs::exists(m_folder / "take.one.avi"));
}

}  // namespace
