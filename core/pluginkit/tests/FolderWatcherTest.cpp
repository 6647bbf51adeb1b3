/*
 * Tests the polling folder watcher in two ways. Most tests feed made-up listings straight to
 * compare and look at the changes and removals it returns, with no thread or disk involved. The
 * others list or scan real temporary folders, where the watcher calls a recording handler from its
 * own thread; they wait for the expected number of files and stop the watcher before reading the
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CPollingFolderWatcher.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

using Listing = CPollingFolderWatcher::Listing;

// Records what the watcher hands over.
class RecordingHandler : public CPollingFileHandler {
public:
    // Called on the watcher's thread. The size of each call is kept apart from the files, so a
    // test can check how they were batched.
    bool FilesChanged(const std::vector<CPollingFileState>& files) override {
        std::lock_guard lock(m_lock);
        m_batches.push_back(files.size());
        for (const auto& file : files) m_changed.push_back(file);
        m_changedOrRemoved.notify_all();
        return true;
    }
    bool FilesRemoved(const std::vector<std::wstring>& names) override {
        std::lock_guard lock(m_lock);
        m_removed.insert(m_removed.end(), names.begin(), names.end());
        m_changedOrRemoved.notify_all();
        return true;
    }
    // Waits (at most 20 s) until so many files were reported changed.
    bool waitForChanged(std::size_t count) {
        std::unique_lock lock(m_lock);
        return m_changedOrRemoved.wait_for(lock, std::chrono::seconds(20), [&] { return m_changed.size() >= count; });
    }
    // Returns a copy made under the lock, so the test can read it while the watcher goes on.
    std::vector<std::wstring> changedNames() {
        std::lock_guard lock(m_lock);
        std::vector<std::wstring> names;
        for (const auto& file : m_changed) names.push_back(file.name);
        return names;
    }
    std::vector<std::size_t> batches() {
        std::lock_guard lock(m_lock);
        return m_batches;
    }

private:
    // Guards the three vectors, which the watcher's thread fills and the test's thread reads.
    std::mutex m_lock;
    std::condition_variable m_changedOrRemoved;
    std::vector<std::size_t> m_batches;
    std::vector<CPollingFileState> m_changed;
    std::vector<std::wstring> m_removed;
};

// The write time defaults to 1 for each listing, so between two looks only the size differs.
CPollingFileState listed(const std::wstring& name, std::uint64_t size, std::uint64_t written = 1) {
    CPollingFileState state;
    state.name = name;
    state.attributes.size = size;
    state.attributes.lastWrite = written;
    return state;
}

Listing listingOf(std::initializer_list<CPollingFileState> states) {
    Listing listing;
    for (const auto& state : states) listing[state.name] = state;
    return listing;
}

// Names run from first upward: numberedFiles(12, 8) gives clip12.mov to clip19.mov, which is what
// remains of numberedFiles(0, 20) once the first 12 are gone.
Listing numberedFiles(int first, int count) {
    Listing listing;
    for (int n = first; n < first + count; ++n) {
        const std::wstring name = L"clip" + std::to_wstring(n) + L".mov";
        listing[name] = listed(name, 100);
    }
    return listing;
}

struct Outcome {
    std::vector<CPollingFileState> changes;
    std::vector<std::wstring> removed;
};

// Takes the listing by value, so a test can pass the same one again, as the mass deletion test
// does with its remaining files.
Outcome compareWith(CPollingFolderWatcher& watcher, Listing listing, bool full = true) {
    Outcome outcome;
    watcher.compare(listing, full, outcome.changes, outcome.removed);
    return outcome;
}

// The folder need not exist, since compare works only on the listing it is given. The watcher gets
// a bare handler pointer, so tests declare the handler first and it outlives the watcher.
CPollingFolderWatcher watcherFor(CPollingFileHandler* handler, std::int32_t threshold = 0, std::int32_t percent = 0) {
    return CPollingFolderWatcher(handler, L"\\nowhere\\", FLAT_FILE, false, threshold, percent, 5, {});
}

}  // namespace

TEST(FolderWatcher, AFileIsChangingOnceAndStableOnTheFourthUnchangedLook) {
    RecordingHandler handler;
    auto watcher = watcherFor(&handler);
    // Empty files are not tracked; a new file is taken in silently.
    EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"empty.mov", 0)})).changes.empty());
    EXPECT_TRUE(watcher.fileMap().empty());
    EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"a.mov", 10)})).changes.empty());

    // The first growth after the silent intake, from 10 to 20, is the one reported as changing.
    auto grown = compareWith(watcher, listingOf({listed(L"a.mov", 20)}));
    ASSERT_EQ(grown.changes.size(), 1u);
    EXPECT_EQ(grown.changes[0].recordStatus, CPollingFileState::kChanging);
    // Still growing: not reported again.
    EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"a.mov", 30)})).changes.empty());
    // The look at size 30 above was still a change. These are the first three looks without one,
    // and they stay silent.
    for (int look = 1; look <= 3; ++look) {
        EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"a.mov", 30)})).changes.empty()) << look;
    }
    // The fourth unchanged look reports the file as stable, once; the next look is silent again.
    auto stable = compareWith(watcher, listingOf({listed(L"a.mov", 30)}));
    ASSERT_EQ(stable.changes.size(), 1u);
    EXPECT_EQ(stable.changes[0].recordStatus, CPollingFileState::kStable);
    EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"a.mov", 30)})).changes.empty());
}

// Two unchanged looks at 20 are followed by growth to 25, which is logged as resumed after 2
// retries instead of being reported again. The count then starts over: three silent looks at 25,
// and the report on the fourth.
TEST(FolderWatcher, ResumedGrowingIsLoggedAndNotReportedTwice) {
    halvex::test::CapturedLog log;
    RecordingHandler handler;
    auto watcher = watcherFor(&handler);
    compareWith(watcher, listingOf({listed(L"a.mov", 10)}));
    EXPECT_EQ(compareWith(watcher, listingOf({listed(L"a.mov", 20)})).changes.size(), 1u);
    compareWith(watcher, listingOf({listed(L"a.mov", 20)}));
    compareWith(watcher, listingOf({listed(L"a.mov", 20)}));
    EXPECT_TRUE(compareWith(watcher, listingOf({listed(L"a.mov", 25)})).changes.empty());
    EXPECT_NE(log.text().find("Movie a.mov resumed growing again after 2 retries."), std::string::npos);
    for (int look = 1; look <= 3; ++look) compareWith(watcher, listingOf({listed(L"a.mov", 25)}));
    EXPECT_EQ(compareWith(watcher, listingOf({listed(L"a.mov", 25)})).changes.size(), 1u);
}

TEST(FolderWatcher, NamesDifferingInCaseAreTwoFiles) {
    RecordingHandler handler;
    auto watcher = watcherFor(&handler);
    compareWith(watcher, listingOf({listed(L"A.mov", 1), listed(L"a.mov", 1)}));
    EXPECT_EQ(watcher.fileMap().size(), 2u);
}

struct MassDeletionCase {
    std::int32_t threshold;
    std::int32_t percent;
    int files;
    int removed;
    bool heldBack;
};

class MassDeletion : public ::testing::TestWithParam<MassDeletionCase> {};

// Removes the first files of a numbered set and looks twice with the same listing. A mass deletion
// gives no removals on the first full look, only a log line, and all of them on the second; a
// smaller one is reported at once.
TEST_P(MassDeletion, IsHeldBackOnceThenReported) {
    const MassDeletionCase& c = GetParam();
    halvex::test::CapturedLog log;
    RecordingHandler handler;
    auto watcher = watcherFor(&handler, c.threshold, c.percent);
    compareWith(watcher, numberedFiles(0, c.files));
    const Listing remaining = numberedFiles(c.removed, c.files - c.removed);

    // A partial listing never removes anything.
    EXPECT_TRUE(compareWith(watcher, remaining, false).removed.empty());
    // Still held back although the partial listing came first, so a partial look does not use up
    // the one delay.
    auto first = compareWith(watcher, remaining);
    if (!c.heldBack) {
        EXPECT_EQ(first.removed.size(), static_cast<std::size_t>(c.removed));
        return;
    }
    EXPECT_TRUE(first.removed.empty());
    EXPECT_NE(log.text().find("Folder Watcher waiting to verify deleting " + std::to_string(c.removed) + " from " +
                              std::to_string(c.files) + " files"),
              std::string::npos);
    EXPECT_EQ(compareWith(watcher, remaining).removed.size(), static_cast<std::size_t>(c.removed));
}

// The percent rows compare removed files times 100 with known files times the percentage: 3 of 5
// at 50 gives 300 against 250. With both settings 0 even the loss of all 20 files is reported at
// once.
INSTANTIATE_TEST_SUITE_P(FolderWatcher, MassDeletion,
                         ::testing::Values(MassDeletionCase{10, 0, 20, 12, true},    // 12 >= 10
                                           MassDeletionCase{10, 0, 20, 9, false},    // under the threshold
                                           MassDeletionCase{0, 50, 5, 3, true},      // 300 >= 250
                                           MassDeletionCase{0, 50, 5, 2, false},     // 200 < 250
                                           MassDeletionCase{0, 0, 20, 20, false}));  // no threshold

// The listing falls from 20 files to 8 and is held back, then is whole again before the second
// look. The 12 files are therefore never reported, and the next fall to 8 has to wait for its own
// second look.
TEST(FolderWatcher, FilesBackAfterAHeldBackDeletionAreNotReported) {
    RecordingHandler handler;
    auto watcher = watcherFor(&handler, 10);
    compareWith(watcher, numberedFiles(0, 20));
    EXPECT_TRUE(compareWith(watcher, numberedFiles(12, 8)).removed.empty());
    EXPECT_TRUE(compareWith(watcher, numberedFiles(0, 20)).removed.empty());
    // The allowance is back: the next mass deletion is held back again.
    EXPECT_TRUE(compareWith(watcher, numberedFiles(12, 8)).removed.empty());
}

TEST(FolderWatcher, ListingSkipsHiddenAndMediaDirAndFollowsTheTarget) {
    const auto dir = halvex::test::freshDir("listing");
    halvex::test::writeFile(dir / "clip.mov", "x");
    halvex::test::writeFile(dir / ".hidden.mov", "x");
    std::filesystem::create_directories(dir / "sub" / "media.dir");
    halvex::test::writeFile(dir / "sub" / "deep.mxf", "x");
    halvex::test::writeFile(dir / "sub" / "media.dir" / "essence.wav", "x");
    const std::wstring folder = tnUtils::Strings::ToWide(dir.string()) + L"/";
    struct Case {
        srvrBrowseTarget target;
        std::vector<std::wstring> names;
    };
    // Names are relative to the folder and joined with backslashes, and a subfolder ends in one.
    // The hidden file and the whole media.dir branch are missing for all four targets. The vectors
    // are compared in order, so the listing's sorting is checked too.
    for (const Case& c : {Case{FLAT_DIR, {L"sub\\"}}, Case{FLAT_FILE, {L"clip.mov"}},
                          Case{RECURSIVE_FILE, {L"clip.mov", L"sub\\deep.mxf"}},
                          Case{RECURSIVE_ALL, {L"clip.mov", L"sub\\", L"sub\\deep.mxf"}}}) {
        // The handler may be null here because only the listing is asked for.
        CPollingFolderWatcher watcher(nullptr, folder, c.target, false, 0, 0, 5, {});
        Listing listing;
        ASSERT_TRUE(watcher.listFolder(listing));
        std::vector<std::wstring> names;
        for (const auto& [name, state] : listing) names.push_back(name);
        EXPECT_EQ(names, c.names) << c.target;
    }
}

TEST(FolderWatcher, TwentyFiveStableFilesArriveInBatchesOfTen) {
    // The scale shortens the watcher's waits, so the looks a file needs to become stable pass
    // quickly.
    tnUtils::Delays::setScale(0.01);
    const auto dir = halvex::test::freshDir("batches");
    for (int n = 0; n < 25; ++n) halvex::test::writeFile(dir / ("clip" + std::to_string(n) + ".mov"), "content");
    RecordingHandler handler;
    std::atomic<int> pulses{0};
    CPollingFolderWatcher watcher(&handler, tnUtils::Strings::ToWide(dir.string()) + L"/", FLAT_FILE, false, 0, 0, 5,
                                  [&] { ++pulses; });
    ASSERT_TRUE(watcher.initialScan(nullptr));
    ASSERT_TRUE(handler.waitForChanged(25));
    // All 25 files can have arrived before the last pulse is counted, so the watcher is stopped
    // first. The files come as 10, 10 and 5, with one pulse for each batch.
    watcher.stop();
    EXPECT_EQ(handler.batches(), (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_EQ(pulses.load(), 3);
}

// A folder that cannot be listed makes initialScan return false, the same result
// WinDirBrowse::_initialScan passes on to its caller.
TEST(FolderWatcher, AMissingFolderFailsTheStart) {
    RecordingHandler handler;
    CPollingFolderWatcher watcher(&handler, L"/no/such/folder/", FLAT_FILE, false, 0, 0, 5, {});
    EXPECT_FALSE(watcher.initialScan(nullptr));
}

// Both files lie in the folder unchanged, but known.mov is matched to a catalogued movie by its
// internal name, so only new.mov is reported as stable. The movie without an internal name cannot
// be matched to a file and is only logged.
TEST(FolderWatcher, CataloguedMoviesAreKnownFilesAndNeverNewlyStable) {
    tnUtils::Delays::setScale(0.01);
    halvex::test::CapturedLog log;
    const auto dir = halvex::test::freshDir("known");
    halvex::test::writeFile(dir / "known.mov", "content");
    halvex::test::writeFile(dir / "new.mov", "content");
    CTNMovie known;
    known.m_internalName = L"known.mov";
    CTNMovie nameless;
    nameless.m_name = L"nameless";
    const std::list<CTNMovie*> catalogued{&known, &nameless};
    RecordingHandler handler;
    CPollingFolderWatcher watcher(&handler, tnUtils::Strings::ToWide(dir.string()) + L"/", FLAT_FILE, false, 0, 0, 5,
                                  {});
    ASSERT_TRUE(watcher.initialScan(&catalogued));
    ASSERT_TRUE(handler.waitForChanged(1));
    watcher.stop();
    EXPECT_EQ(handler.changedNames(), std::vector<std::wstring>{L"new.mov"});
    EXPECT_TRUE(log.contains("Database list contains movie entry nameless with no internal name!"));
}
