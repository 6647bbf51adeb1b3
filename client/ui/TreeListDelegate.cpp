#include "TreeListDelegate.h"

#include <QPainter>

#include "CNewTreeListCtrl.h"
#include "TreeListModel.h"

bool TreeListDelegate::drawCellText(QPainter& painter, const QString& text, const QRect& cell,
                                    Qt::Alignment alignment) {
    const QFontMetrics metrics = painter.fontMetrics();
    const CNewTreeListCtrl::FittedText fitted = CNewTreeListCtrl::FitCellText(
        text.toStdWString(), cell.width(),
        [&](const std::wstring& part) { return metrics.horizontalAdvance(QString::fromStdWString(part)); });
    const QRect textRect(cell.left(), cell.top(), cell.width() - kTextInset, cell.height());
    if (!fitted.text.empty() && !textRect.isEmpty()) {
        painter.drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                         QString::fromStdWString(fitted.text));
    }
    return fitted.fitted;
}

void TreeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const bool selected = index.data(TreeListModel::kSelectedRole).toBool();
    if (selected) painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    QRect cell = option.rect.adjusted(kTextInset, 0, -kTextInset, 0);
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (index.column() == 0 && decoration.canConvert<QIcon>()) {
        const QSize size = option.decorationSize;
        const QRect iconRect(cell.left(), cell.top() + (cell.height() - size.height()) / 2, size.width(),
                             size.height());
        decoration.value<QIcon>().paint(painter, iconRect);
        cell.setLeft(iconRect.right() + kIconSpacing);
    }
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const auto alignment = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt());
    drawCellText(*painter, index.data(Qt::DisplayRole).toString(), cell, alignment & Qt::AlignHorizontal_Mask);
    painter->restore();
}
