/*
 * Detects new, growing, finished and vanished entries of a folder by comparing successive listings
 * with a map of known states. The listing thread puts a complete listing in m_pending and signals
 * m_listingReady; the watch thread takes it, compares it and hands the differences to a
 * short-lived dispatch thread that calls the handler. When no listing arrives in time, the watch
 * thread probes just the files that are still changing. m_pending is guarded by the lock, while
 * the file map has none and belongs to the watch thread once that runs. initialScan() fills the
 * map and starts the threads, and stop() ends them through one stop event.
 */
#include "CPollingFolderWatcher.h"

#include <algorithm>
#include <cerrno>

#include "CTNMovie.h"
#include "Delays.h"
#include "LocalPathTable.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnPath.h"

using halvex::platform::FileInfo;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kTag = 'W' << 24 | 'F' << 16 | 'P' << 8 | 'C';
constexpr std::int32_t kStableAfter = 3;  // unchanged comparisons before the fourth
// Has to stay above kStableAfter: a counter held at 3 would report the file as stable on every
// comparison.
constexpr std::int32_t kMaxUnchanged = 2000;
constexpr std::size_t kBatch = 10;
const tnUtils::Delays::Delay kLostFolderRetry{L"FolderWatcher.LostFolderRetry", 60000ms};
// Added to the listing period when the watch thread waits, so that a listing that is only slightly
// late still counts as a full one.
const tnUtils::Delays::Delay kWatchMargin{L"FolderWatcher.WatchMargin", 500ms};

// The grow interval as a listing period, shortened with every other delay.
std::chrono::milliseconds periodOf(std::uint32_t seconds) {
    // Zero stays zero, which lets the length of the last listing alone set the pace. Other values
    // give at least 1 ms however small the scale: 1 second at scale 0.5 gives 500 ms.
    if (seconds == 0) return 0ms;
    const double scaled = seconds * 1000.0 * tnUtils::Delays::scale();
    return std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(scaled)));
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
    // The last access is not compared: reading a file is no change.
    return a.created == b.created && a.lastWrite == b.lastWrite && a.size == b.size;
}

}  // namespace

// Starts no thread; initialScan() does. The handler is not owned and has to outlive the watcher's
// threads, which call it until stop() has returned.
CPollingFolderWatcher::CPollingFolderWatcher(CPollingFileHandler* handler, std::wstring folder, srvrBrowseTarget target,
                                             bool throughLocalPaths, std::int32_t deleteThreshold,
                                             std::int32_t deleteThresholdPercent, std::uint32_t growInterval,
                                             std::function<void()> pulse)
    : m_handler(handler),
      m_folder(std::move(folder)),
      m_target(target),
      m_throughLocalPaths(throughLocalPaths),
      m_deleteThreshold(deleteThreshold),
      m_deleteThresholdPercent(deleteThresholdPercent),
      m_period(periodOf(growInterval)),
      m_pulse(std::move(pulse)),
      m_lock(kTag, 1000) {}

CPollingFolderWatcher::~CPollingFolderWatcher() { stop(); }

// The relative name is appended without a separator, so m_folder has to end with one. An empty
// name or a trailing backslash means a folder. A failed conversion is not reported here; callers
// notice it when they use the path.
std::filesystem::path CPollingFolderWatcher::nativeOf(const std::wstring& relative) const {
    tn::Path path(m_folder + relative,
                  relative.empty() || relative.back() == L'\\' ? tn::Path::eFolder : tn::Path::eFile);
    if (m_throughLocalPaths) path = tnUtils::Files::uncToLocalPath(path);
    std::error_code error;
    return halvex::platform::nativePath(path, error);
}

bool CPollingFolderWatcher::checkFolder() {
    FileInfo info;
    std::error_code error;
    if (!halvex::platform::fileInfo(nativeOf(L""), info, error)) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unable to determine attributes of folder to watch [%s] : 0x%08x",
                    m_folder, static_cast<std::uint32_t>(error.value()));
        return false;
    }
    if (!info.folder) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unable to watch [%s] - not a folder ?", m_folder);
        return false;
    }
    return true;
}

