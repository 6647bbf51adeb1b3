/*
 * Turns the EDL files of a watched folder into catalogue movies and keeps the two in step. The
 * change handler passes EDL names to AddMovieClip or DelMovieClip, which queue movies on the added
 * and deleted lists. A new file must first open, then pass readEdl, which reads version 2
 * documents itself and leaves the others to TolvernEDLParser; a file refused there is moved to the
 * failed folder. The file name kept as m_internalName ties a movie to its file: deleteMovie and
 * Rescan both rebuild the path as m_folder plus that name.
 */
#include "TolvernBrowse.h"

#include <thread>

#include "CTNMovie.h"
#include "Delays.h"
#include "FileFunctions.h"
#include "FileInfo.h"
#include "FileMove.h"
#include "NativePath.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "TolvernEDLParser.h"
#include "TolvernLog.h"
#include "tnEDLFormat.h"
#include "tnEDLReader.h"
#include "tnLogModule.h"

namespace {

// The wait after each failed attempt to open a new EDL.
const tnUtils::Delays::Delay kOpenRetry{L"TolvernDll.BrowseOpenRetry", std::chrono::milliseconds(100)};

const std::wstring kFailedText = L" failed TolvernEDL file ";

// A path that does not convert is reported through error, which callers test before they use the
// result.
std::filesystem::path native(const std::wstring& path, std::error_code& error) {
    return halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), error);
}

// A plain name of the folder: no separator, no drive, not "." or "..".
bool plainName(const std::wstring& name) {
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." && name != L"..";
}

}  // namespace

// What one EDL gives its movie.
struct TolvernBrowse::Parsed {
    std::wstring name;
    std::int32_t movieType = CTNMovie::kEdl;
    std::uint32_t length = 0;
    EFrameRate rate = TN_FR_UNDEF;
};

TolvernBrowse::TolvernBrowse(const wchar_t* root, const tn::Path& failedFolder)
    : WinDirBrowse(root, FLAT_FILE), m_failedFolder(failedFolder) {
    // EDLs are small and written at once: a second is enough to call one
    // complete.
    m_growInterval = 1;
}

TolvernBrowse::~TolvernBrowse() {
    // The watcher calls this class's operations: it stops before this part goes.
    StopTimer();
}

bool TolvernBrowse::isEdlName(const std::wstring& name) {
    // The length test also keeps the substr below in range: ".xml" alone is refused, "a.xml" is
    // the shortest usual name to pass.
    if (name.size() <= 4) return false;
    return tnUtils::Strings::ToLower(name.substr(name.size() - 3)) == L"xml";
}

bool TolvernBrowse::Initialise(CSrvrParam& server) {
    SetHandler(new CTolvernChangeHandler(this));
    return WinDirBrowse::Initialise(server);
}

bool TolvernBrowse::InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) {
    return _initialScan(server.m_primaryLogin.strHost, catalogued);
}

