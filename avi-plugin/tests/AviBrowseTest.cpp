// The AVI browser on files of a folder: which names it takes, which files it
// refuses, the movie names of AVI_WAV_NAME_ROOT, the video types of the frame
// sizes, and what deleting a movie takes with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "AviBrowse.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAvi.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;

// The browser is given its folder with the closing slash, so that a file name can follow directly.
std::wstring folderText(const fs::path& dir) { return tnUtils::Strings::ToWide(dir.string()) + L"/"; }

// A directory is listed in no fixed order; the set lets the result be compared with a list written
// by hand.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// One second of PAL DV: 144000-byte frames.
fs::path makeDvAvi(const fs::path& file) {
    // DV keeps one frame size whatever the picture, so a generated test pattern does as well as
    // real footage.
    return test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-c:v", "dvvideo",
                             "-pix_fmt", "yuv420p", "-f", "avi"},
                            file);
}

class AviBrowser : public ::testing::Test {
protected:
    void SetUp() override { m_dir = test::freshDir("avibrowse"); }

    // The attributes are set through SetParam before any file is added, since the name root they
    // carry decides the names of the movies.
    std::unique_ptr<AviBrowse> browser(const std::wstring& attributes = L"") {
        auto made = std::make_unique<AviBrowse>(folderText(m_dir));
        CSrvrParam record;
        record.m_serverAttributes = attributes;
        made->SetParam(record);
        return made;
    }

    fs::path m_dir;
};

}  // namespace

TEST(AviBrowseNames, LongerThanFourAndEndingInAvi) {
    // Only the closing letters count, in either case, so "clipavi" passes without a dot. "x.avi"
    // has five characters and passes, while ".avi" has just four and fails.
    for (const wchar_t* name : {L"clip.AVI", L"clipavi", L"x.avi"}) EXPECT_TRUE(AviBrowse::isAviName(name)) << name;
    for (const wchar_t* name : {L"avi", L"a.av", L".avi", L"clip.wav", L"clip.avi.txt"})
        EXPECT_FALSE(AviBrowse::isAviName(name)) << name;
}

TEST(AviBrowseVideoType, FrameSizesOfEachKind) {
    struct Case {
        std::uint32_t kind;
        std::uint32_t size;
        std::uint32_t dvKind;
        std::uint32_t type;
        const char* line;
    };
    // For kind 2 a known size decides by itself. At 200000 bytes no size fits, so the codec's own
    // code is used: 3 gives type 3, and 0 gives no type. Kind 3 has named sizes too, but any other
    // size above 150000 still gets type 5.
    const Case cases[] = {
        {2, 288000, 0, 3, nullptr},
        {2, 240000 + 99, 0, 3, nullptr},
        {2, 144000, 0, 2, nullptr},
        {2, 1048576, 0, 2, "contains unexpected DV frame size - assuming DV25"},
        {2, 200000, 3, 3, "contains unexpected DV frame size - using codec code"},
        {2, 200000, 0, 0, nullptr},
        {3, 208541, 0, 7, nullptr},
        {3, 166833, 0, 6, nullptr},
        {3, 300000, 0, 5, nullptr},  // 0 over 150000
        {3, 100000, 0, 0, nullptr},
        {13, 829440, 0, 11, nullptr},
        {0, 144000, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        test::CapturedLog log;
        // All other fields are zero, so the type can come only from the three values of the row.
        AviBrowseInfo info{};
        info.videoKind = c.kind;
        info.frameSize = c.size;
        info.dvKind = c.dvKind;
        EXPECT_EQ(AviBrowse::videoType(info, L"x.avi"), c.type) << c.kind << " " << c.size;
        // A row without a line checks the type alone; it does not claim that nothing was logged.
        if (c.line) {
            EXPECT_EQ(log.linesWith(std::string("Avi file <x.avi> ") + c.line).size(), 1u) << c.size;
        }
    }
}

TEST_F(AviBrowser, AFileTooSmallForHeadersIsRefusedALargerOneIsBrowsed) {
    // Both files hold only zeros, so neither has a header. The size alone decides which of the two
    // messages is logged: 200000 bytes is too small to be looked into, 253952 is not.
    test::writeFile(m_dir / "a.avi", std::string(200000, '\0'));
    test::writeFile(m_dir / "b.avi", std::string(253952, '\0'));
    test::CapturedLog log;
    auto avi = browser();
    EXPECT_FALSE(avi->AddMovieClip(L"a.avi", WinDirBrowse::kOutOfRecord));
    EXPECT_EQ(log.linesWith("No AVI Header in file").size(), 1u);
    // Large enough: the browse finds nothing it knows.
    EXPECT_FALSE(avi->AddMovieClip(L"b.avi", WinDirBrowse::kOutOfRecord));
    // The count is still one, from a.avi, so b.avi got past the size check and was refused for its
    // content.
    EXPECT_EQ(log.linesWith("No AVI Header in file").size(), 1u);
    EXPECT_EQ(log.linesWith("Avi file <b.avi> does not match known DV or IMX standards").size(), 1u);
    EXPECT_FALSE(avi->AddMovieClip(L"gone.avi", WinDirBrowse::kOutOfRecord));
    // None of the three refusals, the missing file included, may leave a movie in the list.
    EXPECT_TRUE(avi->swapAddedList()->empty());
}

TEST_F(AviBrowser, ADvFileBecomesAMovieNamedByTheNameRoot) {
    HALVEX_NEED_TOOLS("ffmpeg");
    makeDvAvi(m_dir / "ABCDEF_video.avi");
    // A root of 7 keeps the six characters before the seventh, and a root of 1 therefore keeps
    // none. Zero, a word that is not a number and a missing attribute all leave the whole name
    // without its extension.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {{L"AVI_WAV_NAME_ROOT=7;", L"ABCDEF"},
                                                               {L"AVI_WAV_NAME_ROOT=1;", L""},
                                                               {L"AVI_WAV_NAME_ROOT=0;", L"ABCDEF_video"},
                                                               {L"AVI_WAV_NAME_ROOT=many;", L"ABCDEF_video"},
                                                               {L"", L"ABCDEF_video"}};
    for (const auto& [attributes, name] : cases) {
        // A new browser for each row starts with an empty added list, so exactly one movie is
        // expected after one file.
        auto avi = browser(attributes);
        ASSERT_TRUE(avi->AddMovieClip(L"ABCDEF_video.avi", WinDirBrowse::kOutOfRecord)) << attributes;
        const auto added = avi->swapAddedList();
        ASSERT_EQ(added->size(), 1u);
        const CTNMovie& movie = *added->front();
        EXPECT_EQ(movie.m_name, name) << attributes;
        EXPECT_EQ(movie.m_internalName, L"ABCDEF_video.avi");
        // One second at 25 frames a second. The movie and its single clip must state the same
        // length.
        EXPECT_EQ(movie.m_duration, 25);
        ASSERT_EQ(movie.m_clips.size(), 1u);
        // 144000-byte DV frames give type 2, as in the table of frame sizes above.
        EXPECT_EQ(movie.m_clips[0]->m_videoType, 2u);
        EXPECT_EQ(movie.m_clips[0]->m_bytesPerFrame, 144000u);
        EXPECT_EQ(movie.m_clips[0]->m_duration, 25);
        // Swapping the list out hands over its movies as plain pointers, and whoever took them
        // must delete them.
        for (CTNMovie* each : *added) delete each;
    }
}

