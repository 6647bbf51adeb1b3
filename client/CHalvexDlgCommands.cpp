// The main dialog's commands: stop, delete, priority and rank of transfers,
// the pre-flight check report, the change of server, the log and the source
// half shown or hidden.
#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>

#include "Brand.h"
#include "CDelMovieConfirmDlg.h"
#include "CHalvexApp.h"
#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTNMovie.h"
#include "ClientLog.h"
#include "IClientUi.h"
#include "MovieStatus.h"
#include "Servers.h"
#include "StringUtilities.h"
#include "tnErrorStrings.h"
#include "tnObserverClient.h"

using namespace halvexClient;

namespace {

// Brings the box to the front with a warning icon. Callers add the buttons they need, as
// OnDeleteDstClicked does with kYesNo.
constexpr unsigned kWarning = IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconWarning;

// A movie whose transfer was skipped as complete counts like a transferred one, so it too makes
// OnDeleteDstClicked consider the media files.
bool complete(std::int32_t status) { return status == kStatusComplete || status == kStatusCompleteSkipped; }

// Folds case one character at a time, on its own copy of the text. Both sides of a comparison must
// go through it, as in ownedHere.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The selected entities of a list in the order its rows show them.
std::vector<CHalvexEntity*> selectedInRowOrder(const CTLFrame& frame) {
    // The selection has no row order of its own, so the rows are walked from the root and picked
    // out when selected. The commands act in this order, so the server gets its requests from top
    // to bottom.
    const auto selected = frame.GetTree()->GetSelectedEntities();
    std::vector<CHalvexEntity*> ordered;
    for (TreeItemHandle row = frame.GetTree()->GetRootItem(); row != 0; row = frame.GetNextRow(row)) {
        CHalvexEntity* entity = frame.GetItemEntity(row);
        // Rows without an entity are passed over, and an entity met on a second row is not added
        // again, so no command handles it twice.
        if (entity != nullptr && selected.count(entity) != 0 &&
            std::find(ordered.begin(), ordered.end(), entity) == ordered.end())
            ordered.push_back(entity);
    }
    // Rows folded away keep their selection: they come last.
    for (CHalvexEntity* entity : selected) {
        if (std::find(ordered.begin(), ordered.end(), entity) == ordered.end()) ordered.push_back(entity);
    }
    // Among the folded entities the order is simply that in which the selection set yields them.
    return ordered;
}

// Builds the refusal of a mixed selection. With 2, "movie" and "deleted" it gives "Selection
// contains 2 movies that you do not own. They will not be deleted". The plural is made by adding
// an s, so the noun must allow that.
std::wstring notOwnedMessage(std::size_t count, const wchar_t* noun, const wchar_t* verb) {
    return L"Selection contains " + std::to_wstring(count) + L" " + noun + (count > 1 ? L"s" : L"") +
           L" that you do not own. " + (count > 1 ? L"They" : L"It") + L" will not be " + verb;
}

// Makes a random name part in GUID form: 32 hex digits with dashes before digits 8, 12, 16 and 20,
// counted from 0, which gives groups of 8-4-4-4-12. With the braces it is 38 characters long. It
// keeps two reports of the same movie from sharing a file.
std::wstring newGuidText() {
    std::random_device random;
    std::uniform_int_distribution<int> nibble(0, 15);
    const wchar_t* digits = L"0123456789ABCDEF";
    std::wstring text = L"{";
    for (int n = 0; n < 32; ++n) {
        if (n == 8 || n == 12 || n == 16 || n == 20) text += L'-';
        text += digits[nibble(random)];
    }
    return text + L"}";
}

// The reports written in this run, removed when the client ends.
class ReportFiles {
public:
    // The one instance is a function's static, so this runs at normal process exit. It catches the
    // reports that RemoveReportFiles has not removed before.
    ~ReportFiles() { removeAll(); }
    void add(const std::filesystem::path& path) { m_paths.push_back(path); }
    void removeAll() {
        // The overload with an error code is used so that a file that is already gone or still
        // held open raises no exception, which must not leave the destructor.
        std::error_code ignored;
        for (const auto& path : m_paths) std::filesystem::remove(path, ignored);
        // The list is emptied whatever the outcome, so a second call has nothing to do and a file
        // that could not be removed is not tried again.
        m_paths.clear();
    }

private:
    std::vector<std::filesystem::path> m_paths;
};

// Built on first use and kept for the process, so the list of files does not depend on a dialog's
// lifetime.
ReportFiles& reportFiles() {
    static ReportFiles files;
    return files;
}

// Ids of the movies whose report was fetched in this run. ShowPfcReport fills the set and
// ViewedReports hands it out read-only.
std::set<std::int32_t>& viewedReports() {
    static std::set<std::int32_t> viewed;
    return viewed;
}

}  // namespace

