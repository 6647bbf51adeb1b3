/*
 * Holds the main dialog's state apart from any window: its list frames and column widths, the
 * button states and the watch on the control server. Rights must be set before the source frame is
 * made and the placement restored, because both read them. Each destination server gets a frame,
 * and selecting its tab makes that frame the current one, which the stop button and the view mode
 * follow. SaveLayout writes nothing until start-up is marked as ended. A lost heartbeat and a
 * shutdown message end the process through one shared path.
 */
#include "CHalvexDlg.h"

#include <algorithm>

#include <unistd.h>
#include <cwctype>

#include "Brand.h"
#include "CDrainDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTNMovie.h"
#include "ClientDelays.h"
#include "ClientLog.h"
#include "Instancing.h"
#include "MovieStatus.h"
#include "RegistryStore.h"
#include "tnErrorStrings.h"
#include "tnObserver.h"
#include "tnObserverEvents.h"

using namespace halvexClient;

namespace {

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegValue;

// The floor keeps the Name column visible when the subtraction leaves little or nothing: without a
// window the client width is 0, the result negative, and the column gets 30.
constexpr int kDialogMinimumNameWidth = 30;
constexpr int kDialogFillMargin = 6;

struct SourceColumn {
    const wchar_t* title;
    const wchar_t* measured;
};
// The second text is only measured, never shown; its trailing blanks make a column wider than its
// title alone would need.
constexpr SourceColumn kSourceColumns[] = {
    {L"Name", L"Name"},
    {L"Type", L"Type         "},
    {L"Created", L"Created         "},
    {L"Duration", L"Duration         "},
    {L"Validation", L"Validation         "},
};

// Columns count from 0 in the code and from 1 in the stored names: column 0 is kept as "Source
// column 1".
std::wstring sourceValueName(int column) { return L"Source column " + std::to_wstring(column + 1); }
std::wstring destinationValueName(const std::wstring& server, int column) {
    return server + L" Destination column " + std::to_wstring(column + 1);
}

// A missing key and a missing value both come back as no width, so callers choose their own
// fallback.
std::optional<std::uint32_t> readWidth(const std::optional<RegKey>& key, const std::wstring& name) {
    if (!key) return std::nullopt;
    const auto value = key->value(name);
    return value ? value->asDword() : std::nullopt;
}

int dialogTextWidth(const CNewTreeListCtrl& tree, const std::wstring& text) {
    return tree.GetWindow() != nullptr ? tree.GetWindow()->textWidth(text) : 0;
}
int dialogClientWidth(const CNewTreeListCtrl& tree) {
    return tree.GetWindow() != nullptr ? tree.GetWindow()->clientWidth() : 0;
}

// Stopping is not offered on these servers' transfers.
bool startsWithLeitch(const std::wstring& typeName) {
    constexpr std::wstring_view prefix = L"leitch";
    // Keeps the loop below from reading past a shorter name. The comparison ignores case, so
    // "LEITCH" at the start matches too.
    if (typeName.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (static_cast<wchar_t>(std::towlower(typeName[i])) != prefix[i]) return false;
    }
    return true;
}

// Servers of these types offer their finished movies to other programs.
constexpr int kDragOutTypes[] = {1, 7, 8, 9, 12, 17, 18, 26, 27, 28};

}  // namespace

CHalvexDlg::CHalvexDlg(CClientConfig& config, IClientUi& ui, std::wstring computerName)
    : m_config(config), m_ui(ui), m_computerName(std::move(computerName)) {
    // Created up front because the width readers and SaveLayout only open this key; without it
    // SaveLayout would skip the widths.
    RegKey::create(RegRoot::CurrentUser, columnKeyPath());
    // These three depend on a selection, and there is none yet; the other buttons start enabled by
    // default.
    for (Button button : {kDelSrcEntry, kStopEntry, kPfcReport}) setButton(button, false);
    // No clean-up follows: the connections and threads die with the process.
    m_terminator = [](int exitCode) { _exit(exitCode); };
}

// The model goes before the lists that show it.
CHalvexDlg::~CHalvexDlg() { ClearServers(); }

