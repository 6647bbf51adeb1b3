// The main dialog's start-up, its lists filled from the model, the look-ups
// the callbacks and commands share, and the configuration's password and
// reload.
#include <algorithm>

#include "Brand.h"
#include "CConfigDlg.h"
#include "CDrainDlg.h"
#include "CHalvexDlg.h"
#include "CMD5.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTNMovie.h"
#include "ClientLog.h"
#include "MovieStatus.h"
#include "RegistryStore.h"
#include "tnClientStartup.h"
#include "tnErrorStrings.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

using namespace halvexClient;

namespace {

// The most movies asked for in one request. Larger volumes come in several batches, which
// loadVolume collects.
constexpr std::int32_t kBatch = 100;

// Where the next drain without a saved place goes down the screen's right
// edge (for the process).
int g_nextDrainTop = 1;

std::wstring startupErrorText(tnResult code) { return std::wstring(tnErrorStrings::getInstance().getText(code)); }

// Lends plain pointers while the volume keeps the movies. ApplyFilters can shorten this list
// without touching the model.
std::vector<CTNMovie*> volumeMovies(const CVolume& volume) {
    std::vector<CTNMovie*> movies;
    for (const auto& movie : volume.GetMovies()) movies.push_back(movie.get());
    return movies;
}

// Batches of at most 100 until the server says no more: the first from
// first, the others from next. 1 when the last request failed, else 0.
template <typename First>
tnResult loadVolume(tnObserver& observer, CVolume& volume, std::int32_t count, First first) {
    // The count sets just the size of the batches, not when to stop: 250 movies give batches of
    // 100, 30 movies give 30, and the loop runs until the answer is no longer 0.
    const std::int32_t batch = std::min(count, kBatch);
    tnObserver::MovieList movies;
    tnResult last = first(volume.GetId(), batch, movies);
    while (true) {
        // The movies are taken over before the answer is looked at, because the answer that ends
        // the series may come with the last movies.
        for (const MovieInfo& info : movies) {
            auto movie = std::make_unique<CTNMovie>(info);
            movie->m_parent = &volume;
            volume.AddMovie(std::move(movie));
        }
        // Any answer but 0 ends the volume's batches.
        if (last != TN_S_OK) return last;
        // This request names no volume; it carries on from the last first request. A volume's
        // batches must therefore be finished before another volume is begun.
        last = observer.getNextMovies(batch, movies);
    }
}

}  // namespace