const std::set<std::int32_t>& CHalvexDlg::ViewedReports() { return viewedReports(); }

void CHalvexDlg::RemoveReportFiles() { reportFiles().removeAll(); }

// Ownership goes by the workstation recorded in the movie, not by the user, and case is ignored:
// "EDIT-01" and "edit-01" are the same machine.
bool CHalvexDlg::ownedHere(const CTNMovie& movie) const { return lower(movie.m_workstation) == lower(m_computerName); }

// Works in two passes: first the whole selection is checked and turned into a list of clips, then
// the stop requests go out. A refusal in the first pass therefore leaves every transfer untouched.
void CHalvexDlg::OnStopClicked() {
    if (m_currentFrame == nullptr) return;
    std::vector<CTNMovieClip*> clips;
    std::size_t notOwned = 0;
    for (CHalvexEntity* entity : selectedInRowOrder(*m_currentFrame)) {
        // This test comes before the one on the kind, so an entity whose status cannot be stopped
        // is ignored quietly, and the error below is shown just for stoppable entities of another
        // kind.
        if (!isStoppableStatus(entity->GetStatus())) continue;
        if (entity->GetKind() == CHalvexEntity::kMovie) {
            auto* movie = static_cast<CTNMovie*>(entity);
            if (m_rights.limited(kLimitStopTransfer) && !ownedHere(*movie)) {
                ++notOwned;
                continue;
            }
            // Transfers are stopped clip by clip, so a movie stands for the clips it holds.
            clips.insert(clips.end(), movie->m_clips.begin(), movie->m_clips.end());
        } else if (entity->GetKind() == CHalvexEntity::kClip) {
            auto* clip = static_cast<CTNMovieClip*>(entity);
            if (m_rights.limited(kLimitStopTransfer) && (clip->m_movie == nullptr || !ownedHere(*clip->m_movie))) {
                ++notOwned;
                continue;
            }
            // A clip selected together with its movie is already in the list and must not be
            // stopped twice.
            if (std::find(clips.begin(), clips.end(), clip) == clips.end()) clips.push_back(clip);
        } else {
            m_ui.MessageBox(L"Selection must only contain Movies and/or Clips", L"Delete error", IClientUi::kIconError);
            return;
        }
    }
    // One item of another workstation is enough to call off the stop, including the items the user
    // does own.
    if (notOwned > 0) {
        m_ui.MessageBox(notOwnedMessage(notOwned, L"item", L"stopped"), L"Stop", IClientUi::kIconWarning);
        return;
    }
    clientLog(kLogDebug, L"CHalvexDlg::OnStopClicked: BeginWaitCursor()");
    {
        WaitCursor wait(&m_ui);
        for (CTNMovieClip* clip : clips) {
            const std::int32_t movieId = clip->m_movie->GetId();
            const std::int32_t clipId = clip->GetId();
            // An accepted request is passed to the dialog's own event handler as a stopping
            // message, so the change of state goes through the handler and is not made here. A
            // refused one changes nothing.
            if (tnSucceeded(m_observer->stopClipTransfer(movieId, clipId)))
                OnObserverEvent({tnCom::kClipStoppingMessage, movieId, std::int64_t{clipId}});
            rearm();
        }
    }
    clientLog(kLogDebug, L"CHalvexDlg::OnStopClicked: EndWaitCursor(), GetCursor() == 0x%x", 0);
}