std::wstring CHalvexDlg::columnKeyPath() {
    return tnUtils::Instancing::instanceRegPath(L"Software\\Tolvern\\Halvex\\Client\\Screen\\Columns");
}

std::array<std::uint32_t, 5> CHalvexDlg::ReadSourceWidths() {
    std::array<std::uint32_t, 5> widths{};
    const auto key = RegKey::open(RegRoot::CurrentUser, columnKeyPath());
    // The first width decides for all: without it the later ones are not read, and the zeros tell
    // SetSourceColumns to measure instead.
    if (!readWidth(key, sourceValueName(0))) return widths;
    for (int column = 0; column < 5; ++column) widths[column] = readWidth(key, sourceValueName(column)).value_or(0);
    return widths;
}

std::array<std::uint32_t, 6> CHalvexDlg::ReadDestinationWidths(const std::wstring& serverName) {
    std::array<std::uint32_t, 6> widths{};
    const auto key = RegKey::open(RegRoot::CurrentUser, columnKeyPath());
    for (int column = 0; column < 6; ++column) {
        widths[column] = readWidth(key, destinationValueName(serverName, column)).value_or(0);
        // The first column is left at 0 on purpose, since SetDestinationColumns reads a 0 there as
        // nothing saved. A missing third width becomes 100.
        if (column > 0 && widths[column] == 0) widths[column] = kDefaultDestinationWidth;
    }
    return widths;
}

// Sets visibility only, except for a workstation that may not see the source, whose two
// source-pane buttons are disabled as well. A super user is not limited, whatever the limit bits
// say.
void CHalvexDlg::SetRights(const Rights& rights) {
    m_rights = rights;
    m_buttons[kDelSrcEntry].visible = !rights.limited(kLimitSourceDelete);
    m_buttons[kDelEntry].visible = !rights.limited(kLimitDestDelete);
    for (Button button : {kPriority, kRankTop, kRankUp, kRankDown, kRankBottom})
        m_buttons[button].visible = !rights.limited(kLimitPriorityAdjustment);
    if (rights.limited(kLimitSeeSource)) {
        for (Button button : {kShowHideSource, kDropTab}) m_buttons[button] = ButtonState{false, false};
    }
}

// Without a window there is nothing to show, so the visible flag is ignored and the dialog owns
// the frame until it is destroyed.
void CHalvexDlg::AdoptFrame(std::unique_ptr<CTLFrame> frame, bool) { m_keptFrames.push_back(std::move(frame)); }

CTLSourceFrame& CHalvexDlg::SetSourceColumns() {
    auto frame = std::make_unique<CTLSourceFrame>(*this, m_ui, m_config);
    m_sourceFrame = frame.get();
    // Adopted before any measuring: a tree without a window gives 0 for every text and client
    // width. The raw pointer was taken first because the move empties the owner.
    AdoptFrame(std::move(frame), !m_rights.limited(kLimitSeeSource));
    CSourceTreeCtrl& tree = *m_sourceFrame->GetTree();
    const auto saved = ReadSourceWidths();
    std::array<int, 5> widths{};
    if (saved[0] != 0) {
        std::copy(saved.begin(), saved.end(), widths.begin());
        // The last column is never restored narrower than 100: a saved 60 becomes 100, a saved 140
        // stays.
        widths[4] = static_cast<int>(std::max(saved[4], kMinimumValidationWidth));
    } else {
        int others = 0;
        for (int column = 1; column < 5; ++column) {
            widths[column] = dialogTextWidth(tree, kSourceColumns[column].measured);
            others += widths[column];
        }
        // Name takes what the measured columns leave: with a client width of 600 and 350 for the
        // others, 600 - 350 - 6 gives 244.
        widths[0] = std::max(kDialogMinimumNameWidth, dialogClientWidth(tree) - others - kDialogFillMargin);
    }
    for (int column = 0; column < 5; ++column)
        tree.InsertColumn(column, kSourceColumns[column].title, CNewHeaderCtrl::kLeft, widths[column], 1, true);
    return *m_sourceFrame;
}

