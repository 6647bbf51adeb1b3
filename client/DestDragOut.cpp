/*
 * Carries a drag of selected movies from the tree to another program. OnBeginDrag checks the
 * selection and fills the data object with two parallel lists, entities and file paths, then hands
 * it to the host together with this object as the preparer. PrepForDrop later walks the same lists
 * and fetches each reference movie whose path does not exist yet. On the shared storage type the
 * paths point straight at the server's share and nothing is fetched. Movies that are not relocated
 * yet turn the drag into an offer to relocate them.
 */
#include "DestDragOut.h"

#include <pwd.h>
#include <unistd.h>

#include "CDestTreeCtrl.h"
#include "CDropProcessor.h"
#include "CServer.h"
#include "CTLFrame.h"
#include "CTNMovie.h"
#include "CTreeDataItem.h"
#include "CVolume.h"
#include "ClientLog.h"
#include "FileFunctions.h"
#include "IClientUi.h"
#include "TempFileNames.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnObserver.h"
#include "tnPath.h"

using halvexClient::clientLog;

namespace {

// Five minutes in place of one: PrepForDrop sets it once for its whole loop, in which the
// getRefMovie calls run one after another.
constexpr std::chrono::milliseconds kFetchHeartbeat(300000);
constexpr std::chrono::milliseconds kStandardHeartbeat(60000);
constexpr unsigned kWarning = IClientUi::kIconWarning | IClientUi::kSetForeground | IClientUi::kTopmost;

// One clip with a non-zero workstation is enough. A movie without clips counts as not relocated.
bool isRelocated(const CTNMovie& movie) {
    for (const CTNMovieClip* clip : movie.m_clips)
        if (clip->m_relocatedWorkstation != 0) return true;
    return false;
}

// One relocatable clip is enough; a movie without clips fails, and so fails both CheckMovie
// methods.
bool isRelocatable(const CTNMovie& movie) {
    for (const CTNMovieClip* clip : movie.m_clips)
        if (clip->m_relocatable) return true;
    return false;
}

// Null when the parent is missing or is not a CVolume, so callers must test the result before
// using it.
CServer* serverOf(const CTNMovie& movie) {
    const auto* volume = dynamic_cast<const CVolume*>(movie.m_parent);
    return volume != nullptr ? volume->m_parent : nullptr;
}

// A path as this machine opens it: native as given, else the system's form.
tn::Path localPath(const std::wstring& path) { return tn::Path(path, tn::Path::eFile); }

// Accepts both separators, as the server's paths and this machine's differ: "\\srv\refs\a.mov"
// gives "a.mov". A text without a separator comes back whole.
std::wstring fileNameOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Ends the current attempt; the catch blocks of OnBeginDrag and PrepForDrop turn the text and code
// into a log line and a message box.
[[noreturn]] void fail(const std::wstring& text, tnResult code) { TN_THROW(tnException, text, code); }

}  // namespace

std::int32_t CDestDragOut::serverType() const {
    const CServer* server = m_tree.GetFrame() != nullptr ? m_tree.GetFrame()->GetServer() : nullptr;
    return server != nullptr ? server->m_serverType : SRVR_UNKNOWN;
}

std::wstring CDestDragOut::WorkstationName() const {
    const CServer* server = m_tree.GetFrame() != nullptr ? m_tree.GetFrame()->GetServer() : nullptr;
    if (server != nullptr && server->m_serverSubType == SRVR_EDITSHARE) {
        const passwd* user = getpwuid(getuid());
        // getpwuid gives null for a user id without an account entry, and the name is then empty.
        // Its result lives in storage the library reuses, so the text is converted at once.
        std::wstring name = user != nullptr ? tnUtils::Strings::ToWide(user->pw_name) : std::wstring();
        // The longest name the server takes.
        if (name.size() > 15) name.resize(15);
        return name;
    }
    return CDropProcessor::workstationName();
}

// Rows without an entity are left out. The order matters: OnBeginDrag matches the observer's list
// of paths to this list by index. The pointers still belong to the tree's side; nothing here frees
// them.
std::vector<CHalvexEntity*> CDestDragOut::selection() const {
    std::vector<CHalvexEntity*> entities;
    for (TreeItemHandle item = m_tree.GetFirstSelectedItem(0); item != 0; item = m_tree.GetNextSelectedItem(item))
        if (CHalvexEntity* entity = m_tree.GetItemEntity(item)) entities.push_back(entity);
    return entities;
}

