#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CClientConfig.h"
#include "CDrainDlg.h"
#include "ITreeListOwner.h"
#include "tnException.h"
#include "tnObserverEvents.h"

namespace tnCom {
struct ObserverEvent;
struct ClipUpdateRecord;
struct ClipStateRecord;
struct CompletionRecord;
struct FailureRecord;
struct PrioritiesRecord;
struct RelocationRecord;
}  // namespace tnCom

class CHalvexEntity;
class CServer;
class CTLDestFrame;
class CTLFrame;
class CTLSourceFrame;
class CAllServers;
class CDrainDlg;
class CTNMovie;
class CTNMovieClip;
class CVolume;
class IClientUi;
class IServerChooser;
class tnObserver;
class tnObserverCBServer;
class tnObserverClient;

// The main dialog's plain side: its lists' frames and columns, the widths
// and window placement kept between runs, the command buttons' states by
// the workstation's rights and the selection, the destination view modes.
// The window (ui/) lays out and shows what this holds.
class CHalvexDlg : public ITreeListOwner, public IDrainHost {
public:
    // The workstation's limits, as the control server gives them.
    enum Limit : std::int32_t {
        kLimitSourceDelete = 0x01,
        kLimitDestDelete = 0x02,
        kLimitGlobalCancel = 0x04,
        kLimitPriorityAdjustment = 0x08,
        kLimitStopTransfer = 0x10,
        kLimitSeeSource = 0x20,
        kLimitPerformTransfer = 0x40,
    };
    struct Rights {
        bool superUser = true;
        std::int32_t limits = 0;
        bool limited(Limit limit) const { return !superUser && (limits & limit) != 0; }
    };

    enum Button {
        kCopyEntry,
        kDropTab,
        kDelSrcEntry,
        kPfcReport,
        kPriority,
        kRankTop,
        kRankUp,
        kRankDown,
        kRankBottom,
        kStopEntry,
        kDelEntry,
        kShowHideSource,
        kButtonCount
    };
    struct ButtonState {
        bool visible = true;
        bool enabled = true;
        bool operator==(const ButtonState&) const = default;
    };

    // The destination list's view: today's movies, all, this workstation's.
    enum ViewMode { kViewToday = 0, kViewAll = 1, kViewMine = 2 };

    // The window's edges and state when it closes.
    struct Placement {
        CClientConfig::WindowRect rect;
        bool minimised = false;
        bool maximised = false;
    };

    static constexpr int kPanelHeight = 280;
    static constexpr std::uint32_t kMinimumValidationWidth = 100;
    static constexpr std::uint32_t kDefaultDestinationWidth = 100;

    CHalvexDlg(CClientConfig& config, IClientUi& ui, std::wstring computerName);
    virtual ~CHalvexDlg();
    CHalvexDlg(const CHalvexDlg&) = delete;
    CHalvexDlg& operator=(const CHalvexDlg&) = delete;

    // The key of the column widths (of this instance) below the current user.
    static std::wstring columnKeyPath();
    // The saved widths of the source columns; all 0 unless the first is saved.
    static std::array<std::uint32_t, 5> ReadSourceWidths();
    // The saved widths of a destination server's first six columns, 0 for
    // columns 2 to 6 read as 100.
    static std::array<std::uint32_t, 6> ReadDestinationWidths(const std::wstring& serverName);

    // Rights first: hides what the workstation may not use.
    void SetRights(const Rights& rights);
    const Rights& GetRights() const { return m_rights; }

    // The source frame with its columns, from the saved widths or measured.
    CTLSourceFrame& SetSourceColumns();
    CTLSourceFrame* GetSourceFrame() const { return m_sourceFrame; }
    // A destination server's frame with its columns; the frame is the
    // server's and the dialog's.
    CTLDestFrame& CreateDestinationFrame(CServer& server);
    static void SetDestinationColumns(CTLDestFrame& frame, const std::array<std::uint32_t, 6>& widths);
    const std::vector<CTLDestFrame*>& GetDestinationFrames() const { return m_destFrames; }
    // The frame of the server named so becomes the current one; false when
    // none shows such a server.
    bool SelectDestinationTab(const std::wstring& serverName);
    CTLDestFrame* GetCurrentFrame() const { return m_currentFrame; }

