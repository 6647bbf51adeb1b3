/*
 * Exercises browsing on real files in temporary folders: which files go when a movie is deleted,
 * which names count as media, and what is reported when a file is added. The deletion tests build
 * a folder, call deleteMovie with a movie that carries just an internal name and type, then
 * compare what is left. The adding tests call AddMovieClip and take the added and deleted lists
 * through a small subclass; the movies in those lists have to be freed by the test.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "FileAttributes.h"
#include "GenericBrowse.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The browser gets its folder with a trailing slash, since a wide string made from a path has
// none.
std::wstring folderText(const fs::path& dir) { return tnUtils::Strings::ToWide(dir.string()) + L"/"; }

// Collects regular files by path relative to dir. Folders are left out, so a media.dir that has
// become empty doesn't affect the comparison.
std::set<std::string> filesUnder(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
}

// The test keeps ownership: deleteMovie gets the bare pointer and removes files, not this object.
std::unique_ptr<CTNMovie> movieNamed(const std::wstring& internalName, std::int32_t type = CTNMovie::kPlainFile) {
    auto movie = std::make_unique<CTNMovie>();
    movie->m_internalName = internalName;
    movie->m_movieType = type;
    return movie;
}

// The files created, the movie to delete, the two browser switches, and the result and files
// expected afterwards.
struct DeleteCase {
    const char* label;
    std::vector<std::string> files;
    std::wstring internalName;
    bool rawDelete;
    bool referenceLayout;
    bool result;
    std::vector<std::string> left;
};

class DeleteMovie : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteMovie, DeletesTheMovieWithItsEssenceAndNothingElse) {
    const DeleteCase& c = GetParam();
    const auto root = halvex::test::freshDir("delete");
    // The volume sits one level below root, so that outside.mov is a real file that a name
    // climbing out with .. would reach.
    const auto dir = root / "volume";
    for (const auto& file : c.files) {
        fs::create_directories((dir / file).parent_path());
        halvex::test::writeFile(dir / file, "x");
    }
    halvex::test::writeFile(root / "outside.mov", "x");
    GenericBrowse browser(folderText(dir), FLAT_FILE, c.rawDelete, c.referenceLayout);
    auto movie = movieNamed(c.internalName);
    EXPECT_EQ(browser.deleteMovie(movie.get(), 1, {}), c.result) << c.label;
    const std::set<std::string> left(c.left.begin(), c.left.end());
    EXPECT_EQ(filesUnder(dir), left) << c.label;
    EXPECT_TRUE(fs::exists(root / "outside.mov"));
}

// Essence belongs to a movie if its base name matches exactly or continues with an underscore and
// digits: clip_01.wav goes, clip_x.wav and clipper.264 stay, and so does Clip.wav because case
// counts. The extension must fit as well, which spares clip_1.txt. A file already gone counts as
// success, while a name leading out of the volume is refused and deletes nothing.
INSTANTIATE_TEST_SUITE_P(
    GenericBrowse, DeleteMovie,
    ::testing::Values(
        DeleteCase{"reference movie with its media.dir essence",
                   {"clip.mov", "clip2.mov", "media.dir/clip.m2v", "media.dir/clip.wav", "media.dir/clip_1.wav",
                    "media.dir/clip2.mov", "media.dir/clip_1.txt"},
                   L"clip.mov",
                   false,
                   true,
                   true,
                   {"clip2.mov", "media.dir/clip2.mov", "media.dir/clip_1.txt"}},
        DeleteCase{"reference movie, essence beside it",
                   {"clip.mov", "clip.m2v", "clip.mxf.pd", "clipper.mov"},
                   L"clip.mov",
                   false,
                   false,
                   true,
                   {"clip.mxf.pd", "clipper.mov"}},
        DeleteCase{"another file alone", {"clip.mxf", "clip.mov"}, L"clip.mxf", false, false, true, {"clip.mov"}},
        DeleteCase{"raw essence by base name",
                   {"clip.264", "clip_01.wav", "clip_02.aiff", "clip_01.txt", "clip_x.wav", "clipper.264", "Clip.wav"},
                   L"clip.264",
                   true,
                   false,
                   true,
                   {"clip_01.txt", "clip_x.wav", "clipper.264", "Clip.wav"}},
        DeleteCase{"already gone", {"other.mov"}, L"clip.mov", false, false, true, {"other.mov"}},
        DeleteCase{"climbing out of the volume", {"clip.mov"}, L"..\\outside.mov", false, false, false, {"clip.mov"}},
        DeleteCase{"absolute name", {"clip.mov"}, L"\\tmp\\outside.mov", true, false, false, {"clip.mov"}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(GenericBrowse, DeleteWithoutTheFlagDeletesNothing) {
    const auto dir = halvex::test::freshDir("keep");
    halvex::test::writeFile(dir / "clip.mov", "x");
    GenericBrowse browser(folderText(dir), FLAT_FILE, false, false);
    auto movie = movieNamed(L"clip.mov");
    // The second argument is the delete flag; with 0 the call still reports success.
    EXPECT_TRUE(browser.deleteMovie(movie.get(), 0, {}));
    EXPECT_TRUE(fs::exists(dir / "clip.mov"));
}

// For an EDL the files come from the internal names of its clips, not from the movie's own. No
// edit.xml exists in the folder, yet the call succeeds, and c.mxf stays because no clip names it.
TEST(GenericBrowse, AnEdlMovieDeletesEachClipsFile) {
    const auto dir = halvex::test::freshDir("edl");
    for (const char* name : {"a.mxf", "b.mxf", "c.mxf"}) halvex::test::writeFile(dir / name, "x");
    GenericBrowse browser(folderText(dir), FLAT_FILE, false, false);
    auto movie = movieNamed(L"edit.xml", CTNMovie::kEdl);
    for (const wchar_t* name : {L"a.mxf", L"b.mxf"}) {
        auto* clip = new CTNMovieClip;
        clip->m_internalName = name;
        movie->addClip(clip);
    }
    EXPECT_TRUE(browser.deleteMovie(movie.get(), 1, {}));
    EXPECT_EQ(filesUnder(dir), std::set<std::string>{"c.mxf"});
}

TEST(GenericBrowse, MediaNamesAreTheMediaExtensionsInAnyCase) {
    // The end of the name decides, so clip.mxf.pd is media but clip.mov.bak isn't. A trailing
    // backslash marks a folder, even one called folder.mov.
    for (const wchar_t* name : {L"clip.MOV", L"sub\\clip.mxf", L"clip.mxf.pd", L"a.Hr", L"x.m2t", L"y.264"}) {
        EXPECT_TRUE(GenericBrowse::isMediaName(name)) << name;
    }
    for (const wchar_t* name : {L"clip.mov.bak", L"clip.wav", L"clip", L"folder.mov\\"}) {
        EXPECT_FALSE(GenericBrowse::isMediaName(name)) << name;
    }
}

// Gives the tests access to the lists that AddMovieClip fills. Each call swaps a list out, so it
// should be taken once and kept.
class AddedMovies : public GenericBrowse {
public:
    using GenericBrowse::GenericBrowse;
    std::shared_ptr<MovieList> added() { return swapAddedList(); }
    std::shared_ptr<MovieList> deleted() { return swapDeletedList(); }
};

// The shared pointer frees the list but not the movies it points to, so they are deleted one by
// one.
void deleteAll(const std::shared_ptr<SrvrBrowse::MovieList>& list) {
    for (CTNMovie* movie : *list) delete movie;
}

// A hidden file is turned down. Files still being recorded or offline are accepted without reading
// their content, which is why text that is no movie does no harm here; they get duration 0.
TEST(GenericBrowse, HiddenRecordingAndOfflineFilesAreNotParsed) {
    const auto dir = halvex::test::freshDir("add");
    halvex::test::writeFile(dir / ".clip.mov", "x");
    halvex::test::writeFile(dir / "growing.mov", "not yet a movie");
    halvex::test::writeFile(dir / "archived.mxf", "x");
    AddedMovies browser(folderText(dir), FLAT_FILE, false, false);
    EXPECT_FALSE(browser.AddMovieClip(L".clip.mov", WinDirBrowse::kOutOfRecord));
    EXPECT_TRUE(browser.AddMovieClip(L"growing.mov", WinDirBrowse::kInRecord));
    // Some file systems refuse extended attributes. The offline checks then drop out and one movie
    // is expected instead of two.
    const bool offline =
        ::setxattr((dir / "archived.mxf").c_str(), halvex::platform::kOfflineAttribute, "1", 1, 0) == 0;
    if (offline) {
        EXPECT_TRUE(browser.AddMovieClip(L"archived.mxf", WinDirBrowse::kOutOfRecord));
    }
    const auto added = browser.added();
    ASSERT_EQ(added->size(), offline ? 2u : 1u);
    // The recording was added first, so it is at the front and the offline file at the back. The
    // reference is valid only until deleteAll below.
    const CTNMovie& growing = *added->front();
    EXPECT_TRUE(growing.m_recording);
    EXPECT_EQ(growing.m_name, L"growing");
    EXPECT_EQ(growing.m_internalName, L"growing.mov");
    EXPECT_EQ(growing.m_duration, 0);
    ASSERT_EQ(growing.m_clips.size(), 1u);
    // The placeholder movie still carries one clip, which must point back to the movie that owns
    // it.
    EXPECT_EQ(growing.m_clips[0]->m_movie, &growing);
    EXPECT_EQ(growing.m_clips[0]->m_movieID, -1);
    EXPECT_GT(growing.m_created, 0);
    if (offline) {
        EXPECT_TRUE(added->back()->m_offline);
        EXPECT_EQ(added->back()->m_duration, 0);
    }
    deleteAll(added);
    EXPECT_TRUE(browser.deleted()->empty());
}

TEST(GenericBrowse, AnUnparsableFileIsReportedDeletedByItsFolderRelativeName) {
    const auto dir = halvex::test::freshDir("bad");
    fs::create_directories(dir / "sub");
    // The atom header is well formed, 0x10 = 16 bytes for 8 of header and 8 of content, but the
    // content is no valid movie data, so it is the parsing that fails.
    halvex::test::writeFile(dir / "sub" / "broken.mov", std::string("\0\0\0\x10moov", 8) + std::string(8, 'x'));
    AddedMovies browser(folderText(dir), RECURSIVE_FILE, false, false);
    EXPECT_FALSE(browser.AddMovieClip(L"sub\\broken.mov", WinDirBrowse::kOutOfRecord));
    EXPECT_TRUE(browser.added()->empty());
    const auto deleted = browser.deleted();
    ASSERT_EQ(deleted->size(), 1u);
    // The display name loses folder and extension, while the internal name keeps the path relative
    // to the browsed folder, with its backslash.
    EXPECT_EQ(deleted->front()->m_name, L"broken");
    EXPECT_EQ(deleted->front()->m_internalName, L"sub\\broken.mov");
    EXPECT_EQ(deleted->front()->GetId(), -1);
    deleteAll(deleted);
}

}  // namespace
