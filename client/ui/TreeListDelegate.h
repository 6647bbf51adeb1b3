#pragma once

#include <cstdint>

#include <QStyledItemDelegate>

class CNewTreeListCtrl;

// Paints the cells of a tree-list view: the row highlighted while selected
// (from the control's selection, not the view's), the first column's image,
// and each cell's text cut to the cell with "..." when it is too long.
class TreeListDelegate : public QStyledItemDelegate {
public:
    // Pixels between a cell's edge and its text.
    static constexpr int kTextInset = 2;
    static constexpr int kIconSpacing = 4;

    TreeListDelegate(CNewTreeListCtrl& tree, QObject* parent = nullptr) : QStyledItemDelegate(parent), m_tree(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Draws the text cut to the rectangle; true when it fitted.
    static bool drawCellText(QPainter& painter, const QString& text, const QRect& cell, Qt::Alignment alignment);
    // A transfer's progress in its cell: the cell less a pixel each side,
    // filled from the left for the percentage, framed, with the percentage
    // centred over both parts in the other part's colour. A selected row
    // swaps the two colours.
    static void DrawProgressBar(QPainter& painter, const QRect& cell, std::uint32_t percent, bool selected,
                                const QPalette& palette);
    // The Progress cell's status pictures: hourglass, ticks, cross, flag.
    static void DrawStatusPicture(QPainter& painter, const QRect& cell, int picture);

protected:
    CNewTreeListCtrl& m_tree;
};
