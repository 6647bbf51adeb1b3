/*
 * Carries out the client's requests for message boxes, dialogs, the wait cursor and queued calls
 * with Qt. Boxes and dialogs block in their own event loop until closed, and Qt's result is then
 * turned into the client's answer codes. The parent is held by a guarded pointer that turns null
 * when the window is destroyed.
 */
#include "QtClientUi.h"

#include <QApplication>
#include <QMessageBox>

#include "FilterDialogForms.h"

int QtClientUi::MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Each icon must match in all its bits, and a style holding both shows the warning.
    if ((style & kIconWarning) == kIconWarning) {
        icon = QMessageBox::Warning;
    } else if ((style & kIconError) == kIconError) {
        icon = QMessageBox::Critical;
    }
    const bool question = (style & kYesNo) == kYesNo;
    QMessageBox box(icon, QString::fromStdWString(caption), QString::fromStdWString(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_parent.data());
    if ((style & kTopmost) != 0) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const int answer = box.exec();
    if (!question) return kAnswerOk;
    return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

int QtClientUi::RunDialog(CModalDialog& dialog) {
    const std::unique_ptr<ModalDialogForm> form = makeDialogForm(dialog, *this, m_parent.data());
    if (!form) return CModalDialog::kCancel;
    const int result = form->exec();
    // Only Qt's rejection is translated; other results reach the caller unchanged.
    return result == QDialog::Rejected ? CModalDialog::kCancel : result;
}

// Qt stacks override cursors, so each begin needs its own end.
void QtClientUi::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void QtClientUi::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

// A call queued for a window that has gone by the time it would run is
// dropped with the window.
void QtClientUi::Post(std::function<void()> call) {
    QObject* context = m_parent ? static_cast<QObject*>(m_parent.data()) : qApp;
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}
