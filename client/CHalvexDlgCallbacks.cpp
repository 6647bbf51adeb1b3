// The control server's callbacks, queued to the user-interface thread:
// each keeps the model and the lists in step; none lets an exception out.
#include <algorithm>
#include <ctime>
#include <optional>

#include "Brand.h"
#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTNMovie.h"
#include "ClientLog.h"
#include "IClientUi.h"
#include "MovieStatus.h"
#include "tnErrorStrings.h"
#include "tnObserver.h"

using namespace halvexClient;
using namespace tnCom;

namespace {

// Maps the phase number sent by the server to a display status. A number outside 1 to 11 returns
// the current status, so an unknown phase changes nothing.
std::int32_t phaseToStatus(std::int32_t current, std::int32_t phase) {
    switch (phase) {
        case 1:
            return kStatusPending;
        case 2:
            return kStatusParsing;
        case 3:
            return kStatusRestoring;
        case 4:
            return kStatusReferencing;
        case 5:
            // Recording must survive ordinary transfer updates: once onClipUpdateTwr has marked a
            // clip as recording, a later phase 5 leaves it so, while a pending clip would move to
            // in progress.
            return current == kStatusRecording ? kStatusRecording : kStatusInProgress;
        case 6:
            return kStatusArchiving;
        case 7:
            return kStatusPartialRestoring;
        case 8:
            return kStatusComplete;
        case 9:
            return kStatusTransferReference;
        case 10:
            return kStatusRelocating;
        case 11:
            return kStatusVerifying;
        default:
            return current;
    }
}

// Tells whether a stop or delete is under way. Clip updates and movie progress that arrive late
// are dropped on this test, so they can't overwrite that status.
bool stoppingOrDeleting(std::int32_t status) { return status == kStatusStopping || status == kStatusDeleting; }

// The payload is a variant, and this reads it only when it holds a plain number. For a record or a
// movie list it gives 0, and those events unpack their payload in their own case.
std::int64_t eventNumber(const ObserverEvent& event) {
    const auto* value = std::get_if<std::int64_t>(&event.lParam);
    return value != nullptr ? *value : 0;
}

std::wstring callbackErrorText(std::int32_t code) {
    return std::wstring(tnErrorStrings::getInstance().getText(static_cast<tnResult>(code)));
}

// In seconds, because the ages compared with it come from std::time.
constexpr std::int64_t kPublishedMemory = 300;

}  // namespace

// Maps a movie name to the time it was recorded. The map is built on first use and handed out by
// reference, so callers change the one shared copy; no lock is taken here.
std::map<std::wstring, std::int64_t>& CHalvexDlg::RecentlyPublishedMovies() {
    static std::map<std::wstring, std::int64_t> published;
    return published;
}

namespace {

// The register without the entries older than its memory.
std::map<std::wstring, std::int64_t>& recentEntries(std::int64_t now) {
    auto& published = CHalvexDlg::RecentlyPublishedMovies();
    // An entry exactly at the limit stays: one recorded at 1000 is still there at 1300 and goes at
    // 1301.
    std::erase_if(published, [now](const auto& entry) { return now - entry.second > kPublishedMemory; });
    return published;
}

}  // namespace

// Old entries are pruned first, then the name is stored. A name already present gets the new time,
// which restarts its period. The time must be on the same clock as in offerPfcReport, which looks
// the name up.
void CHalvexDlg::RecordRecentDrop(const std::wstring& name, std::int64_t now) { recentEntries(now)[name] = now; }

// Runs one handler and turns a tnCom exception into a log line. A missing movie is logged at debug
// level, other tnException errors as errors. Whatever the handler had changed before the throw
// stays changed, and the rest of it is skipped.
template <typename Handler>
void CHalvexDlg::guarded(const char* name, Handler&& handler) {
    try {
        handler();
    } catch (const tnMovieMissingException& e) {
        clientLog(kLogDebug, L"Movie missing exception caught in \"%S\" - \"%s\" 0x%08x from %s (%d)", name,
                  e.message(), static_cast<std::uint32_t>(e.code()), e.file(), e.line());
    } catch (const tnException& e) {
        clientLog(kLogError, L"Exception caught in \"%S\" - \"%s\" 0x%08x from %s (%d)", name, e.message(),
                  static_cast<std::uint32_t>(e.code()), e.file(), e.line());
    }
}

