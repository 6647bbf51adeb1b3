#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QTabBar>
#include <QTest>
#include <string>

#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CVolume.h"
#include "ClientDragAndDrop.h"
#include "FakeControlServer.h"
#include "HalvexDialogWindow.h"
#include "QtTestSupport.h"
#include "RegistryStore.h"
#include "TreeListFrameWidget.h"
#include "TreeListView.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

// The main window started against the fake control server: a callback the
// server sends reaches the list as a queued event of the window.

TEST(MainWindowCallbacks, AMovieTheServerCreatesAppearsInTheShownList) {
    TNCOM_NEED_PYTHON();
    clientUiTest::ensureApplication();
    halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser, CClientConfig::clientKeyPath())
        ->deleteSubKeyTree(L"Configuration");
    tnComTest::FakeControlServer fake;
    for (const char* command : {"version 66", "online", "movies 0", "result 154 0x00A08001"})
        ASSERT_EQ(fake.command(command), "OK");
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    CClientConfig config;
    HalvexDialogWindow window(config, L"ws1");
    // Gone before the window: no callback is queued for it afterwards.
    tnObserverCBServer callbacks;
    ASSERT_EQ(callbacks.connect(tnComTest::loopback(fake.callbackPort)), 0);
    ASSERT_TRUE(window.Start(&observer, &callbacks, L"me"));
    // The lists the start-up made take part in drag and drop: the source
    // list starts drags, each destination list takes drops.
    EXPECT_EQ(window.dialog().GetSourceFrame()->GetTree()->GetDragHost(), &window.dropTargets());
    for (const CTLDestFrame* frame : window.dialog().GetDestinationFrames())
        EXPECT_NE(window.dropTargets().listTimer(window.frameWidget(*frame)->view()), nullptr);
    ASSERT_EQ(window.destinationTabs()->count(), 1);
    EXPECT_EQ(window.destinationTabs()->tabText(0), QStringLiteral("Peer server 2342"));
    CServer& server = *window.dialog().GetDestinationServers()[1];
    // The fake's movie 20800 lies on volume 12.
    CVolume& volume = *server.m_volumes[0];
    volume.SetId(12);
    // The fake's lines of the start-up's requests come first.
    std::string line = fake.command("callback 212 20800");
    while (!line.empty() && line != "SENT 212") line = fake.nextLine();
    ASSERT_EQ(line, "SENT 212");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !volume.GetMovies().empty(); }, 20000));
    const CTNMovie& movie = *volume.GetMovies().front();
    TreeListView& view = window.frameWidget(*window.dialog().GetCurrentFrame())->view();
    // Under the first of the two volumes' rows.
    const QAbstractItemModel& rows = *view.model();
    ASSERT_EQ(rows.rowCount(), 2);
    const QModelIndex vol1 = rows.index(0, 0);
    EXPECT_EQ(rows.data(vol1).toString(), QStringLiteral("vol1"));
    ASSERT_EQ(rows.rowCount(vol1), 1);
    EXPECT_EQ(rows.data(rows.index(0, 0, vol1)).toString(), QString::fromStdWString(movie.GetName()));
}
