/*
 * Shows a CTimeCodeEdit in a line edit and leaves the editing to it. Keys, left clicks and focus
 * changes are translated and passed on; the edit then calls its view listener, which copies text
 * and caret back into the widget. The edit must outlive this widget, whose destructor still clears
 * the listener.
 */
#include "TimeCodeLineEdit.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "CTimeCodeEdit.h"

namespace {

// The edit's key for a key of the keyboard; 0 for one it does not know.
int editKey(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Backspace:
            return CTimeCodeEdit::kKeyBack;
        case Qt::Key_Left:
            return CTimeCodeEdit::kKeyLeft;
        case Qt::Key_Right:
            return CTimeCodeEdit::kKeyRight;
        case Qt::Key_Up:
            return CTimeCodeEdit::kKeyUp;
        case Qt::Key_Down:
            return CTimeCodeEdit::kKeyDown;
        case Qt::Key_Delete:
            return CTimeCodeEdit::kKeyDelete;
        default:
            break;
    }
    if (event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) {
        const int digit = event.key() - Qt::Key_0;
        // The edit tells the two sets of digits apart: 7 on the keypad gives kKeyNumpad0 + 7, in
        // the main row L'7'.
        return (event.modifiers() & Qt::KeypadModifier) != 0 ? CTimeCodeEdit::kKeyNumpad0 + digit : L'0' + digit;
    }
    return 0;
}

}  // namespace

TimeCodeLineEdit::TimeCodeLineEdit(CTimeCodeEdit& edit, QWidget* parent) : QLineEdit(parent), m_edit(edit) {
    setMaxLength(CTimeCodeEdit::kTextLength);
    setReadOnly(m_edit.IsReadOnly());
    setDragEnabled(false);
    m_edit.SetViewListener([this] { showEdit(); });
    showEdit();
}

TimeCodeLineEdit::~TimeCodeLineEdit() { m_edit.SetViewListener({}); }

void TimeCodeLineEdit::showEdit() {
    const QString text = QString::fromStdWString(m_edit.GetText());
    if (this->text() != text) setText(text);
    // Placed after the text, because setText moves the cursor to the end.
    setCursorPosition(m_edit.GetCaret());
}

void TimeCodeLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = editKey(*event);
    if (key == 0 || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        // Focus moves and shortcuts stay the window's.
        if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
            QLineEdit::keyPressEvent(event);
        else
            event->ignore();
        return;
    }
    m_edit.OnKeyDown(key);
    event->accept();
}

void TimeCodeLineEdit::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void TimeCodeLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The focus comes first, so that the edit has had OnSetFocus before the click tells it where
    // the caret goes.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    m_edit.OnLButtonDown(cursorPositionAt(event->position().toPoint()));
    event->accept();
}

void TimeCodeLineEdit::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void TimeCodeLineEdit::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TimeCodeLineEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void TimeCodeLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    m_edit.OnSetFocus();
}

void TimeCodeLineEdit::focusOutEvent(QFocusEvent* event) {
    // The edit hears of the loss first, so any text it changes is already shown when QLineEdit
    // handles the event and emits its editingFinished.
    m_edit.OnKillFocus();
    QLineEdit::focusOutEvent(event);
}