TEST_F(AviBrowser, ARemovedFileIsReportedByItsWholeName) {
    auto avi = browser(L"AVI_WAV_NAME_ROOT=7;");
    // No such file was ever made in the folder: a removal is reported from the name alone, as the
    // file is already gone by then.
    avi->DelMovieClip(L"ABCDEF_video.avi");
    const auto deleted = avi->swapDeletedList();
    ASSERT_EQ(deleted->size(), 1u);
    // The root of 7 would shorten this to ABCDEF for an added movie, but here the attribute is not
    // applied.
    EXPECT_EQ(deleted->front()->m_name, L"ABCDEF_video");
    EXPECT_EQ(deleted->front()->m_internalName, L"ABCDEF_video.avi");
    // The movie is made only for the report, so it carries no real id.
    EXPECT_EQ(deleted->front()->GetId(), -1);
    for (CTNMovie* each : *deleted) delete each;
}

TEST_F(AviBrowser, DeletingAMovieTakesItsFileAndItsWavFilesOnly) {
    struct Case {
        const wchar_t* attributes;
        std::set<std::string> left;
    };
    // The WAV files that go are those whose names begin with the root. With 7 the root is ABCDEF,
    // which takes three of them and spares ABCDEX_1.wav. Without the attribute it is ABCDEF_video,
    // which takes only ABCDEF_video_1.wav.
    const Case cases[] = {
        {L"AVI_WAV_NAME_ROOT=7;", {"ABCDEF_notes.txt", "ABCDEF_other.avi", "ABCDEX_1.wav"}},
        {L"", {"ABCDEF_1.wav", "ABCDEF_2.WAV", "ABCDEF_notes.txt", "ABCDEF_other.avi", "ABCDEX_1.wav"}},
        // An empty root would name every WAV file: only the movie's file goes.
        {L"AVI_WAV_NAME_ROOT=1;",
         {"ABCDEF_1.wav", "ABCDEF_2.WAV", "ABCDEF_notes.txt", "ABCDEF_other.avi", "ABCDEF_video_1.wav",
          "ABCDEX_1.wav"}},
    };
    for (const Case& c : cases) {
        // Each row deletes files, so the full set is made again before the next.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        for (const char* name : {"ABCDEF_video.avi", "ABCDEF_1.wav", "ABCDEF_2.WAV", "ABCDEF_video_1.wav",
                                 "ABCDEF_notes.txt", "ABCDEF_other.avi", "ABCDEX_1.wav"})
            test::writeFile(m_dir / name, "x");
        auto avi = browser(c.attributes);
        CTNMovie movie;
        // The movie's name is the same in all rows while the files left differ, so the root comes
        // from the attribute and the file name, not from this field.
        movie.m_name = L"ABCDEF";
        movie.m_internalName = L"ABCDEF_video.avi";
        EXPECT_TRUE(avi->deleteMovie(&movie, 1, {})) << c.attributes;
        EXPECT_EQ(namesIn(m_dir), c.left) << tnUtils::Strings::ToUtf8(c.attributes);
    }
    CTNMovie outside;
    // A name that leads out of the browser's folder is refused, and nothing is deleted.
    outside.m_internalName = L"../ABCDEF_video.avi";
    EXPECT_FALSE(browser()->deleteMovie(&outside, 1, {}));
}
