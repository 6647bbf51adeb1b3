/*
 * Connects a tree-list control to a QTreeView in both directions. Mouse input is hit-tested here
 * and passed to the control, which decides on selection and expansion; QTreeView's own handlers
 * for it are bypassed. The control reports its changes back through the row, column and sort
 * calls, which go on to the model in pairs around each change. Selection stays in the control,
 * while expansion is mirrored into the view. The control must outlive the view.
 */
#include "TreeListView.h"

#include <algorithm>

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include "FilterHeaderView.h"
#include "TreeListDelegate.h"
#include "TreeListModel.h"

TreeListView::TreeListView(CNewTreeListCtrl& tree, QWidget* parent)
    : QTreeView(parent),
      m_tree(tree),
      m_model(new TreeListModel(tree, this)),
      m_header(new FilterHeaderView(tree.GetHeaderCtrl(), tree.GetFrame(), this)) {
    setHeader(m_header);
    setModel(m_model);
    // The tree view makes titles clickable only for its own sorting, which
    // the frame does instead.
    m_header->setSectionsClickable(true);
    setItemDelegate(new TreeListDelegate(tree, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setExpandsOnDoubleClick(false);
    // Lets the tree view measure one row and use that height for the rest, so no row may be taller
    // than the others.
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(16, 16));
    const CNewHeaderCtrl& columns = tree.GetHeaderCtrl();
    for (int column = 0; column < columns.GetItemCount(); ++column) {
        m_header->resizeSection(column, columns.GetItem(column)->width);
    }
    // Rows made before the view: their expansion too.
    for (TreeItemHandle row = tree.GetRootItem(); row != 0; row = tree.GetNextVisibleItem(row)) {
        if (tree.IsItemExpanded(row)) setExpanded(m_model->indexOf(row), true);
    }
    // The application's signal names both widgets, so the control learns whether the focus went to
    // another tree-list view or elsewhere.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old == this && now != this) m_tree.OnKillFocus(dynamic_cast<TreeListView*>(now) != nullptr);
    });
    // Comes last, because from here on the control may call the view, which needs its model and
    // header in place.
    tree.SetWindow(this);
}

TreeListView::~TreeListView() {
    // The focus leaves the view as its widget goes, after this part of it.
    disconnect(m_focusConnection);
    // The control lives on and must not call a view that is gone.
    m_tree.SetWindow(nullptr);
}

// Covers only the first column's cell, which starts after the indentation; a row hidden under a
// closed parent gives an empty rectangle.
QRect TreeListView::rowRect(TreeItemHandle item) const { return visualRect(m_model->indexOf(item)); }

// Only x is shifted by the scrolling: scrolled 40 pixels to the right, a click at x = 10 becomes
// 50, while y stays relative to the viewport.
CNewTreeListCtrl::Point TreeListView::contentPoint(const QPoint& point) const {
    return {point.x() + horizontalOffset(), point.y()};
}

// Finds the row by height alone and then walks from left to right through indent, button, icon,
// label and the space beyond.
std::pair<TreeItemHandle, unsigned> TreeListView::hitTest(const QPoint& point) const {
    if (m_model->columnCount() == 0) return {0, CNewTreeListCtrl::kHitNowhere};
    // The row at that height, whichever column the point is in or beyond.
    const int inFirstColumn = m_header->sectionViewportPosition(0) + std::max(0, m_header->sectionSize(0) - 1);
    // Probes the last pixel of the first column, because indexAt finds nothing to the right of the
    // last column; a section 200 wide at position 0 is probed at 199.
    const QModelIndex index = indexAt(QPoint(inFirstColumn, point.y()));
    const TreeItemHandle item = TreeListModel::handleOf(index);
    if (item == 0) return {0, CNewTreeListCtrl::kHitNowhere};
    const QRect cell = visualRect(index);
    if (point.x() < cell.left()) {
        // The button takes the last indentation step before the cell, and only on rows with
        // children; further left is plain indent.
        const bool onButton = point.x() >= cell.left() - indentation() && m_tree.ItemHasChildren(item);
        return {item, onButton ? CNewTreeListCtrl::kHitOnButton : CNewTreeListCtrl::kHitOnIndent};
    }
    int labelStart = cell.left() + TreeListDelegate::kTextInset;
    if (index.data(Qt::DecorationRole).canConvert<QIcon>()) {
        const int iconEnd = labelStart + iconSize().width() + TreeListDelegate::kIconSpacing;
        if (point.x() < iconEnd) return {item, CNewTreeListCtrl::kHitOnIcon};
        labelStart = iconEnd;
    }
    // With the cell at x = 20, an icon 16 wide and a text of 50, the icon zone ends before 42 and
    // the label before 42 + 50 + 4 = 96.
    const int labelEnd = labelStart +
                         fontMetrics().horizontalAdvance(QString::fromStdWString(m_tree.GetItemText(item))) +
                         2 * TreeListDelegate::kTextInset;
    return {item, point.x() < labelEnd ? CNewTreeListCtrl::kHitOnLabel : CNewTreeListCtrl::kHitOnRight};
}