// Checks the whole selection, asks the user, and sends the requests last, so each early return
// leaves server and lists as they were.
void CHalvexDlg::OnDeleteDstClicked() {
    if (m_currentFrame == nullptr || m_observer == nullptr || m_rights.limited(kLimitDestDelete)) return;
    std::vector<CTNMovie*> movies;
    std::size_t notOwned = 0;
    bool withComplete = false;
    for (CHalvexEntity* entity : selectedInRowOrder(*m_currentFrame)) {
        // Placeholders are let through as well. They are CTNMovie objects too, which the cast
        // below relies on.
        if (entity->GetKind() != CHalvexEntity::kMovie && entity->GetKind() != CHalvexEntity::kPlaceholder) {
            m_ui.MessageBox(L"Selection must only contain Movies", L"Delete error", IClientUi::kIconError);
            return;
        }
        auto* movie = static_cast<CTNMovie*>(entity);
        if (m_rights.limited(kLimitGlobalCancel) && !ownedHere(*movie)) {
            ++notOwned;
            continue;
        }
        // One complete movie sets this for the whole selection. It decides whether the question
        // about the files is worth asking and what applies when it is not asked.
        withComplete = withComplete || complete(movie->GetStatus());
        movies.push_back(movie);
    }
    if (notOwned > 0) {
        m_ui.MessageBox(notOwnedMessage(notOwned, L"movie", L"deleted"), L"Delete", IClientUi::kIconWarning);
        return;
    }
    if (movies.empty()) return;
    CServer* server = movies.front()->GetServer();
    for (const CTNMovie* movie : movies) {
        const CServer* other = movie->GetServer();
        // Servers are compared by id, and a movie without a server is refused. After this loop
        // server is not null, which the reads of its type further down need.
        if (other == nullptr || server == nullptr || other->GetId() != server->GetId()) {
            m_ui.MessageBox(L"Selected movies must all be on the same server.", L"Delete", IClientUi::kIconWarning);
            return;
        }
    }
    const bool confirm = m_config.GetFlag(CClientConfig::kDisplayConfirmationDialogs);
    // With confirmations on, several movies bring two questions: first the number of items, then
    // the one about files or the plain confirmation. Three movies give "Selection contains 3
    // items, are you sure you want to continue?".
    if (movies.size() > 1 && confirm &&
        m_ui.MessageBox(
            L"Selection contains " + std::to_wstring(movies.size()) + L" items, are you sure you want to continue?",
            L"Delete", IClientUi::kIconWarning | IClientUi::kYesNo) == IClientUi::kAnswerNo)
        return;
    // This is the answer when nobody is asked: files go too if at least one selected movie is
    // complete. With confirmations off it stands as it is.
    bool withFiles = withComplete;
    if (confirm) {
        const std::wstring typeName = lower(server->m_serverTypeName);
        // The file question needs a complete movie and a server type that is not in this list. For
        // the others the plain confirmation is shown and withFiles keeps its default. The names
        // are in lower case because typeName was folded.
        const bool askFiles = withComplete && typeName != L"omneon" && typeName != L"omneonproxy" &&
                              typeName != L"sgi" && !tnUtils::Servers::isCombiningArchive(server->m_serverType);
        if (askFiles) {
            CDelMovieConfirmDlg question;
            if (m_ui.RunDialog(question) != CModalDialog::kOK) return;
            withFiles = question.m_deleteFiles;
        } else if (m_ui.MessageBox(L"Are you sure you want to delete this movie?", L"Confirm Delete",
                                   kWarning | IClientUi::kYesNo) == IClientUi::kAnswerNo) {
            return;
        }
    }
    WaitCursor wait(&m_ui);
    for (CTNMovie* movie : movies) {
        auto* volume = static_cast<CVolume*>(movie->m_parent);
        // A placeholder is taken out of its volume without any request to the server.
        if (movie->GetKind() == CHalvexEntity::kPlaceholder) {
            if (volume != nullptr) volume->RemoveMovie(movie);
            continue;
        }
        const std::int32_t id = movie->GetId();
        if (tnSucceeded(m_observer->deleteMovie(id, false, withFiles))) {
            // The movie stays in its volume here. The deleting message goes through the event
            // handler, as the stopping one does in OnStopClicked.
            OnObserverEvent({tnCom::kMovieDeletingMessage, id, std::int64_t{0}});
        } else {
            // When the request fails, the movie is dropped from the view. Without filters
            // RefreshMovie takes its rows out, and that has to come before RemoveMovie, after
            // which the pointer must not be used.
            RefreshMovie(*movie, *m_currentFrame, false);
            if (volume != nullptr) volume->RemoveMovie(movie);
        }
        rearm();
    }
    UpdateStopButton();
}

