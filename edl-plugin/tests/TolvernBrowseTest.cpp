// The EDL request folder's browser on files of a temporary folder: which
// EDLs become movies and with what, where refused ones go, which names the
// change handler passes on, and what a rescan and a deletion do.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CTNMovie.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "EDLTestSupport.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernBrowse.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;
using namespace edltest;

// The browser is handed its folders with the closing slash in place.
std::wstring folderText(const fs::path& dir) { return tnUtils::Strings::ToWide(dir.string()) + L"/"; }

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The end timecode is counted in: 00:00:01:24 at 25 frames a second is frame 49, which makes 50
// frames.
const std::string kClipList = "<ClipList>" + clip("a", "00:00:00:00", "00:00:01:24") + "</ClipList>";
// Uses 30 of the clip's 50 frames, so a movie's length tells whether it was taken from the
// sequence or from the clip list.
const std::string kSequence = "<Sequence><Start>0</Start>" + videoTrack(shotOf("Clip", "a", 30)) + "</Sequence>";
// Makes the movie a plain file instead of an EDL, and needs a sequence: with a clip list alone the
// document is refused.
const std::string kConform = "<ProcessParameters><Conform set=\"True\"/></ProcessParameters>";

// A version 1 EDL of one clip of 100 frames at 25 frames a second.
const std::string kVersion1 =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TolvernEDL Version=\"1.1\"><ClipList><Clip><UID>c1</UID>"
    "<Title/><FileName>c1.mxf</FileName><FrameRate>25</FrameRate><Start>00:00:00:00</Start>"
    "<End>00:00:03:24</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>2</NumberAudioTracks>"
    "</Clip></ClipList></TolvernEDL>";

// Each test gets two new folders, one to browse and one to receive refused EDLs.
class TolvernBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = test::freshDir("edlbrowse");
        m_failed = test::freshDir("edlfailed");
    }

    // Without the failed folder the browser gets an empty path and leaves refused EDLs where they
    // are.
    std::unique_ptr<TolvernBrowse> browser(bool withFailedFolder = true) {
        const tn::Path failed = withFailedFolder ? tn::Path::folder(folderText(m_failed)) : tn::Path();
        return std::make_unique<TolvernBrowse>(folderText(m_dir).c_str(), failed);
    }

    fs::path m_dir;
    fs::path m_failed;
};

// Records what the change handler passes on instead of reading files.
class RecordingBrowse : public TolvernBrowse {
public:
    // The folder is never read, since both methods that would touch files are overridden.
    RecordingBrowse() : TolvernBrowse(L"/nowhere/", tn::Path()) {}
    // The name is recorded before the answer, so a refused file still shows up as passed on.
    bool AddMovieClip(const std::wstring& name, RecordStatus) override {
        added.push_back(name);
        return name != L"refused.xml";
    }
    void DelMovieClip(const std::wstring& name) override { removed.push_back(name); }
    std::vector<std::wstring> added;
    std::vector<std::wstring> removed;
};

}  // namespace