// Opens the session, builds the source and destination servers with their frames, then loads the
// movies. False means the client cannot go on; servers made up to that point are not taken back
// here.
bool CHalvexDlg::OnInitDialog(tnObserverClient* observer, tnObserverCBServer* callbacks, tnCom::ObserverEventSink sink,
                              const std::wstring& userName) {
    m_userName = userName;
    m_observer = observer;
    bool failed = false;
    tnCom::ObserverSession session;
    if (observer == nullptr || callbacks == nullptr) {
        clientLog(kLogDebug, L"observer object is not valid");
        failed = true;
    } else {
        // The result decides whether the start fails. versionAccepted just chooses the extra
        // message, so an incompatible server brings two boxes, the second asking for a restart.
        const tnResult opened =
            tnCom::openObserverSession(*observer, *callbacks, std::move(sink), m_computerName, userName, session);
        if (!session.versionAccepted) {
            clientLog(kLogDebug, L"tnObserver versioncheck failed");
            m_ui.MessageBox(ApplyBrandToText(L"This Halvex Client is not compatible with the version of Halvex "
                                             L"Server that is running.\n\nPlease ensure Halvex Client and Server "
                                             L"are compatible versions.\nThis application will now quit."),
                            GetProductTitle(), IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconError);
        } else {
            clientLog(kLogDebug, L"tnObserver version = %d", session.serverObserverVersion);
        }
        // A refused registration or limits request (the session logged it)
        // ends the client as an incompatible server does.
        failed = tnFailed(opened);
    }
    if (failed) {
        m_ui.MessageBox(kRestartMessage, GetProductTitle(),
                        IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconWarning);
        return false;
    }
    SetRights({session.superUser, session.featureFlags});
    SetSourceColumns();

    tnObserver::ServerList sources;
    const tnResult gotSources = m_observer->getSrcServers(sources);
    if (tnFailed(gotSources)) {
        clientLog(kLogError, L"GetSrcServers Failed, Error code 0x%08x (%s)", static_cast<std::uint32_t>(gotSources),
                  startupErrorText(gotSources));
        // Unlike a failed session, a failed server list is only logged before the start is given
        // up.
        return false;
    }
    InsertSourceTab(L"Servers");
    for (const ServerInfo& info : sources) {
        m_sourceServers.push_back(std::make_unique<CServer>(info));
        m_sourceServers.back()->m_treeFrame = m_sourceFrame;
    }

    tnObserver::ServerList destinations;
    // An empty list is a failure too, since the first destination frame is taken below without a
    // check. An empty source list is accepted.
    if (tnFailed(m_observer->getDestServers(destinations)) || destinations.empty()) {
        clientLog(kLogError, L"Failed to get destination servers");
        return false;
    }
    bool shown = false;
    for (std::size_t n = 0; n < destinations.size(); ++n) {
        m_destServers.push_back(std::make_unique<CServer>(destinations[n]));
        // The reference stays good while the vector grows, because the servers themselves are held
        // by pointer.
        CServer& server = *m_destServers.back();
        const bool visible = m_config.IsVisible(CClientConfig::kDestServers, server.GetName());
        // The first visible server is shown, else the last one.
        const bool showThis = !shown && (visible || n + 1 == destinations.size());
        shown = shown || showThis;
        // A hidden server gets its frame as well, so OnConfig can show it later without building
        // one.
        server.m_treeFrame = &CreateDestinationFrame(server);
        if (visible || showThis) {
            appendDestinationTab(server.GetName());
            m_config.SetVisible(CClientConfig::kDestServers, server.GetName(), true);
        }
    }
    // Has to be set before the loading below, as FillDestinationServer does nothing without a
    // current frame.
    m_currentFrame = m_destFrames.front();
    auto overall = makeOverallView();
    // The members are gathered before the overall server joins the same list, or it would become a
    // member of itself.
    for (const auto& server : m_destServers) overall->m_members.push_back(server.get());
    // The plain pointer is taken before the move empties overall. m_destServers owns the object,
    // and m_overall is how other methods recognise it.
    m_overall = overall.get();
    m_destServers.push_back(std::move(overall));
    m_overallFrame = &CreateDestinationFrame(*m_overall);
    m_overall->m_treeFrame = m_overallFrame;
    const bool overallVisible = m_config.IsVisible(CClientConfig::kDestServers, m_overall->GetName());
    m_config.SetVisible(CClientConfig::kDestServers, m_overall->GetName(), overallVisible);
    if (overallVisible) appendDestinationTab(m_overall->GetName());

    {
        WaitCursor wait(&m_ui);
        // Movies are loaded before a tab is selected.
        OnLoadSourceSide();
        OnLoadDestinationSide();
        if (!m_destTabNames.empty()) SelectDestinationTab(m_destTabNames.front());
    }
    ResetHeartbeatTimer(std::chrono::milliseconds::zero());
    // The configuration dialog's mark has done its work once the lists are
    // loaded from the settings it left.
    if (auto key = halvex::platform::RegKey::open(halvex::platform::RegRoot::CurrentUser,
                                                  CClientConfig::clientKeyPath() + L"\\" + CClientConfig::kServerKey))
        key->deleteValue(CClientConfig::kConfigChangedValue);
    return true;
}

