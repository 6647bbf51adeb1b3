/*
 * Puts the client's main window around a CHalvexDlg: the dialog holds the state and makes the
 * decisions, while the window holds the widgets and shows them. Control runs both ways. Clicks,
 * tab changes and menu entries call the dialog, after which refreshButtons copies its button
 * states back; the dialog reaches the window through the virtual methods that the nested Dialog
 * class overrides. Frames made by the dialog arrive in adopt, which wraps them in widgets and
 * wires their selection and drag and drop. The constructor must finish before a frame is adopted,
 * Start then runs the dialog's start-up and applies the saved layout, and closing saves that
 * layout again.
 */
#include "HalvexDialogWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "AboutDialog.h"
#include "Brand.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "ClientDragAndDrop.h"
#include "DrainWindow.h"
#include "PartialTransferPanelWidget.h"
#include "TreeListFrameWidget.h"
#include "TreeListView.h"

namespace {

// A half of the window at its least width (880), less the margins.
constexpr int kUnplacedHalfWidth = 420;

// By CHalvexDlg::Button: the buttons' names, as their windows are known.
const char* const kButtonNames[] = {
    "COPYENTRY", "DROPTAB",  "DELSRCENTRY", "PFCREPORT", "PRIORITY", "RANKTOP",
    "RANKUP",    "RANKDOWN", "RANKBOTTOM",  "STOPENTRY", "DELENTRY", "SHOWHIDESRC",
};
// The buttons under the source side; the others go under the destinations.
constexpr CHalvexDlg::Button kSourceButtons[] = {CHalvexDlg::kShowHideSource, CHalvexDlg::kCopyEntry,
                                                 CHalvexDlg::kDropTab, CHalvexDlg::kDelSrcEntry,
                                                 CHalvexDlg::kPfcReport};

// The destination tab's mark of a server with failed movies.
QIcon failedTabIcon() {
    // A plain red square is enough, because TabHasImage only asks whether the tab's icon is null.
    QPixmap mark(8, 8);
    mark.fill(QColor(230, 0, 0));
    return QIcon(mark);
}

QLabel* boldTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Arial"), 12);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

// The dialog whose frames live in the window's widgets.
class HalvexDialogWindow::Dialog : public CHalvexDlg {
public:
    // The window's m_ui is a member initialised before the constructor body creates this dialog,
    // so the reference passed to the base is already valid. The window's widgets do not exist yet
    // at that point.
    Dialog(HalvexDialogWindow& window, CClientConfig& config, std::wstring computerName)
        : CHalvexDlg(config, window.m_ui, std::move(computerName)), m_window(window) {}

protected:
    // Ownership of the frame passes through here to the widget that adopt creates; the dialog goes
    // on referring to the frame without owning it.
    void AdoptFrame(std::unique_ptr<CTLFrame> frame, bool visible) override {
        m_window.adopt(std::move(frame), visible);
    }
    void FlashWindow() override { QApplication::alert(&m_window); }
    // The icon itself is the record of the failed state, with no separate flag. A server without a
    // tab counts as having no image.
    bool TabHasImage(const std::wstring& serverName) const override {
        const int tab = m_window.tabOf(serverName);
        return tab >= 0 && !m_window.m_destTabs->tabIcon(tab).isNull();
    }
    void SetTabImage(const std::wstring& serverName, bool failed) override {
        const int tab = m_window.tabOf(serverName);
        if (tab >= 0) m_window.m_destTabs->setTabIcon(tab, failed ? failedTabIcon() : QIcon());
    }
    // Starting a running QTimer restarts it, so a further call pushes the deadline back by the
    // full timeout instead of adding a second one.
    void StartHeartbeatTimer(std::chrono::milliseconds timeout) override { m_window.m_heartbeat->start(timeout); }
    void StopHeartbeatTimer() override { m_window.m_heartbeat->stop(); }
    // showNormal comes first, since raising a minimised window would not bring it back on the
    // screen.
    void BringToFront() override {
        m_window.showNormal();
        m_window.raise();
        m_window.activateWindow();
    }
    Placement CurrentPlacement() const override { return m_window.placement(); }
    void OnDestinationTabsChanged() override { m_window.showDestinationTabs(); }
    // Renames the one tab the constructor made; no tab is added, so index 0 must exist by then.
    void InsertSourceTab(const std::wstring& name) override {
        m_window.m_sourceTabs->setTabText(0, QString::fromStdWString(name));
    }
    void BeepRefusal() override { QApplication::beep(); }
    // The drains line up at the right edge of the monitor just right of the
    // primary screen (the primary one when there is none).
    std::pair<int, int> ScreenSize() const override {
        // QRect::right() is left + width - 1. With a primary screen 1920 wide at x = 0, the point
        // probed is x = 1934; a second screen of the same width there ends at 3839, so 3840 is
        // returned, and without one 1920. The height is the primary screen's in both cases.
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (primary == nullptr) return CHalvexDlg::ScreenSize();
        const QRect main = primary->geometry();
        const QScreen* right = QGuiApplication::screenAt(QPoint(main.right() + 15, main.top() + 5));
        return {(right != nullptr ? right : primary)->geometry().right() + 1, main.height()};
    }
    std::unique_ptr<IDrainWindow> CreateDrainWindow(CDrainDlg& drain) override {
        auto window = std::make_unique<DrainWindow>(drain);
        window->show();
        return window;
    }

private:
    HalvexDialogWindow& m_window;
};

// The dialog is created before the widgets because the destination title is read from it. The drop
// targets come after the destination tabs they are given, and the menus after the dialog whose
// view mode they show. No frame may be adopted before this has run, as adopt uses the areas, the
// panel and the drop targets.
HalvexDialogWindow::HalvexDialogWindow(CClientConfig& config, std::wstring computerName, QWidget* parent)
    : QMainWindow(parent), m_ui(this), m_config(config) {
    setObjectName(QStringLiteral("HalvexDlg"));
    setWindowTitle(QString::fromStdWString(halvexClient::GetWindowTitle()));
    m_dialog = std::make_unique<Dialog>(*this, config, std::move(computerName));
    m_heartbeat = new QTimer(this);
    // Single shot: one start gives at most one OnHeartbeatTimer call, and the dialog has to start
    // it again for another.
    m_heartbeat->setSingleShot(true);
    connect(m_heartbeat, &QTimer::timeout, this, [this] { m_dialog->OnHeartbeatTimer(); });
    auto* central = new QWidget(this);
    auto* sides = new QHBoxLayout(central);
    // Builds one half: title, list area taking the spare height, tabs, and a row with the buttons
    // of that side in the order of the enum. The two calls below pass opposite values of source,
    // so between them they fill the whole of m_buttons, which is later used without null checks.
    const auto side = [&](QLabel* title, QWidget* area, QTabBar* tabs, bool source) {
        auto* column = new QVBoxLayout;
        column->addWidget(title);
        column->addWidget(area, 1);
        column->addWidget(tabs);
        auto* row = new QHBoxLayout;
        for (int b = 0; b < CHalvexDlg::kButtonCount; ++b) {
            const auto button = static_cast<CHalvexDlg::Button>(b);
            const bool sourceButton =
                std::find(std::begin(kSourceButtons), std::end(kSourceButtons), button) != std::end(kSourceButtons);
            if (sourceButton != source) continue;
            auto* push = new QPushButton(QString::fromLatin1(kButtonNames[b]), central);
            push->setObjectName(QString::fromLatin1(kButtonNames[b]));
            m_buttons[b] = push;
            row->addWidget(push);
        }
        column->addLayout(row);
        sides->addLayout(column, 1);
    };
    m_sourceArea = new QWidget(central);
    m_sourceArea->setLayout(new QVBoxLayout);
    m_sourceArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_sourceTabs = new QTabBar(central);
    m_sourceTabs->addTab(QStringLiteral("Source"));
    m_destArea = new QStackedWidget(central);
    m_destTabs = new QTabBar(central);
    m_destTabs->setObjectName(QStringLiteral("destinationTabs"));
    m_destTitle = boldTitle(QString::fromStdWString(m_dialog->DestinationTitle()), central);
    m_destTitle->setObjectName(QStringLiteral("destinationTitle"));
    m_sides = sides;
    m_sourceTitle = boldTitle(QStringLiteral("Source Server"), central);
    // The source half must be added first: showSourceHalf addresses it as item 0 of the layout.
    side(m_sourceTitle, m_sourceArea, m_sourceTabs, true);
    side(m_destTitle, m_destArea, m_destTabs, false);
    auto* outer = new QWidget(this);
    auto* stack = new QVBoxLayout(outer);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(central, 1);
    m_panel = new PartialTransferPanelWidget(outer);
    // The fixed height has to equal the amount by which the DROPTAB handler resizes the window and
    // applyMinimumSize raises the minimum.
    m_panel->setFixedHeight(CHalvexDlg::kPanelHeight);
    m_panel->setVisible(false);
    stack->addWidget(m_panel);
    setCentralWidget(outer);
    connect(m_buttons[CHalvexDlg::kDropTab], &QPushButton::clicked, this, [this] {
        // The window's bottom edge moves by the panel's height.
        const bool out = !m_panel->isVisible();
        // The visibility is set before applyMinimumSize, which reads it. On closing, the minimum
        // height must drop before the resize, or the window would stop at the old minimum.
        m_panel->setVisible(out);
        m_dialog->SetPanelOut(out);
        applyMinimumSize();
        resize(width(), height() + (out ? CHalvexDlg::kPanelHeight : -CHalvexDlg::kPanelHeight));
    });
    // The index is -1 when no tab is left. The tab's text is the key handed to the dialog, and the
    // dialog must switch first, because showCurrentFrame asks it which frame is current.
    connect(m_destTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0) return;
        m_dialog->SelectDestinationTab(m_destTabs->tabText(index).toStdWString());
        showCurrentFrame();
        refreshButtons();
    });
    m_dropTargets = new DestinationDropTargets(*m_dialog, m_ui, *m_destTabs, this);
    buildMenus();
    connectCommands();
    // fromLocalFile is needed for paths such as C:\dir\file, whose drive letter a plain QUrl would
    // read as a scheme.
    m_dialog->SetOpener([](const std::wstring& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(path)));
    });
    refreshButtons();
}