void CHalvexDlg::OnObserverEvent(const ObserverEvent& event) {
    // The same two numbers serve many messages: the id names a movie or a server, and the value is
    // a phase, a clip id, a progress or a server status, depending on the case.
    const auto id = static_cast<std::int32_t>(event.wParam);
    const auto value = static_cast<std::int32_t>(eventNumber(event));
    // A change of a movie or its clips under its list's redraw lock, then
    // its rows there brought up to date.
    const auto changeMovie = [this](CTNMovie& movie, auto&& change) {
        movie.Touch();
        CTLFrame* frame = frameOf(movie);
        if (frame == nullptr) {
            // A movie that has no list still gets its change; only the lock and the row refresh
            // are left out.
            change();
            return;
        }
        {
            // The inner block releases the lock before RefreshMovie runs, so the refresh happens
            // with redrawing no longer held by this lock.
            auto lock = frame->LockRedraw();
            change();
        }
        RefreshMovie(movie, *frame, true);
    };
    switch (event.message) {
        case kHeartbeatMessage:
            // The number carried by a heartbeat is taken as milliseconds.
            OnHeartbeat(event.wParam, std::chrono::milliseconds(eventNumber(event)));
            break;
        case kAddedMoviesMessage:
            // A payload of another type than the message calls for is ignored without a log entry;
            // the other record cases below do the same.
            if (const auto* movies = std::get_if<std::deque<MovieInfo>>(&event.lParam))
                guarded("CHalvexDlg::halvexMoviesAdded", [&] { onMoviesAdded(id, *movies); });
            break;
        case kDeletedMoviesMessage:
            if (const auto* movies = std::get_if<std::deque<MovieInfo>>(&event.lParam))
                guarded("CHalvexDlg::halvexMoviesDeleted", [&] { onMoviesDeleted(*movies); });
            break;
        case kClipUpdateMessage:
            if (const auto* record = std::get_if<ClipUpdateRecord>(&event.lParam))
                guarded("CHalvexDlg::halvexClipUpdate", [&] { onClipUpdate(*record); });
            break;
        case kClipUpdateTwrMessage:
            if (const auto* record = std::get_if<ClipStateRecord>(&event.lParam))
                guarded("CHalvexDlg::halvexClipUpdateTWR", [&] { onClipUpdateTwr(*record); });
            break;
        case kMovieUpdateMessage:
            guarded("CHalvexDlg::halvexMovieUpdate", [&] {
                // The pointer is used without a null test, here and in the cases below. The
                // handlers count on the lookup to throw for an unknown movie, which guarded then
                // logs.
                CTNMovie& movie = *GetDestinationMovie(id);
                // Starts from the stored status, so an unknown phase writes back the same value.
                changeMovie(movie, [&] { movie.SetStatus(phaseToStatus(movie.GetStoredStatus(), value)); });
                // changeMovie has refreshed the rows only in the movie's own list; this call
                // covers the other places that show it.
                RefreshMovieEverywhere(movie);
            });
            break;
        case kServerUpdateMessage:
            guarded("CHalvexDlg::OnServerStatusChanged", [&] { onServerStatusChanged(id, value); });
            break;
        case kMovieCreatedMessage:
            // Nothing in the model changes here; the movie is only looked up and its rows
            // refreshed.
            guarded("CHalvexDlg::halvexMovieCreated", [&] { RefreshMovieEverywhere(*GetDestinationMovie(id)); });
            break;
        case kMovieCancellingMessage:
            guarded("CHalvexDlg::halvexMovieCancelling", [&] {
                CTNMovie& movie = *GetDestinationMovie(id);
                changeMovie(movie, [&] {
                    // Only the movie itself is marked. Its clips keep their status, unlike in the
                    // deleting case further down, which marks each clip as well.
                    movie.SetStatus(kStatusDeleting);
                    clientLog(kLogDebug, L"Setting default status to MOVIE_DELETING");
                    movie.RedrawInTrees();
                });
            });
            break;
        case kClipStoppingMessage:
            guarded("CHalvexDlg::halvexClipStopping", [&] {
                // For clip messages without a record, the second number is the clip's id within
                // the movie.
                CTNMovieClip& clip = *GetDestinationClip(id, value);
                CTNMovie& movie = *clip.m_movie;
                changeMovie(movie, [&] {
                    clip.m_status = kStatusStopping;
                    clip.RedrawInTrees();
                });
            });
            break;
        case kMovieDeletingMessage:
            guarded("CHalvexDlg::halvexMovieDeleting", [&] {
                CTNMovie& movie = *GetDestinationMovie(id);
                changeMovie(movie, [&] {
                    movie.SetStatus(kStatusDeleting);
                    for (CTNMovieClip* clip : movie.m_clips) clip->m_status = kStatusDeleting;
                    movie.RedrawInTrees();
                });
            });
            break;
        case kMovieCancelledMessage:
            guarded("CHalvexDlg::OnMovieCancelled", [&] {
                // The result is not used. The call acts as a check: if it throws, both removals
                // below are skipped.
                GetDestinationMovie(id);
                deleteDestMovie(id);
                deleteSourceMovie(id);
            });
            break;
        case kClipCreatedMessage:
            guarded("CHalvexDlg::halvexClipCreated", [&] {
                CTNMovieClip& clip = *GetDestinationClip(id, value);
                CTNMovie& movie = *clip.m_movie;
                changeMovie(movie, [&] {
                    movie.RedrawInTrees();
                    clip.RedrawInTrees();
                });
                CTLFrame* frame = frameOf(movie);
                // Only these three movie types get a child row for a clip here.
                const bool clipRows = movie.m_movieType == CTNMovie::kEdl || movie.m_movieType == CTNMovie::kArchive ||
                                      movie.m_movieType == CTNMovie::kBundle;
                // The movie needs a row of its own to serve as parent, and the clip must not have
                // one yet, or it would be listed twice. This is tested after changeMovie has
                // refreshed the movie's rows.
                if (frame != nullptr && clipRows && movie.IsInTree(frame->GetTree()) &&
                    !clip.IsInTree(frame->GetTree()))
                    frame->GetTree()->AddItem(&clip, clip.GetName(), movie.GetTreeItem(frame->GetTree()));
            });
            break;
        case kClipCompleteMessage:
            if (const auto* record = std::get_if<CompletionRecord>(&event.lParam))
                guarded("CHalvexDlg::halvexClipComplete", [&] { onClipComplete(*record); });
            break;
        case kMovieCompleteMessage:
            guarded("CHalvexDlg::halvexMovieComplete", [&] {
                CTNMovie& movie = *GetDestinationMovie(id);
                changeMovie(movie, [&] {
                    movie.SetStatus(kStatusComplete);
                    movie.RedrawInTrees();
                });
            });
            break;
        case kMovieFailedMessage:
            if (const auto* record = std::get_if<FailureRecord>(&event.lParam))
                guarded("CHalvexDlg::halvexMovieFailed", [&] { onMovieFailed(*record); });
            break;
        case kClipFailedMessage:
            if (const auto* record = std::get_if<FailureRecord>(&event.lParam))
                guarded("CHalvexDlg::halvexClipFailed", [&] { onClipFailed(*record); });
            break;
        case kClipRelocatedMessage:
            if (const auto* record = std::get_if<RelocationRecord>(&event.lParam)) {
                guarded("CHalvexDlg::halvexClipRelocated", [&] {
                    CTNMovieClip& clip = *GetDestinationClip(record->movieId, record->clipId);
                    CTNMovie& movie = *clip.m_movie;
                    changeMovie(movie, [&] {
                        // For a relocation the record's general value field carries the
                        // workstation number.
                        clip.m_relocatedWorkstation = static_cast<std::uint32_t>(record->value);
                        clip.RedrawInTrees();
                    });
                });
            }
            break;
        case kClipRelocatableMessage:
            guarded("CHalvexDlg::halvexClipRelocatable", [&] {
                CTNMovieClip& clip = *GetDestinationClip(id, value);
                CTNMovie& movie = *clip.m_movie;
                changeMovie(movie, [&] {
                    clip.m_relocatable = true;
                    clip.RedrawInTrees();
                });
            });
            break;
        case kPrioritiesMessage:
            if (const auto* record = std::get_if<PrioritiesRecord>(&event.lParam))
                guarded("CHalvexDlg::PendingTransferPrioritiesChanged", [&] { onPriorities(*record); });
            break;
        case kNonTransferPhaseSetMessage:
        case kNonTransferPhaseClearMessage:
            guarded("CHalvexDlg::_setMovieNonTransferStage", [&] {
                CTNMovie& movie = *GetDestinationMovie(id);
                // A stage the server flags runs before the transfer; one it
                // does not, after it.
                changeMovie(movie, [&] {
                    if (event.message == kNonTransferPhaseSetMessage) {
                        movie.SetPreStage(value);
                    } else {
                        movie.SetPostStage(value);
                    }
                    movie.RedrawInTrees();
                });
                RefreshMovieEverywhere(movie);
            });
            break;
        case kMovieProgressMessage:
            guarded("CHalvexDlg::halvexMovieSetProgress", [&] {
                CTNMovie& movie = *GetDestinationMovie(id);
                // Both statuses are tested because they can differ: GetStatus can change when only
                // a clip's status does, as onClipFailed relies on, while the stored one is what
                // SetStatus wrote.
                if (stoppingOrDeleting(movie.GetStatus()) || stoppingOrDeleting(movie.GetStoredStatus())) return;
                changeMovie(movie, [&] {
                    movie.SetStageProgress(value);
                    movie.RedrawInTrees();
                });
            });
            break;
        default:
            break;
    }
}