void CHalvexDlg::ClearServers() {
    // The lists' server and volume rows point at what goes now.
    if (m_sourceFrame != nullptr) m_sourceFrame->RemoveAllRows();
    for (CTLDestFrame* frame : m_destFrames) frame->RemoveAllRows();
    // m_overall points into m_destServers, so it is dropped before the list frees its servers. The
    // frame pointers are forgotten here, not deleted.
    m_overall = nullptr;
    m_destServers.clear();
    m_sourceServers.clear();
    m_sourceFrame = nullptr;
    m_destFrames.clear();
    m_currentFrame = nullptr;
    m_overallFrame = nullptr;
}

// Tells the window about each new tab at once. OnConfig changes the names directly and reports
// them together at the end.
void CHalvexDlg::appendDestinationTab(const std::wstring& name) {
    m_destTabNames.push_back(name);
    OnDestinationTabsChanged();
}

void CHalvexDlg::OnLoadSourceSide() {
    tnObserver::TextList names;
    // A failed or empty answer leaves the media types held so far in place.
    if (m_observer != nullptr && tnSucceeded(m_observer->getMediaFormatTypes(names)) && !names.empty()) {
        m_mediaFormatTypes.assign(names.begin(), names.end());
        if (m_sourceFrame != nullptr) m_sourceFrame->GetFilters().SetMediaTypes(m_mediaFormatTypes);
    }
    createDrains();
    for (const auto& server : m_sourceServers) {
        // A server that is offline or hidden is not asked for its movies. Its row is up to
        // FillSourceServer, which tests visibility alone.
        if (server->m_offline != SVR_ONLINE || !m_config.IsVisible(CClientConfig::kSourceServers, server->GetName()))
            continue;
        WaitCursor wait(&m_ui);
        AddSourceClips(*server);
    }
    // Rows are built once, after the servers are loaded, and from an empty list.
    FillSourceTree(false);
}

// Gives an Avid edits server its drop window. Other types, an unknown destination or a hidden
// drain end it without one.
void CHalvexDlg::CreateDrain(CServer& server) {
    if (server.m_serverType != SRVR_AVIDEDITS) return;
    // The record's drain text names the destination.
    std::wstring destination = server.m_furtherText;
    if (destination.empty()) {
        // Without a destination in the record the control server is asked for the default one.
        // With no observer this counts as a failed request.
        const tnResult got =
            m_observer != nullptr ? m_observer->getDefDestServerName(server.GetId(), destination) : TN_E_FAIL;
        if (tnFailed(got)) {
            clientLog(kLogError, L"CreateDrain failed - failed to Get the GetDefDestServerName %08X",
                      static_cast<std::uint32_t>(got));
            return;
        }
    }
    clientLog(kLogDebug, L"Create %s Drain (%s)", server.GetName(), destination);
    if (!m_config.IsVisible(CClientConfig::kDrains, server.GetName())) return;
    auto drain = std::make_unique<CDrainDlg>(m_config, this);
    drain->m_destinationServerName = destination;
    drain->m_sourceServerName = server.GetName();
    // A server with a capture definition captures every drop's metadata.
    drain->m_capture = !server.m_metadataSupport.empty();
    const std::wstring& host = server.GetHostLogin().strHost;
    if (!host.empty()) drain->m_publishPath = L"\\" + host;
    if (!server.m_volumes.empty()) drain->m_publishPath += server.m_volumes.front()->m_rootPath;
    drain->m_observer = m_observer;
    drain->m_sourceServer = &server;
    // Names, capture flag, publish path, observer and server are in place before the window is set
    // up. m_rect is read just after it, since the size comes from there.
    drain->OnInitDialog(CreateDrainWindow(*drain));
    const int width = drain->m_rect.right - drain->m_rect.left;
    const int height = drain->m_rect.bottom - drain->m_rect.top;
    CClientConfig::WindowRect saved;
    if (drain->GetSavedPosition(saved)) {
        // Only the place is kept: the size is the picture's.
        drain->m_rect = {saved.top, saved.left, saved.top + height, saved.left + width};
    } else {
        // Down the right edge, one under the other, from the top again once
        // the screen is full.
        const auto [screenWidth, screenHeight] = ScreenSize();
        drain->m_rect = {g_nextDrainTop, screenWidth - width, g_nextDrainTop + height, screenWidth};
        // Leaves a gap of 4 between drains. For a height of 300 on a screen 1080 high the tops are
        // 1, 305, 609 and 913; the next, 1217, is over 1070, so it starts again at 10. Drains with
        // a saved place do not move the counter.
        g_nextDrainTop += height + 4;
        if (g_nextDrainTop > screenHeight - 10) g_nextDrainTop = 10;
    }
    if (IDrainWindow* window = drain->Window()) window->MoveTo(drain->m_rect.left, drain->m_rect.top);
    // m_drains owns the drain from here until CloseDrains. The drain itself holds plain pointers
    // to its source server and the observer, which have to outlive it.
    m_drains.push_back(std::move(drain));
}

