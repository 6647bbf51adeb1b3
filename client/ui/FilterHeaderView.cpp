/*
 * Draws the list's column titles and turns mouse actions on them into sorting, resizing or filter
 * commands. Column data is read from CNewHeaderCtrl at each paint or click. The rectangle methods
 * work in section coordinates and serve both painting and hit testing, so what is drawn and what
 * reacts stay in step. A press on a funnel or flag is kept from QHeaderView and sent as a command
 * on release; other clicks take the normal path and sort through the frame, if there is one.
 */
#include "FilterHeaderView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionHeader>
#include <utility>

#include "CNewHeaderCtrl.h"
#include "CTLFrame.h"

namespace {

// Sizes and places of the title's parts, from the section's right edge.
constexpr QSize kButtonSize(14, 12);
constexpr QSize kFlagSize(12, 12);
constexpr QSize kArrowSize(9, 13);
// Distances from the right edge to each part's left side. With the widths above, the flag covers
// 48 to 36, the funnel 30 to 16 and the arrow 10 to 1, so they stand side by side without
// overlapping.
constexpr int kButtonFromRight = 30;
constexpr int kFlagFromRight = 48;
constexpr int kArrowFromRight = 10;

void drawFunnel(QPainter& painter, const QRect& box, bool on) {
    const QPoint at = box.topLeft();
    const QPolygon funnel({at + QPoint(1, 1), at + QPoint(12, 1), at + QPoint(8, 6), at + QPoint(8, 11),
                           at + QPoint(5, 11), at + QPoint(5, 6)});
    painter.setPen(on ? FilterHeaderView::filterOnColor().darker() : FilterHeaderView::filterOffColor());
    painter.setBrush(on ? QBrush(FilterHeaderView::filterOnColor()) : QBrush(Qt::NoBrush));
    painter.drawPolygon(funnel);
}

void drawFlag(QPainter& painter, const QRect& box) {
    const QPoint at = box.topLeft();
    painter.setPen(Qt::black);
    painter.drawLine(at + QPoint(2, 1), at + QPoint(2, 11));
    painter.setPen(Qt::NoPen);
    painter.setBrush(FilterHeaderView::failedFlagColor());
    painter.drawPolygon(QPolygon({at + QPoint(3, 1), at + QPoint(11, 4), at + QPoint(3, 7)}));
}

void drawArrow(QPainter& painter, const QRect& box, bool ascending, const QColor& color) {
    const QPoint at = box.topLeft();
    // The tip is at y = 3 for ascending, pointing up, and at y = 9 for descending, pointing down.
    const QPolygon arrow = ascending ? QPolygon({at + QPoint(0, 9), at + QPoint(8, 9), at + QPoint(4, 3)})
                                     : QPolygon({at + QPoint(0, 3), at + QPoint(8, 3), at + QPoint(4, 9)});
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawPolygon(arrow);
}

}  // namespace

FilterHeaderView::FilterHeaderView(CNewHeaderCtrl& header, CTLFrame* frame, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), m_header(header), m_frame(frame) {
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    connect(this, &QHeaderView::sectionClicked, this, [this](int logicalIndex) {
        if (m_frame != nullptr) m_frame->SortByColumnClick(logicalIndex);
    });
    connect(this, &QHeaderView::sectionResized, this, [this](int logicalIndex, int, int size) {
        const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
        // Nothing is written or reported when the column already has this width, so a resize that
        // only brings the view in line with the column data ends here.
        if (column == nullptr || column->width == size) return;
        m_header.SetItemWidth(logicalIndex, size);
        if (m_frame != nullptr) m_frame->OnColumnResized();
    });
}

QColor FilterHeaderView::filterOnColor() { return QColor(0, 110, 230); }
QColor FilterHeaderView::filterOffColor() { return QColor(128, 128, 128); }
QColor FilterHeaderView::failedFlagColor() { return QColor(230, 0, 0); }

// Two spaces of the current font. With a space 4 wide the margin is 8, and the parts sit 8 / 3 = 2
// pixels from the top.
int FilterHeaderView::margin() const { return 2 * fontMetrics().horizontalAdvance(QLatin1Char(' ')); }

QRect FilterHeaderView::sectionRect(int logicalIndex) const {
    return QRect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
}

// Relative to the section's own corner; empty when the column has no filter. Right-aligned columns
// skip the margin. With a margin of 8, a section 120 wide puts the button at x = 112 - 30 = 82, or
// at 90 when right-aligned.
QRect FilterHeaderView::filterButtonRect(int logicalIndex) const {
    const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
    if (column == nullptr || column->filterKind == CNewHeaderCtrl::kNoFilter) return {};
    const int right = sectionSize(logicalIndex) - (column->alignment == CNewHeaderCtrl::kRight ? 0 : margin());
    return QRect(QPoint(right - kButtonFromRight, margin() / 3), kButtonSize);
}