// Brings a batch from one server into the model, then shows the new movies in a single step.
// Movies already known are updated in place, so their rows and the pointers to them remain valid.
void CHalvexDlg::onMoviesAdded(std::int64_t serverId, const std::deque<MovieInfo>& movies) {
    clientLog(kLogInfo, L"halvexMoviesAdded: server %d, %d movies", static_cast<int>(serverId),
              static_cast<int>(movies.size()));
    CServer* server = findSourceServer(static_cast<std::int32_t>(serverId));
    // Movies of a server that is unknown or hidden by the configuration are dropped before any of
    // them reaches the model.
    if (server == nullptr || !m_config.IsVisible(CClientConfig::kSourceServers, server->GetName())) return;
    std::vector<CTNMovie*> additions;
    for (const MovieInfo& info : movies) {
        if (CTNMovie* known = FindSourceMovie(info.m_movieID)) {
            clientLog(kLogInfo, L"Movie Added: Updating src movie \"%s\" on server \"%s\" with new details",
                      known->GetName(), server->GetName());
            known->UpdateFrom(CTNMovie(info));
            known->RedrawInTrees();
            if (m_sourceFrame != nullptr && known->IsSelectedInTree(m_sourceFrame->GetTree()))
                UpdateSourceButtons(known);
            // Known movies are offered too, since an update may be what brings the validation
            // result.
            offerPfcReport(*known);
            continue;
        }
        clientLog(kLogInfo, L"Movie Added: New movie %s will be added", info.m_name);
        CVolume* volume = server->FindVolume(info.m_volumeID);
        // Without its volume the movie would have no owner, so it is skipped and the rest of the
        // batch goes on.
        if (volume == nullptr) continue;
        auto movie = std::make_unique<CTNMovie>(info);
        movie->m_parent = volume;
        // The raw pointer is taken before ownership moves to the volume, since the unique_ptr is
        // empty afterwards.
        CTNMovie* added = movie.get();
        volume->AddMovie(std::move(movie));
        additions.push_back(added);
        offerPfcReport(*added);
    }
    // The model is complete at this point; without a source list, or with updates only, there are
    // no rows to add.
    if (m_sourceFrame == nullptr || additions.empty()) return;
    // The filters run on the new movies before their rows are added.
    m_sourceFrame->ApplyFilters(additions, m_viewMode);
    auto lock = m_sourceFrame->LockRedraw();
    m_sourceFrame->AddMovies(additions);
}

