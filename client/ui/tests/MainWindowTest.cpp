/*
 * Drives the main window and its About dialog through real widgets: clicks, keys, menu actions and
 * painted pixels go in, and widget states, geometry, stored settings and exit codes are read back.
 * Most tests keep one order: SetRights, a destination server if needed, Establish, show, then a
 * wait until the window is exposed, since sizes and painting mean little before that. Message
 * boxes hold up the code that opens them, so tests that expect one first set up a timer that
 * closes it. Servers are declared before the window that shows them and so outlive it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "AboutDialog.h"
#include "CHalvexApp.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CTNMovie.h"
#include "ClientDelays.h"
#include "FakeControlServer.h"
#include "HalvexDialogWindow.h"
#include "MovieStatus.h"
#include "QtTestSupport.h"
#include "RegistryStore.h"
#include "TreeListFrameWidget.h"
#include "TreeListModel.h"
#include "TreeListView.h"
#include "tnObserverEvents.h"

using namespace halvexClient;

namespace {

// The server has exactly one volume, so a test may take m_volumes.front() unchecked. The caller
// owns it.
std::unique_ptr<CServer> windowTestServer(const std::wstring& name) {
    ServerInfo info;
    info.strName = name;
    info.serverType = SRVR_LANSHARE;
    info.volumeDeque.push_back(TNVolume{1, L"v", L"\\v", {}, true});
    return std::make_unique<CServer>(info);
}

// Id, name, parent and status are set before the movie goes in, so the volume gets it complete.
// AddMovie takes over the ownership; the pointer returned was read before the move and is good
// only while the volume keeps the movie.
CTNMovie* addWindowTestMovie(CVolume& volume, std::int32_t id, std::int32_t status) {
    auto movie = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
    movie->SetId(id);
    movie->m_name = L"movie " + std::to_wstring(id);
    movie->m_parent = &volume;
    movie->SetTransferStatus(status);
    CTNMovie* added = movie.get();
    volume.AddMovie(std::move(movie));
    return added;
}

// Counts only exact matches, so pixels blended at the edges of letters are left out and callers
// ask for some or for a range, not for an exact number. The box is clipped to the image: one from
// x -5 to 9 is counted from 0 to 9. bottom() and right() of a QRect still lie inside it, hence the
// <=.
int colourCount(const QImage& image, const QRect& box, const QColor& colour) {
    int count = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y) {
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
        }
    }
    return count;
}

// Closes each message box that shows, as the user would, keeping its text.
class MessageCloser {
public:
    // A test waiting for a box's caller to return cannot close the box itself, but the timer still
    // fires in the event loop the box runs. Every 10 ms it looks at the active modal widget; one
    // that is no QMessageBox makes the cast null and is left alone.
    MessageCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_shown = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    const QString& shown() const { return m_shown; }

private:
    // Empty until a box was closed; a further box overwrites the text of the one before.
    QString m_shown;
    QTimer m_timer;
};

// Every test starts with an empty server list and without the Screen key, so nothing an earlier
// window stored there shapes the next one. The application is made first because no widget may
// exist without it.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        clientUiTest::ensureApplication();
        m_config.WriteMultiString(CClientConfig::kServersKey, {});
        halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser, CClientConfig::clientKeyPath())
            ->deleteSubKeyTree(L"Screen");
    }
    CClientConfig m_config;
};

}  // namespace

TEST_F(MainWindowTest, FirstRunColumnsAreMeasuredAndEscapeKeepsTheWindow) {
    auto server = windowTestServer(L"dest");
    HalvexDialogWindow window(m_config, L"ws1");
    window.SetRights({});
    window.AddDestinationServer(*server);
    window.Establish();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto widths = window.dialog().GetSourceFrame()->GetColumnWidths();
    // Name takes what the other columns leave of a half of the least window,
    // so a movie's name shows beside its indentation.
    int others = 0;
    // Column 0, the name, is left out: it is checked by itself against what these four leave.
    for (int column = 1; column < 5; ++column) {
        EXPECT_GT(widths[column], 20) << column;
        others += widths[column];
    }
    EXPECT_GT(widths[0], 60);
    // Half of the least window width of 880 is 440, so the five columns together have to stay at
    // least 20 below it.
    EXPECT_LE(widths[0] + others, 420);
    const auto destinationWidths = window.dialog().GetCurrentFrame()->GetColumnWidths();
    EXPECT_GT(destinationWidths[0], 300);
    EXPECT_EQ(window.destinationTabs()->count(), 1);
    EXPECT_EQ(window.destinationTabs()->tabText(0), QStringLiteral("dest"));
    EXPECT_EQ(window.destinationTitle()->text(), QStringLiteral("Destination Server (All)"));
    EXPECT_FALSE(window.button(CHalvexDlg::kStopEntry)->isEnabled());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, TheProgressCellShowsTheBarFailuresRedAndUnavailableGrey) {
    clientUiTest::ensureApplication();
    auto server = windowTestServer(L"dest");
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* running = addWindowTestMovie(volume, 1, kStatusInProgress);
    running->m_progress = 50;
    CTNMovie* failed = addWindowTestMovie(volume, 2, kStatusFailed);
    failed->m_errorCode = TN_E_COM_VERSION_MISMATCH;
    CTNMovie* unavailable = addWindowTestMovie(volume, 3, kStatusUnavailable);
    HalvexDialogWindow window(m_config, L"ws1");
    window.SetRights({});
    CTLDestFrame& frame = window.dialog().CreateDestinationFrame(*server);
    frame.AddServer(server.get());
    frame.AddVolume(&volume);
    frame.AddMovies({running, failed, unavailable});
    CDestTreeCtrl& shown = *frame.GetTree();
    // Follows the first child down from the root, opening each level, until GetChildItem gives 0.
    // The movies' rows must lie in open branches to be painted and to have a rectangle.
    for (TreeItemHandle row = shown.GetRootItem(); row != 0; row = shown.GetChildItem(row))
        shown.ExpandItem(row, IEntityTreeView::kExpand);
    window.resize(900, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.frameWidget(frame), nullptr);
    TreeListView* view = &window.frameWidget(frame)->view();
    view->show();
    view->resize(700, 300);
    // The image has the viewport's size, so row and column positions serve as pixel positions
    // unchanged. White first, so that spots left unpainted cannot match a counted colour.
    QImage image(view->viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    view->viewport()->render(&image);
    const CDestTreeCtrl& tree = *frame.GetTree();
    // The row gives the cell's top and height, the header its left and width, both in viewport
    // coordinates.
    const auto cell = [&](CHalvexEntity* entity, int column) {
        QRect row = view->rowRect(entity->GetTreeItem(frame.GetTree()));
        return QRect(view->header()->sectionViewportPosition(column), row.top(), view->header()->sectionSize(column),
                     row.height());
    };
    const QColor highlight = view->palette().color(QPalette::Highlight);
    const QRect bar = cell(running, tree.GetProgressColumn());
    ASSERT_GT(bar.height(), 0);
    // Half of the bar's inside is filled.
    const int filled = colourCount(image, bar, highlight);
    // The limits are wide so that margins and anything drawn over the bar do not matter. For a
    // cell 100 by 18, half of the inside is about 800 pixels, and the count has to lie between 400
    // and 1350.
    EXPECT_GT(filled, bar.width() * (bar.height() - 2) / 4);
    EXPECT_LT(filled, bar.width() * bar.height() * 3 / 4);
    EXPECT_GT(colourCount(image, cell(failed, tree.GetRemainingColumn()), QColor(230, 0, 0)), 0);
    // The counter-check: red in the running movie's cell would mean the colour does not depend on
    // the failure.
    EXPECT_EQ(colourCount(image, cell(running, tree.GetRemainingColumn()), QColor(230, 0, 0)), 0);
    const QColor grey = view->palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_GT(colourCount(image, cell(unavailable, tree.GetRemainingColumn()), grey), 0);

    // The failure's text fits: no tool tip; cut: the whole text.
    const TreeItemHandle failedRow = failed->GetTreeItem(frame.GetTree());
    const int remaining = tree.GetRemainingColumn();
    view->header()->resizeSection(remaining, 400);
    // Painted anew after each change of width, so the tool tip is asked for with the cell as it
    // now stands.
    view->viewport()->render(&image);
    EXPECT_EQ(tree.OnToolTipText(failedRow, remaining), std::nullopt);
    view->header()->resizeSection(remaining, 40);
    view->viewport()->render(&image);
    EXPECT_EQ(tree.OnToolTipText(failedRow, remaining), std::wstring(L"Version mis-match (tnCom)"));
    // The column is still 40 wide here, so a narrow cell alone does not bring up a tool tip.
    EXPECT_EQ(tree.OnToolTipText(running->GetTreeItem(frame.GetTree()), remaining), std::nullopt);
}

TEST_F(MainWindowTest, AboutListsTheSyncServicesThatAcceptAConnection) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    const std::wstring service = fake.startSync("53", "a");
    // Two services joined by a bar. Nothing is expected to listen on port 1, so only the fake's
    // service may reach the list.
    m_config.SetServers(L"127.0.0.1:1|" + service);
    std::vector<QString> opened;
    // The handler only records the link, so no mail program starts during the test.
    AboutDialog about(m_config, QIcon(), nullptr, [&](const QString& link) { opened.push_back(link); });
    // Read straight after the constructor, without running the event loop: the probing has to be
    // finished when the dialog exists.
    ASSERT_EQ(about.syncServers()->count(), 1);
    EXPECT_EQ(about.syncServers()->item(0)->text().toStdWString(), service);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Halvex"));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Halvex v4.0.0"));
    QLabel* support = about.findChild<QLabel*>(QStringLiteral("supportLink"));
    ASSERT_NE(support, nullptr);
    // Sending the label's signal by hand stands in for a click on the link.
    emit support->linkActivated(QStringLiteral("mailto:support@halvex.example"));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("mailto:support@halvex.example")});
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("company")), nullptr);

    // Nothing stored: the chosen server alone is probed.
    m_config.WriteMultiString(CClientConfig::kServersKey, {});
    m_config.WriteString(CClientConfig::kServerKey, L"Name", L"127.0.0.1:1");
    AboutDialog none(m_config, QIcon());
    EXPECT_EQ(none.syncServers()->count(), 0);
}

TEST_F(MainWindowTest, ThePlacementSurvivesARestart) {
    QRect placed;
    {
        // This window is closed and destroyed before the second one is made, which then has only
        // the stored settings to learn the placement from.
        HalvexDialogWindow window(m_config, L"ws1");
        window.SetRights({});
        window.Establish();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(50, 60, 1200, 700);
        // As the window manager (and the layout's minimum) left it.
        placed = window.geometry();
        window.close();
    }
    HalvexDialogWindow window(m_config, L"ws1");
    window.SetRights({});
    window.Establish();
    // The window is not shown yet: the placement has to be back by the end of Establish.
    EXPECT_EQ(window.geometry(), placed);
    // Without this, two windows that both came up at a default place would pass as well.
    EXPECT_EQ(placed.topLeft(), QPoint(50, 60));
}

TEST_F(MainWindowTest, TheWatchdogRunsOnTheWindowsTimerAndEndsWith999OnceTheMessageIsClosed) {
    HalvexDialogWindow window(m_config, L"ws1");
    window.SetRights({});
    std::vector<int> exitCodes;
    // Takes the exit code in place of ending the process, which would end the test program too.
    window.dialog().SetTerminator([&exitCodes](int exitCode) { exitCodes.push_back(exitCode); });
    window.Establish();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Establish does not start the watchdog; the first heartbeat does. A server that has not sent
    // one yet is therefore not reported as lost.
    EXPECT_FALSE(window.heartbeatTimer()->isActive());
    window.dialog().OnObserverEvent({tnCom::kHeartbeatMessage, 0, std::int64_t{0}});
    EXPECT_TRUE(window.heartbeatTimer()->isActive());
    EXPECT_EQ(std::chrono::milliseconds(window.heartbeatTimer()->interval()), clientDelays::kHeartbeatTimeout.get());
    // Suspending stops the timer altogether, so silence from here on does not count.
    window.dialog().SuspendHeartbeat();
    EXPECT_FALSE(window.heartbeatTimer()->isActive());

    // The user closes the lost-server message; only then does the client end.
    MessageCloser closer;
    // 20 ms stand in for the full timeout. When they run out the message opens, the closer shuts
    // it, and the terminator gets its code; the closer is made before this so that it is already
    // running.
    window.dialog().ResetHeartbeatTimer(std::chrono::milliseconds(20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !exitCodes.empty(); }, 10000));
    // Comparing the whole list also catches a client that ends twice.
    EXPECT_EQ(exitCodes, std::vector<int>{CHalvexDlg::kServerLostExitCode});
    EXPECT_TRUE(closer.shown().startsWith(QStringLiteral("The Halvex Client has unexpectedly lost connection")))
        << closer.shown().toStdString();
    // Left running, the timer would report the same loss again.
    EXPECT_FALSE(window.heartbeatTimer()->isActive());
}

namespace {

// Always picks another server.
class OtherServerChooser : public IServerChooser {
public:
    // Writes the new server through the reference and returns true, as after a confirmed choice.
    // The count lets a test see that it was asked exactly once.
    bool ConfigClient(std::wstring& server, const std::wstring&, int) override {
        server = L"another-host";
        ++m_asked;
        return true;
    }
    int m_asked = 0;
};

// Looks only at the items directly in each menu, not in submenus, and returns null if none
// matches. The text has to be exact, with its ampersand and dots. Each entry of the menu bar must
// have a menu, because menu() is used unchecked.
QAction* menuAction(QMainWindow& window, const QString& text) {
    for (QAction* menu : window.menuBar()->actions()) {
        for (QAction* item : menu->menu()->actions()) {
            if (item->text() == text) return item;
        }
    }
    return nullptr;
}

}  // namespace

TEST_F(MainWindowTest, TheSourceHalfGoesWithTheWindowsLeftEdgeAndComesBack) {
    auto server = windowTestServer(L"dest");
    // Written outright, so the window starts with both halves whatever was stored before.
    m_config.SetFlag(CClientConfig::kSourceWindowHidden, false);
    HalvexDialogWindow window(m_config, L"ws1");
    window.SetRights({});
    window.AddDestinationServer(*server);
    window.Establish();
    // Wide enough that the destination half alone stays above its least width.
    window.setGeometry(100, 80, 2400, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect before = window.geometry();
    QWidget* sourceList = window.frameWidget(*window.dialog().GetSourceFrame());
    ASSERT_NE(sourceList, nullptr);
    ASSERT_TRUE(sourceList->isVisible());
    // Read before the click, while the source half still stands to the left of the title and so
    // sets its position.
    const int titleLeft = window.destinationTitle()->x();

    QTest::mouseClick(window.button(CHalvexDlg::kShowHideSource), Qt::LeftButton);
    EXPECT_TRUE(window.dialog().IsSourceHidden());
    EXPECT_FALSE(sourceList->isVisible());
    for (auto button : {CHalvexDlg::kCopyEntry, CHalvexDlg::kDelSrcEntry, CHalvexDlg::kPfcReport})
        EXPECT_FALSE(window.button(button)->isVisible()) << button;
    // It has to stay, being the button that brings the source half back.
    EXPECT_TRUE(window.button(CHalvexDlg::kShowHideSource)->isVisible());
    // The left edge moves right by the source half less 8 pixels.
    const int shift = titleLeft - 16 - 8;
    // With the title at 1200 the shift is 1200 - 16 - 8 = 1176. A window from 100 to 2499 then
    // starts at 1276 and still ends at 2499, which leaves it 1224 wide, above the least width of
    // 880.
    EXPECT_GT(shift, 0);
    // The new geometry may arrive only with later window events, hence the wait instead of a
    // direct check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry().left() == before.left() + shift; }, 2000))
        << window.geometry().left();
    EXPECT_EQ(window.geometry().right(), before.right());

    QTest::mouseClick(window.button(CHalvexDlg::kShowHideSource), Qt::LeftButton);
    EXPECT_FALSE(window.dialog().IsSourceHidden());
    EXPECT_TRUE(sourceList->isVisible());
    EXPECT_TRUE(window.button(CHalvexDlg::kPfcReport)->isVisible());
    // The whole rectangle is compared, so a round trip may not shift or resize the window even by
    // a pixel.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == before; }, 2000));
}

TEST_F(MainWindowTest, AnotherServerClosesTheWindowOnceTheRestartMessageIsClosed) {
    HalvexDialogWindow window(m_config, L"ws1");
    OtherServerChooser chooser;
    window.setServerChooser(&chooser);
    window.SetRights({});
    window.Establish();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAction* change = menuAction(window, QStringLiteral("&Server..."));
    ASSERT_NE(change, nullptr);
    ASSERT_NE(menuAction(window, QStringLiteral("&View Log...")), nullptr);
    MessageCloser closer;
    // Returns only after the chooser was asked, the message shown and closed, and the window
    // closed, so the checks below need no wait.
    change->trigger();
    EXPECT_EQ(chooser.m_asked, 1);
    EXPECT_EQ(closer.shown(),
              QStringLiteral("The application needs to be re-started.\n\nThe application will now exit."));
    EXPECT_FALSE(window.isVisible());
}
