#pragma once

#include <memory>

#include <QDialog>

class CModalDialog;
class IClientUi;
class QPushButton;
class QVBoxLayout;

// The window of a plain dialog (IClientUi.h): its controls show the
// dialog's fields, OK writes them back and ends only when the dialog agrees,
// "Stop Filtering" and Cancel end it at once (so does closing the window,
// as Cancel).
class ModalDialogForm : public QDialog {
public:
    ModalDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent);

    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* stopButton() const { return m_stop; }
    void reject() override;

protected:
    // The dialog's control fields into the widgets, and back.
    virtual void load() = 0;
    virtual void store() = 0;
    // Where a form puts its controls, above the buttons.
    QVBoxLayout* body() const { return m_body; }

private:
    void onOK();
    void onStop();

    CModalDialog& m_dialog;
    IClientUi& m_ui;
    QVBoxLayout* m_body;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_stop;
    friend std::unique_ptr<ModalDialogForm> makeDialogForm(CModalDialog&, IClientUi&, QWidget*);
};

// The window of one of the filter dialogs, opened (its controls loaded);
// null for a dialog it does not know.
std::unique_ptr<ModalDialogForm> makeDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent = nullptr);
