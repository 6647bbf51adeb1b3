/*
 * Checks how a file in a watched folder is judged to be still recording, complete or gone. The two
 * record test functions are first called directly, with their strike count or last size passed in
 * by reference so that each step can be inspected. Then a browser runs record tests in the
 * background and reports through AddMovieClip or DelMovieClip, which ReportingBrowser turns into
 * text that the test thread waits for under a lock. Those tests shorten the delays before they
 * start a browser. The rest covers the settings read by Initialise and the comparison made by
 * Rescan.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "WinDirBrowse.h"

namespace {

std::wstring wide(const std::filesystem::path& path) { return tnUtils::Strings::ToWide(path.string()); }

// Initialise refuses to work without a change handler; this one is there to satisfy it and reports
// nothing as handled.
class NoHandler : public CPollingFileHandler {
public:
    bool FilesChanged(const std::vector<CPollingFileState>&) override { return false; }
    bool FilesRemoved(const std::vector<std::wstring>&) override { return false; }
};

// A browser that notes what its record tests report.
class ReportingBrowser : public WinDirBrowse {
public:
    using WinDirBrowse::WinDirBrowse;
    // Stops here and not only in the base: a running record test calls the overrides below and
    // uses m_lock, which are gone once this destructor has finished.
    ~ReportingBrowser() override { StopTimer(); }

    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
    bool deleteMovie(CTNMovie*, int, const std::vector<std::wstring>&) override { return false; }
    bool AddMovieClip(const std::wstring& name, RecordStatus status) override {
        // The status is written as its number, so a report reads like "added clip.mxf 2".
        note(L"added " + name + L" " + std::to_wstring(status));
        return true;
    }
    void DelMovieClip(const std::wstring& name) override { note(L"deleted " + name); }

    void start(const std::wstring& name, const std::wstring& path) { recordTest(name, path, 0); }
    // Returns the first report and leaves it in the list. The predicate also covers a report that
    // came before the wait began; after 20 seconds without one the result is empty, so a stuck
    // test fails instead of hanging.
    std::wstring waitForReport() {
        std::unique_lock lock(m_lock);
        m_reported.wait_for(lock, std::chrono::seconds(20), [&] { return !m_reports.empty(); });
        return m_reports.empty() ? L"" : m_reports.front();
    }

private:
    // Called from the record test's thread while the test thread may be waiting, hence the lock.
    void note(const std::wstring& text) {
        std::lock_guard lock(m_lock);
        m_reports.push_back(text);
        m_reported.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_reported;
    std::vector<std::wstring> m_reports;
};

}  // namespace

TEST(RecordTest, ExclusiveAccessStrikesCountConsecutiveMisses) {
    const auto dir = halvex::test::freshDir("strikes");
    const std::wstring missing = wide(dir / "missing.mxf");
    const std::wstring present = wide(dir / "present.mxf");
    halvex::test::writeFile(dir / "present.mxf", "data");

    struct Step {
        const std::wstring* path;
        bool holdForWriting;
        WinDirBrowse::RecordStatus status;
        std::uint16_t strikes;
        tnResult result;
    };
    // The rows share one strike counter, so their order matters. Two misses give 1 and 2, the held
    // file sets it to 0, a miss gives 1, the free file leaves 1, and two more misses reach 3. Only
    // that third strike returns kFileGone; the status stays undetermined even then.
    const Step steps[] = {
        {&missing, false, WinDirBrowse::kUndetermined, 1, TN_S_OK},
        {&missing, false, WinDirBrowse::kUndetermined, 2, TN_S_OK},
        {&present, true, WinDirBrowse::kInRecord, 0, TN_S_OK},  // a writer holds it: strikes reset
        {&missing, false, WinDirBrowse::kUndetermined, 1, TN_S_OK},
        {&present, false, WinDirBrowse::kOutOfRecord, 1, TN_S_OK},  // success leaves the strikes
        {&missing, false, WinDirBrowse::kUndetermined, 2, TN_S_OK},
        {&missing, false, WinDirBrowse::kUndetermined, 3, WinDirBrowse::kFileGone},
    };
    std::uint16_t strikes = 0;
    int n = 0;
    for (const Step& step : steps) {
        int writer = -1;
        if (step.holdForWriting) writer = ::open((dir / "present.mxf").c_str(), O_WRONLY);
        // Starts as out of record, so the undetermined and in-record results must have been
        // written by the call.
        WinDirBrowse::RecordStatus status = WinDirBrowse::kOutOfRecord;
        bool leaseKnown = true;
        const tnResult result =
            WinDirBrowse::_exclusiveAccessRecordTest(*step.path, L"name", 5, strikes, status, &leaseKnown);
        // Closed before the skip below, which returns from the test at once. It also has to be
        // closed before the later row that expects the file to be free.
        if (writer >= 0) ::close(writer);
        // The writer is detected through a file lease. Where the file system has none, the held
        // row cannot give its expected result, so the test is skipped, not failed.
        if (step.holdForWriting && !leaseKnown) GTEST_SKIP() << "no leases on this file system";
        EXPECT_EQ(result, step.result) << n;
        EXPECT_EQ(status, step.status) << n;
        EXPECT_EQ(strikes, step.strikes) << n;
        ++n;
    }
}

TEST(RecordTest, GrowingFileTestComparesSizesOneIntervalApart) {
    const auto dir = halvex::test::freshDir("grow");
    halvex::test::writeFile(dir / "clip.mxf", "12345");
    // Last size 0 and an interval of 5. The first call finds 5 bytes against 0 and takes the file
    // as growing; at 5 the size is still 5, so it counts as finished.
    WinDirBrowse::GrowFileData data{wide(dir / "clip.mxf"), 0, 5};
    WinDirBrowse::RecordStatus status = WinDirBrowse::kOutOfRecord;
    EXPECT_EQ(WinDirBrowse::_growingFileRecordTest(&data, 0, status), TN_S_OK);
    EXPECT_EQ(status, WinDirBrowse::kInRecord);
    EXPECT_EQ(data.lastSize, 5u);
    // Not a multiple of the interval: nothing looked at.
    status = WinDirBrowse::kOutOfRecord;
    EXPECT_EQ(WinDirBrowse::_growingFileRecordTest(&data, 3, status), TN_S_OK);
    EXPECT_EQ(status, WinDirBrowse::kOutOfRecord);
    EXPECT_EQ(WinDirBrowse::_growingFileRecordTest(&data, 5, status), TN_S_OK);
    EXPECT_EQ(status, WinDirBrowse::kOutOfRecord);
    // No strikes here: one look at a due time, 10 being a multiple of 5, is enough to report the
    // file gone.
    WinDirBrowse::GrowFileData gone{wide(dir / "gone.mxf"), 0, 5};
    EXPECT_EQ(WinDirBrowse::_growingFileRecordTest(&gone, 10, status), WinDirBrowse::kFileGone);
}

TEST(RecordTest, AFileReleasedByItsWriterIsReportedComplete) {
    tnUtils::Delays::setScale(0.01);
    const auto dir = halvex::test::freshDir("released");
    halvex::test::writeFile(dir / "clip.mxf", "data");
    // Opened before the record test starts, so the file is in use until the close below releases
    // it.
    const int writer = ::open((dir / "clip.mxf").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ReportingBrowser browser(wide(dir) + L"/", FLAT_FILE);
    browser.start(L"clip.mxf", wide(dir / "clip.mxf"));
    ::close(writer);
    EXPECT_EQ(browser.waitForReport(), L"added clip.mxf 2");
}

TEST(RecordTest, AFileThatVanishesIsReportedDeletedAfterThreeStrikes) {
    tnUtils::Delays::setScale(0.01);
    halvex::test::CapturedLog log;
    const auto dir = halvex::test::freshDir("vanished");
    halvex::test::writeFile(dir / "clip.mxf", "data");
    const int writer = ::open((dir / "clip.mxf").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ReportingBrowser browser(wide(dir) + L"/", FLAT_FILE);
    browser.start(L"clip.mxf", wide(dir / "clip.mxf"));
    // Once a probe found the writer, the file goes.
    const bool probed = log.waitForLines("Still not done", 1);
    // Removing the name works while the writer still has the file open. Waiting for the probe
    // first makes sure the test has seen the file in record before it starts to miss it.
    std::filesystem::remove(dir / "clip.mxf");
    ::close(writer);
    // With neither line in the log, no lease could be taken and there is nothing to test. Access
    // obtained despite the open writer is a real failure, which the assertion below reports.
    if (!probed && !log.contains("exclusive access obtained")) GTEST_SKIP() << "no leases on this file system";
    ASSERT_TRUE(probed);
    EXPECT_EQ(browser.waitForReport(), L"deleted clip.mxf");
    // Read after the report has arrived, when the strikes leading to it are already in the log.
    const std::string text = log.text();
    EXPECT_NE(text.find("Missing (strike 2 of 3)"), std::string::npos);
    EXPECT_NE(text.find("Vanished!"), std::string::npos);
}

TEST(RecordTest, StoppingTheBrowserEndsItsRecordTests) {
    tnUtils::Delays::setScale(0.01);
    const auto dir = halvex::test::freshDir("stopped");
    halvex::test::writeFile(dir / "empty.mxf", "");
    ReportingBrowser browser(wide(dir) + L"/", FLAT_FILE);
    // An empty file keeps its test waiting for hours; the stop ends it at once.
    browser.start(L"empty.mxf", wide(dir / "empty.mxf"));
    // The check is that this returns promptly. The destructor calls StopTimer again, so a second
    // stop must do no harm.
    browser.StopTimer();
}

TEST(WinDirBrowse, InitialiseTakesItsSettingsFromTheServerAttributes) {
    halvex::test::CapturedLog log;
    ReportingBrowser browser(L"\\media\\", FLAT_FILE);
    CSrvrParam record;
    record.m_volumeID = 7;
    EXPECT_FALSE(browser.Initialise(record));  // no change handler yet
    // The failed call must not leave a watcher behind.
    EXPECT_EQ(browser.watcher(), nullptr);
    browser.SetHandler(new NoHandler);
    record.m_serverAttributes = L"FILE_GROW_INTERVAL=12s;";
    EXPECT_TRUE(browser.Initialise(record));
    EXPECT_NE(browser.watcher(), nullptr);
    EXPECT_EQ(browser.growInterval(), 12u);
    EXPECT_EQ(browser.volumeID(), 7);
    EXPECT_TRUE(log.contains("Applied Wait-On-Growing file interval of 12s from server attribute value"));
    // A value without a number gives an interval of 0 and still initialises. It also replaces the
    // 12 from the call before, so an old setting does not linger.
    record.m_serverAttributes = L"FILE_GROW_INTERVAL=soon;";
    EXPECT_TRUE(browser.Initialise(record));
    EXPECT_EQ(browser.growInterval(), 0u);
}

TEST(WinDirBrowse, RescanListsMoviesWhoseFilesAreGone) {
    const auto dir = halvex::test::freshDir("rescan");
    halvex::test::writeFile(dir / "here.mov", "x");
    ReportingBrowser browser(wide(dir) + L"/", FLAT_FILE);
    CTNMovie here;
    here.m_internalName = L"here.mov";
    CTNMovie gone;
    gone.m_internalName = L"gone.mov";
    std::list<CTNMovie*> known{&here, &gone};
    std::list<CTNMovie*> missing;
    EXPECT_EQ(browser.Rescan(known, missing), 0);
    // The known list must come back whole: missing movies are copied into the second list, not
    // moved. The pointers are to local objects, so Rescan may not delete them either.
    EXPECT_EQ(known.size(), 2u);
    EXPECT_EQ(missing, std::list<CTNMovie*>{&gone});
}