void CHalvexDlg::CloseDrains() { m_drains.clear(); }

void CHalvexDlg::createDrains() {
    for (const auto& server : m_sourceServers) {
        // CreateDrain tests the same two things, but visibility only after it may have asked the
        // server for a destination. Testing here spares that request for hidden drains.
        if (server->m_serverType == SRVR_AVIDEDITS && m_config.IsVisible(CClientConfig::kDrains, server->GetName()))
            CreateDrain(*server);
    }
}

// Adds the server's movies to its volumes without clearing them first, so a reload must call
// ClearMovies before, as OnConfig does. Returns TN_E_FAIL for a hidden server or no observer, 1
// for one that is not online, else the outcome of the last request.
int CHalvexDlg::AddSourceClips(CServer& server) {
    if (!m_config.IsVisible(CClientConfig::kSourceServers, server.GetName()) || m_observer == nullptr) return TN_E_FAIL;
    if (server.m_offline != SVR_ONLINE) return 1;
    tnResult last = TN_S_OK;
    for (const auto& volume : server.m_volumes) {
        std::int32_t count = 0;
        last = m_observer->getSrcMovieCount(volume->GetId(), count);
        if (tnFailed(last)) {
            clientLog(kLogDebug, L"CHalvexDlg::AddSourceClips Error for server %s (0X%08X) - %s", server.GetName(),
                      static_cast<std::uint32_t>(last), startupErrorText(last));
            // A volume that cannot be counted does not stop the others.
            continue;
        }
        if (count < 1) continue;
        last = loadVolume(*m_observer, *volume, count, [this](std::int32_t id, std::int32_t n, auto& movies) {
            return m_observer->getFirstSrcMovies(id, n, movies);
        });
    }
    // last is overwritten from volume to volume: if the first fails and the second loads, the
    // result is 0. The answer that ends a volume's batches without an error counts as success.
    return tnFailed(last) ? 1 : 0;
}

// Does for destinations what AddSourceClips does, but tests neither the server's visibility nor
// its online state; OnLoadDestinationSide does so beforehand. Hidden volumes are left out one by
// one.
int CHalvexDlg::AddDestinationMovies(CServer& server) {
    if (m_observer == nullptr) return TN_E_FAIL;
    tnResult last = TN_S_OK;
    for (const auto& volume : server.m_volumes) {
        if (!m_config.IsVisible(CClientConfig::kVolumes,
                                CClientConfig::volumeVisibilityName(server.GetName(), volume->GetName())))
            continue;
        std::int32_t count = 0;
        last = m_observer->getDestMovieCount(volume->GetId(), count);
        if (tnFailed(last)) {
            clientLog(kLogDebug, L"CHalvexDlg::AddDestinationMovies Error for server %s (0X%08X) - %s",
                      server.GetName(), static_cast<std::uint32_t>(last), startupErrorText(last));
            continue;
        }
        if (count <= 0) continue;
        CTLFrame* frame = server.m_treeFrame;
        // Volume rows exist just for servers with more than one volume, and the test on the tree
        // prevents a second row when movies are loaded again.
        if (server.m_volumes.size() > 1 && frame != nullptr && !volume->IsInTree(frame->GetTree()))
            frame->AddVolume(volume.get());
        last = loadVolume(*m_observer, *volume, count, [this](std::int32_t id, std::int32_t n, auto& movies) {
            return m_observer->getFirstDestMovies(id, n, movies);
        });
    }
    return tnFailed(last) ? 1 : 0;
}