void CHalvexDlg::onMoviesDeleted(const std::deque<MovieInfo>& movies) {
    clientLog(kLogInfo, L"halvexMoviesDeleted: %d movie(s)", static_cast<int>(movies.size()));
    for (const MovieInfo& info : movies) {
        // This call has a guard of its own, so a tnCom exception in it does not keep the
        // destination copy from being removed. Either call does nothing when it finds no such
        // movie.
        deleteSourceMovie(info.m_movieID);
        deleteDestMovie(info.m_movieID);
    }
}

void CHalvexDlg::onClipUpdate(const ClipUpdateRecord& record) {
    CTNMovieClip& clip = *GetDestinationClip(record.movieId, record.clipId);
    // A late update must not bring a clip that is being stopped or deleted back to a running
    // status.
    if (stoppingOrDeleting(clip.GetStatus())) return;
    CTNMovie& movie = *clip.m_movie;
    {
        CTLFrame* frame = frameOf(movie);
        // Holds the lock only if the movie has a list. It ends with the block, before the rows are
        // refreshed.
        auto lock = frame != nullptr ? std::optional(frame->LockRedraw()) : std::nullopt;
        movie.Touch();
        clip.m_status = static_cast<std::uint32_t>(phaseToStatus(clip.GetStatus(), record.clipState));
        clip.setNotice(record.clipProgress, record.clipCount);
        movie.m_progress = record.movieProgress;
        // The field holds the movie's count here, and the record's size in onClipComplete.
        movie.m_secondId = record.movieCount;
    }
    RefreshMovieEverywhere(movie);
    clip.RedrawInTrees();
}

