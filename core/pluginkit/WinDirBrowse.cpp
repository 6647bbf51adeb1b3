/*
 * Runs the browser of one watched folder. Initialise turns the server's attributes into a polling
 * watcher, which feeds the change handler and pulses the file event from its own thread;
 * _initialScan then starts it on the folder. A file whose state is still open goes through
 * _checkRecordStatus to a record test, whose answer arrives later on that test's thread.
 * SetHandler has to come before Initialise, and teardown runs the other way round: threads first,
 * then the event, the watcher and the handler.
 */
#include "WinDirBrowse.h"

#include <cwctype>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "FileFunctions.h"
#include "NetworkShareConnection.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

// The decimal number the text begins with; 0 when it begins otherwise.
std::uint32_t leadingNumber(const std::wstring& text) {
    // Digits are taken up to the first other character, so "30 s" gives 30 and "s30" gives 0. A
    // number too large for 32 bits stays at 0xFFFFFFFF instead of wrapping; the 64-bit value
    // leaves room for the step times ten before the cap.
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - L'0'), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

WinDirBrowse::WinDirBrowse(const std::wstring& folder, srvrBrowseTarget target)
    : m_folder(folder), m_browseTarget(target) {
    WinDirBrowse::InitTimer();
}

WinDirBrowse::~WinDirBrowse() {
    // The watcher's and the record tests' threads call into this browser.
    if (m_watcher) m_watcher->stop();
    // Both kinds of thread pulse the file event, so they have to end before it is released.
    stopRecordTests();
    m_fileEvent.reset();
    if (!m_remoteName.empty()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Browse Server : disconnecting from %s", m_remoteName);
        tnUtils::Storage::Disconnect(m_remoteName);
    }
    // The watcher was given a bare pointer to the handler, so it goes first.
    m_watcher.reset();
    m_handler.reset();
}

void WinDirBrowse::InitTimer() {
    m_fileEvent = std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Auto);
}

void WinDirBrowse::StopTimer() {
    if (m_watcher) m_watcher->stop();
    stopRecordTests();
}

// Deletes a handler set earlier. Initialise hands the watcher a bare pointer, so the handler must
// not be replaced once the watcher exists.
void WinDirBrowse::SetHandler(CPollingFileHandler* handler) { m_handler.reset(handler); }

bool WinDirBrowse::Initialise(CSrvrParam& server) {
    if (!m_handler) return false;
    const std::wstring& attributes = server.m_serverAttributes;
    std::wstring growText;
    // Without the attribute the interval keeps its default of 5.
    if (ServerAttributes(attributes).GetValue(L"FILE_GROW_INTERVAL", growText)) {
        m_growInterval = leadingNumber(growText);
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"Applied Wait-On-Growing file interval of %s from server attribute value", growText);
    }
    const int threshold = ServerAttributes::GetIntValue(attributes, L"DELETE_VERIFY_THRESHOLD", 0);
    const int percent = ServerAttributes::GetIntValue(attributes, L"DELETE_VERIFY_THRESHOLD_PERCENT", 0);
    const bool throughLocalPaths = ServerAttributes::GetBoolValue(attributes, L"BROWSE_THROUGH_LOCAL_PATHS");
    m_volumeID = server.m_volumeID;
    m_watcher =
        std::make_unique<CPollingFolderWatcher>(m_handler.get(), m_folder, m_browseTarget, throughLocalPaths, threshold,
                                                percent, m_growInterval, [this] { PulseFileEvent(); });
    return true;
}

bool WinDirBrowse::_initialScan(const std::wstring& server, std::list<CTNMovie*>* catalogued) {
    TL_WriteLog(6, tnLogModule().c_str(), L"Server : %s Doing an initial scan of %s", server, m_folder);
    // A browser whose Initialise failed has nothing to scan with.
    if (!m_watcher) return false;
    return m_watcher->initialScan(catalogued);
}

bool WinDirBrowse::movieExists(CSrvrParam& server, const std::wstring&, const std::vector<std::wstring>& names) {
    // A drive's root as it stands, else the host's share where there is a
    // host; one separator before the name, whether the root ends in one or not.
    const std::wstring& host = server.m_primaryLogin.strHost;
    const bool drive = server.m_path.find(L':') != std::wstring::npos;
    // The host's text is cut at its first colon: "store:90" gives "store", and a host without a
    // colon is used whole. Only the first name is looked for; with no names the root itself is
    // tested.
    tn::PathCreator path(drive ? std::wstring() : host.substr(0, host.find(L':')), server.m_path);
    if (!names.empty()) path.append(names.front());
    return tnUtils::Files::FileExists(tn::Path(path.get(), tn::Path::eAuto));
}

int WinDirBrowse::Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) {
    for (CTNMovie* movie : known) {
        // The name is joined on directly, which relies on m_folder ending in a separator. A
        // missing movie is added to the second list but also stays in known, so nothing changes
        // owner here.
        if (!tnUtils::Files::FileExists(tn::Path(m_folder + movie->m_internalName, tn::Path::eFile))) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Movie File %s was missing, movie will be removed.",
                        movie->m_internalName);
            missing.push_back(movie);
        }
    }
    return 0;
}

bool WinDirBrowse::_checkRecordStatus(CTNMovie* movie, const std::wstring& name, const std::wstring& path,
                                      RecordStatus status) {
    switch (status) {
        case kInRecord:
            movie->m_recording = true;
            return true;
        case kOutOfRecord:
            movie->m_recording = false;
            return true;
        case kUndetermined:
            // Unless SetGrowingFileInterval was called, the interval goes over as 0, which leaves
            // out the size comparison as long as the exclusive open can tell a writer apart.
            recordTest(name, path, m_growIntervalFlag ? m_growInterval : 0);
            return false;
        default:
            return false;
    }
}
