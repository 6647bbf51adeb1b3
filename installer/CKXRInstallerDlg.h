#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

#include "InstallTypes.h"
#include "InstallerRun.h"

class QAction;
class QComboBox;
class QLabel;

// What the installer tells its user, so that tests can answer.
struct InstallerPrompts {
    // A failure, shown until the user closes it.
    std::function<void(const QString& text, const QString& caption)> error;
    // The About box, shown until the user closes it.
    std::function<void()> about;
};
// Message boxes and the About box of the desktop.
InstallerPrompts desktopInstallerPrompts(QWidget* parent);

// The installer's icon, the dialog's and the About box's.
QIcon installerIcon();

// "About KXRInstaller".
class CKXRInstallerAboutDlg : public QDialog {
public:
    explicit CKXRInstallerAboutDlg(QWidget* parent = nullptr);
};

// "KXRInstaller": the install types in a drop-down list, the chosen one's
// installs text below it; OK installs it, Cancel closes.
class CKXRInstallerDlg : public QDialog {
public:
    CKXRInstallerDlg(kxrInstaller::InstallerSettings settings, InstallerPrompts prompts, QWidget* parent = nullptr);

    QComboBox* typeList() const { return m_types; }
    QLabel* installsLabel() const { return m_installs; }
    // The About entry of the dialog's menu (its context menu here, which the
    // window manager's system menu stands in for).
    QAction* aboutAction() const { return m_about; }
    // What the last OK ran.
    const kxrInstaller::InstallOutcome& outcome() const { return m_outcome; }

    // OK: hides the dialog, runs the selected type, shows a failure, closes.
    void accept() override;

private:
    // The type of the selected entry, by its item data through the key map.
    const kxrInstaller::InstallType& selectedType() const;
    void showInstalls();

    kxrInstaller::InstallerRun m_run;
    InstallerPrompts m_prompts;
    std::map<int, kxrInstaller::InstallType> m_typeMap;
    kxrInstaller::InstallOutcome m_outcome;
    QComboBox* m_types;
    QLabel* m_installs;
    QLabel* m_picture;
    QAction* m_about;
};

// The application: runs the dialog modally, then the program ends.
class CKXRInstallerApp {
public:
    // The dialog's result.
    int InitInstance();
};