// The checks run from cheap to costly, the observer being asked last. Server and lookup problems
// get their own message box here; on false OnBeginDrag then throws, so the user also sees a
// message naming the movie.
bool CDestDragOut::CheckMovieForDrag(const CTNMovie& movie) {
    if (!isRelocatable(movie)) return false;
    clientLog(halvexClient::kLogDebug, L"Movie is complete (or at least transferring)");
    const CServer* server = serverOf(movie);
    if (server == nullptr || server->m_offline != SVR_ONLINE) {
        m_host.DragUi().MessageBox(L"The destination Server is Offline.", L"Halvex", kWarning);
        return false;
    }
    clientLog(halvexClient::kLogDebug, L"Server is online");
    bool exists = false;
    tnObserver* observer = m_host.Observer();
    // A missing observer is treated like a failed call, so both end in the same message.
    const tnResult result = observer != nullptr ? observer->movieExists(movie.GetId(), exists) : TN_E_FAIL;
    if (tnFailed(result)) {
        m_host.DragUi().MessageBox(L"The movie could not be located.", L"Halvex", kWarning);
        return false;
    }
    // A code that is neither a failure nor 0 still refuses the movie, but without a box at this
    // point.
    if (result != 0) return false;
    if (!exists) {
        m_host.DragUi().MessageBox(L"The movie could not be located on that server.", L"Halvex", kWarning);
        return false;
    }
    clientLog(halvexClient::kLogDebug, L"Movie exists - all essence files present");
    return true;
}

// The same tests as CheckMovieForDrag, with log lines in place of message boxes and one branch for
// every non-zero result. The exception OnBeginDrag throws on false is then the single message the
// user gets.
bool CDestDragOut::CheckMovieQuietly(const CTNMovie& movie) {
    if (!isRelocatable(movie)) return false;
    clientLog(halvexClient::kLogDebug, L"Movie is complete (or at least transferring)");
    const CServer* server = serverOf(movie);
    if (server == nullptr || server->m_offline != SVR_ONLINE) {
        clientLog(halvexClient::kLogDebug, L"Server not online");
        return false;
    }
    clientLog(halvexClient::kLogDebug, L"Server is online");
    bool exists = false;
    tnObserver* observer = m_host.Observer();
    const tnResult result = observer != nullptr ? observer->movieExists(movie.GetId(), exists) : TN_E_FAIL;
    if (result != 0) {
        clientLog(halvexClient::kLogDebug, L"Movie not on server");
        return false;
    }
    if (!exists) {
        clientLog(halvexClient::kLogDebug, L"Movie essence not found on server");
        return false;
    }
    clientLog(halvexClient::kLogDebug, L"Movie exists - all essence files present");
    return true;
}

// Sends one request per movie, in order, and stops at the first failure in either mode; requests
// already sent are not undone. failuresThrow only decides whether the caller learns of it through
// an exception or the method just returns.
void CDestDragOut::relocate(const std::vector<CTNMovie*>& movies, bool failuresThrow) {
    tnObserver* observer = m_host.Observer();
    if (observer == nullptr) return;
    const std::wstring workstation = WorkstationName();
    WaitCursor wait(&m_host.DragUi());
    for (CTNMovie* movie : movies) {
        const tnResult result = observer->relocateMovieEssenceFiles(workstation, movie->m_volumeID, movie->GetId());
        if (tnFailed(result)) {
            if (failuresThrow) fail(L"Relocation failed [" + movie->GetName() + L"]", result);
            return;
        }
    }
}