// A first call fails if the folder is unreachable. While the watch thread is already running, a
// further call starts nothing and returns true even when the folder cannot be reached, since the
// listing thread keeps retrying.
bool CPollingFolderWatcher::initialScan(const std::list<CTNMovie*>* catalogued) {
    const bool reachable = checkFolder();
    if (!reachable) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to connect at startup.");
        if (!m_watchThread.joinable()) return false;
    }
    if (reachable && !m_watchThread.joinable()) {
        if (catalogued) {
            for (const CTNMovie* movie : *catalogued) {
                if (movie->m_internalName.empty()) {
                    TL_WriteLog(4, tnLogModule().c_str(),
                                L"Database list contains movie entry %s with no internal name!", movie->m_name);
                    continue;
                }
                CPollingFileState state;
                state.name = movie->m_internalName;
                std::error_code error;
                // The result is ignored on purpose of the map: a movie whose file is gone stays
                // known, so a full listing that lacks it can report it as removed.
                halvex::platform::fileInfo(nativeOf(state.name), state.attributes, error);
                // A complete movie is never reported as newly stable.
                state.recordStatus = movie->m_recording ? CPollingFileState::kChanging : CPollingFileState::kStable;
                // 4 is already past the count of 3 at which compare() reports a file as stable. A
                // movie still recording starts at 0 and is reported on its fourth unchanged
                // comparison.
                state.unchangedCount = movie->m_recording ? 0 : 4;
                m_fileMap[state.name] = state;
            }
        }
        // The event has to exist before the thread starts, because the threads test it without a
        // lock. Manual reset keeps it signalled, so one set() reaches all of them.
        m_stopEvent = std::make_unique<halvex::platform::Event>(halvex::platform::ResetMode::Manual);
        m_watchThread = std::thread([this] { watchThread(); });
    }
    return m_stopEvent != nullptr;
}

// Joining the watch thread is enough, as it joins the other two before it ends. A handler must not
// call this: the watch thread would wait for the dispatch thread, which would be waiting here. A
// second call does nothing.
void CPollingFolderWatcher::stop() {
    if (!m_stopEvent || !m_watchThread.joinable()) return;
    m_stopEvent->set();
    m_watchThread.join();
}

bool CPollingFolderWatcher::listFolder(Listing& listing) { return listSubFolder(L"", listing); }

// Adds to the listing as it walks, so after false the listing may be half filled and has to be
// thrown away.
bool CPollingFolderWatcher::listSubFolder(const std::wstring& subFolder, Listing& listing) {
    const std::filesystem::path folder = nativeOf(subFolder);
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unable get file list for folder [%s] : 0x%08x", m_folder + subFolder,
                    static_cast<std::uint32_t>(error.value()));
        return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; the
    // test of error after it tells a broken listing from a complete one.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::wstring name = tnUtils::Strings::ToWide(entries->path().filename().string());
        if (!name.empty() && name.front() != L'.') {
            FileInfo info;
            std::error_code infoError;
            // An entry whose attributes cannot be read is not dropped at this point, since a name
            // absent from a full listing counts as vanished. It goes on with default attributes
            // and its folder flag.
            if (!halvex::platform::fileInfo(entries->path(), info, infoError)) {
                info = FileInfo{};
                std::error_code kindError;
                info.folder = entries->is_directory(kindError);
            }
            // Skips such a folder with all its content, in any letter case; a plain file of that
            // name is still listed.
            const bool isMediaDir = info.folder && tnUtils::Strings::ToLower(name) == L"media.dir";
            if (!info.hidden && !isMediaDir) {
                const std::wstring relative = subFolder + name;
                if (info.folder) {
                    if (m_target == FLAT_DIR) {
                        listing[name + L"\\"] = CPollingFileState{info, name + L"\\"};
                    } else if (m_target == RECURSIVE_FILE || m_target == RECURSIVE_ALL) {
                        // With RECURSIVE_ALL a file b in folder a gives the keys "a\" and "a\b";
                        // with RECURSIVE_FILE only "a\b".
                        if (m_target == RECURSIVE_ALL)
                            listing[relative + L"\\"] = CPollingFileState{info, relative + L"\\"};
                        // One unreadable sub-folder fails the whole listing, because otherwise its
                        // files would look deleted.
                        if (!listSubFolder(relative + L"\\", listing)) return false;
                    }
                } else if (m_target == FLAT_FILE || m_target == RECURSIVE_FILE || m_target == RECURSIVE_ALL) {
                    listing[relative] = CPollingFileState{info, relative};
                }
            }
        }
        // Tested after each entry, so a stop need not wait for the end of a large folder.
        if (stopping()) return false;
    }
    if (error) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unable get next file for folder [%s] : 0x%08x", m_folder + subFolder,
                    static_cast<std::uint32_t>(error.value()));
        return false;
    }
    return true;
}