// Handles a clip that is recording. The record's value becomes the duration of both the clip and
// its movie, and setting the recording status here is what phaseToStatus later preserves.
void CHalvexDlg::onClipUpdateTwr(const ClipStateRecord& record) {
    CTNMovieClip& clip = *GetDestinationClip(record.movieId, record.clipId);
    CTNMovie& movie = *clip.m_movie;
    movie.Touch();
    movie.m_recording = true;
    clip.m_status = kStatusRecording;
    movie.m_duration = record.value;
    clip.m_duration = record.value;
    clip.RedrawInTrees();
    // The record's value is used as a duration, so progress is not taken from it: clip and movie
    // both get a fixed 50.
    clip.setNotice(50, 0);
    movie.m_progress = 50;
    RefreshMovieEverywhere(movie);
}

void CHalvexDlg::onClipComplete(const CompletionRecord& record) {
    CTNMovieClip& clip = *GetDestinationClip(record.movieId, record.clipId);
    CTNMovie& movie = *clip.m_movie;
    movie.Touch();
    // The value is the progress of the whole movie, not of this clip. The movie's own status is
    // left alone; the separate movie-complete message sets that.
    movie.m_progress = record.value;
    movie.m_secondId = record.size;
    // The flag marks a clip that was skipped, which still counts as a form of completion.
    clip.m_status = record.flag ? kStatusCompleteSkipped : kStatusComplete;
    clip.m_flag = false;
    movie.RedrawInTrees();
    clip.RedrawInTrees();
    if (CTLFrame* frame = frameOf(movie)) RefreshMovie(movie, *frame, true);
}

void CHalvexDlg::onMovieFailed(const FailureRecord& record) {
    clientLog(kLogError, L"halvexMovieFailed: movie %d  (err 0x%x, \"%s\")", record.movieId,
              static_cast<std::uint32_t>(record.errorCode), callbackErrorText(record.errorCode));
    // Placeholders are searched first, because a movie that failed earlier may already have been
    // replaced by one. A repeated failure then updates that placeholder.
    CTNMovie* movie = FindPlaceholder(record.movieId);
    if (movie == nullptr) movie = GetDestinationMovie(record.movieId);
    // The kind test keeps a placeholder from being replaced by another placeholder.
    if (record.flag && movie->GetKind() != CHalvexEntity::kPlaceholder) {
        // The server forgets the movie: a placeholder keeps its failure shown.
        auto* volume = static_cast<CVolume*>(movie->m_parent);
        auto placeholder = std::make_unique<CMoviePlaceholder>(*movie);
        placeholder->m_parent = volume;
        placeholder->m_volumeID = movie->m_volumeID;
        // Everything needed from the old movie is copied before this line, because the volume
        // gives it up here. The pointer is then moved to the placeholder, and the code below works
        // on that.
        volume->RemoveMovie(movie);
        movie = placeholder.get();
        volume->AddMovie(std::move(placeholder));
    }
    movie->Touch();
    movie->SetStatus(kStatusFailed);
    movie->m_errorCode = record.errorCode;
    movie->RedrawInTrees();
    RefreshMovieEverywhere(*movie);
    if (CServer* server = movie->GetServer()) MarkServerTab(*server, true);
}