void CHalvexDlg::OnLoadDestinationSide() {
    for (CTLDestFrame* frame : m_destFrames) {
        CServer* server = frame->GetServer();
        if (server == nullptr || server->m_offline != SVR_ONLINE ||
            !m_config.IsVisible(CClientConfig::kDestServers, server->GetName()))
            continue;
        {
            WaitCursor wait(&m_ui);
            // Each visible, online server is loaded, though FillDestinationServer then adds rows
            // for the current frame's server alone. The others hold their movies until their tab
            // is filled.
            AddDestinationMovies(*server);
        }
        if (server == m_overall) {
            FillOverallView();
        } else {
            FillDestinationServer(server);
        }
    }
}

// With keepRows the server and volume rows stay and the movies are replaced; without it the list
// is emptied and built anew.
void CHalvexDlg::FillSourceTree(bool keepRows) {
    if (m_sourceFrame == nullptr) return;
    if (!keepRows) m_sourceFrame->RemoveAllRows();
    for (const auto& server : m_sourceServers) FillSourceServer(*server, keepRows);
}

void CHalvexDlg::FillSourceServer(CServer& server, bool keepRows) {
    if (m_sourceFrame == nullptr || !m_config.IsVisible(CClientConfig::kSourceServers, server.GetName())) return;
    CNewTreeListCtrl* tree = m_sourceFrame->GetTree();
    if (!keepRows) m_sourceFrame->AddServer(&server);
    for (const auto& volume : server.m_volumes) {
        std::vector<CTNMovie*> movies = volumeMovies(*volume);
        if (keepRows) {
            // The movies leave the tree before filtering. Otherwise those that no longer pass
            // would keep their rows, and those that pass would be added on top of their old ones.
            for (CTNMovie* movie : movies) movie->RemoveFromTree(tree);
        }
        // Removes from the list the movies that do not pass; the volume still holds them.
        m_sourceFrame->ApplyFilters(movies, m_viewMode);
        if (server.m_volumes.size() > 1 && !keepRows) m_sourceFrame->AddVolume(volume.get());
        m_sourceFrame->AddMovies(movies);
    }
}

// The frames ask for this after a change of their filters: the list is
// filled again from the movies held, as 27.108's handler does; nothing is
// asked of the control server.
void CHalvexDlg::ShowDestinationServer(CServer* server) {
    if (server == nullptr) return;
    if (server == m_overall) {
        FillOverallView();
    } else {
        FillDestinationServer(server);
    }
}