    // A server's failures shown, or no longer: on another tab than the
    // current one by the tab's image and the frame's failed-movies flag; on
    // the current one by the flag alone. A failure flashes the window.
    void MarkServerTab(CServer& server, bool failed);
    void UpdateStopButton();
    void UpdateSourceButtons(const CHalvexEntity* entity);
    void UpdateDestinationButtons(const CHalvexEntity* entity);
    const ButtonState& GetButton(Button button) const { return m_buttons[button]; }

    // The label of the destination title, and the mode's list reloaded.
    void SetViewMode(ViewMode mode);
    ViewMode GetViewMode() const { return m_viewMode; }
    std::wstring DestinationTitle() const;

    // The rectangle the window opens at (its saved edges, the panel's height
    // taken off while it was folded out); none the first time.
    std::optional<CClientConfig::WindowRect> RestorePlacement();
    bool IsSourceHidden() const { return m_sourceHidden; }
    bool IsPanelRestored() const { return m_panelOut; }
    void SetPanelOut(bool out) { m_panelOut = out; }
    void SetSourceHidden(bool hidden);
    // Start-up has ended: from now on the layout is saved, and the source
    // list paints unless the source half is hidden.
    void SetLayoutEstablished();
    // The source pane's tab (only 0 exists: any other selects 0 again);
    // showing tab 0 lets the source list paint.
    void ShowSourcePane(int tab);
    // Writes the rectangle, the flags and every list's widths unless the
    // window is minimised or maximised or start-up never ended.
    void SaveLayout(const Placement& placement);

    // The control server's observer conversation the lists are loaded
    // through (not owned; none: nothing loads).
    void SetObserver(tnObserver* observer) { m_observer = observer; }
    tnObserver* GetObserver() const { return m_observer; }
    // Loads the movies of the server's visible volumes, in batches of at most
    // 100, into the volumes (with more than one volume their rows go into the
    // server's frame first). 0 on success, 1 when the last request failed,
    // a failure code without an observer conversation; what arrived before a
    // failure stays.
    int AddDestinationMovies(CServer& server);
    // Start-up's load of every visible destination server that is on line.
    void OnLoadDestinationSide();

    // The lists' requests; the server lists arrive with the callbacks.
    void FillSourceTree(bool keepRows) override;
    void ShowDestinationServer(CServer* server) override;
    void FillDestinationServer(CServer* server) override;
    void OnListDoubleClick() override {}

    // The heartbeat watchdog, on the user-interface thread alone. The
    // control server is the client's reason to live: once it is lost or
    // shuts down the user is told and the process ends at once with 999,
    // through the terminator (tests inject their own).
    static constexpr int kServerLostExitCode = 999;
    using Terminator = std::function<void(int exitCode)>;
    void SetTerminator(Terminator terminator) { m_terminator = std::move(terminator); }
    // Re-arms the single-shot watchdog; 0 is the standard time-out.
    void ResetHeartbeatTimer(std::chrono::milliseconds timeout);
    // kind 0: a heartbeat, re-arming with the time-out given; 1: the server
    // shuts down; any other kind is ignored.
    void OnHeartbeat(std::int64_t kind, std::chrono::milliseconds timeout);
    // A long piece of work that blocks the heartbeats stops the watchdog;
    // the next heartbeat starts it again.
    void SuspendHeartbeat();
    // The watchdog ran out.
    void OnHeartbeatTimer();
    bool IsWatchingHeartbeat() const { return m_heartbeatTimer != 0; }
    // A callback of the control server, queued to the user-interface thread.
    void OnObserverEvent(const tnCom::ObserverEvent& event);

    // ---- Start-up, the server lists, the callbacks and the commands
    // (CHalvexDlgStartup.cpp, CHalvexDlgCallbacks.cpp, CHalvexDlgCommands.cpp).

    // A movie or clip the callbacks and commands name but the model lacks
    // and the control server cannot give.
    class tnMovieMissingException : public tnException {
    public:
        using tnException::tnException;
    };

