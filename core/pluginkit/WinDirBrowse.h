#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPollingFolderWatcher.h"
#include "Event.h"
#include "SrvrBrowse.h"
#include "tnPath.h"
#include "tnResult.h"

// A browser of a watched folder: a polling folder watcher feeds its change
// handler, and files whose state cannot be told yet get a record test (a
// thread that waits until the file is complete, then reports it). The file
// event is an auto-reset event that the watcher's dispatch thread and the
// record tests pulse.
class WinDirBrowse : public SrvrBrowse {
public:
    enum RecordStatus : std::int32_t { kUndetermined = 0, kInRecord = 1, kOutOfRecord = 2 };

    // The argument block of one record test.
    struct RecordTestArgs {
        WinDirBrowse* browser = nullptr;
        std::wstring name;
        std::wstring path;
        std::uint32_t growInterval = 0;
    };

    // What the growing-file test compares from one probe to the next.
    struct GrowFileData {
        std::wstring path;
        std::uint64_t lastSize = 0;
        std::uint32_t interval = 0;
    };

    // The record test's result when the file vanished or cannot be read.
    static constexpr tnResult kFileGone = TN_E_RECORD_TEST_BROWSE;
    static constexpr std::uint16_t kStrikes = 3;
    static constexpr std::uint32_t kOutOfRecordLimit = 28800;  // seconds of waiting
    static constexpr std::uint32_t kSizeTries = 5761;
    static constexpr std::uint32_t kSizeFailures = 5;

    // folder ends with a backslash.
    WinDirBrowse(const std::wstring& folder, srvrBrowseTarget target);
    // Stops the watcher and the record tests before the lists go.
    ~WinDirBrowse() override;

    bool movieExists(CSrvrParam& server, const std::wstring& ignored, const std::vector<std::wstring>& names) override;
    void InitTimer() override;
    // Stops the folder watcher and every record test; the handle stays.
    void StopTimer() override;
    int Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) override;
    // Reads the browse settings from the record and creates the watcher; false
    // without a change handler.
    virtual bool Initialise(CSrvrParam& server);
    virtual bool AddMovieClip(const std::wstring& name, RecordStatus status) = 0;
    virtual void DelMovieClip(const std::wstring& name) = 0;

    // The browser owns the handler from then on.
    void SetHandler(CPollingFileHandler* handler);
    void SetRemoteName(const std::wstring& name) { m_remoteName += name; }
    void SetGrowingFileInterval() { m_growIntervalFlag = true; }

    // Starts a record test of the file (a thread the browser joins when it
    // stops).
    void recordTest(const std::wstring& name, const std::wstring& path, std::uint32_t interval);

    // Waits until the file has content; throws tnException when it gives up
    // (or when stop is set).
    static void _waitForFileToHaveSize(const tn::Path& path, halvex::platform::Event* stop = nullptr);
    // Opens the file as the only open that may write it. leaseKnown, when
    // given, tells whether the file system could tell a writer apart.
    static tnResult _exclusiveAccessRecordTest(const std::wstring& path, const std::wstring& name,
                                               std::uint16_t secondsWaited, std::uint16_t& strikes,
                                               RecordStatus& status, bool* leaseKnown = nullptr);
    static tnResult _growingFileRecordTest(GrowFileData* data, std::uint16_t secondsWaited, RecordStatus& status);

    const std::wstring& folder() const { return m_folder; }
    std::uint32_t growInterval() const { return m_growInterval; }
    srvrBrowseTarget browseTarget() const { return m_browseTarget; }
    CPollingFolderWatcher* watcher() const { return m_watcher.get(); }

protected:
    bool _initialScan(const std::wstring& server, std::list<CTNMovie*>* catalogued);
    // 1 marks the movie recording, 2 clears it (both true); 0 starts a record
    // test and any other status nothing (both false).
    bool _checkRecordStatus(CTNMovie* movie, const std::wstring& name, const std::wstring& path, RecordStatus status);
    static std::uint32_t _recordTestProc(RecordTestArgs* args);

    std::wstring m_remoteName;
    std::wstring m_folder;
    std::uint32_t m_growInterval = 5;
    bool m_growIntervalFlag = false;
    std::unique_ptr<CPollingFileHandler> m_handler;
    srvrBrowseTarget m_browseTarget;
    std::unique_ptr<CPollingFolderWatcher> m_watcher;

private:
    struct RecordTestThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void stopRecordTests();

    halvex::platform::Event m_recordTestStop{halvex::platform::ResetMode::Manual};
    std::mutex m_recordTestsLock;
    std::list<RecordTestThread> m_recordTests;
};