void CHalvexDlg::onClipFailed(const FailureRecord& record) {
    clientLog(kLogError, L"halvexClipFailed: movie=%d, clip=%d, err=0x%x (%s)", record.movieId, record.clipId,
              static_cast<std::uint32_t>(record.errorCode), callbackErrorText(record.errorCode));
    // Marks one clip as failed. If the clip can't be found, the failure is reported for the movie
    // instead.
    CTNMovieClip* clip = nullptr;
    try {
        clip = GetDestinationClip(record.movieId, record.clipId);
    } catch (const tnMovieMissingException&) {
        // The flag is false, so no placeholder is created on this path. An existing placeholder
        // takes the error; if there is none either, an exception from the movie lookup goes to the
        // caller's guard.
        onMovieFailed(FailureRecord{record.movieId, 0, record.errorCode, false});
        return;
    }
    CTNMovie& movie = *clip->m_movie;
    movie.Touch();
    // Read before the clip changes, so the comparison below can tell whether this failure altered
    // the status of the movie as a whole.
    const std::int32_t before = movie.GetStatus();
    clip->m_status = kStatusFailed;
    clip->m_errorCode = static_cast<std::uint32_t>(record.errorCode);
    if (CServer* server = movie.GetServer()) MarkServerTab(*server, true);
    if (movie.GetStatus() != before) {
        movie.RedrawInTrees();
        clip->RedrawInTrees();
    }
    RefreshMovieEverywhere(movie);
}

void CHalvexDlg::onPriorities(const PrioritiesRecord& record) {
    // The count is limited to the shortest of the three lists, so no index runs past an end. A
    // negative count becomes 0 before the unsigned cast, which would otherwise make it huge. With
    // a count of 5 and lists of 5, 4 and 5 entries, 4 movies are handled.
    const std::size_t count = std::min({static_cast<std::size_t>(std::max(record.count, 0)), record.movieIds.size(),
                                        record.highPriorities.size(), record.ranks.size()});
    for (std::size_t n = 0; n < count; ++n) {
        // An exception for one movie leaves the loop, so the entries after it are not applied.
        CTNMovie& movie = *GetDestinationMovie(record.movieIds[n]);
        movie.m_rank = record.ranks[n];
        const std::int32_t status = movie.GetStoredStatus();
        // Priority only switches a waiting movie between pending and priority. A movie in another
        // status, such as in progress, keeps it and just takes the new rank.
        if (record.highPriorities[n] == 1 && status == kStatusPending) {
            movie.SetStatus(kStatusPriority);
        } else if (record.highPriorities[n] != 1 && status == kStatusPriority) {
            movie.SetStatus(kStatusPending);
        }
        movie.RedrawInTrees();
        if (CTLFrame* frame = frameOf(movie)) RefreshMovie(movie, *frame, true);
        // The overall list is refreshed only while it is the one on display.
        if (m_overallFrame != nullptr && m_currentFrame == m_overallFrame) RefreshMovie(movie, *m_overallFrame, true);
    }
}

