/*
 * Sends synthetic Qt drag, drop and context-menu events to a real main window and checks how the
 * lists, the tabs and the drop processor respond. The fixture builds two destination servers, each
 * with its own tab and a visible volume row, and a third server that holds the movie being
 * dragged. Tests build a payload with ours(), aim it with volumeRow() or a tab rectangle, and pass
 * it through dragTo() and dropOn(). Two tests also connect an observer to a fake control server,
 * so that the requests leaving the client can be read back. The last test needs no window and
 * looks only at the dragged data object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "CDropProcessor.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTNMovie.h"
#include "CVolume.h"
#include "ClientDelays.h"
#include "ClientDragAndDrop.h"
#include "Delays.h"
#include "FakeControlServer.h"
#include "HalvexDialogWindow.h"
#include "QtTestSupport.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TreeListFrameWidget.h"
#include "TreeListView.h"
#include "tnObserverClient.h"

namespace {

// Builds a server with a single volume whose id and name both come from the number:
// server(L"first", 1) has volume 1, named v1. The path is the same for every server, so tests tell
// volumes apart by their server or id.
std::unique_ptr<CServer> server(const std::wstring& name, std::int32_t firstVolume) {
    ServerInfo info;
    info.strName = name;
    info.serverType = SRVR_LANSHARE;
    info.volumeDeque.push_back(TNVolume{firstVolume, L"v" + std::to_wstring(firstVolume), L"\\v", {}, true});
    return std::make_unique<CServer>(info);
}

// A window with two destination tabs, each list showing its volume.
class DragAndDropWindow : public ::testing::Test {
protected:
    DragAndDropWindow() {
        clientUiTest::ensureApplication();
        // The stored server list and the Screen subkey are cleared before the window is
        // constructed, so each test starts without values left by an earlier one.
        m_config.WriteMultiString(CClientConfig::kServersKey, {});
        halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser, CClientConfig::clientKeyPath())
            ->deleteSubKeyTree(L"Screen");
        m_window = std::make_unique<HalvexDialogWindow>(m_config, L"ws1");
        m_window->SetRights({});
        for (CServer* each : {m_first.get(), m_second.get()}) {
            m_window->AddDestinationServer(*each);
            // The frame at the back is the one for the server just added, so frame 0 belongs to
            // m_first and frame 1 to m_second. frame(n), view(n) and volumeRow(n) rely on this
            // order.
            CTLDestFrame& frame = *m_window->dialog().GetDestinationFrames().back();
            frame.AddServer(each);
            frame.AddVolume(each->m_volumes[0].get());
            // The volume row lies under the root item, so the root has to be open before
            // volumeRow() can aim at it.
            frame.GetTree()->ExpandItem(frame.GetTree()->GetRootItem(), IEntityTreeView::kExpand);
        }
        m_window->Establish();
        m_window->resize(900, 500);
        m_window->show();
        // The tests aim at row and tab rectangles, so the window must be on screen first. A fatal
        // ASSERT cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // Parent links are set by hand from movie to volume to server, so the dragged movie can be
        // traced to its source server.
        m_source->m_volumes[0]->m_parent = m_source.get();
        auto movie = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
        movie->SetId(5);
        movie->m_name = L"dragged";
        movie->m_parent = m_source->m_volumes[0].get();
        // The plain pointer is taken before the move below; the source volume holds the movie from
        // then on, and ours() reads it through this pointer.
        m_movie = movie.get();
        m_source->m_volumes[0]->AddMovie(std::move(movie));
    }
    // The drop processor is reached through a static Instance(), so it would carry over into the
    // next test. The destructor body runs before the members are destroyed, so the processor ends
    // while the window and servers still exist.
    ~DragAndDropWindow() override { DestinationDropTargets::endDropProcessor(); }

    // Makes a payload the client recognises as its own: one container built from the source movie,
    // with one server type name beside it.
    std::unique_ptr<QMimeData> ours() {
        auto items = std::make_shared<CTreeDataItem>();
        items->m_entities.push_back(std::make_unique<CTNEntityContainer>(*m_movie));
        items->m_serverTypeNames.push_back(L"GenericFileServer");
        return std::make_unique<TreeItemsMimeData>(items);
    }
    CTLDestFrame& frame(int n) { return *m_window->dialog().GetDestinationFrames()[static_cast<std::size_t>(n)]; }
    TreeListView& view(int n) { return m_window->frameWidget(frame(n))->view(); }
    // Gives the centre of the row in viewport coordinates, the same coordinates the events sent to
    // view(n).viewport() use. It is worked out on each call, because rows move when items open or
    // close.
    QPoint volumeRow(int n) {
        const CHalvexEntity& volume = *frame(n).GetServer()->m_volumes[0];
        return view(n).rowRect(volume.GetTreeItem(frame(n).GetTree())).center();
    }
    // A drag entering a widget and moving to a point; whether it was taken.
    static bool dragTo(QWidget* widget, const QPoint& point, const QMimeData* data) {
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        // Only the answer to the move is returned; the answer to the enter event is not looked at.
        // Both conditions are needed, since an event can be accepted while its action is
        // IgnoreAction.
        return move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    }
    static bool dropOn(QWidget* widget, const QPoint& point, const QMimeData* data) {
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        return drop.isAccepted() && drop.dropAction() != Qt::IgnoreAction;
    }

    CClientConfig m_config;
    std::unique_ptr<CServer> m_first = server(L"first", 1);
    std::unique_ptr<CServer> m_second = server(L"second", 2);
    std::unique_ptr<CServer> m_source = server(L"src", 9);
    CTNMovie* m_movie = nullptr;
    // Members are destroyed in reverse order, so the window goes before the servers and the
    // configuration it was given. Keep it declared last.
    std::unique_ptr<HalvexDialogWindow> m_window;
};

}  // namespace

TEST_F(DragAndDropWindow, ForeignDataAndAWorkstationWithoutTheRightStartNothing) {
    QMimeData foreign;
    // The format name is the client's own, but the object is a plain QMimeData with two arbitrary
    // bytes, so a matching name alone must not start a drop.
    foreign.setData(QString::fromLatin1(TreeItemsMimeData::kFormat), QByteArray("\x01\x02", 2));
    QWidget* list = view(0).viewport();
    EXPECT_FALSE(dragTo(list, volumeRow(0), &foreign));
    EXPECT_FALSE(dropOn(list, volumeRow(0), &foreign));
    EXPECT_FALSE(dropOn(m_window->destinationTabs(), QPoint(5, 5), &foreign));
    CHalvexDlg::Rights limited;
    limited.superUser = false;
    // The payload below is of the kind the other tests see accepted; only these rights differ, so
    // they are what causes the refusal.
    limited.limits = CHalvexDlg::kLimitPerformTransfer;
    m_window->dialog().SetRights(limited);
    const auto data = ours();
    EXPECT_FALSE(dragTo(list, volumeRow(0), data.get()));
    EXPECT_FALSE(dropOn(list, volumeRow(0), data.get()));
    // None of the refused drops may have created a processor. This holds only because the
    // fixture's destructor ends any processor an earlier test started.
    EXPECT_EQ(CDropProcessor::Instance(), nullptr);
}

TEST_F(DragAndDropWindow, HoveringATabShowsItsServerAndHoveringAVolumeOpensAndClosesIt) {
    EXPECT_EQ(clientDelays::kTabHoverDelay.get(), std::chrono::milliseconds(250));
    EXPECT_EQ(clientDelays::kVolumeHoverDelay.get(), std::chrono::milliseconds(1500));
    const auto data = ours();
    QTabBar* tabs = m_window->destinationTabs();
    ASSERT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(dragTo(tabs, tabs->tabRect(1).center(), data.get()));
    EXPECT_EQ(m_window->dropTargets().tabTimer().timer()->interval(), 250);
    // Waiting runs the event loop, which lets the hover timer fire. The 5000 ms is an upper limit;
    // the wait ends as soon as the tab has changed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == 1; }, 5000));
    EXPECT_EQ(m_window->dialog().GetCurrentFrame(), &frame(1));
    // Ends the hover over the tabs before the drag goes on to the list.
    QDragLeaveEvent leave;
    QApplication::sendEvent(tabs, &leave);
    // The volume: opened after its delay, closed after another.
    tnUtils::Delays::set(L"Client.VolumeHoverDelay", std::chrono::milliseconds(40));
    CHalvexEntity& volume = *m_second->m_volumes[0];
    ASSERT_FALSE(volume.IsExpandedInTree(frame(1).GetTree()));
    EXPECT_TRUE(dragTo(view(1).viewport(), volumeRow(1), data.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return volume.IsExpandedInTree(frame(1).GetTree()); }, 5000));
    // No further drag event is sent between the two waits: a drag resting on the row first opens
    // the volume and then closes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !volume.IsExpandedInTree(frame(1).GetTree()); }, 5000));
    QApplication::sendEvent(view(1).viewport(), &leave);
    // The delay is set for the whole process, so it is put back for later tests, which expect the
    // 1500 ms checked above.
    tnUtils::Delays::reset(L"Client.VolumeHoverDelay");
}

TEST_F(DragAndDropWindow, ADropNeverWaitsForTheServer) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    m_window->dialog().SetObserver(&observer);
    // The fake server withholds its answer to request 168 until it is told "go 168".
    ASSERT_EQ(fake.command("hold 168"), "OK");
    const auto data = ours();
    ASSERT_TRUE(dragTo(view(0).viewport(), volumeRow(0), data.get()));
    // The event is delivered synchronously, so a drop handler that waited for the answer would
    // hang here, as the answer is released only further down.
    EXPECT_TRUE(dropOn(view(0).viewport(), volumeRow(0), data.get()));
    EXPECT_EQ(fake.nextRequest().id, 168);
    EXPECT_EQ(fake.nextLine(), "HELD 168");
    // The server holds its answer; the window still takes input.
    bool clicked = false;
    QObject::connect(m_window->button(CHalvexDlg::kDropTab), &QPushButton::clicked, [&] { clicked = true; });
    QTest::mouseClick(m_window->button(CHalvexDlg::kDropTab), Qt::LeftButton);
    EXPECT_TRUE(clicked);
    ASSERT_EQ(fake.command("go 168"), "OK");
    CVolume& volume = *m_first->m_volumes[0];
    EXPECT_TRUE(QTest::qWaitFor([&] { return !volume.GetMovies().empty(); }, 30000));
    ASSERT_EQ(volume.GetMovies().size(), 1u);
    EXPECT_TRUE(volume.GetMovies()[0]->isPlaceholder());
    EXPECT_TRUE(volume.GetMovies()[0]->IsInTree(frame(0).GetTree()));
    // The observer and the fake server are locals, gone before the fixture's destructor runs. The
    // processor is therefore ended and the dialog's observer pointer cleared while both still
    // exist.
    DestinationDropTargets::endDropProcessor();
    m_window->dialog().SetObserver(nullptr);
}

TEST_F(DragAndDropWindow, TheRightButtonOffersToMakeMoviesUsableHere) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    m_window->dialog().SetObserver(&observer);
    CVolume& volume = *m_first->m_volumes[0];
    auto movie = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
    movie->SetId(8);
    movie->m_name = L"notyet";
    movie->m_parent = &volume;
    movie->m_volumeID = 1;
    auto* clip = new CTNMovieClip();
    clip->SetId(1);
    clip->m_relocatable = true;
    movie->AddClip(clip);
    CTNMovie* shown = movie.get();
    volume.AddMovie(std::move(movie));
    frame(0).AddMovies({shown});
    // Opened from the outside in, server and then volume, so that the movie has a visible row to
    // select and point at.
    m_first->ExpandInTree(frame(0).GetTree());
    volume.ExpandInTree(frame(0).GetTree());
    shown->SelectInTree(frame(0).GetTree(), true);
    const QPoint row = view(0).rowRect(shown->GetTreeItem(frame(0).GetTree())).center();
    // Makes sure the point really hits the movie, so a layout change fails here and not as a
    // puzzling missing menu.
    ASSERT_EQ(view(0).hitTest(row).first, shown->GetTreeItem(frame(0).GetTree()));
    // The signal is emitted directly in place of a right click. It returns with the menu still
    // open, which lets the test find it by object name and trigger its action.
    emit view(0).customContextMenuRequested(row);
    auto* menu = view(0).findChild<QMenu*>(QStringLiteral("Popup"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Make Useable"));
    menu->actions()[0]->trigger();
    const tnComTest::FakeControlServer::Request request = fake.nextRequest();
    EXPECT_EQ(request.id, 224);
    // The arguments are joined by bars: the processor's name for this workstation, then 1, then
    // the id 8 given to the movie above.
    EXPECT_EQ(request.args, tnUtils::Strings::ToNarrow(CDropProcessor::workstationName()) + "|1|8");
    menu->close();
    m_window->dialog().SetObserver(nullptr);
}

namespace {

// Reports success and counts its calls, so a test can tell exactly when files are made ready.
class CountingPreparer : public IPrepForDrop {
public:
    bool PrepForDrop(CTreeDataItem&) override {
        ++m_calls;
        return true;
    }
    int m_calls = 0;
};

}  // namespace

TEST(TreeItemsMimeData, ADragOutOffersFileUrlsMadeReadyWhenTheReceiverReadsThem) {
    clientUiTest::ensureApplication();
    CTNMovie movie(CHalvexEntity::kMovie);
    movie.m_name = L"m";
    auto items = std::make_shared<CTreeDataItem>();
    items->m_entities.push_back(std::make_unique<CTNEntityContainer>(movie));
    items->m_files = {L"/tmp/ref one.mov", L"\\srv\\media\\two.mov"};
    CountingPreparer preparer;
    TreeItemsMimeData data(items, &preparer);
    EXPECT_TRUE(data.hasFormat(QStringLiteral("Halvex\\TreeItems")));
    EXPECT_TRUE(data.hasUrls());
    // Asking which formats are offered, as a target does while the drag passes over it, must not
    // prepare any file.
    EXPECT_EQ(preparer.m_calls, 0);
    const QList<QUrl> urls = data.urls();
    EXPECT_EQ(preparer.m_calls, 1);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(QStringLiteral("/tmp/ref one.mov")));
    // Backslashes become forward slashes: \\srv\media\two.mov is offered as the local path
    // /srv/media/two.mov.
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(QStringLiteral("/srv/media/two.mov")));
    data.urls();
    // A second read gives the URLs again without another preparation.
    EXPECT_EQ(preparer.m_calls, 1);
    const DragOffer offer = TreeItemsMimeData::offerOf(&data);
    EXPECT_EQ(offer.items, items);
    EXPECT_TRUE(offer.hasFiles);
    // Without files: the private format alone.
    TreeItemsMimeData inside(std::make_shared<CTreeDataItem>());
    EXPECT_FALSE(inside.hasUrls());
}
