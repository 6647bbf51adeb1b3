#pragma once

#include <functional>
#include <string>

class IClientUi;

// The plain side of a modal dialog: its state between openings and what
// its controls show while it is open. The user interface shows it (or a
// test plays it): OnOpen fills the controls' fields, the window shows them,
// writes back what the user set, and ends the dialog with OK only when
// OnOK agrees.
class CModalDialog {
public:
    // How a dialog ends.
    enum Result { kOK = 1, kCancel = 2, kStopFiltering = 7 };

    virtual ~CModalDialog() = default;

    // The dialog's template number: which window shows it.
    virtual int DialogId() const = 0;
    virtual const wchar_t* Caption() const = 0;
    // Fills the controls' fields from the dialog's state.
    virtual void OnOpen() {}
    // The controls' fields are the user's: true when the dialog ends with OK.
    // A refusal tells the user through the interface and keeps it open.
    virtual bool OnOK(IClientUi& ui) = 0;
    // The dialog ends with kStopFiltering.
    virtual void OnStopFiltering() {}
};

// What the client's plain code asks of its user interface: modal dialogs and
// message boxes (so tests play them and never block), the wait cursor, and
// calls queued to the user-interface thread, made after the current one
// returns (the window messages the dialog posted to itself).
class IClientUi {
public:
    // Message-box styles.
    enum Style : unsigned {
        kOk = 0x0,
        kYesNo = 0x4,
        kIconWarning = 0x30,
        kIconError = 0x10,
        kSetForeground = 0x10000,
        kTopmost = 0x40000,
    };

    // The answers of a message box.
    enum Answer { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };

    // The box's answer: kAnswerOk, or with kYesNo kAnswerYes or kAnswerNo.
    virtual int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) = 0;
    // Shows the dialog and answers how it ended (CModalDialog::Result).
    virtual int RunDialog(CModalDialog& dialog) = 0;
    // Nested: the cursor is the wait cursor until every begin is ended.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    virtual void Post(std::function<void()> call) = 0;

protected:
    ~IClientUi() = default;
};

// The wait cursor while it lives (none without a user interface).
class WaitCursor {
public:
    explicit WaitCursor(IClientUi* ui) : m_ui(ui) {
        if (m_ui != nullptr) m_ui->BeginWaitCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() {
        if (m_ui != nullptr) m_ui->EndWaitCursor();
    }

private:
    IClientUi* m_ui;
};
