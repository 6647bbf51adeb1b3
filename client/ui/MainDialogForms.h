#pragma once

#include <memory>

#include "FilterDialogForms.h"

class CConfigDlg;
class CDelMovieConfirmDlg;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The main dialog's own modal windows: the delete confirmation and the
// configuration, over their plain dialogs; refused changes flash the window.
class DeleteConfirmForm : public ModalDialogForm {
public:
    DeleteConfirmForm(CDelMovieConfirmDlg& dialog, IClientUi& ui, QWidget* parent);

protected:
    void load() override;
    void store() override {}

private:
    CDelMovieConfirmDlg& m_dialog;
    QCheckBox* m_reference;
    QCheckBox* m_files;
};

class ConfigForm : public ModalDialogForm {
public:
    ConfigForm(CConfigDlg& dialog, IClientUi& ui, QWidget* parent);

protected:
    void load() override;
    void store() override;

private:
    void showRows();
    void showVolumes();
    void showLock();
    void refused();

    CConfigDlg& m_dialog;
    QListWidget* m_sources;
    QListWidget* m_destinations;
    QListWidget* m_volumes;
    QCheckBox* m_drainVisible;
    QLineEdit* m_password;
    QPushButton* m_unlock;
    QCheckBox* m_confirmations;
    QCheckBox* m_minimize;
    QCheckBox* m_alternative;
    QComboBox* m_logLevel;
    bool m_loading = false;
};

// The window of one of these dialogs, opened; null for another dialog.
std::unique_ptr<ModalDialogForm> makeMainDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent);