    // Start-up over the connections the application opened: version check,
    // registration, rights, the source and destination servers with their
    // frames and tabs and the "Overall View", the first load of both sides,
    // the watchdog. False when the dialog must end at once (the user was
    // told); sink takes the callbacks on the receiver's thread.
    bool OnInitDialog(tnObserverClient* observer, tnObserverCBServer* callbacks, tnCom::ObserverEventSink sink,
                      const std::wstring& userName);
    void OnLoadSourceSide();
    // 0 on success, 1 when the last request failed (or the server is off
    // line), a failure code when the server's list is not shown.
    int AddSourceClips(CServer& server);
    void FillSourceServer(CServer& server, bool keepRows);
    void FillOverallView();
    const std::vector<std::unique_ptr<CServer>>& GetSourceServers() const { return m_sourceServers; }
    // The destination servers, the "Overall View" last.
    const std::vector<std::unique_ptr<CServer>>& GetDestinationServers() const { return m_destServers; }
    CTLDestFrame* GetOverallFrame() const { return m_overallFrame; }
    // The destination tabs by name, in order (the window shows them).
    const std::vector<std::wstring>& GetDestinationTabs() const { return m_destTabNames; }
    const std::vector<std::wstring>& GetMediaFormatTypes() const { return m_mediaFormatTypes; }
    // The servers leave every list and go, and the dialog lets go of its
    // lists: the end, before the window's lists go.
    void ClearServers();

    // Found in the model, else fetched (and kept) or thrown.
    CTNMovie* GetDestinationMovie(std::int32_t movieId);
    CTNMovieClip* GetDestinationClip(std::int32_t movieId, std::int32_t clipId);
    CTNMovie* FindSourceMovie(std::int32_t movieId) const;
    CTNMovie* FindDestinationMovie(std::int32_t movieId) const;
    CTNMovie* FindPlaceholder(std::int32_t movieId) const;
    void RefreshMovie(CTNMovie& movie, CTLFrame& frame, bool applyFilters);
    void RefreshMovieEverywhere(CTNMovie& movie);
    // A new placeholder of a started transfer, shown in its server's frame.
    void OnRefreshMovieRow(CTNMovie& movie, CTLFrame& frame);
    void deleteSourceMovie(std::int32_t movieId);
    void deleteDestMovie(std::int32_t movieId);

    // A drain for a source server with drains, when its drain is to be seen.
    void CreateDrain(CServer& server);
    void CloseDrains();
    const std::vector<std::unique_ptr<CDrainDlg>>& GetDrains() const { return m_drains; }

    // The control server checks the password's digest; accepted, the
    // configuration stays unlocked for the rest of the run.
    bool ValidateConfigPassword(const std::wstring& password);
    bool IsConfigUnlocked() const { return m_configUnlocked; }
    // "&Config...": the configuration dialog, then (after OK) both sides
    // loaded again from the stored choices.
    void OnConfig();

    // The commands.
    void OnStopClicked();
    void OnDeleteDstClicked();
    void OnDeleteSrcClicked();
    void OnPfcReportClicked();
    void ShowPfcReport(const CTNMovie& movie);
    void OnPriorityClicked();
    // above: before the reference movie; nearest: its neighbour, else the
    // end of the movie's status group.
    void OnRankClicked(bool above, bool nearest);
    // Opens a written report (tests inject their own).
    using Opener = std::function<void(const std::wstring& path)>;
    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    // The movies whose report this run has shown.
    static const std::set<std::int32_t>& ViewedReports();
    // The reports written in this run are removed (at the latest when the
    // process ends in order).
    static void RemoveReportFiles();
    // Names published through a drain, with the time (s) they were.
    static std::map<std::wstring, std::int64_t>& RecentlyPublishedMovies();
    // A name dropped on a drain now (s); entries older than 300 s go first.
    static void RecordRecentDrop(const std::wstring& name, std::int64_t now);
    // The drains' side of the watchdog: stopped while a drop is processed
    // (logged only when it ran), then armed with the standard time-out.
    void OnStopHeartbeat() override { SuspendHeartbeat(); }
    void OnResetHeartbeat() override { ResetHeartbeatTimer(std::chrono::milliseconds::zero()); }
    IClientUi& DrainUi() override { return m_ui; }
    // The user name and computer name of the requests that carry them.
    void SetUserName(std::wstring userName) { m_userName = std::move(userName); }
    // "&Server...": the chooser again; true when the user picked another
    // server and was told that the client ends (the window then closes, and
    // the next start connects there).
    bool OnChangeServer(IServerChooser& chooser);
    static constexpr const wchar_t* kRestartMessage =
        L"The application needs to be re-started.\n\nThe application will now exit.";
    // "&View Log...": today's log file, opened through the opener.
    void OnViewLog();
    // "SHOWHIDESRC": the source half hidden or shown again, and the buttons
    // under it with it; nothing without the right to see the source. The
    // new state (kept with the layout).
    bool OnShowHideSource();
    // ---- end of start-up, callbacks and commands.

protected:
    // Where a new frame lives before its columns go in: kept here, or (the
    // window) in a widget that shows it.
    virtual void AdoptFrame(std::unique_ptr<CTLFrame> frame, bool visible);
    // The window's side of MarkServerTab.
    virtual void FlashWindow() {}
    virtual bool TabHasImage(const std::wstring& serverName) const;
    virtual void SetTabImage(const std::wstring& serverName, bool failed);
    // The window's single-shot timer that ends in OnHeartbeatTimer.
    virtual void StartHeartbeatTimer(std::chrono::milliseconds /*timeout*/) {}
    virtual void StopHeartbeatTimer() {}
    // The window restored, raised and made the foreground one.
    virtual void BringToFront() {}
    // The window's edges and state now, for the layout saved at the end.
    virtual Placement CurrentPlacement() const { return {}; }
    // The destination tabs changed (GetDestinationTabs); the window shows them.
    virtual void OnDestinationTabsChanged() {}
    virtual void InsertSourceTab(const std::wstring& /*name*/) {}
    // The screen the drains line up at the right edge of: width and height.
    virtual std::pair<int, int> ScreenSize() const { return {1920, 1080}; }
    // The system's beep of a command that did nothing.
    virtual void BeepRefusal() {}
    // The window that shows a new drain (none without a user interface).
    virtual std::unique_ptr<IDrainWindow> CreateDrainWindow(CDrainDlg& /*drain*/) { return nullptr; }

private:
    void setButton(Button button, bool enabled) { m_buttons[button].enabled = enabled; }
    bool stoppable(const CHalvexEntity& entity) const;
    void killHeartbeatTimer();
    void endForLostServer(const wchar_t* logLine, const wchar_t* message);