// One server id can match a source server, a destination server or both. Going offline empties
// their movies; coming back loads them again.
void CHalvexDlg::onServerStatusChanged(std::int32_t serverId, std::int32_t status) {
    clientLog(kLogInfo, L"Server status notification received - server id %d new status %s", serverId,
              std::wstring(status == 0 ? L"ON LINE" : L"OFF LINE"));
    CServer* source = findSourceServer(serverId);
    CServer* destination = findDestinationServer(serverId);
    // A hidden source server is treated as absent, so its stored state is not touched and the
    // destination alone decides.
    if (source != nullptr && !m_config.IsVisible(CClientConfig::kSourceServers, source->GetName())) source = nullptr;
    CServer* found = source != nullptr ? source : destination;
    // A repeated notice stops here, which avoids clearing or reloading everything again. When both
    // servers exist, the source's state is the one compared.
    if (found == nullptr || found->m_offline == status) return;
    if (source != nullptr) source->m_offline = status;
    if (destination != nullptr) destination->m_offline = status;
    const bool offline = status == SVR_OFFLINE;
    if (source != nullptr && m_sourceFrame != nullptr) {
        CNewTreeListCtrl* tree = m_sourceFrame->GetTree();
        if (offline) {
            {
                auto lock = m_sourceFrame->LockRedraw();
                source->CollapseInTree(tree);
                // The rows go before the movies they show. This empties the whole source list, not
                // just this server's part, so FillSourceTree has to build it again after the lock
                // is released.
                m_sourceFrame->RemoveAllRows();
                for (const auto& volume : source->m_volumes) volume->ClearMovies();
            }
            FillSourceTree(false);
        } else if (m_config.IsVisible(CClientConfig::kSourceServers, source->GetName())) {
            WaitCursor wait(&m_ui);
            // The movies are loaded first; then the server's old row is deleted and the server is
            // filled in afresh, which avoids a second row for it.
            AddSourceClips(*source);
            if (const TreeItemHandle row = source->GetTreeItem(tree)) tree->DeleteItem(row, true);
            FillSourceServer(*source, false);
        }
    }
    if (destination != nullptr) {
        CTLFrame* frame = destination->m_treeFrame;
        if (offline) {
            for (const auto& volume : destination->m_volumes) volume->ClearMovies();
        } else {
            WaitCursor wait(&m_ui);
            // The old rows are removed before the movies behind them are loaded again.
            if (frame != nullptr) frame->RemoveAllRows();
            AddDestinationMovies(*destination);
            if (frame != nullptr) {
                for (const auto& volume : destination->m_volumes) {
                    // A volume without a row in this tree is passed over.
                    if (const TreeItemHandle row = volume->GetTreeItem(frame->GetTree()))
                        frame->GetTree()->SetItemImage(row, CTLFrame::kServerImage, CTLFrame::kServerImage);
                }
            }
        }
        ShowDestinationServer(destination);
    }
}

void CHalvexDlg::deleteSourceMovie(std::int32_t movieId) {
    guarded("CHalvexDlg::deleteSourceMovie", [&] {
        CTNMovie* movie = FindSourceMovie(movieId);
        if (movie == nullptr) return;
        clientLog(kLogDebug, L"Deleted src movie %s from local tree", movie->GetName());
        removeMovieEverywhere(*movie);
    });
}

void CHalvexDlg::deleteDestMovie(std::int32_t movieId) {
    CTNMovie* movie = FindDestinationMovie(movieId);
    // A failed movie may live on only as a placeholder, and this lets it be removed as well.
    if (movie == nullptr) movie = FindPlaceholder(movieId);
    if (movie == nullptr) return;
    // The clip rows are removed while the movie and its clip list still exist;
    // removeMovieEverywhere ends with the movie gone from its volume.
    for (CTNMovieClip* clip : movie->m_clips) clip->RemoveFromAllTrees();
    clientLog(kLogDebug, L"Deleted dest movie %s from local tree", movie->GetName());
    removeMovieEverywhere(*movie);
}

void CHalvexDlg::removeMovieEverywhere(CTNMovie& movie) {
    // Rows go first, while the movie is still in its volume. After RemoveMovie the reference must
    // not be used again, by this method or its callers.
    movie.RemoveFromAllTrees();
    if (auto* volume = static_cast<CVolume*>(movie.m_parent)) volume->RemoveMovie(&movie);
    UpdateStopButton();
}

void CHalvexDlg::offerPfcReport(const CTNMovie& movie) {
    const std::int32_t state = movie.m_validationStatus;
    // States 0 and 2 bring no question. Of the others, 3 is worded as warnings and the rest as
    // errors.
    if (state == 0 || state == 2) return;
    auto& published = recentEntries(static_cast<std::int64_t>(std::time(nullptr)));
    const auto found = published.find(movie.GetName());
    // The offer is made only for a movie whose name is still in the register, so other movies with
    // warnings or errors raise no box.
    if (found == published.end()) return;
    // Removed before the question is shown, so each recorded entry leads to one offer at most,
    // whatever the answer.
    published.erase(found);
    FlashWindow();
    const std::wstring& name = movie.GetName();
    const std::wstring question = L"View Pre-Flight-Check Report for " + name + L"?\n" + L"Published Movie " + name +
                                  L" contains Pre-Flight-Check " + (state == 3 ? L"Warnings. " : L"Errors. ") +
                                  L"Press the Yes button to view the report now - you will still be able to " +
                                  L"view the report later if you choose No.";
    // Any answer except No opens the report.
    if (m_ui.MessageBox(question, GetProductTitle(), IClientUi::kYesNo) != IClientUi::kAnswerNo) ShowPfcReport(movie);
}
