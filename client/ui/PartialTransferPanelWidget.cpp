/*
 * Puts a CPartialTransferPanel on screen: the panel keeps the state, and the widgets here show it.
 * A new selection goes to the panel first, after which the tab, the name and the visibility of the
 * clip controls are read back from it. The six timecode fields are not refreshed here, because
 * each listens to its own edit in the panel. The handle turns a press and a move into a drag,
 * whose data the panel makes once the focus has left the fields.
 */
#include "PartialTransferPanelWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include "CTreeDataItem.h"
#include "ClientDragAndDrop.h"
#include "TimeCodeLineEdit.h"

// The drag handle: pressed, then moved, it starts the drag.
class PartialTransferPanelWidget::Handle : public QLabel {
public:
    explicit Handle(PartialTransferPanelWidget& panel) : QLabel(&panel), m_panel(panel) {
        setObjectName(QStringLiteral("dragHandle"));
        setFixedSize(68, 68);
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setAlignment(Qt::AlignCenter);
        setText(QStringLiteral("\u2630"));
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_armed = true;
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    void mouseMoveEvent(QMouseEvent*) override {
        if (!m_armed) return;
        // Disarmed before the drag starts, so later moves of the same press cannot start a second
        // one; the next drag needs a new left press.
        m_armed = false;
        m_panel.startDrag();
        setFrameStyle(QFrame::Panel | QFrame::Raised);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        m_armed = false;
        setFrameStyle(QFrame::Panel | QFrame::Raised);
    }

private:
    PartialTransferPanelWidget& m_panel;
    bool m_armed = false;
};

PartialTransferPanelWidget::PartialTransferPanelWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("partialTransferPanel"));
    // Must come before the fields are built: each TimeCodeLineEdit reads its edit's read-only
    // state, text and caret in its constructor.
    m_panel.Create();
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabBar(this);
    m_tabs->addTab(QString::fromStdWString(m_panel.TabText()));
    layout->addWidget(m_tabs);
    auto* grid = new QGridLayout;
    m_handle = new Handle(*this);
    grid->addWidget(m_handle, 0, 0, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Clip :"), this), 0, 1);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("clipName"));
    grid->addWidget(m_name, 0, 2, 1, 5);
    m_clipControls = new QWidget(this);
    auto* fields = new QGridLayout(m_clipControls);
    fields->setContentsMargins(0, 0, 0, 0);
    // The order is what field(n) promises and must match the labels below.
    CTimeCodeEdit* edits[] = {&m_panel.m_startTc, &m_panel.m_endTc, &m_panel.m_duration,
                              &m_panel.m_som,     &m_panel.m_eom,   &m_panel.m_editDuration};
    const char* const labels[] = {"Start TC", "End TC", "Duration", "SOM", "EOM", "Duration"};
    for (int n = 0; n < 6; ++n) {
        auto* field = new TimeCodeLineEdit(*edits[n], m_clipControls);
        // "Duration" occurs twice, so the first three names get a suffix: n = 2 is "Duration
        // shown", n = 5 plain "Duration".
        field->setObjectName(QString::fromLatin1(labels[n]) + (n < 3 ? QStringLiteral(" shown") : QString()));
        field->setFixedWidth(90);
        m_fields[static_cast<std::size_t>(n)] = field;
        // Three label and field pairs to a row: n = 4 (EOM) lands in row 1, its label in column 2
        // and its field in column 3.
        fields->addWidget(new QLabel(QString::fromLatin1(labels[n]), m_clipControls), n / 3, (n % 3) * 2);
        fields->addWidget(field, n / 3, (n % 3) * 2 + 1);
    }
    grid->addWidget(m_clipControls, 1, 1, 2, 6);
    layout->addLayout(grid);
    showPanel();
}

PartialTransferPanelWidget::~PartialTransferPanelWidget() = default;

void PartialTransferPanelWidget::update(const CHalvexEntity* entity) {
    m_panel.Update(entity);
    showPanel();
}

void PartialTransferPanelWidget::showPanel() {
    m_tabs->setTabText(0, QString::fromStdWString(m_panel.TabText()));
    m_name->setText(QString::fromStdWString(m_panel.Name()));
    m_clipControls->setVisible(m_panel.ClipControlsShown());
}

void PartialTransferPanelWidget::startDrag() {
    // The fields and then the handle take the focus: what is typed commits.
    m_handle->setFocus(Qt::OtherFocusReason);
    runClientDrag(this, m_panel.MakeDragData(), nullptr);
}
