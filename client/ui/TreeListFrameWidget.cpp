/*
 * Fills the widget with a view of the frame's tree, and deletes that view before the frame because
 * its destructor still calls the control.
 */
#include "TreeListFrameWidget.h"

#include <QVBoxLayout>

#include "TreeListView.h"

TreeListFrameWidget::TreeListFrameWidget(std::unique_ptr<CTLFrame> frame, QWidget* parent)
    : QWidget(parent), m_frame(std::move(frame)), m_view(new TreeListView(*m_frame->GetTree(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

TreeListFrameWidget::~TreeListFrameWidget() {
    delete m_view;
    m_frame.reset();
}