// Ties buttons to dialog commands through one table, so that the same refresh follows each of
// them. DROPTAB and SHOWHIDESRC are connected apart from it, since they also change the window's
// geometry.
void HalvexDialogWindow::connectCommands() {
    // For OnRankClicked the first flag is true for RANKTOP and RANKUP, the second for RANKUP and
    // RANKDOWN: (true, false) is the top, (false, true) one down.
    const std::pair<CHalvexDlg::Button, std::function<void(CHalvexDlg&)>> commands[] = {
        {CHalvexDlg::kStopEntry, [](CHalvexDlg& d) { d.OnStopClicked(); }},
        {CHalvexDlg::kDelEntry, [](CHalvexDlg& d) { d.OnDeleteDstClicked(); }},
        {CHalvexDlg::kDelSrcEntry, [](CHalvexDlg& d) { d.OnDeleteSrcClicked(); }},
        {CHalvexDlg::kPfcReport, [](CHalvexDlg& d) { d.OnPfcReportClicked(); }},
        {CHalvexDlg::kPriority, [](CHalvexDlg& d) { d.OnPriorityClicked(); }},
        {CHalvexDlg::kRankTop, [](CHalvexDlg& d) { d.OnRankClicked(true, false); }},
        {CHalvexDlg::kRankUp, [](CHalvexDlg& d) { d.OnRankClicked(true, true); }},
        {CHalvexDlg::kRankDown, [](CHalvexDlg& d) { d.OnRankClicked(false, true); }},
        {CHalvexDlg::kRankBottom, [](CHalvexDlg& d) { d.OnRankClicked(false, false); }},
    };
    connect(m_buttons[CHalvexDlg::kShowHideSource], &QPushButton::clicked, this, &HalvexDialogWindow::toggleSourceHalf);
    for (const auto& [button, command] : commands) {
        // The command is copied into the lambda because the table is local and gone by the time of
        // a click.
        connect(m_buttons[button], &QPushButton::clicked, this, [this, command = command] {
            command(*m_dialog);
            refreshButtons();
        });
    }
}

