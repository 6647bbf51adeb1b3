#pragma once

#include <memory>

#include <QWidget>

#include "CTLFrame.h"

class TreeListView;

// The window of a tree-list frame: it owns the frame (and so its control and
// filters) and shows the control in a tree-list view filling it.
class TreeListFrameWidget : public QWidget {
public:
    explicit TreeListFrameWidget(std::unique_ptr<CTLFrame> frame, QWidget* parent = nullptr);
    // The view goes before the frame.
    ~TreeListFrameWidget() override;

    CTLFrame& frame() const { return *m_frame; }
    TreeListView& view() const { return *m_view; }

private:
    std::unique_ptr<CTLFrame> m_frame;
    TreeListView* m_view;
};
