/*
 * Builds a modal window around the caller's message and current server text. On OK the edited text
 * goes back through the server reference and into the config, so caller and config end up with the
 * same string.
 */
#include "ConfigClientDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Brand.h"
#include "CClientConfig.h"

bool ConfigClientDialog::ConfigClient(std::wstring& server, const std::wstring& message, int) {
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("ConfigClient"));
    dialog.setWindowTitle(QString::fromStdWString(halvexClient::GetProductTitle()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(QString::fromStdWString(message), &dialog);
    text->setObjectName(QStringLiteral("message"));
    layout->addWidget(text);
    auto* field = new QLineEdit(QString::fromStdWString(server), &dialog);
    field->setObjectName(QStringLiteral("server"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel, or closing the window, ends here with server and the config untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    // Blanks around the typed host are dropped before it is handed back or stored.
    server = field->text().trimmed().toStdWString();
    m_config.WriteString(CClientConfig::kServerKey, L"Name", server);
    return true;
}