void HalvexDialogWindow::showDestinationTabs() {
    // Removing and adding tabs changes the current index. Unblocked, those signals would make the
    // dialog select whichever tab happened to be current, and its own choice would be lost before
    // it is read below.
    const QSignalBlocker quiet(m_destTabs);
    while (m_destTabs->count() > 0) m_destTabs->removeTab(0);
    for (const std::wstring& name : m_dialog->GetDestinationTabs()) m_destTabs->addTab(QString::fromStdWString(name));
    const CTLDestFrame* current = m_dialog->GetCurrentFrame();
    if (current != nullptr && current->GetServer() != nullptr) {
        const int tab = tabOf(current->GetServer()->GetName());
        if (tab >= 0) m_destTabs->setCurrentIndex(tab);
    }
    // Called by hand, as the blocked currentChanged signal cannot do it.
    showCurrentFrame();
}

// Follows the dialog's current frame, not the tab index. With no current frame, or none that has a
// widget, the page shown stays as it is.
void HalvexDialogWindow::showCurrentFrame() {
    if (const CTLDestFrame* current = m_dialog->GetCurrentFrame()) {
        if (TreeListFrameWidget* widget = frameWidget(*current)) m_destArea->setCurrentWidget(widget);
    }
}

HalvexDialogWindow::~HalvexDialogWindow() {
    // The drop processor's hand-overs reach the dialog: it ends first.
    delete m_dropTargets;
    // The frames' widgets go before the dialog they report to.
    // (The model leaves their lists first.)
    m_dialog->ClearServers();
    // Left to Qt, these child widgets would be deleted by the base class destructor, after the
    // m_dialog member has gone. Deleting a child here also takes it out of its parent, so it is
    // not deleted twice.
    for (TreeListFrameWidget* widget : m_frameWidgets) delete widget;
    m_frameWidgets.clear();
}

void HalvexDialogWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    // The settings can change what the buttons allow, so they are read again once OnConfig
    // returns.
    file->addAction(QStringLiteral("&Config..."), this, [this] {
        m_dialog->OnConfig();
        refreshButtons();
    });
    file->addAction(QStringLiteral("&Server..."), this, [this] {
        // Another server: the client ends and the next start goes there.
        if (m_chooser != nullptr && m_dialog->OnChangeServer(*m_chooser)) close();
    });
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("&View Log..."), this, [this] { m_dialog->OnViewLog(); });
    view->addSeparator();
    // An action group is exclusive by default: checking one mode clears the mark of the others.
    auto* modes = new QActionGroup(this);
    const std::pair<const char*, CHalvexDlg::ViewMode> items[] = {
        {"&All", CHalvexDlg::kViewAll}, {"&Mine", CHalvexDlg::kViewMine}, {"T&oday", CHalvexDlg::kViewToday}};
    for (const auto& [text, mode] : items) {
        QAction* action = view->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        action->setChecked(mode == m_dialog->GetViewMode());
        modes->addAction(action);
        // triggered is not emitted by setChecked, so marking the initial mode above does not call
        // setViewMode.
        connect(action, &QAction::triggered, this, [this, mode = mode] { setViewMode(mode); });
    }
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About..."), this, &HalvexDialogWindow::showAbout);
}

// The dialog decides whether the half may change; if its state is the same afterwards, nothing
// moves. The offset is measured before showSourceHalf, while the destination title still stands at
// its old place.
void HalvexDialogWindow::toggleSourceHalf() {
    const bool wasHidden = m_dialog->IsSourceHidden();
    const bool hidden = m_dialog->OnShowHideSource();
    if (hidden == wasHidden) return;
    // The destination half moves to where the source half began, and the
    // window's left edge follows it.
    if (hidden) m_sourceOffset = std::max(0, m_destTitle->x() - 16);
    showSourceHalf(!hidden);
    applyMinimumSize();
    QRect frame = geometry();
    // setLeft keeps the right edge where it is. With the destination title at x = 456 the offset
    // is 440, so hiding moves the left edge 432 to the right and showing again takes the same 432
    // off. An offset still at 0 gives a shift of 0 through the max.
    frame.setLeft(frame.left() + (hidden ? 1 : -1) * std::max(0, m_sourceOffset - 8));
    setGeometry(frame);
    refreshButtons();
    // A hidden list cannot keep the keyboard focus, so it goes to the destination list in view.
    if (hidden) {
        if (const CTLDestFrame* current = m_dialog->GetCurrentFrame()) {
            if (TreeListFrameWidget* widget = frameWidget(*current)) widget->setFocus();
        }
    }
}