void CHalvexDlg::FillDestinationServer(CServer* server) {
    // A server whose frame is not the current one is not filled, so callers may pass any server
    // without harm.
    if (server == nullptr || m_currentFrame == nullptr || m_currentFrame->GetServer() != server) return;
    CTLDestFrame& frame = *m_currentFrame;
    auto lock = frame.LockRedraw();
    frame.RefreshRows();
    std::vector<CServer*> servers{server};
    // For a server of the overall type the rows come from its members. The cast to CAllServers
    // relies on this test of the type.
    if (server->m_serverType == SRVR_TOLVERN_OVERALL) {
        const auto* group = static_cast<const CAllServers*>(server);
        servers.assign(group->m_members.begin(), group->m_members.end());
    }
    for (CServer* shown : servers) {
        for (const auto& volume : shown->m_volumes) {
            std::vector<CTNMovie*> movies = volumeMovies(*volume);
            frame.ApplyFilters(movies, m_viewMode);
            if (!m_config.IsVisible(CClientConfig::kVolumes,
                                    CClientConfig::volumeVisibilityName(shown->GetName(), volume->GetName())))
                continue;
            // Server rows are needed just when several servers share the frame.
            if (servers.size() > 1 && !shown->IsInTree(frame.GetTree())) frame.AddServer(shown);
            if (server->m_volumes.size() > 1 && !volume->IsInTree(frame.GetTree())) frame.AddVolume(volume.get());
            frame.AddMovies(movies);
        }
    }
    // Without failed movies the progress column's button is taken away. It is not brought back
    // here when there are some.
    if (!frame.HasFailedMovies(0)) frame.ShowProgressColumnButton(false);
}

// Fills the overall frame from its members' volumes. Unlike FillDestinationServer it does not ask
// whether the frame is the current one.
void CHalvexDlg::FillOverallView() {
    if (m_overall == nullptr || m_overallFrame == nullptr) return;
    CTLDestFrame& frame = *m_overallFrame;
    frame.RefreshRows();
    for (CServer* member : m_overall->m_members) {
        if (!member->IsInTree(frame.GetTree())) frame.AddServer(member);
        for (const auto& volume : member->m_volumes) {
            std::vector<CTNMovie*> movies = volumeMovies(*volume);
            frame.ApplyFilters(movies, m_viewMode);
            auto lock = frame.LockRedraw();
            // The overall view's name is part of the key, so a volume can be hidden here and still
            // be shown on its own server's tab.
            if (!m_config.IsVisible(
                    CClientConfig::kVolumes,
                    CClientConfig::volumeVisibilityName(member->GetName(), volume->GetName(), m_overall->GetName())))
                continue;
            if (member->m_volumes.size() > 1 && !volume->IsInTree(frame.GetTree())) frame.AddVolume(volume.get());
            frame.AddMovies(movies);
        }
    }
    if (!frame.HasFailedMovies(0)) frame.ShowProgressColumnButton(false);
}

CServer* CHalvexDlg::findSourceServer(std::int32_t serverId) const {
    for (const auto& server : m_sourceServers) {
        if (server->GetId() == serverId) return server.get();
    }
    return nullptr;
}

CServer* CHalvexDlg::findDestinationServer(std::int32_t serverId) const {
    for (const auto& server : m_destServers) {
        // The overall server is passed over, so an id leads to a real server and not to the view
        // that gathers them.
        if (server.get() != m_overall && server->GetId() == serverId) return server.get();
    }
    return nullptr;
}

CTNMovie* CHalvexDlg::FindSourceMovie(std::int32_t movieId) const {
    for (const auto& server : m_sourceServers) {
        for (const auto& volume : server->m_volumes) {
            if (CTNMovie* movie = volume->FindMovie(movieId)) return movie;
        }
    }
    return nullptr;
}

// A placeholder can carry the same id as a movie, so the id alone is not enough and the kind must
// match too.
CTNMovie* CHalvexDlg::findDestinationOfKind(std::int32_t movieId, std::int32_t kind) const {
    for (const auto& server : m_destServers) {
        for (const auto& volume : server->m_volumes) {
            for (const auto& movie : volume->GetMovies()) {
                if (movie->GetKind() == kind && movie->GetId() == movieId) return movie.get();
            }
        }
    }
    return nullptr;
}

CTNMovie* CHalvexDlg::FindDestinationMovie(std::int32_t movieId) const {
    return findDestinationOfKind(movieId, CHalvexEntity::kMovie);
}

CTNMovie* CHalvexDlg::FindPlaceholder(std::int32_t movieId) const {
    return findDestinationOfKind(movieId, CHalvexEntity::kPlaceholder);
}

