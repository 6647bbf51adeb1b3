/*
 * Paints one cell of a tree-list at a time, taking text, icon, alignment and selection from the
 * model and the cell's style from the control. A cell with a progress style gets a bar or a status
 * picture and no text. Other cells get their text cut to the width, and the control is told
 * whether it fitted. The drawing helpers are static and depend only on their arguments.
 */
#include "TreeListDelegate.h"

#include <algorithm>

#include <QPainter>

#include "CNewTreeListCtrl.h"
#include "TreeListModel.h"

bool TreeListDelegate::drawCellText(QPainter& painter, const QString& text, const QRect& cell,
                                    Qt::Alignment alignment) {
    const QFontMetrics metrics = painter.fontMetrics();
    // The control does the cutting but knows no fonts, so it measures candidate texts through this
    // callback with the painter's current font.
    const CNewTreeListCtrl::FittedText fitted = CNewTreeListCtrl::FitCellText(
        text.toStdWString(), cell.width(),
        [&](const std::wstring& part) { return metrics.horizontalAdvance(QString::fromStdWString(part)); });
    // The right side gives up another inset: a cell 100 pixels wide leaves 98 for the text, which
    // keeps right-aligned text off the edge.
    const QRect textRect(cell.left(), cell.top(), cell.width() - kTextInset, cell.height());
    // A column squeezed to nothing draws no text, yet the result of the fitting is still returned.
    if (!fitted.text.empty() && !textRect.isEmpty()) {
        painter.drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                         QString::fromStdWString(fitted.text));
    }
    return fitted.fitted;
}

void TreeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    // The view runs without a Qt selection, so option.state would not show the row as selected;
    // the model's role asks the control.
    const bool selected = index.data(TreeListModel::kSelectedRole).toBool();
    if (selected) painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    QRect cell = option.rect.adjusted(kTextInset, 0, -kTextInset, 0);
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (index.column() == 0 && decoration.canConvert<QIcon>()) {
        const QSize size = option.decorationSize;
        const QRect iconRect(cell.left(), cell.top() + (cell.height() - size.height()) / 2, size.width(),
                             size.height());
        decoration.value<QIcon>().paint(painter, iconRect);
        // QRect::right() is the last pixel inside the rectangle: an icon 16 wide at x = 2 ends at
        // 17, and the text cell starts at 21.
        cell.setLeft(iconRect.right() + kIconSpacing);
    }
    const CNewTreeListCtrl::CellStyle style = m_tree.GetCellStyle(TreeListModel::handleOf(index), index.column());
    // Progress cells use the whole option.rect rather than the inset cell. They return early, so
    // they must restore the painter themselves and never report a text as drawn.
    if (style.progress) {
        if (style.progress->picture == halvexClient::ProgressCell::kBar)
            DrawProgressBar(*painter, option.rect, style.progress->percent, selected, option.palette);
        else
            DrawStatusPicture(*painter, option.rect, style.progress->picture);
        painter->restore();
        return;
    }
    // Later choices override earlier ones: the style's own colour beats grey, and grey beats the
    // selected or normal text colour.
    QColor pen = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (style.grey) pen = option.palette.color(QPalette::Disabled, QPalette::Text);
    if (style.colour) pen = QColor::fromRgb(static_cast<QRgb>(*style.colour));
    painter->setPen(pen);
    // Only the horizontal part is kept; drawCellText adds the vertical centring itself.
    const auto alignment = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt());
    const bool fitted =
        drawCellText(*painter, index.data(Qt::DisplayRole).toString(), cell, alignment & Qt::AlignHorizontal_Mask);
    m_tree.OnCellTextDrawn(TreeListModel::handleOf(index), index.column(), fitted);
    painter->restore();
}

