#pragma once

#include <array>

#include <QWidget>

#include "PartialTransferPanel.h"

class CHalvexEntity;
class QLabel;
class QTabBar;
class TimeCodeLineEdit;

// The window of the clip-details panel under the lists: its tab ("Partial
// Transfer" or "Clip Details"), the clip's name and timecodes, the part's
// editable SOM, EOM and Duration, and the handle whose drag carries that
// part onto a destination.
class PartialTransferPanelWidget : public QWidget {
public:
    explicit PartialTransferPanelWidget(QWidget* parent = nullptr);
    ~PartialTransferPanelWidget() override;

    CPartialTransferPanel& panel() { return m_panel; }
    // The selection changed (null: none).
    void update(const CHalvexEntity* entity);
    QTabBar* tabs() const { return m_tabs; }
    QLabel* nameField() const { return m_name; }
    QWidget* handle() const { return m_handle; }
    // By the panel's fields: Start TC, End TC, Duration, SOM, EOM, Duration.
    TimeCodeLineEdit* field(int n) const { return m_fields[static_cast<std::size_t>(n)]; }

private:
    class Handle;
    void showPanel();
    void startDrag();

    CPartialTransferPanel m_panel;
    QTabBar* m_tabs = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_clipControls = nullptr;
    QWidget* m_handle = nullptr;
    std::array<TimeCodeLineEdit*, 6> m_fields{};
};