CTLDestFrame& CHalvexDlg::CreateDestinationFrame(CServer& server) {
    auto owned = std::make_unique<CTLDestFrame>(*this, m_ui, m_config);
    CTLDestFrame& frame = *owned;
    frame.SetServer(&server);
    // The test for an empty list has to come before the push below, as it makes only the first
    // frame visible.
    AdoptFrame(std::move(owned), m_destFrames.empty());
    m_destFrames.push_back(&frame);
    SetDestinationColumns(frame, ReadDestinationWidths(server.GetName()));
    if (std::find(std::begin(kDragOutTypes), std::end(kDragOutTypes), server.m_serverType) != std::end(kDragOutTypes))
        frame.EnableDragOut();
    frame.ShowProgressColumnButton(false);
    frame.SortByColumnClick(frame.GetTree()->GetProgressColumn());
    // The first frame made becomes the current one, so there is a current frame before the user
    // picks a tab.
    if (m_currentFrame == nullptr) m_currentFrame = &frame;
    return frame;
}

void CHalvexDlg::SetDestinationColumns(CTLDestFrame& frame, const std::array<std::uint32_t, 6>& widths) {
    CDestTreeCtrl& tree = *frame.GetTree();
    struct Column {
        const wchar_t* title;
        const wchar_t* measured;
        int filterKind;
        bool sortable;
        bool shown;
        bool centred;
    };
    const Column columns[] = {
        {L"Name", L"Name        ", 1, true, true, false},
        {L"Used", L"Used             ", 1, true, tree.HasUsedColumn(), false},
        {L"Remaining", L"Remaining       ", 0, false, true, true},
        {L"Progress", L"Progress        ", 2, true, true, false},
        {L"Created", L"Created         ", 0, true, true, false},
        {L"Owner", L"Owner", 1, true, tree.HasOwnerColumn(), false},
    };
    // One width decides between saved and measured layout for the whole list, matching the 0 that
    // ReadDestinationWidths leaves in the first place.
    const bool saved = widths[0] != 0;
    // Counts inserted columns, not table rows, so widths belong to positions on the screen. When
    // Used is not shown, Remaining sits at position 1 and takes widths[1].
    int at = 0;
    for (const Column& column : columns) {
        if (!column.shown) continue;
        int width = 0;
        int alignment = CNewHeaderCtrl::kLeft;
        if (saved) {
            width = static_cast<int>(widths[at]);
            if (column.centred) alignment = CNewHeaderCtrl::kCenter;
        } else if (at == 0) {
            // Name alone fills the client width, so the columns after it start near or beyond the
            // right edge: 400 gives 394.
            width = std::max(kDialogMinimumNameWidth, dialogClientWidth(tree) - kDialogFillMargin);
        } else {
            width = dialogTextWidth(tree, column.measured);
        }
        // The measured Name column's title keeps its padding, as the header shows it.
        const std::wstring title = !saved && at == 0 ? column.measured : column.title;
        tree.InsertColumn(at, title, alignment, width, column.filterKind, column.sortable);
        ++at;
    }
}

bool CHalvexDlg::SelectDestinationTab(const std::wstring& serverName) {
    // Frames without a server are passed over. When no name matches, the current frame and the
    // buttons stay as they were.
    const auto found = std::find_if(m_destFrames.begin(), m_destFrames.end(), [&](CTLDestFrame* frame) {
        return frame->GetServer() != nullptr && frame->GetServer()->GetName() == serverName;
    });
    if (found == m_destFrames.end()) return false;
    m_currentFrame = *found;
    CServer* server = m_currentFrame->GetServer();
    MarkServerTab(*server, false);
    ShowDestinationServer(server);
    m_currentFrame->Resort();
    // Left alone when the right is missing, because SetRights has then hidden the button already.
    if (!m_rights.limited(kLimitDestDelete)) setButton(kDelEntry, server->m_allowDelete != 0);
    UpdateStopButton();
    return true;
}

