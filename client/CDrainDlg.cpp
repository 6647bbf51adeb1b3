// The drain: its window's set-up and placement, the one path every drop
// takes, and the processing and publication of a dropped AAF file.
#include "CDrainDlg.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AxEx.h"
#include "AxInit.h"
#include "Brand.h"
#include "CAAFBrowseData.h"
#include "CHalvexDlg.h"
#include "CMetadataCaptureXMLLoader.h"
#include "CServer.h"
#include "ClientDelays.h"
#include "ClientLog.h"
#include "ExternalProcess.h"
#include "FileFunctions.h"
#include "IClientUi.h"
#include "NativePath.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "TempFileNames.h"
#include "tnAAFReader.h"
#include "tnErrorStrings.h"
#include "tnObserver.h"

using namespace halvexClient;
namespace fs = std::filesystem;

namespace {

// The name of a path without its folder and extension.
std::wstring stemOf(const std::wstring& path) { return fs::path(path).stem().wstring(); }

// The extension keeps its dot and is lower-cased, so "CUT.AAF" and "cut.aaf" both pass the ".aaf"
// test in ProcessDroppedFiles. A path without an extension gives an empty string.
std::wstring lowerExtension(const std::wstring& path) {
    return tnUtils::Strings::ToLower(fs::path(path).extension().wstring());
}

// The files a drop made (and, once it is published, the dropped file)
// deleted when its processing ends, whatever the outcome.
class CleanUpList {
public:
    CleanUpList() = default;
    CleanUpList(const CleanUpList&) = delete;
    CleanUpList& operator=(const CleanUpList&) = delete;
    // Running in the destructor covers early returns and exceptions alike. A path may be listed
    // twice, as ProcessDrop does with the capture output once its folder scan finds that file
    // again; the second delete then has nothing left to remove.
    ~CleanUpList() {
        for (const auto& path : m_paths) {
            clientLog(kLogDebug, L"Cleaning up temporary file \"%s\" after drop on Avid", path);
            tnUtils::Files::DeleteFileIfExists(tn::Path::file(path));
        }
    }
    void add(const std::wstring& path) { m_paths.push_back(path); }

private:
    std::vector<std::wstring> m_paths;
};

std::vector<std::uint8_t> loadFile(const std::wstring& path, std::uint32_t limit) {
    std::vector<std::uint8_t> bytes;
    tnUtils::Files::LoadSmallFile(tn::Path::file(path), limit, &bytes);
    return bytes;
}

// True only when the whole content reached the file. An existing file of that name is replaced.
bool writeAll(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(tnUtils::Strings::ToNarrow(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, and a full disk may show up only then, so the state is
    // tested after the close and not after the write.
    out.close();
    return static_cast<bool>(out);
}

// A capture value made by one of the item's setters.
template <typename Arg, typename Value>
MetaDataDlgDataItem made(void (MetaDataDlgDataItem::*set)(Arg), const Value& value) {
    // The setter comes in as a pointer to member, so one helper serves every value type and the
    // callers can fill a map entry in a single expression.
    MetaDataDlgDataItem item;
    (item.*set)(value);
    return item;
}

MetaDataDlgDataItem textItem(const std::wstring& text) { return made(&MetaDataDlgDataItem::setString, text); }

// Pads to at least three digits, so index 7 with L"Marker." gives "Marker.007" and index 1000
// gives "Marker.1000". Names sort in index order up to 999.
std::wstring numbered(const wchar_t* prefix, std::uint32_t index) {
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%03u", index);
    return prefix + std::wstring(digits);
}

}  // namespace

// Brands 1, 4, 5 and 6 share one pair of pictures, 2 and 3 have their own. An unknown brand gives
// 0, which showPicture hands on to the window unchanged.
int CDrainDlg::PictureFor(int brand, bool error) {
    switch (brand) {
        case 1:
        case 4:
        case 5:
        case 6:
            return error ? kPictureError : kPictureDrain;
        case 2:
            return error ? 2011 : 1117;
        case 3:
            return error ? 2012 : 2013;
        default:
            return 0;
    }
}

// The configuration is held by reference and written again by the destructor, so it must outlive
// the drain. Without a host a drop is processed inside OnDropFiles itself and no message box is
// shown.
CDrainDlg::CDrainDlg(CClientConfig& config, IDrainHost* host)
    : m_config(config),
      m_host(host),
      m_sleeper([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

// Close does nothing if it already ran. The definition file is removed here too, for a drain
// destroyed before ProcessDroppedFiles reached its own clean-up.
CDrainDlg::~CDrainDlg() {
    Close();
    forgetDefinition();
}

// Built afresh from the two server names at each call. Both must be set before GetSavedPosition
// and stay unchanged until Close, or the position is stored under another key than the one it is
// read from.
std::wstring CDrainDlg::SettingsKey() const {
    if (m_destinationServerName.empty()) return L"Drain " + m_sourceServerName;
    return L"Drain " + m_sourceServerName + L" - " + m_destinationServerName;
}

// The caller's rectangle is left untouched when nothing is stored, so it may hold a default
// beforehand.
bool CDrainDlg::GetSavedPosition(CClientConfig::WindowRect& rect) const {
    const auto saved = m_config.ReadWindowRect(SettingsKey());
    if (!saved) return false;
    rect = *saved;
    return true;
}

// Only the first call writes. The window is asked for its place because the user may have moved it
// since m_rect was set; without a window the last known rectangle is stored.
void CDrainDlg::Close() {
    if (m_closed) return;
    m_closed = true;
    if (m_window) m_rect = m_window->ScreenRect();
    m_config.WriteWindowRect(SettingsKey(), m_rect);
}

// The window must be stored before showPicture, which does nothing without one. Shares given
// earlier through SetShares are kept, and the system's are used otherwise. A failed enumeration
// doesn't stop the set-up: writeMedFile falls back to the plain path for a file it can't
// translate.
void CDrainDlg::OnInitDialog(std::unique_ptr<IDrainWindow> window) {
    m_window = std::move(window);
    m_errorState = false;
    showPicture(false);
    m_sessionData = std::make_unique<CMetadataSessionData>();
    if (!m_shares) m_shares = std::make_unique<SystemDrainShares>();
    if (tnFailed(m_shareMap.EnumerateSharedFolders(*m_shares)))
        clientLog(kLogWarning, L"Failed to enumerate shared folders");
    if (tnFailed(m_shareMap.EnumerateMappedDrives(*m_shares)))
        clientLog(kLogWarning, L"Failed to enumerate mapped drives");
    m_shareMap.SetUserName(tnUtils::Process::GetCurrentUserName());
}

// The top left corner stays where it is and the far sides follow the composed size: with left 40
// and a width of 200, right becomes 240.
void CDrainDlg::showPicture(bool error) {
    if (!m_window) return;
    const auto [width, height] = m_window->Compose(PictureFor(GetBrand(), error), m_destinationServerName);
    m_width = width;
    m_height = height;
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
}

// Clears the arming as it reports it, so one press starts at most one window move however many
// mouse moves follow.
bool CDrainDlg::OnMouseMove() {
    if (m_dragArmed == 0) return false;
    m_dragArmed = 0;
    return true;
}

bool CDrainDlg::OnDropFiles(const std::vector<std::wstring>& paths) {
    clientLog(kLogInfo, L"Received files dropped on drain notification, fetching AAFs");
    if (m_busy) return false;
    // The set drops a path that was listed twice, which would otherwise be published a second time
    // or be missing after the first pass deleted it.
    std::set<std::wstring> files;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        clientLog(kLogDebug, L"Drop on Drain received file [File=%s]", path);
        files.insert(path);
    }
    if (files.empty()) {
        clientLog(kLogInfo, L"No files dropped on drain dialog");
        return false;
    }
    // Set before the call is queued, so a second drop arriving while this one still waits in the
    // queue is refused.
    m_busy = true;
    if (m_host != nullptr) m_host->OnStopHeartbeat();
    clientLog(kLogInfo, L"Processing dropped files, disabling server heartbeat...");
    // The drain may be destroyed before the queued call runs. The weak pointer expires with
    // m_alive, and the call tests it before it touches this. The files are captured by value
    // because the local set is gone by then.
    const std::weak_ptr<int> alive = m_alive;
    const auto process = [this, alive, files] {
        if (!alive.expired()) ProcessDroppedFiles(files);
    };
    if (m_host != nullptr)
        m_host->DrainUi().Post(process);
    else
        process();
    return true;
}

// Sets the busy flag itself as well, for a caller that doesn't come through OnDropFiles. The
// capture definition is fetched once and shared by all files of the drop.
void CDrainDlg::ProcessDroppedFiles(const std::set<std::wstring>& paths) {
    m_busy = true;
    FetchCaptureDefinition();
    for (const auto& path : paths) {
        clientLog(kLogDebug, L"Dropped on Drain <%s>", path);
        CHalvexDlg::RecordRecentDrop(stemOf(path), static_cast<std::int64_t>(std::time(nullptr)));
        // Only an AAF sequence can be published; anything else would be
        // read as one and deleted.
        if (lowerExtension(path) != L".aaf") {
            clientLog(kLogInfo, L"Not an AAF file, ignored: %s", path);
            continue;
        }
        // The result isn't looked at: ProcessDrop logs its own failures, and one bad file must not
        // keep the rest of the drop from being published.
        ProcessDrop(path);
    }
    // The definition lives for one drop only, so a change on the server takes effect with the next
    // one.
    forgetDefinition();
    m_captureContainer.reset();
    m_busy = false;
    const std::weak_ptr<int> alive = m_alive;
    if (m_host != nullptr)
        m_host->DrainUi().Post([this, alive] {
            if (!alive.expired()) m_host->OnResetHeartbeat();
        });
    clientLog(kLogInfo, L"Drop process completed, re-enabling server heartbeat");
}

// Uses the overload of remove that reports through an error code, since this also runs from the
// destructor, where an exception would end the program. With no path stored it does nothing.
void CDrainDlg::forgetDefinition() {
    if (!m_definitionFilePath.empty()) {
        std::error_code ignored;
        fs::remove(tnUtils::Strings::ToNarrow(m_definitionFilePath), ignored);
    }
    m_definitionFilePath.clear();
}

// Leaves m_captureContainer set only when a definition was received and written to disk. In every
// other case it stays null, and ProcessDrop then publishes without showing the dialog.
void CDrainDlg::FetchCaptureDefinition() {
    m_definitionFilePath.clear();
    m_captureContainer.reset();
    if (m_observer == nullptr) return;
    tnObserver::Bytes definition;
    const tnResult got = m_observer->getMdcd(m_sourceServerName, definition);
    wchar_t name[32];
    const std::int32_t id = m_sourceServer != nullptr ? m_sourceServer->GetId() : 0;
    // The server's id makes the name, in at least four hex digits: id 26 gives "tnMDC_001a_tmp". A
    // new fetch for the same server overwrites the earlier file; without a server object the id
    // counts as 0.
    std::swprintf(name, 32, L"tnMDC_%04x_tmp", static_cast<unsigned>(id));
    std::wstring folder = m_definitionFolder;
    if (folder.empty()) {
        std::error_code error;
        fs::path native;
        // The lookup can throw as well as report an error. Both ends are folded into the error
        // code, so a single test below picks the temporary folder.
        try {
            native = halvex::platform::nativePath(tnUtils::Storage::getUsersAppData(), error);
        } catch (const tnException&) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        // Without a data folder the definitions go with the other temporary files.
        folder =
            tnUtils::Strings::ToWide(error || native.empty() ? fs::temp_directory_path().native() : native.native());
    }
    // The paths below are made by plain concatenation, so the folder has to end in a separator.
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    if (tnSucceeded(got) && !definition.empty()) {
        std::error_code ignored;
        fs::create_directories(tnUtils::Strings::ToNarrow(folder), ignored);
        const std::wstring path = folder + name + L".xml";
        if (!writeAll(path, std::string(definition.begin(), definition.end()))) {
            clientLog(kLogError, L"Error writing Metadata Capture Definition File: %s", path);
            clientLog(kLogError, L"No metadata capture will be provided");
        } else {
            // Stored only after a complete write, so forgetDefinition never has a path to delete
            // that this drop didn't produce.
            m_definitionFilePath = path;
            m_captureContainer = std::make_unique<CMetadataCaptureContainer>(
                m_host != nullptr ? &m_host->DrainUi() : nullptr, folder, std::wstring(name) + L".xml");
        }
    }
    // The auxiliary file belongs to the main definition: without a container there is nothing to
    // go with it, and an answer of three bytes or fewer counts as none.
    tnObserver::Bytes auxiliary;
    if (tnFailed(m_observer->getServerAuxMdcd(m_sourceServerName, auxiliary)) || auxiliary.size() <= 3 ||
        !m_captureContainer)
        return;
    // The main definition has to be on disk by now, because the auxiliary file's name is read out
    // of it.
    CMetadataCaptureXMLLoader loader;
    loader.setPath(folder, std::wstring(name) + L".xml");
    loader.load();
    // The server names the file; only its name is taken, never a folder.
    const std::wstring auxName = BaseName(loader.getmdcd());
    if (auxName.empty()) return;
    const std::wstring text = tnUtils::Strings::ToWide(std::string(auxiliary.begin(), auxiliary.end()));
    writeAll(folder + auxName, tnUtils::Strings::ToUtf16LE(text));
}

// Both separators count, whichever system the name came from: "a\b/c.xml" gives "c.xml". A name
// ending in a separator gives an empty string, so callers must handle empty:
// FetchCaptureDefinition gives up and ProcessDrop falls back to the source name.
std::wstring CDrainDlg::BaseName(const std::wstring& name) {
    const auto last = name.find_last_of(L"\\/");
    std::wstring base = last == std::wstring::npos ? name : name.substr(last + 1);
    if (base == L"." || base == L"..") base.clear();
    return base;
}

// The share map's name goes first, so the name sent with the publish request matches the one used
// for shares; the process's own name is the fallback. Either is cut to 15 characters.
std::wstring CDrainDlg::computerName() const {
    std::wstring name = m_shareMap.ComputerName();
    if (name.empty()) name = tnUtils::Process::GetComputerNameW();
    return name.substr(0, 15);
}

// The application that exports the file may still hold it when the drop arrives, so opening is
// tried repeatedly. With 11 tries there are 10 pauses, as the last failure returns without
// sleeping. This blocks the calling thread meanwhile.
bool CDrainDlg::waitForFile(const std::wstring& path) {
    const std::string native = tnUtils::Strings::ToNarrow(path);
    for (int attempt = 0; attempt < kFileWaitTries; ++attempt) {
        errno = 0;
        if (std::ifstream(native, std::ios::binary).is_open()) return true;
        // Copied at once, because the logging call below may change errno.
        const int error = errno;
        if (attempt + 1 == kFileWaitTries) {
            clientLog(kLogWarning, L"Failed to open file [%s] in a timely fashion - ErrCode = %d", path, error);
            return false;
        }
        clientLog(kLogDebug, L"Failed to open file [%s] trying again. - Retry Count= %d", path, attempt);
        m_sleeper(clientDelays::kDrainFileRetry.get());
    }
    return false;
}

// Keys are written in a fixed order and a later write replaces an earlier one, so the order
// decides which value wins when names collide.
void CDrainDlg::FillSourceValues(const CAAFBrowseData& data, MetadataValues& values) {
    const EFrameRate rate = data.frameRate();
    values[L"SourceCreation"] = made(&MetaDataDlgDataItem::setDateTime, static_cast<std::int64_t>(data.creationTime()));
    values[L"SourceName"] = textItem(data.name());
    values[L"SourceSeqName"] =
        textItem(data.compositionName().empty() ? L"Unknown Composition" : data.compositionName());
    values[L"SourceTapeID"] = textItem(data.tapeId());
    const auto duration = static_cast<std::uint32_t>(data.duration());
    values[L"SourceDuration"] = made(&MetaDataDlgDataItem::setTimecode, tnTimecode(duration, rate));
    const tnTimecode start = data.startTimecode();
    values[L"SourceSOM"] = made(&MetaDataDlgDataItem::setTimecode, start);
    // An empty sequence ends where it starts.
    tnTimecode end = start + (duration > 0 ? duration - 1 : 0);
    // The end is the last frame, not the one after it: a start of 01:00:00:00 at 25 frames per
    // second with 100 frames adds 99 and ends at 01:00:03:24. An end past midnight loses one day's
    // frames, so 24:00:01:00 becomes 00:00:01:00.
    if (end.hours() > 23) end = end - tnTimecode(24, 0, 0, 0, rate).toFrames();
    values[L"SourceEOM"] = made(&MetaDataDlgDataItem::setTimecode, end);
    // The first frame after the sequence, counted from the wrapped end; 01:00:04:00 in the example
    // above.
    values[L"SourceEOMPlus1"] = made(&MetaDataDlgDataItem::setTimecode, end + 1);
    values[L"SourceDropframe"] =
        made(&MetaDataDlgDataItem::setBoolean, rate == TN_FR_29_97 || rate == TN_FR_23_976 || rate == TN_FR_59_94);
    const auto integer = [](std::int64_t number) { return made(&MetaDataDlgDataItem::setInteger, number); };
    values[L"SourceFramerate"] = integer(tnFrameRateHelper::framesPerSecond(rate));
    values[L"SourceAudioTracks"] = integer(data.audioTrackCount());
    values[L"SourceVideoTracks"] = integer(data.videoTrackCount());
    values[L"SourceVideoType"] = integer(data.videoType());
    // A default only: ProcessDrop replaces it with the source name and a new clip id when capture
    // is on.
    values[L"ClipID"] = textItem(data.name());
    // Comments come after the fixed values, so a comment that bears the name of one of them, such
    // as "SourceName", replaces it.
    for (const auto& [name, comment] : data.comments()) values[name] = textItem(comment);
    // One marker object is reused for both loops. An entry is stored only if its read succeeded,
    // so a failure leaves a gap in the numbers: with marker 1 unreadable, "Marker.000" is followed
    // by "Marker.002".
    tnMarker marker;
    for (std::uint32_t n = 0; n < data.getMarkerCount(); ++n) {
        if (tnSucceeded(data.getMarker(n, marker)))
            values[numbered(L"Marker.", n)] = made(&MetaDataDlgDataItem::setMarker, marker);
    }
    for (std::uint32_t n = 0; n < data.getSpannedMarkerCount(); ++n) {
        if (tnSucceeded(data.getSpannedMarker(n, marker)))
            values[numbered(L"SpannedMarker.", n)] = made(&MetaDataDlgDataItem::setSpannedMarker, marker);
    }
}

void CDrainDlg::writeMedFile(const std::wstring& medPath, const std::list<std::wstring>& files) {
    // The UTF-16 little-endian byte order mark, matching the encoding of the lines. The explicit
    // length keeps the two bytes as given.
    std::string bytes("\xFF\xFE", 2);
    const bool editShare = m_sourceServer != nullptr && m_sourceServer->m_serverSubType == SRVR_EDITSHARE;
    for (const auto& file : files) {
        std::wstring line;
        // A path that can't be translated is listed as it stands instead of being left out. The
        // line end is added only in that case; a translated line is written just as TranslatePath
        // filled it.
        if (!m_shareMap.TranslatePath(file, editShare, line)) {
            clientLog(kLogDebug, L"Path to add to file: %s", file);
            line = file + L"\r\n";
        }
        bytes += tnUtils::Strings::ToUtf16LE(line);
    }
    clientLog(kLogInfo, L"Saving med to temporary file \"%s\" for drop on drain", medPath);
    errno = 0;
    // A list cut short would publish a sequence without some of its media.
    if (!writeAll(medPath, bytes)) {
        const int error = errno;
        clientLog(kLogError, L"Failed to open temporary file \"%s\" Err=0x%08x", medPath,
                  static_cast<std::uint32_t>(error));
        // ProcessDrop catches this. Its publishing flag is already set at this point, so the user
        // gets the error picture and the message box.
        TN_THROW(tnException, L"Failed to write the media list " + medPath, TN_E_FAIL);
    }
}

void CDrainDlg::publishFailed(tnResult code, const std::wstring& sourceName) {
    clientLog(kLogError, L"Error publishing AAF File - %s - source: [%s] Destination [%s]",
              std::wstring(tnErrorStrings::getInstance().getText(code)), sourceName, m_publishPath);
    // The error state lasts through later drops; only OnInitDialog clears it. The picture is
    // changed and repainted before the message box is requested, so the drain already shows the
    // failure behind the box.
    m_errorState = true;
    showPicture(true);
    if (m_window) m_window->Repaint();
    if (m_host != nullptr)
        m_host->DrainUi().MessageBox(kPublishFailedText, L"Halvex",
                                     IClientUi::kIconError | IClientUi::kTopmost | IClientUi::kSetForeground);
}

// Browses the AAF file, lists its media, captures metadata if asked to, then publishes everything
// in one request. Failures before the publishing flag is set are only logged; those after it are
// also shown to the user. The clean-up list stands outside the try block, so the temporary files
// outlive the catch handler and go as the method returns.
tnResult CDrainDlg::ProcessDrop(const std::wstring& path) {
    CleanUpList cleanUp;
    const std::wstring computer = computerName();
    try {
        // Loading the AAF library has its own handlers, because its exceptions are not the
        // tnException that the main block catches. Any of them ends this drop with a result code.
        AxInit::processWide().ensureLoaded();
    } catch (const AxEx& e) {
        clientLog(kLogError, L"Unable to load AAF API. Error: %s", e.wideText());
        return TN_E_AAF_API_LOAD;
    } catch (...) {
        clientLog(kLogError, L"Unable to load AAF API. Error: Unknown");
        return TN_E_AAF_API_LOAD;
    }
    clientLog(kLogDebug, L"Reading Source File names from AAF File [%s]", path);
    if (!waitForFile(path)) return TN_E_AAF_FILE_OPEN;
    CAAFBrowseData data;
    tnAAFReader reader;
    const tnResult browsed = reader.browse(path, data);
    if (tnFailed(browsed)) {
        clientLog(kLogError, L"Error Browsing AAF File %s [Error: 0x%08x]", path, static_cast<std::uint32_t>(browsed));
        return browsed;
    }
    const std::wstring sourceName = stemOf(path);
    bool publishing = false;
    try {
        std::list<std::wstring> files;
        const tnResult listed = reader.buildSourceFileList(path, files);
        if (tnFailed(listed)) {
            wchar_t code[16];
            std::swprintf(code, 16, L"%x", static_cast<std::uint32_t>(listed));
            TN_THROW(tnException,
                     L"Error Building essence file name list from AAF File " + path + L". [Error: 0x" + code + L"]",
                     listed);
        }
        MetadataCaptureRequest request;
        // The unique name does double duty: the dialog gets it as its output path, and its stem
        // later identifies every file the capture made.
        const std::wstring output = GetUniqueTempFilePath(L"Tolvern Halvex MDC ", L".xml");
        request.sourceName = m_destinationServerName;
        request.workingText = path;
        request.machineName = computer;
        request.secondFilePath = output;
        request.secondFileName = fs::path(output).filename().wstring();
        cleanUp.add(output);
        FillSourceValues(data, request.sourceValues);
        if (m_sessionData) m_sessionData->getSessionValues(request.sessionValues);
        // The tape id names the published item when there is one; the dropped file's own name is
        // the fallback.
        std::wstring publishName = data.tapeId().empty() ? sourceName : data.tapeId();
        if (m_capture) {
            clientLog(kLogNotice, L"Configured to capture metadata");
            std::wstring clipId;
            if (m_observer != nullptr) m_observer->getNewClipId({}, clipId);
            request.sourceValues[L"ClipID"] = textItem(sourceName + clipId);
            clientLog(kLogNotice, L"Capturing metadata (showing capture dialog)");
            std::wstring text;
            // A cancelled dialog counts as success: nothing is published, and the dropped file
            // stays because it isn't on the clean-up list yet. Without a container the dialog is
            // skipped, the text stays empty and publishing goes on.
            if (m_captureContainer && !m_captureContainer->runDialog(request, text)) {
                clientLog(kLogDebug, L"Metadata dialog returned false");
                return TN_S_OK;
            }
            publishName += text;
        }
        // The name becomes a file name on the server: never a path.
        publishName = BaseName(publishName);
        if (publishName.empty()) publishName = sourceName;
        publishing = true;
        const std::wstring medPath = GetUniqueTempFilePath(L"Tolvern Drain Med ", L".med");
        cleanUp.add(medPath);
        writeMedFile(medPath, files);
        FileBlobs blobs;
        blobs.emplace_back(L".med", loadFile(medPath, kMedLimit));
        if (m_capture) {
            // Collects every file in the output's folder whose name starts with the output's stem.
            // The rest of the name becomes the blob's name: with stem "X", "X.xml" is sent as
            // ".xml" and "X_1.txt" as "_1.txt". A folder that can't be opened sets the error code
            // and leaves the loop empty.
            const fs::path base(tnUtils::Strings::ToNarrow(output));
            const std::string stem = base.stem().native();
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(base.parent_path(), error)) {
                const std::string found = entry.path().filename().native();
                if (found.size() < stem.size() || found.compare(0, stem.size(), stem) != 0) continue;
                const std::wstring foundPath = tnUtils::Strings::ToWide(entry.path().native());
                cleanUp.add(foundPath);
                blobs.emplace_back(tnUtils::Strings::ToWide(found.substr(stem.size())),
                                   loadFile(foundPath, kCaptureFileLimit));
            }
        }
        blobs.emplace_back(L".aaf", loadFile(path, kAafLimit));
        // Without an observer there is no server to publish to, and that takes the same failure
        // path as a refused request.
        const tnResult published = m_observer != nullptr
                                       ? m_observer->publishMovieEx(m_sourceServerName, publishName, computer, blobs)
                                       : TN_E_FAIL;
        if (tnFailed(published)) TN_THROW(tnException, L"PublishAvidMovie failed", published);
        // The editing application's export is gone only once it is safely
        // with the server.
        cleanUp.add(path);
        return TN_S_OK;
    } catch (const tnException& e) {
        if (publishing) publishFailed(e.code(), sourceName);
        if (tnFailed(e.code()))
            clientLog(kLogError, L"%s - error 0x%x", e.message(), static_cast<std::uint32_t>(e.code()));
        return e.code();
    }
}