bool CDestDragOut::OnBeginDrag(TreeItemHandle pressed) {
    // The pressed row has to be part of the selection, because what gets dragged is the selection
    // and not that row.
    if (!m_tree.IsDragOutEnabled() || pressed == 0 || !m_tree.IsItemSelectedState(pressed)) return false;
    clientLog(halvexClient::kLogDebug, L"Got selected instance to drag");
    std::shared_ptr<CTreeDataItem> data;
    m_tree.CreateDataObject({}, data);
    const std::wstring workstation = WorkstationName();
    clientLog(halvexClient::kLogDebug, L"Relocating to workstation %s", workstation);
    tnObserver* observer = m_host.Observer();
    try {
        // Tested inside the try so that a missing connection reaches the user through the message
        // box below. The later calls on observer rely on this test.
        if (observer == nullptr) fail(L"No connection to the control server", TN_E_FAIL);
        const std::vector<CHalvexEntity*> selected = selection();
        if (serverType() == kSharedStorageType) {
            for (CHalvexEntity* entity : selected) {
                // One item that is not a movie stops the whole drag; no partial selection is
                // offered. The static_cast after it depends on this check.
                if (!entity->isMovie()) fail(L"Can only drop movies, not [" + entity->GetName() + L"]", TN_E_FAIL);
                const auto& movie = static_cast<const CTNMovie&>(*entity);
                // Must stay ahead of the path building: a true result means serverOf found a
                // server, which in turn means the parent is a CVolume. Without it, server and
                // volume below could be null.
                if (!CheckMovieForDrag(movie)) fail(L"Movie missing [" + movie.GetName() + L"]", TN_E_FAIL);
                const CServer* server = serverOf(movie);
                const auto* volume = dynamic_cast<const CVolume*>(movie.m_parent);
                std::wstring refName;
                static_cast<void>(observer->getRefMovieName(movie.GetId(), refName));
                data->m_entities.push_back(std::make_unique<CTNEntityContainer>(movie));
                // Host "srv1", root path "\media" and name "a.mov" give "\\srv1\media\a.mov". No
                // separator is put between host and root path, so the root path has to bring its
                // own.
                data->m_files.push_back(L"\\\\" + server->GetHostLogin().strHost + volume->m_rootPath + L"\\" +
                                        refName);
            }
        } else {
            // The whole selection is looked through before anything is asked, so the user gets one
            // question for all unusable movies. ids keeps the order of selected, which the paths
            // are later matched against.
            std::vector<CTNMovie*> unusable;
            std::vector<std::int32_t> ids;
            for (CHalvexEntity* entity : selected) {
                if (!entity->isMovie()) fail(L"Can only drop movies, not [" + entity->GetName() + L"]", TN_E_FAIL);
                auto* movie = static_cast<CTNMovie*>(entity);
                if (!isRelocated(*movie)) unusable.push_back(movie);
                ids.push_back(movie->GetId());
            }
            if (!unusable.empty()) {
                // Made usable first; the drag is the user's next one.
                if (m_host.AskYesNo(L"Some items need to be \"made usable\" before they can be dragged from "
                                    L"Halvex\n\nDo you want to do this now?",
                                    L"Drag and Drop"))
                    relocate(unusable, true);
                // Answering No ends the drag too, so the code below only meets movies with at
                // least one relocated clip.
                return false;
            }
            clientLog(halvexClient::kLogDebug, L"Checking on ref movie location");
            std::int32_t version = 0;
            std::vector<std::wstring> paths;
            // An older observer, or one whose version call fails, is not asked for paths. The list
            // then stays empty, which leads to fetching.
            if (tnSucceeded(observer->getObserverVersion(version)) && version >= kRefMoviePathsVersion) {
                if (tnFailed(observer->getRefMoviePaths(ids, paths))) {
                    clientLog(halvexClient::kLogWarning, L"Failed to get list of reference movies");
                    paths.clear();
                } else if (!paths.empty() && !paths.front().empty()) {
                    clientLog(halvexClient::kLogDebug, L"Server got first ref movie path as: [%s]", paths.front());
                }
            }
            // One decision for the whole selection, taken from the first path alone: if that file
            // opens from here, all paths are used in place, otherwise all movies are fetched.
            bool fetch = paths.empty();
            // The test of fetch comes first because front() on an empty list is undefined.
            if (!fetch && (paths.front().empty() || !tnUtils::Files::FileExists(localPath(paths.front())))) {
                clientLog(halvexClient::kLogDebug, L"Can't access ref movies in place - will need to fetch locally");
                fetch = true;
            } else if (!fetch) {
                clientLog(halvexClient::kLogDebug, L"Ref movies can be accessed in place");
            }
            std::wstring folder = GetTempFolderPath();
            // The file name is appended directly, so "/tmp" has to become "/tmp/" while "/tmp/"
            // stays as it is.
            if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'/';
            for (std::size_t n = 0; n < selected.size(); ++n) {
                const auto& movie = static_cast<const CTNMovie&>(*selected[n]);
                if (!CheckMovieQuietly(movie)) fail(L"Movie missing [" + movie.GetName() + L"]", TN_E_FAIL);
                std::wstring path;
                if (fetch) {
                    clientLog(halvexClient::kLogDebug,
                              L"get file name details of ref movies - will copy accross on drop");
                    std::wstring refName;
                    const tnResult named = observer->getRefMovieName(movie.GetId(), refName);
                    if (tnFailed(named))
                        fail(L"GetRefMovieName failed for movie [" + std::to_wstring(movie.GetId()) + L": " +
                                 movie.GetName() + L"]",
                             named);
                    // Only the last component is kept, so the copy lies directly in the temporary
                    // folder: "\\srv\refs\a.mov" becomes "/tmp/a.mov". The file itself is not
                    // written before PrepForDrop runs.
                    path = folder + fileNameOf(refName);
                } else {
                    // A reply shorter than the selection gives an empty path instead of a read
                    // past the end of the list.
                    path = n < paths.size() ? paths[n] : std::wstring();
                }
                // Both lists grow together; PrepForDrop pairs entity n with file n.
                data->m_entities.push_back(std::make_unique<CTNEntityContainer>(movie));
                data->m_files.push_back(path);
            }
        }
        clientLog(halvexClient::kLogDebug, L"Initiating a drag operation");
        // The drag runs to its end inside this call, so the reference to this object is needed no
        // longer than that. Exceptions of type tnException from it end in the same message box.
        m_host.DoDragDrop(data, *this);
    } catch (const tnException& error) {
        clientLog(halvexClient::kLogWarning, L"Failed to drop files (%s) - error 0x%x", error.message(),
                  static_cast<unsigned>(error.code()));
        m_host.DragUi().MessageBox(
            L"Failed to drag and drop movie.\n\n" + error.message() + L".\n\nSee server log for more details.",
            L"Drop Failed", IClientUi::kIconWarning);
    }
    return false;
}