// Returns the movie held or fetches it from the server and files it under its volume, so a
// callback may name a movie not yet loaded. It does not return null: a failed request, an unknown
// volume or a failed placeholder throws tnMovieMissingException.
CTNMovie* CHalvexDlg::GetDestinationMovie(std::int32_t movieId) {
    if (CTNMovie* known = FindDestinationMovie(movieId)) return known;
    MovieInfo info;
    const tnResult got = m_observer != nullptr ? m_observer->getMovie(movieId, info) : TN_E_FAIL;
    if (tnFailed(got)) TN_THROW(tnMovieMissingException, L"m_pObserver->GetMovie failed", got);
    CVolume* volume = nullptr;
    for (const auto& server : m_destServers) {
        if (server.get() == m_overall) continue;
        if ((volume = server->FindVolume(info.m_volumeID)) != nullptr) break;
    }
    if (volume == nullptr) TN_THROW(tnMovieMissingException, L"Volume not found", TN_E_FAIL);
    auto movie = std::make_unique<CTNMovie>(info);
    // A movie fetched this way starts as pending, whatever status its record brought.
    movie->SetStatus(kStatusPending);
    movie->m_parent = volume;
    movie->m_volumeID = volume->GetId();
    if (CTNMovie* placeholder = FindPlaceholder(movieId)) {
        // A failed transfer's placeholder keeps its failure in view.
        if (placeholder->GetStoredStatus() == kStatusFailed)
            TN_THROW(tnMovieMissingException, L"Placeholder movie status is \"MOVIE_FAILED\"",
                     TN_E_DB_RETRY_NOT_PERMITTED);
        // The placeholder goes before the movie comes in, so the two are not held side by side
        // under one id.
        static_cast<CVolume*>(placeholder->m_parent)->RemoveMovie(placeholder);
    }
    CTNMovie* added = movie.get();
    volume->AddMovie(std::move(movie));
    return added;
}

// The movie is looked up first, which can fetch it or throw by itself. A clip it does not know is
// then asked for and added, so the next call finds it. A refused clip throws with TN_E_FAIL, not
// with the server's code.
CTNMovieClip* CHalvexDlg::GetDestinationClip(std::int32_t movieId, std::int32_t clipId) {
    CTNMovie* movie = GetDestinationMovie(movieId);
    for (CTNMovieClip* clip : movie->m_clips) {
        if (clip->GetId() == clipId) return clip;
    }
    ClipInfo info;
    const tnResult got = m_observer->getClip(movieId, clipId, info);
    if (tnFailed(got)) TN_THROW(tnMovieMissingException, L"GetClip failed", TN_E_FAIL);
    auto* clip = new CTNMovieClip(info);
    movie->AddClip(clip);
    return clip;
}

CTLFrame* CHalvexDlg::frameOf(const CTNMovie& movie) const {
    const CServer* server = movie.GetServer();
    return server != nullptr ? server->m_treeFrame : nullptr;
}

// Brings the movie's rows in a frame into line with the filters: it adds them, takes them out or
// leaves them. With applyFilters false the movie counts as not passing, so its rows go;
// OnDeleteDstClicked uses that.
void CHalvexDlg::RefreshMovie(CTNMovie& movie, CTLFrame& frame, bool applyFilters) {
    CNewTreeListCtrl* tree = frame.GetTree();
    bool passes = false;
    if (applyFilters) {
        std::vector<CTNMovie*> one{&movie};
        frame.ApplyFilters(one, m_viewMode);
        passes = !one.empty();
    }
    if (passes && !movie.IsInTree(tree)) {
        auto lock = frame.LockRedraw();
        frame.AddMovies({&movie});
    } else if (!passes && movie.IsInTree(tree)) {
        auto lock = frame.LockRedraw();
        // The clips' rows lie under the movie's, so they go first.
        for (CTNMovieClip* clip : movie.m_clips) clip->RemoveFromTree(tree);
        movie.RemoveFromTree(tree);
    }
    // Done even if no row came or went, since a changed status can move the movie to another
    // place.
    frame.Resort();
    UpdateStopButton();
}

