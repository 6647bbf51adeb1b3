#pragma once

#include <QComboBox>

// The choice boxes of the capture dialog. Its edit field and list take the
// palette the control sets on the box, so every part of a choice shows the
// control's highlight and state colours.
class CTNComboBox : public QComboBox {
public:
    explicit CTNComboBox(QWidget* parent) : QComboBox(parent) {}
    // The width of the widest item plus the frame, which the drop-down
    // list is given.
    int widestItemWidth() const;
};