// -------------------------------------------------------------- the control's changes

void TreeListView::rowAboutToBeInserted(TreeItemHandle parent, int row) { m_model->beginInsert(parent, row); }

void TreeListView::rowInserted(TreeItemHandle parent) {
    // The model must finish the insertion first, or the parent would have no children yet when it
    // is expanded.
    m_model->endInsert();
    // A row that had no children may have been closed by the view.
    if (parent != 0 && m_tree.IsItemExpanded(parent)) setExpanded(m_model->indexOf(parent), true);
}

void TreeListView::rowAboutToBeRemoved(TreeItemHandle parent, int row) { m_model->beginRemove(parent, row); }

void TreeListView::rowRemoved() { m_model->endRemove(); }

void TreeListView::childrenAboutToBeSorted(TreeItemHandle parent) { m_model->beginSort(parent); }

void TreeListView::childrenSorted(TreeItemHandle parent) { m_model->endSort(parent); }

void TreeListView::columnAboutToBeInserted(int column) { m_model->beginInsertColumn(column); }

void TreeListView::columnInserted(int column) {
    m_model->endInsertColumn();
    // The header has a section for the new column only once the insertion has ended, so the width
    // is set afterwards.
    if (const CNewHeaderCtrl::Column* inserted = m_tree.GetHeaderCtrl().GetItem(column)) {
        m_header->resizeSection(column, inserted->width);
    }
}

void TreeListView::rowChanged(TreeItemHandle item) { m_model->rowChanged(item); }

void TreeListView::expansionChanged(TreeItemHandle item, bool expanded) {
    setExpanded(m_model->indexOf(item), expanded);
}

void TreeListView::ensureVisible(TreeItemHandle item) { scrollTo(m_model->indexOf(item)); }

void TreeListView::headerChanged() { m_header->viewport()->update(); }

void TreeListView::invalidateAll() { viewport()->update(); }

void TreeListView::redrawLockChanged(bool locked) {
    // Paints are dropped while the lock holds, so releasing it has to ask for a full repaint.
    if (!locked) viewport()->update();
}

int TreeListView::textWidth(const std::wstring& text) const {
    return fontMetrics().horizontalAdvance(QString::fromStdWString(text));
}

// The viewport is placed when the view is first shown; until then the view's
// own size is the measure.
int TreeListView::clientWidth() const { return isVisible() ? viewport()->width() : contentsRect().width(); }

// -------------------------------------------------------------- events

void TreeListView::paintEvent(QPaintEvent* event) {
    // Nothing is drawn or remembered here; what was missed appears with the next update after
    // painting is allowed again.
    if (!m_tree.IsPaintEnabled() || m_tree.IsRedrawLocked()) return;
    QTreeView::paintEvent(event);
}

void TreeListView::mousePressEvent(QMouseEvent* event) {
    // QTreeView's handler is not called, so a click on the button does not open the row by itself;
    // the control does that and answers through expansionChanged.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const auto [item, flags] = hitTest(point);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The hit test takes the viewport point, but the control receives the scrolled one.
    m_tree.OnLButtonDown(contentPoint(point), item, flags, modifiers.testFlag(Qt::ControlModifier),
                         modifiers.testFlag(Qt::ShiftModifier));
}

void TreeListView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // In a move event button() is always NoButton, so the held buttons are asked instead.
    m_tree.OnMouseMove(contentPoint(event->position().toPoint()), event->buttons().testFlag(Qt::LeftButton), 0);
}

void TreeListView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) m_tree.OnLButtonUp(contentPoint(event->position().toPoint()));
}

void TreeListView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Qt sends this event in place of the second press, so focus and hit test are repeated here.
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    m_tree.OnLButtonDblClk(contentPoint(point), hitTest(point).first);
}

// Passed up to the parent widget, which also switches off QTreeView's arrow keys and
// type-to-search.
void TreeListView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

bool TreeListView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // Here the cell under the pointer counts, column included, unlike in hitTest.
    const std::optional<std::wstring> text =
        index.isValid() ? m_tree.OnToolTipText(TreeListModel::handleOf(index), index.column()) : std::nullopt;
    if (text) {
        // Given the cell's rectangle, Qt hides the tip as soon as the pointer leaves that cell.
        QToolTip::showText(help->globalPos(), QString::fromStdWString(*text), viewport(), visualRect(index));
    } else {
        QToolTip::hideText();
    }
    return true;
}