// Waits until the file can be opened, reads it, then queues one movie with one clip. The record
// status is ignored, so a changed file takes the same path as a new one.
bool TolvernBrowse::AddMovieClip(const std::wstring& name, RecordStatus) {
    const std::wstring path = m_folder + name;
    for (int retry = 0;; ++retry) {
        std::error_code error;
        const auto file = native(path, error);
        if (!error) {
            const halvex::platform::OpenMode mode{true, false, true, false, halvex::platform::Creation::OpenExisting};
            halvex::platform::File opened = halvex::platform::openShared(file, mode, error);
            // The handle only proves that the file opens; it is closed on leaving this block, and
            // readEdl opens the file again by its path.
            if (opened.isOpen()) break;
        }
        // Retries count from 0, so there are 11 attempts with 10 waits between them, about one
        // second at the default delay. A file that never opens stays in the folder and is not
        // moved to the failed one.
        if (retry == kOpenRetries) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Failed to open file [%s] in a timely fashion - ErrCode = %d", path,
                        error.value());
            return false;
        }
        TL_WriteLog(7, tnLogModule().c_str(), L"Failed to open file [%s] trying again. - Retry Count= %d", path, retry);
        std::this_thread::sleep_for(kOpenRetry.get());
    }

    const tn::PathSplitter parts(path, true);
    Parsed parsed;
    const tnResult result = readEdl(path, parts.fname(), parsed);
    if (tnFailed(result)) {
        moveToFailedFolder(path, parts.fileName());
        return false;
    }

    std::error_code error;
    halvex::platform::FileInfo info;
    const auto file = native(path, error);
    if (!error) halvex::platform::fileInfo(file, info, error);

    auto movie = std::make_unique<CTNMovie>();
    movie->m_name = parsed.name;
    // The name shown may come from a title inside the EDL, so the file name is kept apart here as
    // the key back to the file.
    movie->m_internalName = parts.fileName();
    movie->m_created = static_cast<std::int64_t>(info.created);
    movie->m_duration = parsed.length;
    movie->m_volumeID = m_volumeID;
    movie->m_movieType = parsed.movieType;
    movie->m_timecodeStandard = static_cast<std::int32_t>(parsed.rate);
    auto* clip = new CTNMovieClip;
    movie->addClip(clip);
    clip->m_movieID = movie->GetId();
    clip->m_name = movie->m_name;
    clip->m_internalName = movie->m_internalName;
    clip->m_created = movie->m_created;
    clip->m_duration = movie->m_duration;
    clip->m_volumeID = movie->m_volumeID;
    // Until this point the unique_ptr frees the movie if something throws; from here on the list
    // holds it.
    m_addedList.addMovie(movie.release(), nullptr);
    return true;
}

// fileName is the splitter's fname(), not the fileName() that AddMovieClip stores as the internal
// name. On failure parsed may be partly filled, and the caller drops it.
tnResult TolvernBrowse::readEdl(const std::wstring& path, const std::wstring& fileName, Parsed& parsed) const {
    tnEDLReader reader;
    const tnResult read = reader.parseFile(path);
    const CXOBJ::Ptr root = reader.root();
    if (!root) {
        TL_WriteLog(5, tnLogModule().c_str(),
                    L"Failed to parse and validate file [%s] - it is not a Tolvern EDL format xml file", path);
        // A read that reports success but yields no root still has to fail, or the caller would
        // queue an empty movie.
        return read == TN_S_OK ? TN_E_XML_NO_BASE_OBJECT : read;
    }
    const auto refused = [&](tnResult code) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Failed to parse and validate TolvernEDL file [%s] - error code %x",
                    path, static_cast<std::uint32_t>(code));
        return code;
    };

    // A failed read is not final while there is a root: the version 1 parser gets its own try at
    // the file, and its verdict counts.
    if (read != TN_S_OK || !reader.isVersion2()) {
        TolvernEDLParser parser;
        parser.setPath(path);
        const tnResult validated = parser.validate();
        if (tnFailed(validated)) return refused(validated);
        parsed.name = fileName;
        parsed.length = parser.movieLength;
        parsed.rate = parser.edlRate;
        return TN_S_OK;
    }

    std::wstring interplayFolder;
    if (const CXOBJ::Ptr parameters = root->findChild(L"ProcessParameters")) {
        const CXOBJ::Ptr conform = parameters->findChild(L"Conform");
        if (conform && tnUtils::Strings::ToLower(conform->attribute(L"set")) == L"true") {
            // A conform needs a sequence to work from, so an EDL that asks for one without it is
            // refused.
            parsed.movieType = CTNMovie::kPlainFile;
            if (!root->findChild(L"Sequence")) return refused(TN_E_EDL_MISSING_SEQUENCE);
        }
        if (const CXOBJ::Ptr folder = parameters->findChild(L"InterplayFolder")) {
            interplayFolder = folder->text();
            // The folder is put straight before the name, so it must end in a separator:
            // "News\Today" and "cut1" give "News\Today\cut1".
            if (!interplayFolder.empty() && interplayFolder.back() != L'\\') interplayFolder += L'\\';
        }
    }
    const CXOBJ::Ptr rateNode = root->findChild(L"FrameRate");
    // A missing rate node and a text that is no known rate end in the same refusal.
    parsed.rate = rateNode ? edlFrameRateFromText(rateNode->text()) : TN_FR_UNDEF;
    if (parsed.rate == TN_FR_UNDEF) return refused(TN_E_EDL_FRAMERATE);
    if (const tnResult measured = reader.documentLength(parsed.length); tnFailed(measured)) return refused(measured);

    parsed.name = interplayFolder + fileName;
    const CXOBJ::Ptr clipList = root->findChild(L"ClipList");
    const CXOBJ::Ptr sequence = root->findChild(L"Sequence");
    if (clipList && clipList->findChild(L"Clip") && sequence) {
        // The sequence's title replaces the whole name, the folder prefix included, but only when
        // the clip list holds at least one clip.
        if (const CXOBJ::Ptr title = sequence->findChild(L"Title")) parsed.name = title->text();
    }
    return TN_S_OK;
}

