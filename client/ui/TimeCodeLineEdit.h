#pragma once

#include <QLineEdit>

class CTimeCodeEdit;

// The window of a timecode edit: a line edit that shows the edit's text and
// caret and passes its keys, clicks and focus changes to it; it inserts,
// selects and drags nothing itself.
class TimeCodeLineEdit : public QLineEdit {
public:
    TimeCodeLineEdit(CTimeCodeEdit& edit, QWidget* parent = nullptr);
    ~TimeCodeLineEdit() override;
    CTimeCodeEdit& edit() const { return m_edit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showEdit();

    CTimeCodeEdit& m_edit;
};