void CPollingFolderWatcher::listingThread() {
    std::chrono::milliseconds pause = 0ms;
    bool first = true;
    while (true) {
        // Waiting on the stop event instead of sleeping lets stop() cut short even the long pause
        // after a lost folder.
        if (!first && m_stopEvent->wait(pause)) return;
        if (first && stopping()) return;
        first = false;
        auto listing = std::make_unique<Listing>();
        const auto started = std::chrono::steady_clock::now();
        if (checkFolder() && listSubFolder(L"", *listing)) {
            // Receives a listing the watch thread never took. Declared outside the locked block,
            // it is freed after the lock is released.
            std::unique_ptr<Listing> untaken;
            {
                tnCritSectionGuard guard(m_lock, "CPollingFolderWatcher::GetFileListThread", 4);
                untaken = std::exchange(m_pending, std::move(listing));
            }
            // Signalled only after the listing is in place, so the watch thread does not wake up
            // before there is something to take.
            m_listingReady.set();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // Pausing at least as long as the listing took keeps a slow share from being listed
            // without rest: a 25 s listing with a 10 s period is followed by a 25 s pause.
            pause = std::max(m_period, took);
        } else {
            if (stopping()) return;
            TL_WriteLog(4, tnLogModule().c_str(), L"Lost connection to Watch Folder %s - will retry in %ds", m_folder,
                        60);
            pause = kLostFolderRetry.get();
        }
    }
}

// Leaves m_pending empty, so a listing is used once; null when there is none.
std::unique_ptr<CPollingFolderWatcher::Listing> CPollingFolderWatcher::takePending(const char* activity) {
    tnCritSectionGuard guard(m_lock, activity, 6);
    return std::move(m_pending);
}

std::unique_ptr<CPollingFolderWatcher::Listing> CPollingFolderWatcher::partialListing() {
    auto listing = std::make_unique<Listing>();
    for (const auto& [name, state] : m_fileMap) {
        // A full listing has arrived and makes the probing pointless. tryTake() uses up the
        // signal, so after null the caller has to fetch the pending listing itself.
        if (m_listingReady.tryTake()) return nullptr;
        if (state.recordStatus != CPollingFileState::kChanging) continue;
        CPollingFileState probed{{}, name};
        std::error_code error;
        // A file that cannot be probed is just left out; only a full listing may declare it
        // missing.
        if (halvex::platform::fileInfo(nativeOf(name), probed.attributes, error)) (*listing)[name] = probed;
    }
    return listing;
}

void CPollingFolderWatcher::compare(Listing& listing, bool full, std::vector<CPollingFileState>& changes,
                                    std::vector<std::wstring>& removed) {
    // Everything counts as missing until the listing names it. After a partial listing the marks
    // mean nothing, and the next comparison sets them anew.
    for (auto& [name, state] : m_fileMap) state.missing = true;
    for (auto& [name, listed] : listing) {
        auto known = m_fileMap.find(name);
        if (known == m_fileMap.end()) {
            // An empty file is not tracked until it has content.
            if (listed.attributes.size != 0 || (m_target == RECURSIVE_ALL && listed.attributes.folder)) {
                // A first sighting is only recorded, not reported. If the file never changes, the
                // count goes 0, 1, 2, 3 and the fourth unchanged comparison reports it as stable,
                // with no changing report before.
                m_fileMap[name] = CPollingFileState{listed.attributes, name};
            }
            continue;
        }
        CPollingFileState& state = known->second;
        state.missing = false;
        if (sameFile(state.attributes, listed.attributes)) {
            if (state.unchangedCount == kStableAfter) {
                state.recordStatus = CPollingFileState::kStable;
                changes.push_back(state);
            }
            state.unchangedCount = std::min(state.unchangedCount + 1, kMaxUnchanged);
        } else {
            state.attributes = listed.attributes;
            if (state.unchangedCount != 0) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"Movie %s resumed growing again after %d retries.  May need to increase wait timeout",
                            name, state.unchangedCount);
            }
            state.unchangedCount = 0;
            // Only the transition is reported, so a file that grows over many comparisons is sent
            // once; a stable file that changes again is sent anew.
            if (state.recordStatus != CPollingFileState::kChanging) {
                state.recordStatus = CPollingFileState::kChanging;
                changes.push_back(state);
            }
        }
    }
    if (!full) return;
    std::vector<CPollingFileState> vanished;
    for (auto it = m_fileMap.begin(); it != m_fileMap.end();) {
        if (it->second.missing) {
            vanished.push_back(std::move(it->second));
            it = m_fileMap.erase(it);
        } else {
            ++it;
        }
    }
    if (vanished.empty()) {
        m_massDeletionAllowance = 1;
        return;
    }
    const std::int64_t count = static_cast<std::int64_t>(vanished.size());
    // The vanished entries have left the map by now, so they are added back for the total. With 30
    // gone and 70 left, 30 * 100 reaches 100 * 30, and a threshold of 30 percent is met.
    const std::int64_t total = count + static_cast<std::int64_t>(m_fileMap.size());
    const bool mass = (m_deleteThreshold > 0 && count >= m_deleteThreshold) ||
                      (m_deleteThresholdPercent > 0 && count * 100 >= total * m_deleteThresholdPercent);
    // The allowance is 1 at first: the first mass loss lowers it to 0 and is put off, a second in
    // a row makes it -1 and is reported. Smaller losses do not touch it here and are reported at
    // once.
    if (mass && --m_massDeletionAllowance >= 0) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Folder Watcher waiting to verify deleting %d from %d files (%d%%)",
                    static_cast<std::int32_t>(count), static_cast<std::int32_t>(total),
                    static_cast<std::int32_t>(count * 100 / total));
        // Put back as known, so the next full listing can miss them again or find them returned.
        for (auto& state : vanished) m_fileMap[state.name] = std::move(state);
        return;
    }
    for (auto& state : vanished) removed.push_back(state.name);
    m_massDeletionAllowance = 1;
}

