#pragma once

#include <array>
#include <memory>
#include <string>

#include <QMainWindow>

#include "CHalvexDlg.h"
#include "QtClientUi.h"

class CClientConfig;
class CServer;
class QHBoxLayout;
class DestinationDropTargets;
class PartialTransferPanelWidget;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class TreeListFrameWidget;
class tnObserverCBServer;
class tnObserverClient;

// The client's main window over CHalvexDlg: the source list with its tab
// on the left, the destination lists (one tab each) on the right, a row of
// command buttons under each side, the File, View and Help menus. Escape
// does not close it; closing saves the layout.
class HalvexDialogWindow : public QMainWindow {
public:
    HalvexDialogWindow(CClientConfig& config, std::wstring computerName, QWidget* parent = nullptr);
    ~HalvexDialogWindow() override;

    CHalvexDlg& dialog() const { return *m_dialog; }
    QtClientUi& clientUi() { return m_ui; }

    // The source list with its columns; rights first.
    void SetRights(const CHalvexDlg::Rights& rights);
    // A destination server's tab and list.
    void AddDestinationServer(CServer& server);
    // Start-up has ended: the saved placement is applied and from now on kept.
    void Establish();
    // The dialog's start-up over the application's connections, then the
    // window laid out as the settings say; false when the client must end.
    bool Start(tnObserverClient* observer, tnObserverCBServer* callbacks, const std::wstring& userName);

    QPushButton* button(CHalvexDlg::Button button) const { return m_buttons[button]; }
    // The buttons as the dialog says.
    void refreshButtons();
    // The widget showing a frame of the dialog; null for none.
    TreeListFrameWidget* frameWidget(const CTLFrame& frame) const;
    // The destination tab naming the server; -1 for none.
    int tabOf(const std::wstring& serverName) const;
    QTabBar* destinationTabs() const { return m_destTabs; }
    QLabel* destinationTitle() const { return m_destTitle; }
    // The About window, shown modally.
    void showAbout();
    // The heartbeat watchdog's single-shot timer.
    QTimer* heartbeatTimer() const { return m_heartbeat; }
    // The chooser "&Server..." opens (the program's; not owned).
    void setServerChooser(IServerChooser* chooser) { m_chooser = chooser; }
    // "SHOWHIDESRC": the source half goes or comes back, the window's left
    // edge moving with it.
    void toggleSourceHalf();
    // The drop targets of the destination tabs and lists.
    DestinationDropTargets& dropTargets() const { return *m_dropTargets; }
    // The clip-details panel under the lists ("DROPTAB" opens and closes it).
    PartialTransferPanelWidget& partialTransferPanel() const { return *m_panel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Dialog;
    void adopt(std::unique_ptr<CTLFrame> frame, bool visible);
    void buildMenus();
    void connectCommands();
    // The tabs as the dialog holds them, the current frame's list shown.
    void showDestinationTabs();
    void showCurrentFrame();
    void setViewMode(CHalvexDlg::ViewMode mode);
    void showSourceHalf(bool shown);
    void applyMinimumSize();
    CHalvexDlg::Placement placement() const;

    QtClientUi m_ui;
    CClientConfig& m_config;
    std::unique_ptr<CHalvexDlg> m_dialog;
    std::array<QPushButton*, CHalvexDlg::kButtonCount> m_buttons{};
    QWidget* m_sourceArea = nullptr;
    QTabBar* m_sourceTabs = nullptr;
    QStackedWidget* m_destArea = nullptr;
    QTabBar* m_destTabs = nullptr;
    QLabel* m_destTitle = nullptr;
    std::vector<TreeListFrameWidget*> m_frameWidgets;
    QTimer* m_heartbeat = nullptr;
    // The change of server and the source half.
    IServerChooser* m_chooser = nullptr;
    QHBoxLayout* m_sides = nullptr;
    QLabel* m_sourceTitle = nullptr;
    int m_sourceOffset = 0;
    DestinationDropTargets* m_dropTargets = nullptr;
    PartialTransferPanelWidget* m_panel = nullptr;
};