bool CHalvexDlg::TabHasImage(const std::wstring& serverName) const {
    return std::find(m_markedTabs.begin(), m_markedTabs.end(), serverName) != m_markedTabs.end();
}

void CHalvexDlg::SetTabImage(const std::wstring& serverName, bool failed) {
    // Erasing first keeps each name in the list at most once, however often a server fails.
    std::erase(m_markedTabs, serverName);
    if (failed) m_markedTabs.push_back(serverName);
}

void CHalvexDlg::MarkServerTab(CServer& server, bool failed) {
    // Comes before the frame is looked up, so a failure flashes the window even when no frame
    // shows the server.
    if (failed) FlashWindow();
    CTLFrame* frame = nullptr;
    for (CTLDestFrame* shown : m_destFrames) {
        if (shown->GetServer() == &server) frame = shown;
    }
    if (frame == nullptr) return;
    if (frame != m_currentFrame) {
        // A further failure on a tab that already has its image changes nothing more.
        if (failed && !TabHasImage(server.GetName())) {
            server.m_failedMovies = true;
            SetTabImage(server.GetName(), true);
            frame->ShowProgressColumnButton(true);
        } else if (!failed && server.m_failedMovies) {
            server.m_failedMovies = false;
            SetTabImage(server.GetName(), false);
        }
    } else if (failed) {
        server.m_failedMovies = true;
        frame->ShowProgressColumnButton(true);
    }
}

// Decides by kind, status and right. A failed movie may still be stopped, a failed clip may not,
// and other kinds of row never. Under the stop limit the movie, or the clip's movie, must also
// come from this workstation; a clip without a movie is then refused.
bool CHalvexDlg::stoppable(const CHalvexEntity& entity) const {
    const CTNMovie* movie = nullptr;
    const std::int32_t status = entity.GetStatus();
    if (entity.GetKind() == CHalvexEntity::kMovie) {
        movie = static_cast<const CTNMovie*>(&entity);
        if (status != kStatusFailed && !isStoppableStatus(status)) return false;
    } else if (entity.GetKind() == CHalvexEntity::kClip) {
        movie = static_cast<const CTNMovieClip&>(entity).m_movie;
        if (!isStoppableStatus(status)) return false;
    } else {
        return false;
    }
    return !m_rights.limited(kLimitStopTransfer) || (movie != nullptr && movie->m_workstation == m_computerName);
}

void CHalvexDlg::UpdateStopButton() {
    bool enabled = false;
    const CServer* server = m_currentFrame != nullptr ? m_currentFrame->GetServer() : nullptr;
    if (server != nullptr) {
        const bool refused = startsWithLeitch(server->m_serverTypeName) || server->m_serverTypeName == L"XPRI";
        if (!refused) {
            // One stoppable row in the selection is enough to enable the button, so a command
            // acting on the selection can still meet rows that are not.
            for (const CHalvexEntity* entity : m_currentFrame->GetTree()->GetSelectedEntities()) {
                if (stoppable(*entity)) {
                    enabled = true;
                    break;
                }
            }
        }
    }
    setButton(kStopEntry, enabled);
}

void CHalvexDlg::UpdateSourceButtons(const CHalvexEntity* entity) {
    // An empty selection keeps the button as it was instead of disabling it.
    setButton(kCopyEntry, entity != nullptr || m_buttons[kCopyEntry].enabled);
    const CTNMovie* movie = nullptr;
    if (entity != nullptr && entity->GetKind() == CHalvexEntity::kMovie) {
        movie = static_cast<const CTNMovie*>(entity);
    } else if (entity != nullptr && entity->GetKind() == CHalvexEntity::kClip) {
        const CTNMovie* parent = static_cast<const CTNMovieClip*>(entity)->m_movie;
        // A clip enables the movie commands only when its parent is a bundle, which then stands in
        // for it; other clips end in the disabled case below.
        if (parent != nullptr && parent->m_movieType == CTNMovie::kBundle) movie = parent;
    }
    if (movie == nullptr) {
        setButton(kDelSrcEntry, false);
        setButton(kPfcReport, false);
        return;
    }
    const CServer* server = entity->GetServer();
    setButton(kDelSrcEntry, server != nullptr && server->m_allowDelete != 0);
    setButton(kPfcReport, movie->m_validationStatus == 1 || movie->m_validationStatus == 3);
}