// The source side's buttons are left out on purpose: refreshButtons sets their visibility from the
// dialog, and SHOWHIDESRC, which brings the half back, is among them. Stretch 0 stops the emptied
// column from claiming half of the width.
void HalvexDialogWindow::showSourceHalf(bool shown) {
    for (QWidget* widget : {static_cast<QWidget*>(m_sourceTitle), m_sourceArea, static_cast<QWidget*>(m_sourceTabs)})
        widget->setVisible(shown);
    m_sides->setStretch(0, shown ? 1 : 0);
}

void HalvexDialogWindow::setViewMode(CHalvexDlg::ViewMode mode) {
    // The mode goes in before the title is read back, so the text shown belongs to the new mode.
    m_dialog->SetViewMode(mode);
    m_destTitle->setText(QString::fromStdWString(m_dialog->DestinationTitle()));
}

void HalvexDialogWindow::showAbout() {
    // exec runs its own event loop, so timers and posted observer events still reach the dialog
    // while the box is open.
    AboutDialog about(m_config, windowIcon(), this);
    about.exec();
}

void HalvexDialogWindow::adopt(std::unique_ptr<CTLFrame> frame, bool visible) {
    // The type is tested before the move, after which the pointer is null.
    const bool source = dynamic_cast<CTLSourceFrame*>(frame.get()) != nullptr;
    auto* widget = new TreeListFrameWidget(std::move(frame));
    m_frameWidgets.push_back(widget);
    // Every frame the dialog makes comes here, at start-up as later: each
    // list gets its part in drag and drop and its selection's buttons.
    if (source) {
        m_sourceArea->layout()->addWidget(widget);
        widget->setVisible(visible);
        auto& sourceFrame = static_cast<CTLSourceFrame&>(widget->frame());
        sourceFrame.GetTree()->SetDragHost(m_dropTargets);
        // A source selection also feeds the clip-details panel; the destination listener below
        // does not. In both, the dialog works out the button states before refreshButtons copies
        // them.
        sourceFrame.GetTree()->SetSelectionListener([this](CHalvexEntity* entity) {
            m_panel->update(entity);
            m_dialog->UpdateSourceButtons(entity);
            refreshButtons();
        });
    } else {
        // visible has no effect on this side: the stacked widget shows one page at a time and
        // showCurrentFrame picks it.
        m_destArea->addWidget(widget);
        widget->frame().GetTree()->SetSelectionListener([this](CHalvexEntity* entity) {
            m_dialog->UpdateDestinationButtons(entity);
            refreshButtons();
        });
        m_dropTargets->attachList(static_cast<CTLDestFrame&>(widget->frame()), widget->view());
    }
    // Measured widths need the view's size: before the window is laid out
    // its halves have none yet (a child's default width would leave the
    // Name column at its least, narrower than a movie row's indentation),
    // so a half of the window at its least width stands in.
    const int width = m_sourceArea->isVisible() ? m_sourceArea->width() : kUnplacedHalfWidth;
    // The view is resized as well as its widget, because the layout that would pass the size on
    // may not have run yet.
    widget->resize(width, 300);
    widget->view().resize(width, 300);
}

void HalvexDialogWindow::SetRights(const CHalvexDlg::Rights& rights) {
    m_dialog->SetRights(rights);
    m_dialog->SetSourceColumns();
    refreshButtons();
}

void HalvexDialogWindow::AddDestinationServer(CServer& server) {
    // The frame must exist before the tab: the first tab added to an empty bar becomes current at
    // once, and that signal makes the dialog select this server.
    m_dialog->CreateDestinationFrame(server);
    m_destTabs->addTab(QString::fromStdWString(server.GetName()));
}

// The tabs and the layout are set up even when OnInitDialog fails; the result is only handed to
// the caller. Minimising comes after Establish, so that the window has its saved geometry to
// return to.
bool HalvexDialogWindow::Start(tnObserverClient* observer, tnObserverCBServer* callbacks,
                               const std::wstring& userName) {
    const bool started = m_dialog->OnInitDialog(
        observer, callbacks,
        [this](tnCom::ObserverEvent event) {
            // The dialog's handlers run on the user-interface thread, after
            // what runs there now: a queued event of the window.
            auto shared = std::make_shared<tnCom::ObserverEvent>(std::move(event));
            // The shared pointer keeps the event alive until the queued call runs, and lets the
            // lambda be copied whatever the event type allows.
            m_ui.Post([this, shared] { m_dialog->OnObserverEvent(*shared); });
        },
        userName);
    showDestinationTabs();
    Establish();
    if (m_config.GetFlag(CClientConfig::kMinimizeOnStartup)) showMinimized();
    refreshButtons();
    return started;
}

