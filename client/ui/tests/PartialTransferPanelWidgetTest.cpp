/*
 * Opens the partial transfer panel of a real main window, hands it a movie made by hand and reads
 * the time code fields back. The steps build on each other: the empty panel, the movie's clip, a
 * start typed over, then the panel closed again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "CServer.h"
#include "CTNMovie.h"
#include "CVolume.h"
#include "HalvexDialogWindow.h"
#include "PartialTransferPanelWidget.h"
#include "QtTestSupport.h"
#include "RegistryStore.h"
#include "TimeCodeLineEdit.h"

TEST(PartialTransferPanelWidget, DropTabOpensThePanelWhichShowsAndEditsTheSelectedClip) {
    clientUiTest::ensureApplication();
    CClientConfig config;
    halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser, CClientConfig::clientKeyPath())
        ->deleteSubKeyTree(L"Screen");
    HalvexDialogWindow window(config, L"ws1");
    window.SetRights({});
    window.Establish();
    window.resize(900, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PartialTransferPanelWidget& panel = window.partialTransferPanel();
    EXPECT_FALSE(panel.isVisible());
    QTest::mouseClick(window.button(CHalvexDlg::kDropTab), Qt::LeftButton);
    EXPECT_TRUE(panel.isVisible());
    // The window cannot be made narrower than 880 nor lower than the panel needs.
    EXPECT_EQ(window.minimumSize(), QSize(880, 400 + CHalvexDlg::kPanelHeight));
    EXPECT_EQ(panel.tabs()->tabText(0), QStringLiteral("Clip Details"));
    EXPECT_EQ(panel.nameField()->text(), QStringLiteral("No ClipSelected"));

    // A one-clip movie at 25 frames per second from 10:00:00:00, a minute long.
    CTNMovie movie(CHalvexEntity::kMovie);
    movie.m_name = L"news";
    movie.m_timecodeStandard = 1;
    auto* clip = new CTNMovieClip();
    clip->SetId(1);
    clip->m_name = L"news clip";
    clip->m_startTimecode = 10 * 3600 * 25;
    clip->m_duration = 1500;
    movie.AddClip(clip);
    panel.update(&movie);
    EXPECT_EQ(panel.tabs()->tabText(0), QStringLiteral("Partial Transfer"));
    EXPECT_EQ(panel.nameField()->text(), QStringLiteral("news clip"));
    // The start is 10 * 3600 * 25 = 900000 frames. With 1500 frames the last one is 901499, so the
    // field shows the clip's last frame and not 10:01:00:00, the one after it.
    EXPECT_EQ(panel.field(1)->text(), QStringLiteral("10:00:59:24"));
    EXPECT_TRUE(panel.field(0)->isReadOnly());
    // SOM typed over digit by digit and committed when the focus moves on.
    TimeCodeLineEdit* som = panel.field(3);
    som->setFocus();
    // Only the eight digits are typed; the field steps over its colons by itself.
    QTest::keyClicks(som, QStringLiteral("10001000"));
    EXPECT_EQ(som->text(), QStringLiteral("10:00:10:00"));
    panel.field(4)->setFocus();
    QApplication::processEvents();
    // The start moved on by 10 s, or 250 frames; 1500 - 250 = 1250 frames remain, which is 50 s.
    EXPECT_EQ(panel.field(5)->text(), QStringLiteral("00:00:50:00"));
    QTest::mouseClick(window.button(CHalvexDlg::kDropTab), Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(window.minimumSize(), QSize(880, 400));
    // The movie is declared after the window and destroyed before it, so the panel has to let go
    // of it first.
    panel.update(nullptr);
}