void CHalvexDlg::UpdateDestinationButtons(const CHalvexEntity* entity) {
    // A placeholder counts as a movie for deleting but not for stopping, which needs a real movie
    // or clip in a stoppable status.
    const bool movieRow = entity != nullptr && (entity->GetKind() == CHalvexEntity::kMovie ||
                                                entity->GetKind() == CHalvexEntity::kPlaceholder);
    const CServer* server = entity != nullptr ? entity->GetServer() : nullptr;
    setButton(kDelEntry, movieRow && server != nullptr && server->m_allowDelete != 0);
    const bool busyRow = entity != nullptr &&
                         (entity->GetKind() == CHalvexEntity::kMovie || entity->GetKind() == CHalvexEntity::kClip) &&
                         isStoppableStatus(entity->GetStatus());
    setButton(kStopEntry, busyRow);
}

void CHalvexDlg::SetViewMode(ViewMode mode) {
    // Stored before the reload, so whatever asks for the mode while the list is filled gets the
    // new one.
    m_viewMode = mode;
    if (m_currentFrame != nullptr) ShowDestinationServer(m_currentFrame->GetServer());
}

std::wstring CHalvexDlg::DestinationTitle() const {
    switch (m_viewMode) {
        case kViewToday:
            return L"Destination Server (Today)";
        case kViewMine:
            return L"Destination Server (Mine)";
        default:
            return L"Destination Server (All)";
    }
}

std::optional<CClientConfig::WindowRect> CHalvexDlg::RestorePlacement() {
    m_panelOut = false;
    // The rights apply even when no rectangle was saved and the method returns early.
    SetSourceHidden(m_rights.limited(kLimitSeeSource));
    auto rect = m_config.ReadWindowRect(CClientConfig::kMainWindowKey);
    if (!rect) return rect;
    const bool expanded = m_config.GetFlag(CClientConfig::kExpanded);
    // The saved height includes the unfolded panel, so it comes off here: a saved bottom of 1000
    // becomes 720. The caller gets the folded size and learns from IsPanelRestored whether to
    // unfold.
    if (expanded) rect->bottom -= kPanelHeight;
    // The saved flag can only hide more; it cannot bring back a source half that the rights have
    // just hidden.
    SetSourceHidden(m_sourceHidden || m_config.GetFlag(CClientConfig::kSourceWindowHidden));
    m_panelOut = expanded && !m_sourceHidden;
    return rect;
}

void CHalvexDlg::SetSourceHidden(bool hidden) {
    m_sourceHidden = hidden;
    // The source side's buttons go with it.
    m_buttons[kCopyEntry].visible = !hidden;
    m_buttons[kPfcReport].visible = !hidden;
    // The right is tested again here, since showing the source half would otherwise bring back a
    // delete button that SetRights had hidden.
    m_buttons[kDelSrcEntry].visible = !hidden && !m_rights.limited(kLimitSourceDelete);
}

void CHalvexDlg::SetLayoutEstablished() {
    m_layoutEstablished = true;
    if (!m_sourceHidden) ShowSourcePane(0);
}

void CHalvexDlg::ShowSourcePane(int tab) {
    // The pane has one tab.
    if (tab != 0) return;
    if (m_sourceFrame != nullptr) m_sourceFrame->GetTree()->EnablePaint(true);
}