bool CDestDragOut::PrepForDrop(CTreeDataItem& data) {
    // These paths lie on the share already, so the heartbeat time-out is left alone as well.
    if (serverType() == kSharedStorageType) return true;
    clientLog(halvexClient::kLogDebug, L"Relocating to workstation %s", WorkstationName());
    m_host.ResetHeartbeatTimer(kFetchHeartbeat);
    tnObserver* observer = m_host.Observer();
    // The outer try exists for the heartbeat: whatever the inner handler does not catch passes
    // through here, and the standard time-out has to be back before it goes on to the caller.
    try {
        for (std::size_t n = 0; n < data.m_entities.size(); ++n) {
            const CHalvexEntity* entity = data.m_entities[n] ? data.m_entities[n]->GetEntity() : nullptr;
            const std::wstring path = n < data.m_files.size() ? data.m_files[n] : std::wstring();
            // Each movie has its own try, so a failed one shows its message and the loop goes on
            // with the next.
            try {
                if (entity == nullptr || !entity->isMovie())
                    fail(L"Can only drop movies, not [" + (entity ? entity->GetName() : std::wstring()) + L"]",
                         TN_E_FAIL);
                // Covers movies used in place as well as a file left at the same temporary path by
                // an earlier drop; neither is requested again.
                if (tnUtils::Files::FileExists(localPath(path))) {
                    clientLog(halvexClient::kLogDebug,
                              L"Ref movie already exists at \"%s\", no need to fetch it from server", path);
                    continue;
                }
                clientLog(halvexClient::kLogDebug, L"Ref movie doesn't exist at \"%s\", fetching from server...", path);
                tnObserver::Bytes bytes;
                const tnResult fetched =
                    observer != nullptr ? observer->getRefMovie(entity->GetId(), bytes) : TN_E_FAIL;
                if (tnFailed(fetched))
                    fail(L"GetRefMovie failed for movie [" + std::to_wstring(entity->GetId()) + L": " +
                             entity->GetName() + L"]",
                         fetched);
                clientLog(halvexClient::kLogInfo, L"Received ref movie from server, %d bytes",
                          static_cast<int>(bytes.size()));
                tnUtils::Files::SaveSmallFile(bytes, localPath(path));
            } catch (const tnException& error) {
                clientLog(halvexClient::kLogWarning, L"Failed to drop files [%s] - error 0x%x", error.message(),
                          static_cast<unsigned>(error.code()));
                m_host.DragUi().MessageBox(L"Failed to drag and drop movie.\n\nError: " + error.message() +
                                               L".\n\nSee server log for more details.",
                                           L"Drop Failed", IClientUi::kIconWarning);
            }
        }
    } catch (...) {
        m_host.ResetHeartbeatTimer(kStandardHeartbeat);
        throw;
    }
    m_host.ResetHeartbeatTimer(kStandardHeartbeat);
    return true;
}

// At least one selected movie without a relocated clip is needed; when all are relocated there is
// nothing to offer.
bool CDestDragOut::OffersMakeUseable(TreeItemHandle pressed) const {
    if (pressed == 0 || !m_tree.IsItemSelectedState(pressed)) return false;
    for (CHalvexEntity* entity : selection()) {
        if (!entity->isMovie()) return false;
        if (!isRelocated(static_cast<const CTNMovie&>(*entity))) return true;
    }
    return false;
}

// Collects first and sends afterwards, so an item that is not a movie, wherever it stands in the
// selection, ends the command before any request has gone out.
void CDestDragOut::OnMakeUseable() {
    std::vector<CTNMovie*> unusable;
    for (CHalvexEntity* entity : selection()) {
        if (!entity->isMovie()) return;
        auto* movie = static_cast<CTNMovie*>(entity);
        if (!isRelocated(*movie)) unusable.push_back(movie);
    }
    // The observer conversation logs each request with its result.
    relocate(unusable, false);
}
