/*
 * Tests the movie lists a browser collects its news in, and what the browser base does with them.
 * Movies go in through addMovie, which can signal an event, and leave through swap, which hands
 * them to the caller. The browser tests use a minimal subclass that opens up the base's lists, and
 * check the news flags, the file event, the browser list and the file delete.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CTSMovieList1.h"
#include "Event.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

CTNMovie* namedMovie(const wchar_t* name) {
    auto* movie = new CTNMovie;
    movie->m_name = name;
    return movie;
}

// The smallest browser: the base's lists and event.
class ListBrowser : public SrvrBrowse {
public:
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
    bool movieExists(CSrvrParam&, const std::wstring&, const std::vector<std::wstring>&) override { return false; }
    bool deleteMovie(CTNMovie*, int, const std::vector<std::wstring>&) override { return false; }
    int Rescan(std::list<CTNMovie*>&, std::list<CTNMovie*>&) override { return 0; }
    using SrvrBrowse::RemoveFilename;
    CTSMovieList1& added() { return m_addedList; }
    CTSMovieList1& deleted() { return m_deletedList; }
};

// Swapped-out movies belong to the caller, so each test frees what it took.
void deleteAll(const std::shared_ptr<CTSMovieList1::MovieList>& list) {
    for (CTNMovie* movie : *list) delete movie;
}

}  // namespace

TEST(CTSMovieList1, SwapHandsOverTheMoviesAndGoesOnEmpty) {
    CTSMovieList1 list;
    EXPECT_FALSE(list.dirList());
    // Swapping an empty list still gives a list, not null, so callers need no check.
    const auto empty = list.swap();
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(list.dirList());

    halvex::platform::Event event(halvex::platform::ResetMode::Auto);
    // Without an event the movie is added silently; only the second add, which passes one, signals
    // it.
    list.addMovie(namedMovie(L"a"), nullptr);
    EXPECT_FALSE(event.isSignalled());
    list.addMovie(namedMovie(L"b"), &event);
    EXPECT_TRUE(event.isSignalled());
    EXPECT_TRUE(list.dirList());
    const auto taken = list.swap();
    ASSERT_EQ(taken->size(), 2u);
    EXPECT_EQ(taken->front()->m_name, L"a");
    EXPECT_FALSE(list.dirList());
    deleteAll(taken);
}

TEST(CTSMovieList1, CopiesShareOneListAndTheLastDeletesWhatIsLeft) {
    auto first = std::make_unique<CTSMovieList1>();
    first->addMovie(namedMovie(L"kept"), nullptr);
    CTSMovieList1 copy(*first);
    copy.addMovie(namedMovie(L"second"), nullptr);
    first.reset();  // the copy still holds both movies (ASan would see a double delete)
    const auto taken = copy.swap();
    EXPECT_EQ(taken->size(), 2u);
    deleteAll(taken);
    copy.addMovie(namedMovie(L"left"), nullptr);  // deleted with the list
}

// The result adds 2 for deleted movies and 1 for added ones: 0 at first, 2 with "gone", 3 with
// "new" as well, and 2 again once the added list is taken. The flags start at 99 to show that the
// call overwrites them.
TEST(SrvrBrowse, DirListTellsWhichListsHoldNews) {
    ListBrowser browser;
    CSrvrParam record;
    std::uint32_t flags = 99;
    EXPECT_EQ(browser.dirList(record, flags), 0);
    EXPECT_EQ(flags, 0u);
    browser.deleted().addMovie(namedMovie(L"gone"), nullptr);
    EXPECT_EQ(browser.dirList(record, flags), 2);
    browser.added().addMovie(namedMovie(L"new"), nullptr);
    EXPECT_EQ(browser.dirList(record, flags), 3);
    deleteAll(browser.swapAddedList());
    EXPECT_TRUE(browser.swapAddedList()->empty());
    EXPECT_EQ(browser.dirList(record, flags), 2);
}

// In the base the event exists only between InitTimer and StopTimer. WinDirBrowse differs: it
// creates the event in its constructor and keeps it when stopped.
TEST(SrvrBrowse, TheBaseTimerFiresAndCanBePulsed) {
    ListBrowser browser;
    EXPECT_EQ(browser.GetFileEventHandle(), nullptr);
    browser.InitTimer();
    ASSERT_NE(browser.GetFileEventHandle(), nullptr);
    EXPECT_FALSE(browser.GetFileEventHandle()->isSignalled());
    browser.PulseFileEvent();
    EXPECT_TRUE(browser.GetFileEventHandle()->wait(std::chrono::seconds(5)));
    browser.StopTimer();
    EXPECT_EQ(browser.GetFileEventHandle(), nullptr);
}

TEST(SrvrBrowse, GetBrowserPastTheEndIsNull) {
    ListBrowser browser;
    SrvrBrowse::m_BrowserList.push_back(&browser);
    EXPECT_EQ(SrvrBrowse::GetBrowser(0), &browser);
    EXPECT_EQ(SrvrBrowse::GetBrowser(1), nullptr);
    // The list is static and holds a pointer to this test's local browser, so it is emptied before
    // the browser goes.
    SrvrBrowse::m_BrowserList.clear();
}

// The second delete finds no file, yet succeeds and passes ENOENT out, so a caller can still tell
// the two cases apart.
TEST(SrvrBrowse, RemoveFilenameCountsAMissingFileAsDeleted) {
    const auto dir = halvex::test::freshDir("remove");
    halvex::test::writeFile(dir / "clip.mov", "x");
    const std::wstring file = tnUtils::Strings::ToWide((dir / "clip.mov").string());
    std::uint32_t error = 99;
    EXPECT_TRUE(ListBrowser::RemoveFilename(file, error));
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mov"));
    EXPECT_TRUE(ListBrowser::RemoveFilename(file, error));
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    // A folder is no file: the delete fails.
    std::filesystem::create_directory(dir / "folder.mov");
    EXPECT_FALSE(ListBrowser::RemoveFilename(tnUtils::Strings::ToWide((dir / "folder.mov").string()), error));
}
