/*
 * Lets the user pick an install type, runs it and reports a failure. The constructor fills the map
 * of types and the combo box together, and selectedType() leads from the current entry back to its
 * type, for the label's text as well as for the run. Messages go out through the InstallerPrompts
 * callbacks, so the dialog itself opens no message box. InitInstance joins settings, prompts and
 * dialog and returns what exec() gives.
 */
#include "CKXRInstallerDlg.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ControlUtils.h"

using namespace kxrInstaller;

namespace {

const QString kCaption = QStringLiteral("KXRInstaller");

QString qt(const std::wstring& text) { return QString::fromStdWString(text); }

// The installs text as a label shows it: its lines end with CR LF.
QString shown(const std::wstring& text) { return qt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

}  // namespace

// Draws the icon in code, so no image file is needed. Pixmaps require the GUI application object
// to exist first.
QIcon installerIcon() {
    QPixmap picture(32, 32);
    // A new pixmap's content is undefined; without this the area outside the rounded square could
    // show garbage.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(0x20, 0x70, 0x40));
    painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("KXR"));
    return QIcon(picture);
}

CKXRInstallerAboutDlg::CKXRInstallerAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KXRInstaller"));
    setWindowIcon(installerIcon());
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(installerIcon().pixmap(32, 32));
    row->addWidget(icon);
    auto* text = new QLabel(QStringLiteral("KXRInstaller, Version 1.0"), this);
    text->setObjectName(QStringLiteral("text"));
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// The callbacks keep the bare parent pointer, so a parent that is given must outlive them. Both
// block until the user closes the window.
InstallerPrompts desktopInstallerPrompts(QWidget* parent) {
    InstallerPrompts prompts;
    prompts.error = [parent](const QString& text, const QString& caption) {
        QMessageBox::critical(parent, caption, text);
    };
    prompts.about = [parent] {
        CKXRInstallerAboutDlg about(parent);
        about.exec();
    };
    return prompts;
}

// The widgets and the action are children of the dialog, which deletes them; the raw pointers need
// no cleanup.
CKXRInstallerDlg::CKXRInstallerDlg(InstallerSettings settings, InstallerPrompts prompts, QWidget* parent)
    : QDialog(parent),
      m_run(std::move(settings)),
      m_prompts(std::move(prompts)),
      m_types(new QComboBox(this)),
      m_installs(new QLabel(this)),
      m_picture(new QLabel(this)),
      m_about(new QAction(QStringLiteral("&About KXRInstaller..."), this)) {
    setWindowTitle(kCaption);
    setWindowIcon(installerIcon());
    addAction(m_about);
    // Makes Qt build the right-click menu from the dialog's actions, which is how the user reaches
    // About.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_about, &QAction::triggered, this, [this] {
        // Either prompt may be left empty; it is then skipped.
        if (m_prompts.about) m_prompts.about();
    });

    auto* layout = new QVBoxLayout(this);
    m_picture->setPixmap(installerIcon().pixmap(64, 64));
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("Select the type of install required"), this));
    m_types->setObjectName(QStringLiteral("types"));
    layout->addWidget(m_types);
    m_installs->setObjectName(QStringLiteral("installs"));
    m_installs->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_installs->setMinimumHeight(140);
    layout->addWidget(m_installs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKXRInstallerDlg::accept);
    // Cancel goes straight to the base class, so nothing is installed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Each type under a key, the map's size as it is added; the list's
    // entries carry their key.
    for (auto& type : installTypes()) {
        const int key = static_cast<int>(m_typeMap.size());
        // Taken before the type is moved into the map, which may leave its strings empty.
        const QString name = qt(type.displayName);
        m_typeMap.emplace(key, std::move(type));
        m_types->addItem(name, key);
    }
    m_types->setCurrentIndex(0);
    // Called directly because the signal is connected only afterwards, so filling the list does
    // not trigger it. With no install types, selectedType() throws here, out of the constructor.
    showInstalls();
    connect(m_types, &QComboBox::currentIndexChanged, this, [this] { showInstalls(); });
}

// The reference points into m_typeMap and holds as long as that entry stays there.
const InstallType& CKXRInstallerDlg::selectedType() const {
    const auto found = m_typeMap.find(m_types->currentData().toInt());
    // Invalid data converts to 0, which is also the first type's key, so the lookup alone could
    // not tell an absent selection from the first entry.
    if (found == m_typeMap.end() || !m_types->currentData().isValid()) {
        TN_THROW(tnUtils::ControlUtils::tnMapKeyNotFoundException, L"The selected install type is not in the map",
                 TN_E_FAIL);
    }
    return found->second;
}

void CKXRInstallerDlg::showInstalls() { m_installs->setText(shown(selectedType().installs())); }

// Runs the installation within this call, so the dialog closes only after the run and any error
// message are over. It closes as accepted even when the installation failed; m_outcome holds the
// difference.
void CKXRInstallerDlg::accept() {
    hide();
    const InstallType& type = selectedType();
    m_outcome = m_run.runInstallation(type);
    if (!m_outcome.installed && m_prompts.error) m_prompts.error(qt(InstallerRun::failureText(m_outcome)), kCaption);
    QDialog::accept();
}

int CKXRInstallerApp::InitInstance() {
    // Where the framework's settings of the program are kept.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    // The dialog is hidden while the installation runs: what it shows then
    // stands on its own.
    CKXRInstallerDlg dialog(InstallerSettings::forThisProgram(), desktopInstallerPrompts(nullptr));
    // Gives Accepted after OK and Rejected after Cancel, whatever the outcome of the installation.
    return dialog.exec();
}