    CClientConfig& m_config;
    IClientUi& m_ui;
    tnObserver* m_observer = nullptr;
    std::wstring m_computerName;
    Rights m_rights;
    std::array<ButtonState, kButtonCount> m_buttons{};
    std::vector<std::unique_ptr<CTLFrame>> m_keptFrames;
    CTLSourceFrame* m_sourceFrame = nullptr;
    std::vector<CTLDestFrame*> m_destFrames;
    CTLDestFrame* m_currentFrame = nullptr;
    ViewMode m_viewMode = kViewAll;
    bool m_sourceHidden = false;
    bool m_panelOut = false;
    bool m_layoutEstablished = false;
    // The tabs showing the failed-movies image, by server name (no window).
    std::vector<std::wstring> m_markedTabs;
    // 1 while the watchdog runs, 0 otherwise.
    int m_heartbeatTimer = 0;
    Terminator m_terminator;

    // Start-up, callbacks and commands.
    template <typename Handler>
    void guarded(const char* name, Handler&& handler);
    void onMoviesAdded(std::int64_t serverId, const std::deque<MovieInfo>& movies);
    void onMoviesDeleted(const std::deque<MovieInfo>& movies);
    void onClipUpdate(const tnCom::ClipUpdateRecord& record);
    void onClipUpdateTwr(const tnCom::ClipStateRecord& record);
    void onServerStatusChanged(std::int32_t serverId, std::int32_t status);
    void onMovieFailed(const tnCom::FailureRecord& record);
    void onClipFailed(const tnCom::FailureRecord& record);
    void onClipComplete(const tnCom::CompletionRecord& record);
    void onPriorities(const tnCom::PrioritiesRecord& record);
    void offerPfcReport(const CTNMovie& movie);
    CServer* findSourceServer(std::int32_t serverId) const;
    CServer* findDestinationServer(std::int32_t serverId) const;
    CTLFrame* frameOf(const CTNMovie& movie) const;
    CTNMovie* findDestinationOfKind(std::int32_t movieId, std::int32_t kind) const;
    bool ownedHere(const CTNMovie& movie) const;
    void appendDestinationTab(const std::wstring& name);
    void createDrains();
    void removeMovieEverywhere(CTNMovie& movie);
    // After each request of a long command: the standard time-out again.
    void rearm() { ResetHeartbeatTimer(std::chrono::milliseconds::zero()); }

    std::vector<std::unique_ptr<CServer>> m_sourceServers;
    std::vector<std::unique_ptr<CServer>> m_destServers;
    CAllServers* m_overall = nullptr;
    CTLDestFrame* m_overallFrame = nullptr;
    std::vector<std::wstring> m_destTabNames;
    std::vector<std::wstring> m_mediaFormatTypes;
    std::vector<std::unique_ptr<CDrainDlg>> m_drains;
    bool m_configUnlocked = false;
    std::wstring m_userName;
    Opener m_opener;
};