QRect FilterHeaderView::failedFlagRect(int logicalIndex) const {
    const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
    // The flag needs a column of the right kind, must be assigned to this very column and must be
    // switched on at the moment. Otherwise the empty rectangle stops both drawing and clicks.
    if (column == nullptr || column->filterKind != CNewHeaderCtrl::kFilterButtonAndFlag ||
        m_header.GetFailedFlagColumn() != logicalIndex || !m_header.IsFailedFlagShown()) {
        return {};
    }
    const int right = sectionSize(logicalIndex) - (column->alignment == CNewHeaderCtrl::kRight ? 0 : margin());
    return QRect(QPoint(right - kFlagFromRight, margin() / 3), kFlagSize);
}

QRect FilterHeaderView::sortArrowRect(int logicalIndex) const {
    const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
    if (column == nullptr || column->image == CNewHeaderCtrl::kNoImage) return {};
    // A right-aligned title has its arrow at the left edge, away from the text. Otherwise it is at
    // the right: 120 - 8 - 10 = 102 for a section 120 wide with a margin of 8.
    const int x =
        column->alignment == CNewHeaderCtrl::kRight ? margin() : sectionSize(logicalIndex) - margin() - kArrowFromRight;
    return QRect(QPoint(x, margin() / 3), kArrowSize);
}

// Draws the style's background, then the title, then arrow, funnel and flag on top, so a long
// title runs beneath them. The column check precedes save(), which keeps save and restore paired.
void FilterHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
    if (column == nullptr) return;
    painter->save();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);

    const int m = margin();
    QRect textRect = rect.adjusted(m, 0, -m, 0);
    Qt::Alignment alignment = Qt::AlignLeft;
    if (column->alignment == CNewHeaderCtrl::kCenter) alignment = Qt::AlignHCenter;
    if (column->alignment == CNewHeaderCtrl::kRight) {
        alignment = Qt::AlignRight;
        if (column->image != CNewHeaderCtrl::kNoImage) {
            // Keeps the title clear of the arrow at the left. With a space 4 wide the text area
            // begins at 8 + 4 + 9 = 21, while the arrow covers 8 to 16.
            textRect.setLeft(textRect.left() + fontMetrics().horizontalAdvance(QLatin1Char(' ')) + kArrowSize.width());
        }
    }
    // A section narrower than its margins has no room for text, and the title is left out.
    if (!textRect.isEmpty()) {
        painter->setPen(palette().color(QPalette::ButtonText));
        const QString text =
            fontMetrics().elidedText(QString::fromStdWString(column->text), Qt::ElideRight, textRect.width());
        painter->drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    if (const QRect arrow = sortArrowRect(logicalIndex); !arrow.isEmpty()) {
        // The rectangle is relative to the section, so it is moved to where the section is being
        // painted.
        drawArrow(*painter, arrow.translated(rect.topLeft()), column->image == CNewHeaderCtrl::kAscendingImage,
                  palette().color(QPalette::ButtonText));
    }
    if (const QRect button = filterButtonRect(logicalIndex); !button.isEmpty()) {
        drawFunnel(*painter, button.translated(rect.topLeft()), column->filterOn);
    }
    if (const QRect flag = failedFlagRect(logicalIndex); !flag.isEmpty()) {
        drawFlag(*painter, flag.translated(rect.topLeft()));
    }
    painter->restore();
}

// The command under a point in viewport coordinates, or 0 for none. The point is first made
// relative to its section, to match the rectangle methods.
int FilterHeaderView::commandAt(const QPoint& point) const {
    const int logicalIndex = logicalIndexAt(point);
    const CNewHeaderCtrl::Column* column = m_header.GetItem(logicalIndex);
    if (column == nullptr) return 0;
    const QPoint local = point - sectionRect(logicalIndex).topLeft();
    if (failedFlagRect(logicalIndex).contains(local)) return m_header.GetFailedFlagCommandId();
    if (filterButtonRect(logicalIndex).contains(local)) return column->commandId;
    return 0;
}

void FilterHeaderView::mousePressEvent(QMouseEvent* event) {
    // Only the left button sets the command. While one is pending the base class does not see the
    // press, so clicking a funnel or flag neither sorts nor starts a resize.
    if (event->button() == Qt::LeftButton) m_pressedCommand = commandAt(event->position().toPoint());
    if (m_pressedCommand != 0) {
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void FilterHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the command runs, so nothing is left pending if OnCommand leads to more mouse
    // events.
    const int pressed = std::exchange(m_pressedCommand, 0);
    if (pressed == 0) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The command is sent only if the button is released over the same command; sliding off before
    // release cancels it.
    if (commandAt(event->position().toPoint()) == pressed) m_header.OnCommand(pressed);
}