void CHalvexDlg::OnDeleteSrcClicked() {
    if (m_sourceFrame == nullptr || m_observer == nullptr || m_rights.limited(kLimitSourceDelete)) return;
    constexpr unsigned kError = IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconError;
    const std::vector<CHalvexEntity*> items = selectedInRowOrder(*m_sourceFrame);
    if (items.empty()) {
        m_ui.MessageBox(L"Selection must contain one or more Movies", L"Delete error", kError);
        return;
    }
    bool movies = false;
    bool versions = false;
    // Sorts the selection into whole movies and versions. A clip counts as a version just when its
    // movie is a bundle; a clip of another movie is refused like a server or a volume.
    for (const CHalvexEntity* entity : items) {
        if (entity->GetKind() == CHalvexEntity::kMovie) {
            movies = true;
        } else if (entity->GetKind() == CHalvexEntity::kClip &&
                   static_cast<const CTNMovieClip*>(entity)->m_movie != nullptr &&
                   static_cast<const CTNMovieClip*>(entity)->m_movie->m_movieType == CTNMovie::kBundle) {
            versions = true;
        } else {
            m_ui.MessageBox(L"Selection must only contain Movies or AS-02 versions", L"Delete error", kError);
            return;
        }
    }
    if (movies && versions) {
        m_ui.MessageBox(L"Selection must contain only movies or AS-02 versions, not both", L"Delete error", kError);
        return;
    }
    const bool confirm = m_config.GetFlag(CClientConfig::kDisplayConfirmationDialogs);
    if (items.size() > 1) {
        const CServer* server = items.front()->GetServer();
        for (const CHalvexEntity* entity : items) {
            // Here the server objects themselves are compared, not their ids as in
            // OnDeleteDstClicked.
            if (entity->GetServer() != server) {
                m_ui.MessageBox(L"Selection must be from the same Server", L"Delete error", kError);
                return;
            }
        }
        if (confirm && m_ui.MessageBox(L"WARNING! Delete-Selection contains " + std::to_wstring(items.size()) + L" " +
                                           (movies ? L"Movies" : L"AS-02 versions") + L", continue?",
                                       L"Delete", IClientUi::kYesNo) == IClientUi::kAnswerNo)
            return;
    } else if (confirm && m_ui.MessageBox(movies ? L"Are you sure you want to delete this movie?"
                                                 : L"Are you sure you want to delete this AS-02 version?",
                                          L"Confirm Delete", IClientUi::kYesNo) == IClientUi::kAnswerNo) {
        return;
    }
    WaitCursor wait(&m_ui);
    for (CHalvexEntity* entity : items) {
        tnResult result = TN_S_OK;
        if (entity->GetKind() == CHalvexEntity::kMovie) {
            result = m_observer->deleteMovie(entity->GetId(), true, true);
            // An answer of 1 is not a failure by tnFailed, yet it too means that nothing was
            // deleted, so it is tested apart. The entity is drawn again and the loop goes on with
            // the next one.
            if (tnFailed(result) || result == 1) {
                entity->RedrawInTrees();
                clientLog(kLogWarning, L"Failed to delete movie \"%s\" (%d)", entity->GetName(), entity->GetId());
            }
        } else {
            const auto* clip = static_cast<const CTNMovieClip*>(entity);
            // Deleting a version is offered by tnObserverClient and not by the interface behind
            // m_observer. With another implementation the cast gives null and the item is logged
            // as failed.
            auto* client = dynamic_cast<tnObserverClient*>(m_observer);
            result = client != nullptr ? client->deleteAs02Clip(clip->GetId(), clip->m_movie->GetId(), true, true)
                                       : TN_E_FAIL;
            if (tnFailed(result) || result == 1) {
                entity->RedrawInTrees();
                clientLog(kLogWarning, L"Failed to delete AS-02 Version \"%s\" (%d)", entity->GetName(),
                          entity->GetId());
            }
        }
        rearm();
    }
}

