#pragma once

#include <QPointer>
#include <QWidget>

#include "IClientUi.h"

// The client's user interface on Qt: message boxes and the filter dialogs'
// windows, modal over a parent window; the application's wait cursor; calls
// queued to the user-interface thread's event loop.
class QtClientUi : public IClientUi {
public:
    // The window the dialogs and message boxes belong to (may be null).
    explicit QtClientUi(QWidget* parent = nullptr) : m_parent(parent) {}
    virtual ~QtClientUi() = default;

    int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) override;
    int RunDialog(CModalDialog& dialog) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void Post(std::function<void()> call) override;

private:
    QPointer<QWidget> m_parent;
};