// The movie is named after the file without its extension, unless the sequence has a title; an
// Interplay folder goes in front of the name. A refused file leaves the browsed folder and turns
// up in the failed one, so each case checks both places. Rates other than 25 and a missing rate
// share one code here, while a conform without a sequence has its own.
TEST_F(TolvernBrowser, EachEdlBecomesAMovieOrIsRefusedAndMovedAside) {
    struct Case {
        const char* file;
        std::string text;
        // Empty when refused.
        std::wstring name;
        std::int32_t type = CTNMovie::kEdl;
        std::int64_t length = 0;
        // The code in the refusal's log line, when the document is an EDL.
        const char* code = nullptr;
    };
    const Case cases[] = {
        {"plain.xml", document(kClipList), L"plain", CTNMovie::kEdl, 50},
        {"conform.XML", document(kConform + kSequence + kClipList), L"conform", CTNMovie::kPlainFile, 30},
        {"noseq.xml", document(kConform + kClipList), L"", 0, 0, "80b06020"},
        {"thirty.xml", document(kClipList, "30"), L"", 0, 0, "80b06013"},
        {"norate.xml", "<TolvernEDL version=\"2.1\">" + kClipList + "</TolvernEDL>", L"", 0, 0, "80b06013"},
        {"folder.xml",
         document("<ProcessParameters><InterplayFolder>News\\Today</InterplayFolder></ProcessParameters>" + kClipList),
         L"News\\Today\\folder", CTNMovie::kEdl, 50},
        {"titled.xml",
         document("<Sequence><Title>Evening</Title><Start>0</Start>" + videoTrack(shotOf("Clip", "a", 30)) +
                  "</Sequence>" + kClipList),
         L"Evening", CTNMovie::kEdl, 30},
        {"old.xml", kVersion1, L"old", CTNMovie::kEdl, 100},
        {"other.xml", "<Other/>", L""},
        {"broken.xml", "not xml at all", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::writeFile(m_dir / c.file, c.text);
        // A new capture for each case, so the line counts below belong to this file alone.
        test::CapturedLog log;
        auto edl = browser();
        const bool added = edl->AddMovieClip(tnUtils::Strings::ToWide(c.file), WinDirBrowse::kOutOfRecord);
        const auto movies = edl->swapAddedList();
        EXPECT_EQ(added, !c.name.empty());
        EXPECT_EQ(fs::exists(m_dir / c.file), added);
        EXPECT_EQ(fs::exists(m_failed / c.file), !added);
        if (!added) {
            EXPECT_TRUE(movies->empty());
            // An EDL that was understood but refused is logged with its code; a text that is no
            // EDL at all, such as another root element or broken XML, gets the other line.
            const std::string line = c.code ? std::string("- error code ") + c.code : "not a Tolvern EDL format xml";
            EXPECT_EQ(log.linesWith(line).size(), 1u);
            EXPECT_EQ(log.linesWith("Moving  failed TolvernEDL file ").size(), 1u);
            continue;
        }
        ASSERT_EQ(movies->size(), 1u);
        const CTNMovie& movie = *movies->front();
        EXPECT_EQ(movie.m_name, c.name);
        // The internal name keeps the extension and letter case of the file, because the rescan
        // and the deletion find the file by it.
        EXPECT_EQ(movie.m_internalName, tnUtils::Strings::ToWide(c.file));
        EXPECT_EQ(movie.m_movieType, c.type);
        EXPECT_EQ(movie.m_duration, c.length);
        EXPECT_EQ(movie.m_timecodeStandard, TN_FR_25);
        EXPECT_NE(movie.m_created, 0);
        ASSERT_EQ(movie.m_clips.size(), 1u);
        EXPECT_EQ(movie.m_clips[0]->m_internalName, movie.m_internalName);
        EXPECT_EQ(movie.m_clips[0]->m_duration, c.length);
        // The list hands over plain pointers, so whoever swaps it out has to delete the movies.
        for (CTNMovie* each : *movies) delete each;
    }
}

// The file is refused for its rate of 30. A file already in the failed folder is not overwritten:
// the new one stays put and the failed move is logged.
TEST_F(TolvernBrowser, ARefusedEdlStaysWhenItsNameIsTakenOrNoFolderIsSet) {
    test::writeFile(m_dir / "bad.xml", document(kClipList, "30"));
    test::writeFile(m_failed / "bad.xml", "earlier");
    {
        // The block ends this capture before the second one starts, so the two attempts are
        // counted apart.
        test::CapturedLog log;
        EXPECT_FALSE(browser()->AddMovieClip(L"bad.xml", WinDirBrowse::kOutOfRecord));
        EXPECT_EQ(log.linesWith("Unable to move  failed TolvernEDL file ").size(), 1u);
    }
    EXPECT_TRUE(fs::exists(m_dir / "bad.xml"));
    EXPECT_EQ(test::readFile(m_failed / "bad.xml"), "earlier");
    test::CapturedLog log;
    EXPECT_FALSE(browser(false)->AddMovieClip(L"bad.xml", WinDirBrowse::kOutOfRecord));
    // With no folder set a move is not even tried, so there is neither a success line nor a
    // failure line.
    EXPECT_TRUE(log.linesWith("failed TolvernEDL file").empty());
    EXPECT_TRUE(fs::exists(m_dir / "bad.xml"));
}

TEST_F(TolvernBrowser, AnEdlLockedForTheWholeRetryTimeIsSkippedWhereItLies) {
    // Shortens the wait between attempts to a millisecond, since the browser goes through all its
    // retries below.
    ASSERT_TRUE(tnUtils::Delays::set(L"TolvernDll.BrowseOpenRetry", std::chrono::milliseconds(1)));
    test::writeFile(m_dir / "held.xml", document(kClipList));
    std::error_code error;
    const halvex::platform::OpenMode writing{false, true, false, false, halvex::platform::Creation::OpenExisting};
    // Keeps the file open for as long as the browser tries to read it.
    halvex::platform::File holder = halvex::platform::openShared(m_dir / "held.xml", writing, error);
    ASSERT_TRUE(holder.isOpen()) << error.message();
    test::CapturedLog log;
    auto edl = browser();
    EXPECT_FALSE(edl->AddMovieClip(L"held.xml", WinDirBrowse::kOutOfRecord));
    // Ten attempts are logged and the count starts at 0, so the last line reads 9.
    EXPECT_EQ(log.linesWith("trying again. - Retry Count=").size(), 10u);
    EXPECT_EQ(log.linesWith("Retry Count= 9").size(), 1u);
    EXPECT_EQ(log.linesWith("in a timely fashion").size(), 1u);
    EXPECT_TRUE(fs::exists(m_dir / "held.xml"));
    // A locked file is not a refused one: it must not be moved, or the later attempt would find
    // nothing to read.
    EXPECT_TRUE(namesIn(m_failed).empty());
    // Let go, it is read the next time the watcher offers it.
    holder.close();
    EXPECT_TRUE(edl->AddMovieClip(L"held.xml", WinDirBrowse::kOutOfRecord));
    const auto movies = edl->swapAddedList();
    EXPECT_EQ(movies->size(), 1u);
    for (CTNMovie* each : *movies) delete each;
    // Puts the ordinary delay back for the tests that follow.
    tnUtils::Delays::reset(L"TolvernDll.BrowseOpenRetry");
}

// The ending is compared without regard to letter case and needs no dot, so "dataxml" passes, but
// "xml" with nothing before it does not.
TEST(TolvernChangeHandler, PassesOnNamesEndingInXmlAndReportsEveryRemoval) {
    RecordingBrowse browse;
    CTolvernChangeHandler handler(&browse);
    std::vector<CPollingFileState> files;
    for (const wchar_t* name : {L"a.XML", L"b.xmlx", L"abc", L"xml", L"dataxml", L"refused.xml"}) {
        CPollingFileState state;
        state.name = name;
        files.push_back(state);
    }
    // One accepted file is enough for true, even though refused.xml is in the same batch; with
    // that file alone the answer is false.
    EXPECT_TRUE(handler.FilesChanged(files));
    EXPECT_EQ(browse.added, (std::vector<std::wstring>{L"a.XML", L"dataxml", L"refused.xml"}));
    files.resize(1);
    files[0].name = L"refused.xml";
    EXPECT_FALSE(handler.FilesChanged(files));
    // Removed names go through a filter as well: neither of these reaches DelMovieClip, so the
    // list below holds clip.xml only.
    EXPECT_FALSE(handler.FilesRemoved({L"b.xmlx", L"note.txt"}));
    EXPECT_TRUE(handler.FilesRemoved({L"clip.xml"}));
    EXPECT_EQ(browse.removed, (std::vector<std::wstring>{L"clip.xml"}));
}

// The file is gone and cannot be read, so the entry carries the file name and an id of -1 for the
// host to match.
TEST_F(TolvernBrowser, AVanishedEdlIsReportedByItsFileName) {
    auto edl = browser();
    edl->DelMovieClip(L"clip.xml");
    const auto deleted = edl->swapDeletedList();
    ASSERT_EQ(deleted->size(), 1u);
    EXPECT_EQ(deleted->front()->m_internalName, L"clip.xml");
    EXPECT_EQ(deleted->front()->GetId(), -1);
    for (CTNMovie* each : *deleted) delete each;
}

// Only two.xml is absent from the folder. Its movie goes into the first empty entry and the other
// two stay null. The list receives the caller's own pointer and not a copy, which is why the
// comparison is with &two.
TEST_F(TolvernBrowser, RescanFillsTheMissingListsEmptyEntriesInOrder) {
    test::writeFile(m_dir / "one.xml", "x");
    test::writeFile(m_dir / "three.xml", "x");
    CTNMovie one, two, three;
    one.m_internalName = L"one.xml";
    two.m_internalName = L"two.xml";
    three.m_internalName = L"three.xml";
    std::list<CTNMovie*> known{&one, &two, &three};
    test::CapturedLog log;
    auto edl = browser();
    std::list<CTNMovie*> prepared(3, nullptr);
    EXPECT_EQ(edl->Rescan(known, prepared), 0);
    EXPECT_EQ(prepared, (std::list<CTNMovie*>{&two, nullptr, nullptr}));
    EXPECT_EQ(log.linesWith("Movie File two.xml was missing, movie will be removed.").size(), 1u);
    // A host that passes an empty list gets the missing movies appended.
    std::list<CTNMovie*> empty;
    EXPECT_EQ(edl->Rescan(known, empty), 0);
    EXPECT_EQ(empty, (std::list<CTNMovie*>{&two}));
}

TEST_F(TolvernBrowser, DeletingAMovieTakesItsEdlOnly) {
    test::writeFile(m_dir / "a.xml", "x");
    test::writeFile(m_dir / "b.xml", "x");
    auto edl = browser();
    CTNMovie movie;
    movie.m_internalName = L"a.xml";
    EXPECT_TRUE(edl->deleteMovie(&movie, 1, {}));
    EXPECT_EQ(namesIn(m_dir), (std::set<std::string>{"b.xml"}));
    // Already gone counts as deleted.
    EXPECT_TRUE(edl->deleteMovie(&movie, 1, {}));
    // The name leads out of the browsed folder. x.xml does exist in the failed folder, so its
    // survival shows that the name was refused.
    CTNMovie outside;
    outside.m_internalName = L"../edlfailed/x.xml";
    test::writeFile(m_failed / "x.xml", "x");
    EXPECT_FALSE(edl->deleteMovie(&outside, 1, {}));
    EXPECT_TRUE(fs::exists(m_failed / "x.xml"));
}