// Without a failed folder the refused file stays where it is. A move that fails is only logged, as
// AddMovieClip returns false in either case.
void TolvernBrowse::moveToFailedFolder(const std::wstring& path, const std::wstring& fileName) const {
    if (m_failedFolder.empty()) return;
    const std::wstring target = tn::Path::folder(m_failedFolder.str()).str() + fileName;
    const std::wstring text = kFailedText + path + L" to " + target;
    TL_WriteLog(6, tnLogModule().c_str(), L"Moving %s", text);
    std::error_code error;
    const auto from = native(path, error);
    // The target is converted only if the source was, so that a second conversion cannot overwrite
    // the first error.
    const auto to = error ? std::filesystem::path() : native(target, error);
    if (!error) error = halvex::platform::moveFileNoReplace(from, to);
    if (error) TL_WriteLog(4, tnLogModule().c_str(), L"Unable to move %s", text);
}

// The file is already gone, so the queued movie carries just its internal name and the id -1. The
// splitter gives that name the same form as in AddMovieClip.
void TolvernBrowse::DelMovieClip(const std::wstring& name) {
    auto* movie = new CTNMovie;
    movie->m_internalName = tn::PathSplitter(m_folder + name, true).fileName();
    movie->SetId(-1);
    m_deletedList.addMovie(movie, nullptr);
}

bool TolvernBrowse::deleteMovie(CTNMovie* movie, int, const std::vector<std::wstring>&) {
    // The catalogue's internal name is the browser's own plain file name: any
    // other would delete outside the request folder.
    if (!movie || !plainName(movie->m_internalName)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Refusing to delete \"%s\" outside the volume folder",
                    movie ? movie->m_internalName : std::wstring());
        return false;
    }
    std::uint32_t error = 0;
    const bool deleted = RemoveFilename(m_folder + movie->m_internalName, error);
    if (!deleted) TL_WriteLog(5, tnLogModule().c_str(), L"Failed to delete movie [%s]", movie->m_name);
    return deleted;
}

int TolvernBrowse::Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) {
    // next moves only forward, so an entry filled once is not overwritten. With missing as {null,
    // A, null} and X, Y and Z gone, the result is {X, A, Y, Z}. Appending leaves next at the end,
    // since a list's end iterator stays valid.
    auto next = missing.begin();
    for (CTNMovie* movie : known) {
        if (tnUtils::Files::FileExists(tn::Path(m_folder + movie->m_internalName, tn::Path::eFile))) continue;
        TL_WriteLog(6, tnLogModule().c_str(), L"Movie File %s was missing, movie will be removed.",
                    movie->m_internalName);
        while (next != missing.end() && *next) ++next;
        if (next != missing.end()) {
            *next++ = movie;
        } else {
            missing.push_back(movie);
        }
    }
    return 0;
}

bool CTolvernChangeHandler::FilesChanged(const std::vector<CPollingFileState>& files) {
    bool added = false;
    for (const CPollingFileState& file : files) {
        if (!TolvernBrowse::isEdlName(file.name)) continue;
        // One refused file does not stop the rest; the result is true once at least one movie was
        // queued.
        if (m_browser->AddMovieClip(file.name, static_cast<WinDirBrowse::RecordStatus>(file.recordStatus)))
            added = true;
    }
    return added;
}

bool CTolvernChangeHandler::FilesRemoved(const std::vector<std::wstring>& names) {
    bool removed = false;
    for (const std::wstring& name : names) {
        if (!TolvernBrowse::isEdlName(name)) continue;
        m_browser->DelMovieClip(name);
        removed = true;
    }
    return removed;
}