void CHalvexDlg::OnPfcReportClicked() {
    const std::vector<CHalvexEntity*> items =
        m_sourceFrame != nullptr ? selectedInRowOrder(*m_sourceFrame) : std::vector<CHalvexEntity*>{};
    if (items.size() != 1 || items.front()->GetKind() != CHalvexEntity::kMovie) {
        m_ui.MessageBox(L"Select one movie to display Pre-Flight Check", GetProductTitle(), IClientUi::kOk);
        return;
    }
    ShowPfcReport(*static_cast<const CTNMovie*>(items.front()));
}

void CHalvexDlg::ShowPfcReport(const CTNMovie& movie) {
    tnObserver::Bytes report;
    const std::wstring requester = m_userName + L" on " + m_computerName;
    constexpr std::int32_t kHtmlReport = 2;
    // Compared with TN_S_OK and not through tnFailed, so any other answer, even a successful one,
    // counts as having no report.
    if (m_observer == nullptr ||
        m_observer->getPreflightCheckReport(movie.GetId(), kHtmlReport, requester, report) != TN_S_OK) {
        m_ui.MessageBox(L"Unable to retrieve Pre-Flight Check report", GetProductTitle(), IClientUi::kOk);
        return;
    }
    // The movie is marked as viewed once the report has arrived, before it is written and opened.
    viewedReports().insert(movie.GetId());
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    const std::filesystem::path path = folder / tnUtils::Strings::ToUtf8(L"PFC Report " + newGuidText() + L".html");
    {
        // Binary mode keeps the server's bytes unchanged. The inner block closes the file, and so
        // flushes it, before the opener reads it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(report.data()), static_cast<std::streamsize>(report.size()));
        // Covers a file that could not be opened too, since the stream is then already in its
        // failed state.
        if (!file) {
            clientLog(kLogError, L"Failed to write the Pre-Flight Check report of movie %d", movie.GetId());
            return;
        }
    }
    reportFiles().add(path);
    if (m_opener) m_opener(path.wstring());
}

void CHalvexDlg::OnPriorityClicked() {
    if (m_currentFrame == nullptr || m_observer == nullptr || m_rights.limited(kLimitPriorityAdjustment)) return;
    bool changed = false;
    // Toggles each movie by itself: a pending one is raised, a priority one goes back to pending,
    // so a mixed selection is swapped and not levelled. Other kinds and statuses are skipped.
    for (CHalvexEntity* entity : selectedInRowOrder(*m_currentFrame)) {
        if (entity->GetKind() != CHalvexEntity::kMovie) continue;
        auto* movie = static_cast<CTNMovie*>(entity);
        const std::int32_t status = movie->GetStoredStatus();
        if (status != kStatusPending && status != kStatusPriority) continue;
        const bool raise = status == kStatusPending;
        if (tnFailed(m_observer->prioritiseMovie(movie->GetId(), raise ? 1 : 0))) continue;
        // The local status follows after the server has accepted, so a refused movie keeps its old
        // one.
        movie->SetStatus(raise ? kStatusPriority : kStatusPending);
        movie->RedrawInTrees();
        changed = true;
    }
    // Nothing eligible was selected, or the server refused each request.
    if (!changed) BeepRefusal();
}

