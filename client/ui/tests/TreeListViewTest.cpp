/*
 * Drives the Qt tree list view with synthetic mouse and focus events and checks the result in the
 * control behind it: selection, anchor, sort column, filters and drag starts. The fixture fills a
 * source frame with three servers, hands it to a widget and keeps a plain pointer, so a test acts
 * on the Qt side through the widget and reads the outcome through the frame. Click points come
 * from the view's own row rectangles, so the window has to be laid out and exposed first. A stub
 * UI answers dialogs, and the last test renders the widget and counts coloured pixels.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "CClientConfig.h"
#include "CServer.h"
#include "CSourceTreeCtrl.h"
#include "CTLSourceFrame.h"
#include "FilterHeaderView.h"
#include "ITreeListOwner.h"
#include "QtTestSupport.h"
#include "TreeListFrameWidget.h"
#include "TreeListModel.h"
#include "TreeListView.h"

namespace {

// Dialogs end at once: with OK after the test's setting, else with Cancel;
// queued calls wait for the test.
class PlayedUi : public IClientUi {
public:
    int MessageBox(const std::wstring&, const std::wstring&, unsigned) override { return CModalDialog::kOK; }
    int RunDialog(CModalDialog& dialog) override {
        dialog.OnOpen();
        // Without a setting the dialog is opened and cancelled. A test that wants it confirmed
        // unchanged must still install an empty function.
        if (!m_setControls) return CModalDialog::kCancel;
        m_setControls(dialog);
        // The setting has run on the opened dialog by now; OnOK can still refuse, and that too is
        // reported as Cancel.
        return dialog.OnOK(*this) ? CModalDialog::kOK : CModalDialog::kCancel;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    // Queued calls are kept and not run here, so a test can count them.
    void Post(std::function<void()> call) override { m_posted.push_back(std::move(call)); }

    std::function<void(CModalDialog&)> m_setControls;
    std::vector<std::function<void()>> m_posted;
};

class IgnoringOwner : public ITreeListOwner {
public:
    void FillSourceTree(bool) override {}
    void ShowDestinationServer(CServer*) override {}
    void FillDestinationServer(CServer*) override {}
    void OnListDoubleClick() override {}
};

std::unique_ptr<CServer> server(const std::wstring& name) {
    ServerInfo info;
    info.strName = name;
    info.serverType = SRVR_LANSHARE;
    return std::make_unique<CServer>(info);
}

// A source list of three servers in a shown window, with the Qt view over it.
class TreeListViewTest : public ::testing::Test {
protected:
    TreeListViewTest() {
        // Qt needs its application object before the first widget is made.
        clientUiTest::ensureApplication();
        CTLSourceFrame::RestartServerRanks();
        for (const wchar_t* name : {L"one", L"two", L"three"}) m_servers.push_back(server(name));
        auto frame = std::make_unique<CTLSourceFrame>(m_owner, m_ui, m_config);
        // Taken before the frame is moved into the widget below; from then on this pointer is good
        // only as long as the widget keeps the frame.
        m_frame = frame.get();
        CSourceTreeCtrl& tree = *m_frame->GetTree();
        tree.InsertColumn(0, L"Name", 0, 120, 1, true);
        tree.InsertColumn(1, L"Type", 0, 90, 1, true);
        tree.InsertColumn(2, L"Created", 0, 90, 1, true);
        tree.EnablePaint(true);
        // The frame gets plain pointers; m_servers keeps ownership and so has to outlive the
        // widget.
        for (const auto& shown : m_servers) m_frame->AddServer(shown.get());
        m_widget = std::make_unique<TreeListFrameWidget>(std::move(frame));
        m_widget->resize(420, 220);
        m_widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
    }
    // Ends the widget while the servers, configuration, owner and UI that its frame was given
    // still exist.
    ~TreeListViewTest() override { m_widget.reset(); }

    CSourceTreeCtrl& tree() const { return *m_frame->GetTree(); }
    TreeListView& view() const { return m_widget->view(); }
    // A point 8 pixels in from the row's left edge at mid height, in viewport coordinates. It is
    // worked out at each call, so it follows changes of layout.
    QPoint labelOf(std::size_t server) const {
        const QRect row = view().rowRect(m_servers[server]->GetTreeItem(&tree()));
        return QPoint(row.left() + 8, row.center().y());
    }
    void click(std::size_t server, Qt::KeyboardModifiers modifiers = {}) {
        // Sent to the viewport, since a scroll area gets its mouse events there and not on the
        // view itself.
        QTest::mouseClick(view().viewport(), Qt::LeftButton, modifiers, labelOf(server));
    }
    std::set<CHalvexEntity*> selected() const { return tree().GetSelectedEntities(); }
    // Builds the expected selection from indexes into m_servers; the sets compare by address, so
    // an equal name would not be enough.
    std::set<CHalvexEntity*> servers(std::initializer_list<std::size_t> which) const {
        std::set<CHalvexEntity*> out;
        for (const std::size_t i : which) out.insert(m_servers[i].get());
        return out;
    }

    PlayedUi m_ui;
    IgnoringOwner m_owner;
    CClientConfig m_config;
    std::vector<std::unique_ptr<CServer>> m_servers;
    CTLSourceFrame* m_frame = nullptr;
    // Declared last, so that even without the explicit reset it would be destroyed before the
    // members its frame refers to.
    std::unique_ptr<TreeListFrameWidget> m_widget;
};

TEST_F(TreeListViewTest, CtrlAndShiftClicksSelectAsTheControlSays) {
    // Makes sure the point used by the clicks is a label hit, otherwise the selections below would
    // test something else.
    ASSERT_EQ(view().hitTest(labelOf(0)).second, CNewTreeListCtrl::kHitOnLabel);
    click(0);
    EXPECT_EQ(selected(), servers({0}));
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(selected(), servers({0, 1, 2}));
    // The range ran from row 0, yet the anchor is now the row clicked with Shift.
    EXPECT_EQ(tree().GetAnchorItem(), m_servers[2]->GetTreeItem(&tree()));
    click(1, Qt::ControlModifier);
    EXPECT_EQ(selected(), servers({0, 2}));
    click(1, Qt::ControlModifier);
    EXPECT_EQ(selected(), servers({0, 1, 2}));
    EXPECT_EQ(tree().GetAnchorItem(), m_servers[1]->GetTreeItem(&tree()));
    // The control's selection is what the view paints: the model says so.
    const QModelIndex first = view().treeModel()->indexOf(m_servers[0]->GetTreeItem(&tree()));
    EXPECT_TRUE(first.data(TreeListModel::kSelectedRole).toBool());
    // A plain click on a row that is already part of a multiple selection leaves the selection as
    // it is.
    click(0);
    EXPECT_EQ(selected(), servers({0, 1, 2}));
    // Takes row 1 out first, so the plain click that follows lands on an unselected row and
    // replaces {0, 2} by {1}.
    click(1, Qt::ControlModifier);
    click(1);
    EXPECT_EQ(selected(), servers({1}));
}

TEST_F(TreeListViewTest, AClickBeyondTheColumnsWidthClears) {
    tree().GetHeaderCtrl().SetItemWidth(0, 10);
    tree().GetHeaderCtrl().SetItemWidth(1, 10);
    tree().GetHeaderCtrl().SetItemWidth(2, 10);
    // The widths were set on the header directly, so the total read below is brought up to date
    // here: 10 + 10 + 10 = 30.
    tree().RecalcColumnTotal();
    click(0);
    // On the row's label, past the 30 pixels of the columns.
    const QPoint beyond(tree().GetColumnTotal() + 1, labelOf(0).y());
    // With no horizontal scrolling, a viewport x is also an x in the columns, so 31 really lies
    // past them.
    ASSERT_EQ(view().horizontalScrollBar()->value(), 0);
    // The hit test still answers label here, so the clearing must come from the columns' width and
    // not from the part hit.
    ASSERT_EQ(view().hitTest(beyond).second, CNewTreeListCtrl::kHitOnLabel);
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, beyond);
    EXPECT_TRUE(selected().empty());
    // Below the rows as well.
    click(0);
    // x 20 is inside the 30 pixels of the columns, so here it is the height alone, near the
    // viewport's bottom, that makes the click miss.
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, QPoint(20, view().viewport()->height() - 2));
    EXPECT_TRUE(selected().empty());
}

TEST_F(TreeListViewTest, FocusGoingToAnotherTreeListClearsAndToAnotherWidgetKeeps) {
    // Declared before its view, so the view is destroyed first and never outlives its control.
    CSourceTreeCtrl other(nullptr);
    const auto otherView = std::make_unique<TreeListView>(other, m_widget.get());
    auto* plain = new QWidget(m_widget.get());
    plain->setFocusPolicy(Qt::StrongFocus);
    otherView->show();
    plain->show();
    QApplication::setActiveWindow(m_widget.get());
    // Qt gives keyboard focus only inside the active window, so the focus steps below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_widget.get()));
    click(0);
    ASSERT_TRUE(view().hasFocus());
    plain->setFocus();
    EXPECT_EQ(selected(), servers({0}));
    // Focus comes back first, so that the next change goes straight from this view to the other
    // tree list, with row 0 still selected.
    view().setFocus();
    otherView->setFocus();
    ASSERT_TRUE(otherView->hasFocus());
    EXPECT_TRUE(selected().empty());
}

// A list that records the drags it was asked to start.
class DragRecordingTree : public CSourceTreeCtrl {
public:
    DragRecordingTree() : CSourceTreeCtrl(nullptr) {}
    // Notes the point and returns false without running a drag, so the test goes on sending the
    // moves itself.
    bool OnBeginDrag(unsigned, Point start) override {
        m_starts.push_back(start);
        return false;
    }
    std::vector<Point> m_starts;
};

TEST(TreeListViewDrag, AFourPixelMoveStartsNoDragAndAFivePixelOneDoes) {
    clientUiTest::ensureApplication();
    DragRecordingTree tree;
    tree.InsertColumn(0, L"Name", 0, 100, 0, true);
    TreeListView view(tree);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QPoint press(40, 40);
    const auto moveTo = [&](QPoint to) {
        // A move has no button of its own but carries the held left button, which marks it as part
        // of a press. sendEvent delivers it before returning.
        QMouseEvent move(QEvent::MouseMove, to, view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    };
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, press);
    // Four pixels on both axes make a distance of more than five, so this also shows that the
    // threshold applies to each axis by itself.
    moveTo(press + QPoint(4, 4));
    moveTo(press + QPoint(-4, -4));
    EXPECT_TRUE(tree.m_starts.empty());
    moveTo(press + QPoint(0, 5));
    ASSERT_EQ(tree.m_starts.size(), 1u);
    // The reported start is the point of the press, (40, 40), not (40, 45) where the threshold was
    // passed.
    EXPECT_EQ(tree.m_starts[0].x, press.x());
    EXPECT_EQ(tree.m_starts[0].y, press.y());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, press + QPoint(0, 5));
}

// Pixels of a colour inside a rectangle of the image.
int countColour(const QImage& image, const QRect& box, const QColor& colour) {
    int count = 0;
    // QRect's bottom and right are its last pixels inside, hence the inclusive bounds. The box
    // must lie within the image.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // rgb() leaves transparency out, and the match is exact, so blended edge pixels do not
            // count.
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
        }
    }
    return count;
}

TEST_F(TreeListViewTest, TheRenderedHeaderShowsTheSortArrowAndTheActiveFilterOnTheirColumns) {
    FilterHeaderView& header = *view().filterHeader();
    // The Type title clicked: sorted by it, ascending.
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                      QPoint(header.sectionViewportPosition(1) + 10, header.height() / 2));
    EXPECT_EQ(tree().GetHeaderCtrl().GetColumnImage(1), CNewHeaderCtrl::kAscendingImage);
    EXPECT_EQ(m_frame->GetSortColumn(), 1);
    // The Created column's filter button pressed, its dialog confirmed as it opens.
    m_ui.m_setControls = [](CModalDialog&) {};
    // The button's rectangle is relative to its section; the section's position turns it into
    // viewport coordinates.
    const QRect button = header.filterButtonRect(2).translated(header.sectionViewportPosition(2), 0);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_TRUE(m_frame->GetFilters().IsCreationActive());
    EXPECT_EQ(m_ui.m_posted.size(), 1u);
    // Pressing the filter button must not count as a click on the title, so the sort column stays
    // 1.
    EXPECT_EQ(m_frame->GetSortColumn(), 1);

    QImage image(m_widget->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, which could otherwise match a colour by chance.
    image.fill(Qt::white);
    m_widget->render(&image);
    // The image shows the whole widget, so header coordinates need the header viewport's place in
    // it added.
    const QPoint origin = header.viewport()->mapTo(m_widget.get(), QPoint(0, 0));
    const auto inImage = [&](const QRect& inSection, int column) {
        return inSection.translated(origin + QPoint(header.sectionViewportPosition(column), 0));
    };
    const QColor arrow = header.palette().color(QPalette::ButtonText);
    const int margin = 2 * header.fontMetrics().horizontalAdvance(QLatin1Char(' '));
    for (int column = 0; column < 3; ++column) {
        const QRect buttonBox = inImage(header.filterButtonRect(column), column);
        // Compares two yes-or-no answers: the colour has to be present on column 2 and absent from
        // columns 0 and 1.
        EXPECT_EQ(countColour(image, buttonBox, FilterHeaderView::filterOnColor()) > 0, column == 2)
            << "filter button of column " << column;
        // Where a left-aligned title's arrow stands.
        const int width = tree().GetHeaderCtrl().GetItem(column)->width;
        // With a width of 90 and a margin of 8, the box starts at x 72 and y 2 of the section and
        // is 9 by 13 pixels.
        const QRect arrowBox = inImage(QRect(width - margin - 10, margin / 3, 9, 13), column);
        if (column == 1) {
            EXPECT_EQ(inImage(header.sortArrowRect(1), 1), arrowBox);
        }
        // Up to four pixels of the text colour in the box are not taken for an arrow.
        EXPECT_EQ(countColour(image, arrowBox, arrow) > 4, column == 1) << "sort arrow of column " << column;
    }
}

}  // namespace