// The saved rectangle holds edges, so left 100 and right 1100 give a width of 1000. Without a
// saved one the window keeps its present geometry.
void HalvexDialogWindow::Establish() {
    if (const auto rect = m_dialog->RestorePlacement())
        setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    showSourceHalf(!m_dialog->IsSourceHidden());
    if (m_dialog->GetSourceFrame() != nullptr) {
        // The list's own visibility was fixed when it was adopted, and showing its area would not
        // undo that, so it is set here too.
        if (TreeListFrameWidget* widget = frameWidget(*m_dialog->GetSourceFrame()))
            widget->setVisible(!m_dialog->IsSourceHidden());
    }
    m_panel->setVisible(m_dialog->IsPanelRestored());
    applyMinimumSize();
    // Last, so that the layout counts as established once the rectangle, the halves, the panel and
    // the minimum size are in place.
    m_dialog->SetLayoutEstablished();
}

// isVisibleTo(this) ignores whether the window itself is on the screen. Establish may run before
// the first show, when isVisible would report a restored panel as closed.
void HalvexDialogWindow::applyMinimumSize() {
    // 880 wide with both halves, 440 with the source hidden; 400 high and
    // the panel's height when it is out.
    const bool panelOut = m_panel->isVisibleTo(this);
    setMinimumSize(m_dialog->IsSourceHidden() ? 440 : 880, 400 + (panelOut ? CHalvexDlg::kPanelHeight : 0));
}

// Tabs are found by their text, so it must stay exactly the server's name.
int HalvexDialogWindow::tabOf(const std::wstring& serverName) const {
    for (int tab = 0; tab < m_destTabs->count(); ++tab) {
        if (m_destTabs->tabText(tab).toStdWString() == serverName) return tab;
    }
    return -1;
}

// Compares addresses: the frame must be the very object a widget holds, not one for the same
// server.
TreeListFrameWidget* HalvexDialogWindow::frameWidget(const CTLFrame& frame) const {
    for (TreeListFrameWidget* widget : m_frameWidgets) {
        if (&widget->frame() == &frame) return widget;
    }
    return nullptr;
}

// The dialog does not announce changes of its button states here; code that may have changed them
// calls this afterwards.
void HalvexDialogWindow::refreshButtons() {
    for (int b = 0; b < CHalvexDlg::kButtonCount; ++b) {
        const CHalvexDlg::ButtonState& state = m_dialog->GetButton(static_cast<CHalvexDlg::Button>(b));
        m_buttons[b]->setVisible(state.visible);
        m_buttons[b]->setEnabled(state.enabled);
    }
}

CHalvexDlg::Placement HalvexDialogWindow::placement() const {
    const QRect g = geometry();
    CHalvexDlg::Placement placement;
    // top + height is used because QRect::bottom() is one less: top 100 and height 400 give 500,
    // not 499. Establish subtracts the edges again, so a saved window comes back at the same size.
    placement.rect = {g.top(), g.left(), g.top() + g.height(), g.left() + g.width()};
    placement.minimised = isMinimized();
    placement.maximised = isMaximized();
    return placement;
}

// The Exit entry and an accepted change of server also end here, since both call close(). The
// placement is taken while the window still has its geometry and state.
void HalvexDialogWindow::closeEvent(QCloseEvent* event) {
    m_dialog->SaveLayout(placement());
    // While the event loop still runs, and never for ever.
    DestinationDropTargets::endDropProcessor();
    event->accept();
}

// Keys arrive here when the focused widget has not used them; those not handled below go on to the
// base class.
void HalvexDialogWindow::keyPressEvent(QKeyEvent* event) {
    // Escape alone never closes the client.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // F9 toggles the priority of the selected pending movies, after the key.
    if (event->key() == Qt::Key_F9) {
        event->accept();
        m_ui.Post([this] {
            m_dialog->OnPriorityClicked();
            refreshButtons();
        });
        return;
    }
    QMainWindow::keyPressEvent(event);
}