void CHalvexDlg::OnRankClicked(bool above, bool nearest) {
    if (m_currentFrame == nullptr || m_observer == nullptr || m_rights.limited(kLimitPriorityAdjustment)) return;
    CTLDestFrame& frame = *m_currentFrame;
    // A rank is a place in the server's queue. Above and below on the screen match it only in this
    // sort order, so the command is refused in others.
    if (frame.GetSortColumn() != frame.GetTree()->GetProgressColumn() || !frame.IsSortAscending()) {
        m_ui.MessageBox(
            L"It is only possible to change the order of movies if the destination is\nsorted by "
            L"Progress ascending (with completed items at the top).",
            GetProductTitle(), kWarning);
        return;
    }
    const auto selected = frame.GetTree()->GetSelectedEntities();
    if (selected.size() != 1) {
        m_ui.MessageBox(
            L"Please select a single Pending or Priority movie in order to change its\nposition in the "
            L"list of pending transfers.",
            GetProductTitle(), kWarning);
        return;
    }
    CHalvexEntity* entity = *selected.begin();
    if (entity->GetKind() != CHalvexEntity::kMovie) {
        m_ui.MessageBox(L"Only movies can be moved.", GetProductTitle(), kWarning);
        return;
    }
    auto* movie = static_cast<CTNMovie*>(entity);
    if (movie->GetStatus() != kStatusPending && movie->GetStatus() != kStatusPriority) {
        m_ui.MessageBox(
            L"It is only possible to change the order of movies that are\nawaiting transfer (Pending or "
            L"Priority movies).",
            GetProductTitle(), kWarning);
        return;
    }
    // above and nearest choose the movie to move past. above is then sent along with its id, so
    // the server learns the side as well. No match, as at the end of the list, is answered with a
    // beep.
    const CTNMovie* reference = frame.FindSiblingWithStatus(movie, above, nearest);
    if (reference == nullptr) {
        BeepRefusal();
        return;
    }
    // The list is not reordered here; success is silent and a failure is shown with its error
    // text.
    const tnResult ranked = m_observer->rankMovies(movie->GetId(), above, reference->GetId());
    if (tnFailed(ranked))
        m_ui.MessageBox(
            L"Error changing order of movies.\n\n" + std::wstring(tnErrorStrings::getInstance().getText(ranked)),
            GetProductTitle(), kWarning);
}

// ---- Change of server, the log, the source half.

bool CHalvexDlg::OnChangeServer(IServerChooser& chooser) {
    std::wstring server;
    m_config.GetServerName(server);
    // ConfigClient works on server itself, so the old name is kept for comparison. True is
    // returned just for a changed name, after the restart message; a cancelled or unchanged choice
    // gives false.
    const std::wstring before = server;
    if (!chooser.ConfigClient(server,
                              ApplyBrandToText(L"Changing the currently connected server will require this Halvex "
                                               L"client application to restart."),
                              GetBrandIcon()))
        return false;
    if (server == before) return false;
    m_ui.MessageBox(kRestartMessage, GetProductTitle(), kWarning);
    return true;
}

void CHalvexDlg::OnViewLog() {
    wchar_t name[264] = {};
    TL_GetCurrentLogFileName(name);
    // The buffer starts zeroed, so if no name is filled in the test fails and nothing is opened.
    if (name[0] != L'\0' && m_opener) m_opener(name);
}

// Returns the state after the call, true for hidden. A user without the right to see the source
// gets the present state back unchanged.
bool CHalvexDlg::OnShowHideSource() {
    if (m_rights.limited(kLimitSeeSource)) return m_sourceHidden;
    // The clip-details panel lives under the source half: it closes first.
    if (!m_sourceHidden) m_panelOut = false;
    SetSourceHidden(!m_sourceHidden);
    if (!m_sourceHidden) ShowSourcePane(0);
    return m_sourceHidden;
}