void CPollingFolderWatcher::dispatch(std::vector<CPollingFileState> changes, std::vector<std::wstring> removed) {
    // 23 changes go out as batches of 10, 10 and 3, each with its own pulse if the handler answers
    // true; removed names follow in a single call.
    for (std::size_t from = 0; from < changes.size(); from += kBatch) {
        const auto end = changes.begin() + static_cast<std::ptrdiff_t>(std::min(changes.size(), from + kBatch));
        const std::vector<CPollingFileState> batch(changes.begin() + static_cast<std::ptrdiff_t>(from), end);
        if (m_handler->FilesChanged(batch) && m_pulse) m_pulse();
    }
    if (!removed.empty() && m_handler->FilesRemoved(removed) && m_pulse) m_pulse();
}

void CPollingFolderWatcher::watchThread() {
    try {
        watchLoop();
    } catch (const std::exception&) {
        TL_WriteLog(2, tnLogModule().c_str(), L"Unhandled exception in browse thread [%s]", m_folder);
    }
    // The loop's threads end with the stop event.
    if (!m_stopEvent->isSignalled()) m_stopEvent->set();
    if (m_listingThread.joinable()) m_listingThread.join();
    if (m_dispatchThread.joinable()) m_dispatchThread.join();
    // Frees a listing nobody took; after the join of the listing thread no new one can appear.
    takePending("CPollingFolderWatcher::WatchThread");
}

void CPollingFolderWatcher::watchLoop() {
    m_listingThread = std::thread([this] { listingThread(); });
    m_massDeletionAllowance = 1;
    while (!stopping()) {
        // One dispatch at a time: the next comparison waits for the last batch.
        if (m_dispatchThread.joinable()) m_dispatchThread.join();
        const auto woke =
            halvex::platform::waitForAny({m_stopEvent.get(), &m_listingReady}, m_period + kWatchMargin.get());
        if (woke.signalled() && woke.index == 0) return;
        std::unique_ptr<Listing> listing;
        bool full = woke.signalled();
        if (!full) {
            listing = partialListing();
            if (!listing) full = true;
        }
        if (full) listing = takePending("CPollingFolderWatcher::WatchThread");
        // A signal can come without a listing: if a second one is stored before the first signal
        // is handled, the first wake-up takes it and the second finds nothing.
        if (!listing) continue;
        std::vector<CPollingFileState> changes;
        std::vector<std::wstring> removed;
        compare(*listing, full, changes, removed);
        if (!changes.empty() || !removed.empty()) {
            m_dispatchThread =
                std::thread([this, changes = std::move(changes), removed = std::move(removed)]() mutable {
                    dispatch(std::move(changes), std::move(removed));
                });
        }
    }
}
