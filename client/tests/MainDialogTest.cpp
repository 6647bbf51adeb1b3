/*
 * Drives the main dialog, its source and destination frames and their trees through direct calls,
 * then checks button states, column widths, messages and stored settings. Settings go through
 * RegKey under the current user, so two dialogs built one after the other stand for two runs of
 * the client. Message boxes, the heartbeat timer, the end of the process and the opening of the
 * log are replaced by objects or callbacks that record the call. The order of set-up matters in
 * many tests: stored values come before the frame that reads them, and SetLayoutEstablished comes
 * before a layout is saved or the source list paints.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cwchar>
#include <string>
#include <vector>

#include "Brand.h"
#include "CHalvexApp.h"
#include "CHalvexDlg.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTreeDataItem.h"
#include "ClientDelays.h"
#include "ListTestSupport.h"
#include "MovieStatus.h"
#include "RegistryStore.h"
#include "TolvernLog.h"
#include "tnObserverEvents.h"

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegValue;
using namespace halvexClient;

namespace {

// Fixture with a fresh config and user interface for each test. The registry is not fresh: it
// outlives the test, so SetUp clears the parts that would otherwise carry over.
class MainDialog : public ::testing::Test {
protected:
    // Clears two subkeys only. Values elsewhere under the client key, such as Server\Name, stay,
    // so a test that depends on them has to write them itself. One test also calls this again
    // between its cases.
    void SetUp() override {
        RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath())->deleteSubKeyTree(L"Screen");
        RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath())->deleteSubKeyTree(L"Main Window");
    }

    // Plays the part of an earlier run that stored a width. Call it before the frame is set up,
    // since that is when the tests expect the stored width to show.
    void saveWidth(const std::wstring& name, std::uint32_t width) {
        RegKey::create(RegRoot::CurrentUser, CHalvexDlg::columnKeyPath())->setValue(name, RegValue::fromDword(width));
    }
    // Empty when the value is absent and also when it does not read as a DWORD. The result of open
    // is used unchecked, so the key has to exist already.
    std::optional<std::uint32_t> savedWidth(const std::wstring& name) {
        const auto value = RegKey::open(RegRoot::CurrentUser, CHalvexDlg::columnKeyPath())->value(name);
        return value ? value->asDword() : std::nullopt;
    }
    static std::array<int, 6> widthsOf(const CTLFrame& frame) { return frame.GetColumnWidths(); }

    CClientConfig m_config;
    // Messages add up over all dialogs of a test that share this object. Tests that count the
    // messages of each case build a ScriptedUi of their own inside the loop.
    clientTest::ScriptedUi m_ui;
};

}  // namespace

// Only the fifth width has a floor: a stored 60 comes back as 100 while 150 stays, and the 70 or
// 80 of other columns is left below 100. The sixth slot is 0 because the source tree has five
// columns.
TEST_F(MainDialog, SourceColumnsComeBackWithValidationAtLeast100) {
    struct Case {
        std::array<std::uint32_t, 5> saved;
        std::array<int, 6> shown;
    };
    const Case cases[] = {
        {{200, 80, 90, 70, 60}, {200, 80, 90, 70, 100, 0}},
        {{200, 80, 90, 70, 150}, {200, 80, 90, 70, 150, 0}},
    };
    for (const Case& c : cases) {
        // The stored names count from 1 and the array from 0, so "Source column 1" holds saved[0].
        for (int column = 0; column < 5; ++column)
            saveWidth(L"Source column " + std::to_wstring(column + 1), c.saved[column]);
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        const CTLSourceFrame& frame = dialog.SetSourceColumns();
        EXPECT_EQ(widthsOf(frame), c.shown);
        EXPECT_EQ(frame.GetTree()->GetColumnCount(), 5);
    }
}

// The inner block is the first run, which saves as its last step; the dialog after it is the
// second run and sees only what was stored.
TEST_F(MainDialog, DestinationWidthsAndLayoutSurviveARestart) {
    auto server = clientTest::makeServer(L"Avid", {L"v"}, SRVR_AVID);
    // Only the first column gets a stored width, so the frame below shows 200 there and the
    // default 100 in the other four.
    saveWidth(L"Avid Destination column 1", 200);
    {
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        dialog.SetSourceColumns();
        CTLDestFrame& frame = dialog.CreateDestinationFrame(*server);
        // Name, Used, Remaining, Progress, Created.
        EXPECT_EQ(widthsOf(frame), (std::array<int, 6>{200, 100, 100, 100, 100, 0}));
        EXPECT_TRUE(frame.GetTree()->IsDragOutEnabled());
        // Changes the header itself, as dragging a column edge would. No call reports the new
        // width, so SaveLayout has to collect it from the header for the 77 to reach the registry.
        frame.GetTree()->GetHeaderCtrl().SetItemWidth(1, 77);
        // Without this call SaveLayout would store nothing, and the second dialog would find
        // neither the width nor the rectangle.
        dialog.SetLayoutEstablished();
        dialog.SetPanelOut(true);
        dialog.SaveLayout({{10, 20, 610, 820}, false, false});
    }
    EXPECT_EQ(savedWidth(L"Avid Destination column 2"), 77u);
    EXPECT_EQ(savedWidth(L"Source column 1"), 30u);
    CHalvexDlg dialog(m_config, m_ui, L"ws1");
    CTLDestFrame& frame = dialog.CreateDestinationFrame(*server);
    EXPECT_EQ(widthsOf(frame)[1], 77);
    // Folded out, the panel's height comes off the stored rectangle.
    const auto rect = dialog.RestorePlacement();
    ASSERT_TRUE(rect);
    // The panel's height is taken from the third member, so that one is the bottom edge: 610 less
    // kPanelHeight, with 10, 20 and 820 unchanged.
    EXPECT_EQ(*rect, (CClientConfig::WindowRect{10, 20, 610 - CHalvexDlg::kPanelHeight, 820}));
    EXPECT_TRUE(dialog.IsPanelRestored());
}

// Way 0 leaves out SetLayoutEstablished, way 1 sets the maximised flag and way 2 the minimised
// flag. Each alone must be enough to stop the save.
TEST_F(MainDialog, NothingIsSavedMaximisedMinimisedOrBeforeStartUpEnded) {
    const CClientConfig::WindowRect rect{1, 2, 3, 4};
    for (int way = 0; way < 3; ++way) {
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        if (way > 0) dialog.SetLayoutEstablished();
        dialog.SaveLayout({rect, way == 1, way == 2});
    }
    // One check covers all three ways, because a save by any of them would have left 1, 2, 3, 4
    // behind. SetUp removed older placements, so a match could not come from another test.
    EXPECT_NE(m_config.ReadWindowRect(CClientConfig::kMainWindowKey), rect);
}

TEST_F(MainDialog, TheSourceListPaintsOnceStartUpEndsWithTheSourceHalfShown) {
    // A list that never paints shows a real window's rows as blank space.
    struct Case {
        bool hiddenAtStart;
        bool paintsAtStart;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        dialog.SetRights({});
        const CTLSourceFrame& frame = dialog.SetSourceColumns();
        // Set before start-up ends, because SetLayoutEstablished decides from this state whether
        // painting is turned on.
        dialog.SetSourceHidden(c.hiddenAtStart);
        EXPECT_FALSE(frame.IsPaintEnabled());
        dialog.SetLayoutEstablished();
        EXPECT_EQ(frame.IsPaintEnabled(), c.paintsAtStart) << c.hiddenAtStart;
        // Shown again, it paints.
        if (c.hiddenAtStart) {
            // The return value is the new hidden state, so false means that the source half is now
            // shown.
            EXPECT_FALSE(dialog.OnShowHideSource());
            EXPECT_TRUE(frame.IsPaintEnabled());
        }
    }
}

// A limit hides only the buttons it concerns: the destination limit removes kDelEntry but leaves
// kDelSrcEntry, and the priority limit removes both kRankBottom and kPriority.
TEST_F(MainDialog, RightsHideButtons) {
    struct Case {
        CHalvexDlg::Rights rights;
        CHalvexDlg::Button button;
        bool visible;
    };
    // Limits are set here on purpose: the first member outranks them, so kDelSrcEntry stays
    // visible.
    const CHalvexDlg::Rights superUser{true, 0x7F};
    const Case cases[] = {
        {superUser, CHalvexDlg::kDelSrcEntry, true},
        {{false, CHalvexDlg::kLimitSourceDelete}, CHalvexDlg::kDelSrcEntry, false},
        {{false, CHalvexDlg::kLimitDestDelete}, CHalvexDlg::kDelEntry, false},
        {{false, CHalvexDlg::kLimitDestDelete}, CHalvexDlg::kDelSrcEntry, true},
        {{false, CHalvexDlg::kLimitPriorityAdjustment}, CHalvexDlg::kRankBottom, false},
        {{false, CHalvexDlg::kLimitPriorityAdjustment}, CHalvexDlg::kPriority, false},
        {{false, CHalvexDlg::kLimitSeeSource}, CHalvexDlg::kDropTab, false},
        {{false, 0}, CHalvexDlg::kRankTop, true},
    };
    for (const Case& c : cases) {
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        dialog.SetRights(c.rights);
        EXPECT_EQ(dialog.GetButton(c.button).visible, c.visible) << c.button << " " << c.rights.limits;
    }
}

// Covers the enabled state of the buttons, which depends on the selected row, while their
// visibility depends on the rights.
TEST_F(MainDialog, ButtonsFollowTheSelection) {
    auto source = clientTest::makeServer(L"src", {L"v"});
    // With deletion allowed on the server, the differences in delSrc below come from the selected
    // row alone.
    source->m_allowDelete = 1;
    CVolume& volume = *source->m_volumes.front();
    // The two movie types differ in how their clips count: a selected clip of the bundle enables
    // the buttons as its movie would, while a clip of the MXF movie enables neither.
    CTNMovie* movie = clientTest::addMovie(volume, 1, L"m", CTNMovie::kBundle, {0});
    CTNMovie* plain = clientTest::addMovie(volume, 2, L"p", CTNMovie::kMxf, {0});
    CMoviePlaceholder placeholder;
    struct Case {
        const char* what;
        const CHalvexEntity* entity;
        std::int32_t validation;
        bool delSrc, pfc;
    };
    const Case sourceCases[] = {
        {"movie", movie, 0, true, false},
        {"warnings", movie, 3, true, true},
        {"failed", movie, 1, true, true},
        {"bundle clip", movie->m_clips[0], 3, true, true},
        {"other clip", plain->m_clips[0], 3, false, false},
        {"volume", &volume, 0, false, false},
        {"none", nullptr, 0, false, false},
    };
    // One dialog serves all rows, so each update must also switch off what the row before it
    // switched on, as "other clip" does after "bundle clip".
    CHalvexDlg dialog(m_config, m_ui, L"ws1");
    for (const Case& c : sourceCases) {
        SCOPED_TRACE(c.what);
        // Set on the bundle movie whatever row is selected. The report button follows it for 1 and
        // 3 and stays disabled for 0.
        movie->m_validationStatus = c.validation;
        dialog.UpdateSourceButtons(c.entity);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kDelSrcEntry).enabled, c.delSrc);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kPfcReport).enabled, c.pfc);
    }
    struct DestCase {
        const char* what;
        const CHalvexEntity* entity;
        std::int32_t status;
        bool del, stop;
    };
    placeholder.m_parent = &volume;
    const DestCase destCases[] = {
        {"pending movie", plain, kStatusPending, true, true},
        {"complete movie", plain, kStatusComplete, true, false},
        {"failed movie", plain, kStatusFailed, true, false},
        {"relocating clip", plain->m_clips[0], kStatusRelocating, false, true},
        {"placeholder", &placeholder, kStatusPending, true, false},
        {"none", nullptr, 0, false, false},
    };
    for (const DestCase& c : destCases) {
        SCOPED_TRACE(c.what);
        // The status goes on the clip, not on the movie. The movie rows still change with it,
        // since the movie's state follows from its only clip: pending allows a stop, complete and
        // failed do not.
        plain->m_clips[0]->m_status = static_cast<std::uint32_t>(c.status);
        dialog.UpdateDestinationButtons(c.entity);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kDelEntry).enabled, c.del);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kStopEntry).enabled, c.stop);
    }
}

// UpdateStopButton has its own rules, apart from UpdateDestinationButtons: a failed movie can be
// stopped here, whereas the selection test above expects Stop to be disabled for one. Server type
// names count too: "XPRI" matches only in capitals, while "leitch" matches in either case and with
// more text after it, but not when cut short to "Leitc".
TEST_F(MainDialog, StopFollowsTheSelectedRowsServerTypeAndOwner) {
    struct Case {
        const wchar_t* typeName;
        std::int32_t status;
        bool limited;
        const wchar_t* owner;
        bool enabled;
    };
    const Case cases[] = {
        {L"GenericFileServer", kStatusInProgress, false, L"", true},
        {L"GenericFileServer", kStatusFailed, false, L"", true},
        {L"GenericFileServer", kStatusComplete, false, L"", false},
        {L"XPRI", kStatusInProgress, false, L"", false},
        {L"xpri", kStatusInProgress, false, L"", true},
        {L"leitchNexio", kStatusInProgress, false, L"", false},
        {L"LEITCH", kStatusInProgress, false, L"", false},
        {L"Leitc", kStatusInProgress, false, L"", true},
        {L"GenericFileServer", kStatusPending, true, L"other", false},
        {L"GenericFileServer", kStatusPending, true, L"ws1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status));
        auto server = clientTest::makeServer(L"dest", {L"v"});
        server->m_serverTypeName = c.typeName;
        CTNMovie* movie = clientTest::addMovie(*server->m_volumes.front(), 1, L"m");
        movie->SetTransferStatus(c.status);
        // Matters only in the limited rows: there a workstation may stop its own transfers, so the
        // dialog's "ws1" matches the owner "ws1" but not "other".
        movie->m_workstation = c.owner;
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        dialog.SetRights({false, c.limited ? CHalvexDlg::kLimitStopTransfer : 0});
        CTLDestFrame& frame = dialog.CreateDestinationFrame(*server);
        CDestTreeCtrl& tree = *frame.GetTree();
        // UpdateStopButton takes no entity and finds the movie through the anchor row of the
        // current frame's tree, so the row has to be added and anchored first.
        tree.SetAnchorItem(tree.AddItem(movie, movie->m_name, 0));
        dialog.UpdateStopButton();
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kStopEntry).enabled, c.enabled);
    }
}

// The first check comes before any SetViewMode call, so it also fixes the view that a new dialog
// starts in.
TEST_F(MainDialog, ViewModesNameTheDestinationTitle) {
    CHalvexDlg dialog(m_config, m_ui, L"ws1");
    EXPECT_EQ(dialog.DestinationTitle(), L"Destination Server (All)");
    dialog.SetViewMode(CHalvexDlg::kViewMine);
    EXPECT_EQ(dialog.DestinationTitle(), L"Destination Server (Mine)");
    dialog.SetViewMode(CHalvexDlg::kViewToday);
    EXPECT_EQ(dialog.DestinationTitle(), L"Destination Server (Today)");
}

namespace {

// The drag's view of the dialog. The tests use movie id 1, so the default of -1 matches nothing:
// every movie exists and no report has been viewed until a test sets an id.
class DragHost : public ISourceDragHost {
public:
    bool MovieExists(std::int32_t movieId) override { return movieId != m_gone; }
    bool ReportViewed(std::int32_t movieId) const override { return movieId == m_viewed; }
    void StartDrag(std::shared_ptr<CTreeDataItem>) override { ++m_drags; }
    std::int32_t m_gone = -1;
    std::int32_t m_viewed = -1;
    int m_drags = 0;
};

}  // namespace

// An empty refusal means that the drag may go ahead. Validation 1, 2 and 3 each refuse with a text
// of their own, and 3 is let through once the report of that movie has been viewed.
TEST(SourceDrag, RefusalsSayWhy) {
    auto server = clientTest::makeServer(L"src", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* movie = clientTest::addMovie(volume, 1, L"m", CTNMovie::kBundle, {0});
    const std::wstring gone =
        L"Some or all of the movies you are trying to transfer no longer exist on the Source Server.\nPlease try "
        L"again.";
    const std::wstring failed = L"Some or all of the movies you are trying to transfer failed to validate.";
    const std::wstring validating =
        L"Some or all of the movies you are trying to transfer are still being validated.\nPlease try again.";
    const std::wstring warnings =
        L"One or more of the movies that you are trying to transfer have validation warnings. Please view the "
        L"validation warnings before transferring the movies.";
    const std::wstring onlyMovies = L"Please ensure that the selection contains only movies.";
    struct Case {
        const char* what;
        // Clips are accepted beside movies, and the validation status of their movie is not held
        // against them: the "clip" row passes with status 1. A volume is refused whatever its
        // state.
        std::set<CHalvexEntity*> selection;
        std::int32_t validation;
        std::int32_t gone;
        std::int32_t viewed;
        std::optional<std::wstring> refusal;
    };
    const Case cases[] = {
        {"movie", {movie}, 0, -1, -1, std::nullopt},
        {"gone", {movie}, 0, 1, -1, gone},
        {"failed", {movie}, 1, -1, -1, failed},
        {"validating", {movie}, 2, -1, -1, validating},
        {"warnings unseen", {movie}, 3, -1, -1, warnings},
        {"warnings seen", {movie}, 3, -1, 1, std::nullopt},
        {"clip", {movie->m_clips[0]}, 1, -1, -1, std::nullopt},
        {"volume", {&volume}, 0, -1, -1, onlyMovies},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DragHost host;
        host.m_gone = c.gone;
        host.m_viewed = c.viewed;
        movie->m_validationStatus = c.validation;
        EXPECT_EQ(CSourceTreeCtrl::DragRefusal(c.selection, host), c.refusal);
    }
}

// OnBeginDrag answers false for the accepted drag as well as for the refused one, so the test
// tells them apart by the drag count and the messages.
TEST(SourceDrag, ARefusedDragTellsTheUserAndStartsNothing) {
    clientTest::ScriptedUi ui;
    clientTest::RecordingOwner owner;
    CClientConfig config;
    CTLSourceFrame frame(owner, ui, config);
    auto server = clientTest::makeServer(L"src", {L"v"});
    CTNMovie* movie = clientTest::addMovie(*server->m_volumes.front(), 1, L"m");
    DragHost host;
    CSourceTreeCtrl& tree = *frame.GetTree();
    tree.SetDragHost(&host);
    tree.SetAnchorItem(tree.AddItem(movie, movie->m_name, 0));
    EXPECT_FALSE(tree.OnBeginDrag(0, {}));
    EXPECT_EQ(host.m_drags, 1);
    // The movie with id 1 now counts as gone, which makes the same row and the same call end in a
    // refusal.
    host.m_gone = 1;
    EXPECT_FALSE(tree.OnBeginDrag(0, {}));
    EXPECT_EQ(host.m_drags, 1);
    // Exactly one message shows that the first, accepted drag said nothing.
    ASSERT_EQ(ui.m_messages.size(), 1u);
    EXPECT_EQ(ui.m_messages[0].caption, L"Halvex");
    EXPECT_EQ(ui.m_messages[0].style, IClientUi::kTopmost | IClientUi::kSetForeground);
    // The depth goes up with each BeginWaitCursor and down with each EndWaitCursor, so 0 means
    // that the refused path also took back any wait cursor it set.
    EXPECT_EQ(ui.m_waitDepth, 0);
}

// A failure is marked in two places, the server's flag and the header of its tree, whether or not
// its tab is the current one. Clearing differs: it works at once only for a server that is not
// shown.
TEST_F(MainDialog, FailuresMarkTheTabsOfServersNotShown) {
    auto shown = clientTest::makeServer(L"shown", {L"v"});
    auto other = clientTest::makeServer(L"other", {L"v"});
    CHalvexDlg dialog(m_config, m_ui, L"ws1");
    CTLDestFrame& current = dialog.CreateDestinationFrame(*shown);
    CTLDestFrame& behind = dialog.CreateDestinationFrame(*other);
    // The first frame created becomes the current one, and creating a second does not change that.
    ASSERT_EQ(dialog.GetCurrentFrame(), &current);
    dialog.MarkServerTab(*other, true);
    EXPECT_TRUE(other->m_failedMovies);
    EXPECT_TRUE(behind.GetTree()->GetHeaderCtrl().IsFailedFlagShown());
    dialog.MarkServerTab(*shown, true);
    EXPECT_TRUE(shown->m_failedMovies);
    EXPECT_TRUE(current.GetTree()->GetHeaderCtrl().IsFailedFlagShown());
    dialog.MarkServerTab(*other, false);
    EXPECT_FALSE(other->m_failedMovies);
    // The shown server keeps its flag until another tab is chosen.
    dialog.MarkServerTab(*shown, false);
    EXPECT_TRUE(shown->m_failedMovies);
    EXPECT_TRUE(dialog.SelectDestinationTab(L"other"));
    EXPECT_EQ(dialog.GetCurrentFrame(), &behind);
    // Tabs are found by server name; an unknown name gives false.
    EXPECT_FALSE(dialog.SelectDestinationTab(L"none"));
}

namespace {

// The window's side of the watchdog, recorded.
class WatchedDialog : public CHalvexDlg {
public:
    // The terminator normally ends the process; here it only notes the exit code, so the test goes
    // on and can look at the dialog afterwards. The callback keeps a pointer to this object, which
    // therefore must stay where it was built.
    WatchedDialog(CClientConfig& config, IClientUi& ui) : CHalvexDlg(config, ui, L"ws1") {
        SetTerminator([this](int exitCode) { m_exitCodes.push_back(exitCode); });
    }
    std::vector<std::chrono::milliseconds> m_started;
    int m_stopped = 0;
    int m_raised = 0;
    std::vector<int> m_exitCodes;

protected:
    // No real timer runs. A test plays the timeout itself by calling OnHeartbeatTimer.
    void StartHeartbeatTimer(std::chrono::milliseconds timeout) override { m_started.push_back(timeout); }
    void StopHeartbeatTimer() override { ++m_stopped; }
    void BringToFront() override { ++m_raised; }
    // A fixed, normal-sized placement that the dialog saves when it ends by itself; the
    // lost-server test looks for these same numbers in the config.
    Placement CurrentPlacement() const override { return {{5, 6, 405, 606}, false, false}; }
};

// Kind 0 is a heartbeat and 1 a shutdown of the server; other kinds, such as 2, are ignored.
tnCom::ObserverEvent heartbeat(std::int64_t kind) { return {tnCom::kHeartbeatMessage, kind, std::int64_t{0}}; }

}  // namespace

TEST_F(MainDialog, HeartbeatsReArmTheWatchdogAndASuspendStopsIt) {
    WatchedDialog dialog(m_config, m_ui);
    const auto standard = clientDelays::kHeartbeatTimeout.get();
    // Nothing is watched before the first heartbeat.
    EXPECT_FALSE(dialog.IsWatchingHeartbeat());
    // A timer event with nothing being watched must not end the client.
    dialog.OnHeartbeatTimer();
    EXPECT_TRUE(dialog.m_exitCodes.empty());

    dialog.OnObserverEvent(heartbeat(0));
    dialog.OnObserverEvent(heartbeat(0));
    EXPECT_TRUE(dialog.IsWatchingHeartbeat());
    EXPECT_EQ(dialog.m_started, (std::vector<std::chrono::milliseconds>{standard, standard}));
    EXPECT_EQ(dialog.m_stopped, 1);  // the first timer gave way to the second
    // Replaces the running timer, which makes the second stop. The suspend below makes the third,
    // hence the 3 expected there.
    dialog.ResetHeartbeatTimer(std::chrono::milliseconds(1234));
    EXPECT_EQ(dialog.m_started.back(), std::chrono::milliseconds(1234));

    dialog.SuspendHeartbeat();
    EXPECT_FALSE(dialog.IsWatchingHeartbeat());
    EXPECT_EQ(dialog.m_stopped, 3);
    dialog.SuspendHeartbeat();  // nothing runs: nothing to stop
    EXPECT_EQ(dialog.m_stopped, 3);
    // A timer event after the suspend (already queued) ends nothing.
    dialog.OnHeartbeatTimer();
    // Kinds other than heartbeat and shutdown are ignored.
    dialog.OnObserverEvent(heartbeat(2));
    EXPECT_FALSE(dialog.IsWatchingHeartbeat());
    EXPECT_TRUE(dialog.m_exitCodes.empty());
    EXPECT_TRUE(m_ui.m_messages.empty());
    // A suspend is not final: the next heartbeat starts the watch again.
    dialog.OnObserverEvent(heartbeat(0));
    EXPECT_TRUE(dialog.IsWatchingHeartbeat());
}

// Both ways out share their steps and differ only in the message: the window is raised, the user
// told, the layout saved and the exit code handed to the terminator once.
TEST_F(MainDialog, ALostOrShutDownServerSavesTheLayoutAndEndsWith999) {
    struct Case {
        bool shutdown;
        const wchar_t* message;
    };
    const Case cases[] = {
        {false,
         L"The Halvex Client has unexpectedly lost connection with the Halvex Server and must now stop.\n\n"
         L"Please contact your System Adminstrator."},
        {true,
         L"The Halvex Server has been shut down and the Halvex Client must now stop.\n\n"
         L"Please restart the Halvex Client once the Halvex Server has been restarted."},
    };
    for (const Case& c : cases) {
        // Removes the rectangle that the previous case stored; otherwise the layout check of the
        // second case would pass even if nothing had been saved.
        SetUp();
        clientTest::ScriptedUi ui;
        WatchedDialog dialog(m_config, ui);
        dialog.SetLayoutEstablished();
        // Starts the watch. Without it the timer event of the first case would be ignored, as the
        // heartbeat test shows.
        dialog.OnObserverEvent(heartbeat(0));
        if (c.shutdown)
            dialog.OnObserverEvent(heartbeat(1));
        else
            dialog.OnHeartbeatTimer();
        EXPECT_EQ(dialog.m_exitCodes, std::vector<int>{CHalvexDlg::kServerLostExitCode});
        EXPECT_FALSE(dialog.IsWatchingHeartbeat());
        EXPECT_EQ(dialog.m_raised, 1);
        ASSERT_EQ(ui.m_messages.size(), 1u);
        EXPECT_EQ(ui.m_messages[0].text, c.message);
        EXPECT_EQ(ui.m_messages[0].style, IClientUi::kTopmost | IClientUi::kSetForeground | IClientUi::kIconWarning);
        // The layout went out before the end.
        EXPECT_EQ(m_config.ReadWindowRect(CClientConfig::kMainWindowKey), (CClientConfig::WindowRect{5, 6, 405, 606}))
            << c.shutdown;
    }
}

namespace {

// Answers as a user of the chooser would: the text typed, OK or Cancel.
class ScriptedChooser : public IServerChooser {
public:
    ScriptedChooser(std::wstring typed, bool ok) : m_typed(std::move(typed)), m_ok(ok) {}
    // The name goes both ways: on entry it is the current server, kept for the test, and it is
    // overwritten only on OK. After a cancel the caller still holds the old name.
    bool ConfigClient(std::wstring& server, const std::wstring& message, int icon) override {
        m_shown = server;
        m_message = message;
        m_icon = icon;
        if (m_ok) server = m_typed;
        return m_ok;
    }
    std::wstring m_typed;
    bool m_ok;
    std::wstring m_shown;
    std::wstring m_message;
    int m_icon = -1;
};

}  // namespace

TEST_F(MainDialog, AnotherServerEndsTheClientAndTheSameOrACancelKeepsIt) {
    // Written here because SetUp does not clear this key, so a name left from elsewhere could
    // otherwise be the one the chooser shows.
    RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\Server")
        ->setValue(L"Name", RegValue::fromString(L"alpha"));
    struct Case {
        const wchar_t* typed;
        bool ok;
        bool ends;
    };
    // The names are compared exactly.
    const Case cases[] = {
        {L"beta", true, true}, {L"Alpha", true, true}, {L"alpha", true, false}, {L"beta", false, false}};
    for (const Case& c : cases) {
        // Copies the wide name character by character into a narrow string, which works because
        // the names here are plain ASCII.
        SCOPED_TRACE(std::string(c.typed, c.typed + std::wcslen(c.typed)) + (c.ok ? " ok" : " cancel"));
        clientTest::ScriptedUi ui;
        CHalvexDlg dialog(m_config, ui, L"ws1");
        ScriptedChooser chooser(c.typed, c.ok);
        EXPECT_EQ(dialog.OnChangeServer(chooser), c.ends);
        // Expected in every case, although the first one accepts "beta": OnChangeServer must not
        // alter the name that the next dialog reads.
        EXPECT_EQ(chooser.m_shown, L"alpha");
        EXPECT_EQ(chooser.m_message,
                  L"Changing the currently connected server will require this Halvex client application to restart.");
        EXPECT_EQ(chooser.m_icon, GetBrandIcon());
        if (c.ends) {
            ASSERT_EQ(ui.m_messages.size(), 1u);
            EXPECT_EQ(ui.m_messages[0].text,
                      L"The application needs to be re-started.\n\nThe application will now exit.");
        } else {
            EXPECT_TRUE(ui.m_messages.empty());
        }
    }
}

TEST_F(MainDialog, ViewLogOpensTodaysLogFile) {
    CHalvexDlg dialog(m_config, m_ui, L"ws1");
    std::vector<std::wstring> opened;
    // Takes the place of opening the file, so the test sees the path and no viewer starts.
    dialog.SetOpener([&](const std::wstring& path) { opened.push_back(path); });
    dialog.OnViewLog();
    wchar_t today[264] = {};
    // Fills the buffer with the expected name, which is compared as a null-terminated string.
    TL_GetCurrentLogFileName(today);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], today);
    EXPECT_NE(opened[0].find(L"Tolvern "), std::wstring::npos);
}

TEST_F(MainDialog, TheSourceHalfHidesWithItsButtonsAndIsKeptWithTheLayout) {
    struct Case {
        CHalvexDlg::Rights rights;
        bool hides;
        bool deleteShownAgain;
    };
    // Without the right to see the source nothing toggles; a workstation
    // that may not delete sources gets no delete button back.
    const Case cases[] = {{{true, 0}, true, true},
                          {{false, CHalvexDlg::kLimitSourceDelete}, true, false},
                          {{false, CHalvexDlg::kLimitSeeSource}, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rights.limits);
        RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath())->deleteSubKeyTree(L"Main Window");
        // The case before may have saved the source half as hidden, so the flag is cleared to let
        // each case start from shown.
        m_config.SetFlag(CClientConfig::kSourceWindowHidden, false);
        CHalvexDlg dialog(m_config, m_ui, L"ws1");
        dialog.SetRights(c.rights);
        dialog.RestorePlacement();
        // Already true in the third case, where the rights hide the source before anything is
        // toggled.
        const bool before = dialog.IsSourceHidden();
        dialog.SetPanelOut(true);
        dialog.SetLayoutEstablished();
        // The call returns the hidden state after it. With hides set, false turns into true;
        // without it the state stays as it was, which for the third case is true.
        EXPECT_EQ(dialog.OnShowHideSource(), before != c.hides);
        if (!c.hides) {
            EXPECT_TRUE(dialog.IsSourceHidden());
            continue;
        }
        EXPECT_TRUE(dialog.IsSourceHidden());
        EXPECT_FALSE(dialog.IsPanelRestored()) << "the panel closes with the source half";
        for (auto button : {CHalvexDlg::kCopyEntry, CHalvexDlg::kDelSrcEntry, CHalvexDlg::kPfcReport})
            EXPECT_FALSE(dialog.GetButton(button).visible) << button;
        EXPECT_TRUE(dialog.GetButton(CHalvexDlg::kShowHideSource).visible);
        // Stores the hidden state with the rectangle. It takes effect because SetLayoutEstablished
        // was called above and neither flag is set.
        dialog.SaveLayout({{10, 20, 500, 900}, false, false});
        // The next start opens with it hidden.
        CHalvexDlg next(m_config, m_ui, L"ws1");
        // The second dialog gets the same rights before its placement is restored, the order used
        // for the first one.
        next.SetRights(c.rights);
        next.RestorePlacement();
        EXPECT_TRUE(next.IsSourceHidden());
        EXPECT_FALSE(next.GetButton(CHalvexDlg::kCopyEntry).visible);

        // Toggles the first dialog back. Its buttons return except for the delete button, which
        // comes back only when the rights allow it.
        EXPECT_FALSE(dialog.OnShowHideSource());
        EXPECT_TRUE(dialog.GetButton(CHalvexDlg::kCopyEntry).visible);
        EXPECT_TRUE(dialog.GetButton(CHalvexDlg::kPfcReport).visible);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kDelSrcEntry).visible, c.deleteShownAgain);
    }
    // Leaves the flag clear, so that the hidden state saved in the loop does not carry over to
    // what runs next.
    m_config.SetFlag(CClientConfig::kSourceWindowHidden, false);
}
