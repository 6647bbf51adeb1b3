#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "CDrainDlg.h"

// The window of a drain: a frameless tool window showing the drain's picture
// over its caption, shaped to the picture's pixels that are not pure green
// and to the caption, moved by dragging anywhere on it, and taking dropped
// files (a list of file URLs) for its drain.
class DrainWindow : public QWidget, public IDrainWindow {
public:
    explicit DrainWindow(CDrainDlg& drain);

    std::pair<int, int> Compose(int picture, const std::wstring& caption) override;
    void Repaint() override { update(); }
    void MoveTo(int left, int top) override { move(left, top); }
    CClientConfig::WindowRect ScreenRect() const override;

    // The composed window image.
    const QImage& image() const { return m_image; }

    // The drains' pictures, pure green where the window is see-through.
    static QImage picture(int number);
    // The shape of a window of that width: the picture centred at the top,
    // one rectangle for each run of its pixels that are not pure green in
    // each row, and the caption's rectangle below it.
    static QRegion shape(const QImage& picture, int width, const QRect& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CDrainDlg& m_drain;
    QImage m_image;
};
