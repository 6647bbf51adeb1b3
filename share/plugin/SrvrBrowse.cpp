/*
 * Keeps one browser per server volume for a plug-in and gives browsers their shared defaults: news
 * flags, list swaps, the wake-up timer and file deletion. initBrowser and unInitBrowsers bracket a
 * browser's life by a count under Crit. In between, the host waits on the file event, asks dirList
 * what is new and takes it with the swap calls.
 */
#include "SrvrBrowse.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "CSrvrParam.h"
#include "CatalogueRecords.h"
#include "Event.h"
#include "FileAttributes.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "Timer.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

std::vector<SrvrBrowse*> SrvrBrowse::m_BrowserList;
std::uint32_t SrvrBrowse::m_RefCount = 0;
tnCritSection SrvrBrowse::Crit;

namespace {

constexpr auto kTimerFirst = std::chrono::seconds(5);
constexpr auto kTimerPeriod = std::chrono::milliseconds(50000);

}  // namespace

SrvrBrowse::SrvrBrowse() = default;

SrvrBrowse::~SrvrBrowse() = default;

// The lists are asked one after the other, so the flags are no snapshot of a single moment. With
// movies in both the result is 3, with only vanished ones 2.
int SrvrBrowse::dirList(CSrvrParam&, std::uint32_t& flags) {
    // One list's lock at a time, never both.
    const bool added = m_addedList.dirList();
    const bool deleted = m_deletedList.dirList();
    flags = (added ? kAdded : 0) | (deleted ? kDeleted : 0);
    return static_cast<int>(flags);
}

std::shared_ptr<SrvrBrowse::MovieList> SrvrBrowse::swapAddedList() { return m_addedList.swap(); }

std::shared_ptr<SrvrBrowse::MovieList> SrvrBrowse::swapDeletedList() { return m_deletedList.swap(); }

tnResult SrvrBrowse::ValidateMovie(CSrvrParam&, const std::wstring&, const std::wstring&, std::uint32_t) {
    return TN_E_NOTIMPL;
}

bool SrvrBrowse::GetURNList(CSrvrParam&, const std::wstring&, std::deque<TNURNEntry>&) { return false; }

SrvrBrowse::FileEvent* SrvrBrowse::GetFileEventHandle() { return m_fileEvent.get(); }

void SrvrBrowse::PulseFileEvent() {
    if (auto* event = dynamic_cast<halvex::platform::Event*>(m_fileEvent.get())) {
        event->set();
    } else if (auto* timer = dynamic_cast<halvex::platform::Timer*>(m_fileEvent.get())) {
        // A timer cannot be set by hand: it fires at once and keeps its period.
        timer->start(std::chrono::nanoseconds(1), kTimerPeriod);
    }
}

void SrvrBrowse::InitTimer() {
    auto timer = std::make_shared<halvex::platform::Timer>(halvex::platform::ResetMode::Auto);
    timer->start(kTimerFirst, kTimerPeriod);
    m_fileEvent = std::move(timer);
}

// From here GetFileEventHandle gives null and PulseFileEvent does nothing, since both of its casts
// yield null.
void SrvrBrowse::StopTimer() { m_fileEvent.reset(); }

// The lock covers only the lookup; the pointer is good until unInitBrowsers deletes the browser.
SrvrBrowse* SrvrBrowse::GetBrowser(std::uint64_t index) {
    tnCritSectionLock lock(Crit);
    return index < m_BrowserList.size() ? m_BrowserList[index] : nullptr;
}

SrvrBrowse* SrvrBrowse::initBrowser(CSrvrParam* server, MakeBrowser make) {
    tnCritSectionLock lock(Crit);
    ++m_RefCount;
    if (!server) return nullptr;
    for (SrvrBrowse* browser : m_BrowserList) {
        // The match relies on make having set the new browser's m_volumeID; left at 0, it would
        // not be found for its volume and a second would be built.
        if (browser->volumeID() == server->m_volumeID) return browser;
    }
    // Runs under Crit, so two threads cannot both build a browser for one volume.
    SrvrBrowse* browser = make(*server);
    if (browser) m_BrowserList.push_back(browser);
    return browser;
}

void SrvrBrowse::unInitBrowsers() {
    tnCritSectionLock lock(Crit);
    // Without this an unmatched call would wrap the unsigned count to its maximum.
    if (m_RefCount == 0) return;
    if (--m_RefCount != 0) return;
    for (SrvrBrowse* browser : m_BrowserList) {
        browser->StopTimer();
        delete browser;
    }
    m_BrowserList.clear();
}

bool SrvrBrowse::RemoveFilename(const std::wstring& path, std::uint32_t& error) {
    std::error_code mapped;
    const auto native = halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), mapped);
    // A path that cannot be mapped skips the delete, and its error is sorted below like a failed
    // delete's.
    std::error_code failure = mapped;
    if (!mapped) halvex::platform::deleteFile(native, failure);
    error = static_cast<std::uint32_t>(failure.value());
    if (!failure) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Deleted file \"%s\"", path);
        return true;
    }
    const int code = failure.value();
    // The numbers are errno values only in the generic category. For a missing file error keeps
    // its number, such as ENOENT, although the result is true.
    if (failure.category() == std::generic_category() &&
        (code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG || code == EINVAL)) {
        TL_WriteLog(7, tnLogModule().c_str(), L"File \"%s\" was not found", path);
        return true;
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"Failed to delete file \"%s\"", path);
    TL_WriteLog(7, tnLogModule().c_str(), L"%s", tnUtils::Strings::ToWide(failure.message()));
    return false;
}