void TreeListDelegate::DrawProgressBar(QPainter& painter, const QRect& cell, std::uint32_t percent, bool selected,
                                       const QPalette& palette) {
    const QRect bar = cell.adjusted(1, 1, -1, -1);
    // The pixel taken off each side leaves nothing of a cell less than 3 pixels wide or high.
    if (bar.width() <= 0 || bar.height() <= 0) return;
    QColor filled = palette.color(QPalette::Highlight);
    QColor empty = palette.color(QPalette::Base);
    if (selected) std::swap(filled, empty);
    // Expects a percentage from 0 to 100. For a bar 100 wide, 50 gives 99 * 0.5 = 49 after
    // truncation and leaves 51 empty; 100 gives 99, and the last column is covered by the frame.
    const int filledWidth =
        static_cast<int>(static_cast<float>(bar.width() - 1) * (static_cast<float>(percent) / 100.0f));
    const QRect done(bar.left(), bar.top(), filledWidth, bar.height());
    const QRect rest(bar.left() + filledWidth, bar.top(), bar.width() - filledWidth, bar.height());
    painter.fillRect(done, filled);
    painter.fillRect(rest, empty);
    painter.setPen(filled);
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is shrunk
    // to stay inside the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    const QString text = QString::number(percent) + QLatin1Char('%');
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    painter.save();
    // The same text is drawn twice at the same place, each time clipped to one part, so a digit
    // lying across the boundary changes colour exactly there.
    painter.setClipRect(done);
    painter.setPen(empty);
    painter.drawText(bar, flags, text);
    painter.setClipRect(rest);
    painter.setPen(filled);
    painter.drawText(bar, flags, text);
    painter.restore();
}

void TreeListDelegate::DrawStatusPicture(QPainter& painter, const QRect& cell, int picture) {
    using halvexClient::ProgressCell;
    // A square centred in the cell with about 2 pixels free on the shorter side: a cell of 120 by
    // 20 gives a side of 16. The minimum of 4 keeps the box from vanishing in a tiny cell.
    const int side = std::max(4, std::min(cell.width(), cell.height()) - 4);
    const QRect box(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
        case ProgressCell::kFailed:
            painter.setPen(QPen(QColor(230, 0, 0), 2));
            painter.drawLine(box.topLeft(), box.bottomRight());
            painter.drawLine(box.topRight(), box.bottomLeft());
            break;
        case ProgressCell::kPriority:
            // Two opposite quarters are filled: with a side of 16, the upper left 8 by 8 and the
            // lower right 8 by 8.
            painter.fillRect(box.adjusted(0, 0, -side / 2, -side / 2), Qt::black);
            painter.fillRect(box.adjusted(side / 2, side / 2, 0, 0), Qt::black);
            painter.setPen(Qt::black);
            painter.drawRect(box);
            break;
        case ProgressCell::kComplete:
        case ProgressCell::kCompleteSkipped: {
            painter.setPen(QPen(QColor(0, 160, 0), 2));
            painter.drawLine(box.left(), box.center().y(), box.center().x(), box.bottom());
            painter.drawLine(box.center().x(), box.bottom(), box.right(), box.top());
            // The skipped variant is the same tick with a short dash at the top left.
            if (picture == ProgressCell::kCompleteSkipped)
                painter.drawLine(box.left(), box.top(), box.left() + side / 3, box.top());
            break;
        }
        case ProgressCell::kRelocated:
        case ProgressCell::kRelocatable: {
            // Two-way arrows; grey while the clip only could be relocated.
            painter.setPen(QPen(picture == ProgressCell::kRelocated ? QColor(0, 0, 160) : QColor(160, 160, 160), 2));
            // The shafts lie a third in from the top and from the bottom, each with half an
            // arrowhead: the upper points right, the lower left.
            const int third = box.height() / 3;
            painter.drawLine(box.left(), box.top() + third, box.right(), box.top() + third);
            painter.drawLine(box.right(), box.top() + third, box.right() - third, box.top());
            painter.drawLine(box.left(), box.bottom() - third, box.right(), box.bottom() - third);
            painter.drawLine(box.left(), box.bottom() - third, box.left() + third, box.bottom());
            break;
        }
        case ProgressCell::kBlank:
            break;
        // A picture number without a case of its own shows the hourglass, whereas kBlank draws
        // nothing.
        default:
            painter.setPen(QPen(QColor(96, 96, 96), 1));
            painter.drawLine(box.topLeft(), box.topRight());
            painter.drawLine(box.bottomLeft(), box.bottomRight());
            painter.drawLine(box.topLeft(), box.bottomRight());
            painter.drawLine(box.topRight(), box.bottomLeft());
            break;
    }
    painter.restore();
}
