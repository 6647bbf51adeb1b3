/*
 * Tests the small shaped window of a drain: its outline, its handling of dropped files, and its
 * place on screen. The fixture joins a CDrainDlg to a host that queues posted calls and records
 * message boxes, so a test decides when the queued work runs. A drop is accepted first and
 * processed only when runPosted() is called; the request, the messages and the picture's colour
 * are checked after that. The last test goes through the main window instead, where drains are
 * created and closed and their positions stored.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

#include "CServer.h"
#include "DrainWindow.h"
#include "FakeControlServer.h"
#include "HalvexDialogWindow.h"
#include "IClientUi.h"
#include "QtTestSupport.h"
#include "RegistryStore.h"
#include "TestSupport.h"
#include "tnObserverClient.h"

namespace fs = std::filesystem;

namespace {

// The main dialog's side of a drain on its window: queued calls kept until
// the test runs them, message boxes answered at once.
class WindowDrainHost : public IDrainHost, public IClientUi {
public:
    void OnStopHeartbeat() override { ++m_stops; }
    void OnResetHeartbeat() override { ++m_resets; }
    IClientUi& DrainUi() override { return *this; }
    // Answers OK at once, so no real box blocks the test, and keeps the text for later comparison.
    int MessageBox(const std::wstring& text, const std::wstring&, unsigned) override {
        m_messages.push_back(text);
        return kAnswerOk;
    }
    int RunDialog(CModalDialog&) override { return CModalDialog::kCancel; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Post(std::function<void()> call) override { m_posted.push_back(std::move(call)); }
    void runPosted() {
        // The size is read again on every turn, so a call posted by a running one is appended and
        // run in the same pass.
        for (std::size_t n = 0; n < m_posted.size(); ++n) m_posted[n]();
        m_posted.clear();
    }

    int m_stops = 0;
    int m_resets = 0;
    std::vector<std::wstring> m_messages;
    std::vector<std::function<void()>> m_posted;
};

class DrainWindowTest : public ::testing::Test {
protected:
    DrainWindowTest() { clientUiTest::ensureApplication(); }
    // The names this test dropped are no other test's recent drops.
    ~DrainWindowTest() override { CHalvexDlg::RecentlyPublishedMovies().clear(); }
    // Called by each test rather than by the constructor, so that a test can set the observer
    // before the window opens.
    void open() {
        m_drain.m_destinationServerName = L"Publish to the edit suite";
        m_drain.m_sourceServerName = L"pub";
        auto window = std::make_unique<DrainWindow>(m_drain);
        // The plain pointer is kept before ownership passes to m_drain, so m_window must not be
        // deleted here.
        m_window = window.get();
        m_drain.OnInitDialog(std::move(window));
        m_window->show();
    }
    // A drag of the data entering the window, then its drop: whether each
    // was taken.
    std::pair<bool, bool> drop(QMimeData& data) {
        const QPoint at(m_window->width() / 2, 5);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window, &enter);
        // The drop is sent even when the enter event was refused, so the pair shows two separate
        // answers: a text drag must give false for both.
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window, &dropped);
        return {enter.isAccepted(), dropped.isAccepted()};
    }
    // The window's picture in the funnel's top, away from its white marks.
    QColor funnel() const { return m_window->image().pixelColor((m_window->width() - 40) / 2 + 8, 6); }

    CClientConfig m_config;
    WindowDrainHost m_host;
    // Built from the configuration and the host, so it has to stay declared after them.
    CDrainDlg m_drain{m_config, &m_host};
    DrainWindow* m_window = nullptr;
};

}  // namespace

TEST(DrainWindowShape, AnAllGreenPictureLeavesOnlyTheCaption) {
    clientUiTest::ensureApplication();
    QImage green(40, 30, QImage::Format_RGB32);
    // Pure green marks the see-through part of a picture, so this one adds nothing to the shape.
    green.fill(qRgb(0, 255, 0));
    const QRect caption(0, 30, 70, 14);
    EXPECT_EQ(DrainWindow::shape(green, 70, caption), QRegion(caption));
    // One pixel that is not pure green is one more square, the picture centred.
    green.setPixel(3, 4, qRgb(0, 254, 0));
    // The 40 wide picture is centred in 70, which puts its left edge at (70 - 40) / 2 = 15. Pixel
    // (3, 4) therefore lands at x = 15 + 3 = 18, y = 4.
    EXPECT_EQ(DrainWindow::shape(green, 70, caption), QRegion(caption) + QRect(18, 4, 1, 1));
}

TEST_F(DrainWindowTest, TheWindowIsThePicturesShapeOverTheCaption) {
    open();
    EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::Tool));
    const QImage picture = DrainWindow::picture(CDrainDlg::kPictureDrain);
    // The expected size is computed from this font, so it has to match the one the window uses for
    // its caption.
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    EXPECT_EQ(m_window->height(), picture.height() + metrics.height() + 2);
    // The width follows the caption text plus 4, and the picture is then centred in it, which is
    // where left below comes from.
    EXPECT_EQ(m_window->width(), metrics.horizontalAdvance(QStringLiteral("Publish to the edit suite")) + 4);
    const QRegion mask = m_window->mask();
    const int left = (m_window->width() - picture.width()) / 2;
    // The picture's green corner is see-through; its funnel and the caption are not.
    EXPECT_FALSE(mask.contains(QPoint(left, 0)));
    EXPECT_TRUE(mask.contains(QPoint(left + 8, 6)));
    EXPECT_TRUE(mask.contains(QPoint(0, m_window->height() - 1)));
    // The colour before any drop; the publishing test expects the same spot to turn red after a
    // failure.
    EXPECT_EQ(funnel(), QColor(20, 60, 150));
    // A press arms one move of the whole window.
    EXPECT_FALSE(m_drain.OnMouseMove());
    m_drain.OnLButtonDown();
    EXPECT_TRUE(m_drain.OnMouseMove());
    EXPECT_FALSE(m_drain.OnMouseMove());
}

TEST_F(DrainWindowTest, ADropOnTheWindowIsPublishedAndADragOfTextRefused) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    ASSERT_EQ(fake.command("bytes 176 -"), "OK");
    ASSERT_EQ(fake.command("brief"), "OK");
    // Makes the server answer request 226 with a failure, so the publication is sent but refused.
    ASSERT_EQ(fake.command("result 226 0x80004005"), "OK");
    m_drain.m_observer = &observer;
    open();
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    EXPECT_EQ(drop(text), std::make_pair(false, false));
    const fs::path aaf = halvex::test::freshDir("drainwindow") / "Refused.aaf";
    const auto made = halvex::test::run({"python3", AAF_TEST_WRITER, "composition", aaf.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(aaf.string()))});
    // Accepting the drop only queues the work. Nothing is processed until runPosted() below.
    EXPECT_EQ(drop(files), std::make_pair(true, true));
    // Busy until the queued processing has run.
    EXPECT_EQ(drop(files), std::make_pair(false, false));
    // Of the three drops so far only the accepted one stopped the heartbeat; the text and the drop
    // made while busy did not.
    EXPECT_EQ(m_host.m_stops, 1);
    m_host.runPosted();
    EXPECT_EQ(m_host.m_resets, 1);
    // The request went out, and its refusal shows on the window.
    bool published = false;
    // Other requests may come before the publication, so they are read and passed over until 226
    // arrives with both fragments in its arguments. An id of 0 ends the loop, and the expectation
    // after it then fails.
    while (!published) {
        const auto request = fake.nextRequest();
        if (request.id == 0) break;
        published = request.id == 226 && request.args.find(".med=fffe") != std::string::npos &&
                    request.args.find(".aaf=") != std::string::npos;
    }
    EXPECT_TRUE(published);
    EXPECT_EQ(m_host.m_messages, (std::vector<std::wstring>{CDrainDlg::kPublishFailedText}));
    EXPECT_EQ(funnel(), QColor(200, 0, 0));
    // A refused publication must leave the user's file where it was.
    EXPECT_TRUE(fs::exists(aaf));
}

TEST(DrainWindowPlace, TheMainWindowShowsEachDrainAtTheRightEdge) {
    clientUiTest::ensureApplication();
    CClientConfig config;
    HalvexDialogWindow main(config, L"ws1");
    ServerInfo info;
    info.strName = L"placed edits";
    info.serverType = SRVR_AVIDEDITS;
    info.strDrainName = L"Edit suite";
    CServer server(info);
    // The drain is marked visible before CreateDrain(), since the test expects its window to be
    // shown at once.
    config.SetVisible(CClientConfig::kDrains, info.strName, true);
    // A stored position would replace the default one, so it is removed first. The key name joins
    // the server name and the drain name: "Drain placed edits - Edit suite".
    halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser, CClientConfig::clientKeyPath())
        ->deleteSubKeyTree(L"Drain placed edits - Edit suite");
    main.dialog().CreateDrain(server);
    ASSERT_EQ(main.dialog().GetDrains().size(), 1u);
    auto* window = dynamic_cast<DrainWindow*>(main.dialog().GetDrains().back()->Window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // QRect::right() is the last column inside the rectangle, hence the 1: on a screen 1920 wide
    // starting at 0 it gives 1919, and the window must end at 1920.
    EXPECT_EQ(window->x() + window->width(), QGuiApplication::primaryScreen()->geometry().right() + 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Edit suite"));
    // Closing the drain keeps the window's place.
    window->move(100, 200);
    main.dialog().CloseDrains();
    // The position is read from the configuration and not from the window, which is not touched
    // again once the drains are closed.
    const auto kept = config.ReadWindowRect(L"Drain placed edits - Edit suite");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->left, 100);
    EXPECT_EQ(kept->top, 200);
}