void CHalvexDlg::RefreshMovieEverywhere(CTNMovie& movie) {
    std::vector<CTLFrame*> frames;
    if (CTLFrame* own = frameOf(movie)) frames.push_back(own);
    // The overall frame is refreshed just while it is the one on show. A movie whose server has no
    // frame is left out of the first step.
    if (m_overallFrame != nullptr && m_currentFrame == m_overallFrame) frames.push_back(m_overallFrame);
    for (CTLFrame* frame : frames) {
        {
            auto lock = frame->LockRedraw();
            movie.RedrawInTrees();
        }
        RefreshMovie(movie, *frame, true);
    }
}

void CHalvexDlg::OnRefreshMovieRow(CTNMovie& movie, CTLFrame& frame) { RefreshMovie(movie, frame, true); }

bool CHalvexDlg::ValidateConfigPassword(const std::wstring& password) {
    if (m_observer == nullptr) return false;
    // Only the digest leaves this function; neither it nor the password is logged.
    const std::wstring digest = configPasswordDigest(password);
    if (digest.empty()) return false;
    // Any answer other than TN_S_OK leaves the configuration locked, including a successful one
    // with another code. Nothing here sets m_configUnlocked back once it is true.
    if (m_observer->validateCsConfigPassword(digest) != TN_S_OK) return false;
    m_configUnlocked = true;
    return true;
}

// A cancelled dialog changes nothing. After OK the drains are rebuilt and the movies are fetched
// again under the new settings, then the tabs are adjusted and one is selected.
void CHalvexDlg::OnConfig() {
    CConfigDlg dialog(*this, m_config);
    if (ValidateConfigPassword(L"")) dialog.SetUnlocked(true);
    if (m_ui.RunDialog(dialog) != CModalDialog::kOK) return;
    CloseDrains();
    for (const auto& server : m_sourceServers) {
        // Hidden and offline servers are emptied too. AddSourceClips then returns early for them,
        // so they hold no movies.
        for (const auto& volume : server->m_volumes) volume->ClearMovies();
        AddSourceClips(*server);
    }
    FillSourceTree(false);
    createDrains();
    std::wstring select = m_currentFrame != nullptr && m_currentFrame->GetServer() != nullptr
                              ? m_currentFrame->GetServer()->GetName()
                              : std::wstring();
    // Say A is current, the tabs are A and B, and the new settings hide A and show C. A's tab goes
    // and clears select, C is appended and selected, and the tabs are B and C. Had just A been
    // hidden, the fallback below would select B.
    for (const auto& server : m_destServers) {
        const std::wstring& name = server->GetName();
        const auto tab = std::find(m_destTabNames.begin(), m_destTabNames.end(), name);
        if (m_config.IsVisible(CClientConfig::kDestServers, name)) {
            if (tab == m_destTabNames.end()) {
                m_destTabNames.push_back(name);
                select = name;
            } else if (server->m_treeFrame != nullptr) {
                // The rows go before ClearMovies, because they point at the movies it removes.
                server->m_treeFrame->RemoveAllRows();
            }
            for (const auto& volume : server->m_volumes) volume->ClearMovies();
            {
                WaitCursor wait(&m_ui);
                AddDestinationMovies(*server);
            }
            // The overall server stands last in m_destServers, so its members have been loaded
            // again by the time its view is filled.
            ShowDestinationServer(server.get());
        } else if (tab != m_destTabNames.end()) {
            m_destTabNames.erase(tab);
            if (select == name) select.clear();
        }
    }
    if (select.empty() && !m_destTabNames.empty()) select = m_destTabNames.front();
    // The window learns the final tabs once, and has to before one of them is selected by name.
    OnDestinationTabsChanged();
    if (!select.empty()) SelectDestinationTab(select);
}
