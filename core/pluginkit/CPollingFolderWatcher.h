#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"
#include "FileInfo.h"
#include "tnDiagCritSection.h"

class CTNMovie;

// Which entries of a watched folder a browser wants.
enum srvrBrowseTarget : std::int32_t {
    FLAT_DIR = 0,        // the folders at the top
    FLAT_FILE = 1,       // the files at the top
    RECURSIVE_FILE = 2,  // the files of every sub-folder
    RECURSIVE_ALL = 3,   // folders and files of every sub-folder
};

// What the watcher knows of one file or folder of the watched folder.
struct CPollingFileState {
    enum RecordStatus : std::int32_t { kFresh = 0, kChanging = 1, kStable = 2 };

    halvex::platform::FileInfo attributes;
    // Relative to the watched folder; a folder's ends with a backslash.
    std::wstring name;
    // Comparisons in a row without change, at most 2000.
    std::int32_t unchangedCount = 0;
    std::int32_t recordStatus = kFresh;
    bool missing = false;
};

// Receives a watcher's batches, on its dispatch thread, one at a time. A
// handler answering true makes the watcher signal the browser.
class CPollingFileHandler {
public:
    virtual ~CPollingFileHandler() = default;
    // Files that began changing (status 1) or became stable (status 2).
    virtual bool FilesChanged(const std::vector<CPollingFileState>& files) = 0;
    virtual bool FilesRemoved(const std::vector<std::wstring>& names) = 0;
};

// Watches one folder by listing it again and again, so it works on network
// shares too. A file is reported as changing when a comparison first sees it
// change, and as stable on the fourth comparison in a row that sees it
// unchanged; vanished files are reported after a full listing, a sudden mass
// disappearance only when the next full listing still misses it. A folder
// that cannot be reached is retried every minute.
//
// Threads: the watch thread (owns the file map), the listing thread (hands
// complete listings over under the "WFPC" lock) and at most one dispatch
// thread at a time (calls the handler, then the pulse).
class CPollingFolderWatcher {
public:
    using Listing = std::map<std::wstring, CPollingFileState>;

    // growInterval in seconds gives the listing period.
    CPollingFolderWatcher(CPollingFileHandler* handler, std::wstring folder, srvrBrowseTarget target,
                          bool throughLocalPaths, std::int32_t deleteThreshold, std::int32_t deleteThresholdPercent,
                          std::uint32_t growInterval, std::function<void()> pulse);
    virtual ~CPollingFolderWatcher();
    CPollingFolderWatcher(const CPollingFolderWatcher&) = delete;
    CPollingFolderWatcher& operator=(const CPollingFolderWatcher&) = delete;

    // Records the host's catalogued movies as known files and starts the
    // threads; false when the folder cannot be watched.
    bool initialScan(const std::list<CTNMovie*>* catalogued);
    // Stops and joins every thread; a stopped watcher is not restarted.
    void stop();

    // One listing of the folder (exposed for tests); false when it fails or
    // is stopped.
    bool listFolder(Listing& listing);
    bool checkFolder();

    // Compares a listing with the file map as the watch thread does: the
    // changed states and removed names it would dispatch. Only for tests and
    // the watch thread.
    void compare(Listing& listing, bool full, std::vector<CPollingFileState>& changes,
                 std::vector<std::wstring>& removed);
    const Listing& fileMap() const { return m_fileMap; }

private:
    bool listSubFolder(const std::wstring& subFolder, Listing& listing);
    void watchThread();
    void watchLoop();
    void listingThread();
    std::unique_ptr<Listing> takePending(const char* activity);
    std::unique_ptr<Listing> partialListing();
    void dispatch(std::vector<CPollingFileState> changes, std::vector<std::wstring> removed);
    std::filesystem::path nativeOf(const std::wstring& relative) const;
    bool stopping() const { return m_stopEvent && m_stopEvent->isSignalled(); }

    CPollingFileHandler* m_handler;
    std::wstring m_folder;
    srvrBrowseTarget m_target;
    bool m_throughLocalPaths;
    std::int32_t m_deleteThreshold;
    std::int32_t m_deleteThresholdPercent;
    std::chrono::milliseconds m_period;
    std::function<void()> m_pulse;

    std::unique_ptr<halvex::platform::Event> m_stopEvent;
    std::thread m_watchThread;
    std::thread m_listingThread;
    std::thread m_dispatchThread;
    halvex::platform::Event m_listingReady{halvex::platform::ResetMode::Auto};
    tnDiagCritSection m_lock;
    std::unique_ptr<Listing> m_pending;
    Listing m_fileMap;
    std::int32_t m_massDeletionAllowance = 1;
};
