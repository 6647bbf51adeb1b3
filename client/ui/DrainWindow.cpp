/*
 * Paints a drain as one image, picture above caption, and cuts the window to that outline with a
 * mask. Compose does the work: it draws both parts, stores the result in m_image, which paintEvent
 * copies to the screen, and sets the window's size and mask to match. Mouse presses, moves and
 * drops are passed to the CDrainDlg, whose answers decide whether the window moves or a drop is
 * taken.
 */
#include "DrainWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

namespace {

// Marks pixels outside the picture. shape() compares it exactly, without the alpha byte, so
// pictures are drawn without antialiasing: a blended edge pixel would no longer match and would
// stay visible as a greenish fringe.
constexpr QRgb kSeeThrough = qRgb(0, 255, 0);

// The local files a drag offers.
std::vector<std::wstring> offeredFiles(const QMimeData* data) {
    // Links that are not local files are skipped, so a drag of web addresses alone gives an empty
    // list, as does one with no data.
    std::vector<std::wstring> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdWString());
    return files;
}

// A funnel in the brand's colour; after a failure, red with a cross.
QImage drawnPicture(QColor colour, bool error) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(kSeeThrough);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(error ? QColor(200, 0, 0) : colour);
    painter.drawPolygon(
        QPolygon({QPoint(2, 4), QPoint(37, 4), QPoint(24, 22), QPoint(24, 37), QPoint(15, 37), QPoint(15, 22)}));
    painter.setPen(QPen(Qt::white, 3));
    if (error) {
        painter.drawLine(12, 8, 27, 20);
        painter.drawLine(27, 8, 12, 20);
    } else {
        painter.drawLine(19, 7, 19, 18);
        painter.drawLine(14, 13, 19, 18);
        painter.drawLine(24, 13, 19, 18);
    }
    return image;
}

}  // namespace

DrainWindow::DrainWindow(CDrainDlg& drain) : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_drain(drain) {
    setObjectName(QStringLiteral("Drain"));
    setAcceptDrops(true);
    setWindowTitle(QString::fromStdWString(drain.m_destinationServerName));
}

QImage DrainWindow::picture(int number) {
    switch (number) {
        case CDrainDlg::kPictureDrain:
            return drawnPicture(QColor(20, 60, 150), false);
        // These three numbers share the failure picture. The colour is left unset because
        // drawnPicture ignores it when error is true.
        case CDrainDlg::kPictureError:
        case 2011:
        case 2012:
            return drawnPicture(QColor(), true);
        case 1117:
            return drawnPicture(QColor(90, 90, 90), false);
        case 2013:
            return drawnPicture(QColor(0, 110, 110), false);
        default:
            // A null image is 0 by 0, so Compose then shows the caption alone.
            return {};
    }
}

QRegion DrainWindow::shape(const QImage& picture, int width, const QRect& caption) {
    QRegion region;
    // Centres the picture as Compose does when drawing it; the two sums must agree or the mask
    // would cut the picture off-centre. A 40 wide picture in a 100 wide window starts at 30.
    const int left = (width - picture.width()) / 2;
    for (int y = 0; y < picture.height(); ++y) {
        int x = 0;
        while (x < picture.width()) {
            while (x < picture.width() && (picture.pixel(x, y) & 0xFFFFFF) == (kSeeThrough & 0xFFFFFF)) ++x;
            const int start = x;
            while (x < picture.width() && (picture.pixel(x, y) & 0xFFFFFF) != (kSeeThrough & 0xFFFFFF)) ++x;
            // A row that ends in green leaves an empty run, which is skipped. With left at 30, a
            // run from x = 15 up to 24 becomes a rectangle at 45, 9 wide and 1 high.
            if (x > start) region += QRect(left + start, y, x - start, 1);
        }
    }
    return region + caption;
}

std::pair<int, int> DrainWindow::Compose(int number, const std::wstring& caption) {
    const QImage drain = picture(number);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    const QString text = QString::fromStdWString(caption);
    // Two pixels on either side of the text, but never narrower than the picture: text 60 wide
    // gives 64, text 30 wide gives 40 under a 40 wide picture.
    const int captionWidth = std::max(metrics.horizontalAdvance(text) + 4, drain.width());
    const int captionHeight = metrics.height() + 2;
    QImage captionImage(captionWidth, captionHeight, QImage::Format_RGB32);
    const QPalette tips = QToolTip::palette();
    captionImage.fill(tips.color(QPalette::ToolTipBase));
    {
        // The block ends this painter before captionImage is drawn into the window image.
        QPainter painter(&captionImage);
        painter.setPen(tips.color(QPalette::ToolTipText));
        // A one pixel outline reaches one pixel past the given size, so the size is reduced by one
        // to keep the right and bottom edges inside the image.
        painter.drawRect(0, 0, captionWidth - 1, captionHeight - 1);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(2, 1, captionWidth - 4, captionHeight - 2), Qt::AlignCenter, text);
    }
    const int width = std::max(drain.width(), captionWidth);
    const int height = drain.height() + captionHeight;
    const QRect captionRect((width - captionWidth) / 2, drain.height(), captionWidth, captionHeight);
    m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(kSeeThrough);
    {
        QPainter painter(&m_image);
        painter.drawImage((width - drain.width()) / 2, 0, drain);
        painter.drawImage(captionRect.topLeft(), captionImage);
    }
    // Size, mask and m_image come from the same measurements and have to change together.
    setFixedSize(width, height);
    setMask(shape(drain, width, captionRect));
    update();
    return {width, height};
}

CClientConfig::WindowRect DrainWindow::ScreenRect() const {
    const QRect box = frameGeometry();
    // The edges are listed as top, left, bottom, right. Bottom and right are computed because
    // QRect::bottom() and right() give the last pixel inside: top 100 and height 55 give 155 here,
    // not 154.
    return {box.top(), box.left(), box.top() + box.height(), box.left() + box.width()};
}

void DrainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);
}

void DrainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_drain.OnLButtonDown();
    QWidget::mousePressEvent(event);
}

void DrainWindow::mouseMoveEvent(QMouseEvent* event) {
    // The whole window moves as a caption would.
    if (m_drain.OnMouseMove() && windowHandle() != nullptr) windowHandle()->startSystemMove();
    QWidget::mouseMoveEvent(event);
}

// An entering drag is a drag moving over the window for the first time.
void DrainWindow::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void DrainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (m_drain.AcceptsDrag(!offeredFiles(event->mimeData()).empty())) {
        // Copy is forced whatever the source proposed; after a move the source could remove its
        // own files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DrainWindow::dropEvent(QDropEvent* event) {
    // The drain gets the list even when it is empty, and its answer decides whether the drop
    // counts as taken.
    if (m_drain.OnDropFiles(offeredFiles(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
