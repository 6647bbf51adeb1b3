#pragma once

#include <QHeaderView>

class CNewHeaderCtrl;
class CTLFrame;

// The column header of a tree-list view, drawn from the control's header:
// each title with its alignment, the sort arrow of the sorted column, the
// filter button of every filterable column (showing whether its filter is
// on) and the failed-movies flag. A press of a button goes to the header's
// command; a click elsewhere on a title sorts through the frame.
class FilterHeaderView : public QHeaderView {
public:
    FilterHeaderView(CNewHeaderCtrl& header, CTLFrame* frame, QWidget* parent = nullptr);

    // Within the section, as drawn; empty when the section shows none.
    QRect filterButtonRect(int logicalIndex) const;
    QRect failedFlagRect(int logicalIndex) const;
    QRect sortArrowRect(int logicalIndex) const;

    // The colours that tell the states apart.
    static QColor filterOnColor();
    static QColor filterOffColor();
    static QColor failedFlagColor();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The button's command under the point, 0 for none.
    int commandAt(const QPoint& point) const;
    int margin() const;
    // The section's rectangle in the header's coordinates.
    QRect sectionRect(int logicalIndex) const;

    CNewHeaderCtrl& m_header;
    CTLFrame* m_frame;
    int m_pressedCommand = 0;
};
