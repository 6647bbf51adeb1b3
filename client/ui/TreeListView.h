#pragma once

#include <QTreeView>

#include "CNewTreeListCtrl.h"

class FilterHeaderView;
class TreeListModel;

// The window of a tree-list control: a tree view over the control's rows
// (its own item model), with the control's header as its header. The
// mouse goes to the control, which selects, expands and starts drags; the
// view's own selection, keys and expansion by double click are off. It
// paints only while the control's painting is on and its redraw lock free.
class TreeListView : public QTreeView, public ITreeListWindow {
public:
    TreeListView(CNewTreeListCtrl& tree, QWidget* parent = nullptr);
    ~TreeListView() override;

    CNewTreeListCtrl& tree() const { return m_tree; }
    TreeListModel* treeModel() const { return m_model; }
    FilterHeaderView* filterHeader() const { return m_header; }
    // The row's rectangle (of its first column), in the viewport.
    QRect rowRect(TreeItemHandle item) const;
    // What a point of the viewport hits: the row and CNewTreeListCtrl::HitFlags.
    std::pair<TreeItemHandle, unsigned> hitTest(const QPoint& point) const;

    // ITreeListWindow
    void rowAboutToBeInserted(TreeItemHandle parent, int row) override;
    void rowInserted(TreeItemHandle parent) override;
    void rowAboutToBeRemoved(TreeItemHandle parent, int row) override;
    void rowRemoved() override;
    void childrenAboutToBeSorted(TreeItemHandle parent) override;
    void childrenSorted(TreeItemHandle parent) override;
    void columnAboutToBeInserted(int column) override;
    void columnInserted(int column) override;
    void rowChanged(TreeItemHandle item) override;
    void expansionChanged(TreeItemHandle item, bool expanded) override;
    void ensureVisible(TreeItemHandle item) override;
    void headerChanged() override;
    void invalidateAll() override;
    void redrawLockChanged(bool locked) override;
    int textWidth(const std::wstring& text) const override;
    int clientWidth() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    CNewTreeListCtrl::Point contentPoint(const QPoint& point) const;

    CNewTreeListCtrl& m_tree;
    TreeListModel* m_model;
    FilterHeaderView* m_header;
    QMetaObject::Connection m_focusConnection;
};