void CHalvexDlg::SaveLayout(const Placement& placement) {
    // Such a window does not have the edges to reopen at, and before start-up has ended the lists
    // may lack their final columns, so the earlier saved layout is kept whole.
    if (placement.minimised || placement.maximised || !m_layoutEstablished) return;
    m_config.WriteWindowRect(CClientConfig::kMainWindowKey, placement.rect);
    m_config.SetFlag(CClientConfig::kExpanded, m_panelOut);
    m_config.SetFlag(CClientConfig::kSourceWindowHidden, m_sourceHidden);
    auto key = RegKey::open(RegRoot::CurrentUser, columnKeyPath());
    // The rectangle and flags are already written at this point; without the key only the column
    // widths are lost.
    if (!key) return;
    if (m_sourceFrame != nullptr) {
        const auto widths = m_sourceFrame->GetColumnWidths();
        for (int column = 0; column < 5; ++column)
            key->setValue(sourceValueName(column), RegValue::fromDword(static_cast<std::uint32_t>(widths[column])));
    }
    for (CTLDestFrame* frame : m_destFrames) {
        // The value names start with the server's name, so a frame without a server has nothing to
        // save under.
        if (frame->GetServer() == nullptr) continue;
        const auto widths = frame->GetColumnWidths();
        for (int column = 0; column < 6; ++column) {
            key->setValue(destinationValueName(frame->GetServer()->GetName(), column),
                          RegValue::fromDword(static_cast<std::uint32_t>(widths[column])));
        }
    }
}

void CHalvexDlg::killHeartbeatTimer() {
    // Makes a second call harmless, so callers need not know whether the watchdog is armed.
    if (m_heartbeatTimer == 0) return;
    StopHeartbeatTimer();
    m_heartbeatTimer = 0;
}

void CHalvexDlg::ResetHeartbeatTimer(std::chrono::milliseconds timeout) {
    // The old timer goes first, so at most one is running. A time-out of zero or less is then
    // replaced by the standard one, which keeps the watchdog from firing at once.
    killHeartbeatTimer();
    if (timeout <= std::chrono::milliseconds::zero()) timeout = clientDelays::kHeartbeatTimeout.get();
    StartHeartbeatTimer(timeout);
    m_heartbeatTimer = 1;
    halvexClient::clientLog(halvexClient::kLogDebug, L"Reset heartbeat timer (%dms to next timeout)",
                            static_cast<int>(timeout.count()));
}

void CHalvexDlg::OnHeartbeat(std::int64_t kind, std::chrono::milliseconds timeout) {
    if (kind == 0) {
        ResetHeartbeatTimer(timeout);
    } else if (kind == 1) {
        // Stopped before the message box opens, so the armed timer cannot run out behind it and
        // report a lost connection as well.
        killHeartbeatTimer();
        BringToFront();
        endForLostServer(L"Halvex Server sent shutdown message.",
                         L"The Halvex Server has been shut down and the Halvex Client must now stop.\n\n"
                         L"Please restart the Halvex Client once the Halvex Server has been restarted.");
    }
}

void CHalvexDlg::SuspendHeartbeat() {
    if (m_heartbeatTimer == 0) return;
    halvexClient::clientLog(halvexClient::kLogInfo, L"No longer listening for heartbeats from Halvex server");
    killHeartbeatTimer();
}

void CHalvexDlg::OnHeartbeatTimer() {
    // A time-out that was already on its way when the watchdog was stopped arrives here with 0 and
    // is dropped.
    if (m_heartbeatTimer == 0) return;
    killHeartbeatTimer();
    FlashWindow();
    BringToFront();
    endForLostServer(L"Lost connection with the Halvex Server.",
                     L"The Halvex Client has unexpectedly lost connection with the Halvex Server and must now "
                     L"stop.\n\nPlease contact your System Adminstrator.");
}

void CHalvexDlg::endForLostServer(const wchar_t* logLine, const wchar_t* message) {
    halvexClient::clientLog(halvexClient::kLogCritical, L"%s", std::wstring(logLine));
    m_ui.MessageBox(halvexClient::ApplyBrandToText(message), halvexClient::GetProductTitle(),
                    IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconWarning);
    // The layout and the report files are dealt with before the terminator, because the default
    // one is _exit, which runs no destructors or exit handlers. They also wait until the user has
    // closed the message.
    SaveLayout(CurrentPlacement());
    RemoveReportFiles();
    // POSIX passes only the low eight bits of an exit code to a waiting parent, so with the
    // default terminator 999 is seen there as 231 (999 - 3 * 256).
    m_terminator(kServerLostExitCode);
}
