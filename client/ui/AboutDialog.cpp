/*
 * Builds the whole About window in its constructor, from the version line down to the list of sync
 * servers that could be reached. The probe runs once, so the list doesn't change while the window
 * is open. Link labels open nothing themselves: each click goes through one replaceable opener,
 * which lets a caller catch the link.
 */
#include "AboutDialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Brand.h"
#include "CClientConfig.h"
#include "tnClientStartup.h"

using namespace halvexClient;

namespace {

QString qt(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

AboutDialog::AboutDialog(CClientConfig& config, const QIcon& icon, QWidget* parent, LinkOpener opener)
    : QDialog(parent), m_opener(std::move(opener)), m_syncServers(new QListWidget(this)) {
    // An empty std::function throws when called, so a default has to be in place before a link can
    // be clicked.
    if (!m_opener) m_opener = [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); };
    setWindowTitle(QStringLiteral("About ") + qt(GetWindowTitle()));
    setWindowIcon(icon);
    auto* layout = new QVBoxLayout(this);
    auto* version = new QLabel(qt(GetVersionText()), this);
    version->setObjectName(QStringLiteral("version"));
    layout->addWidget(version);
    const QString company = qt(GetCompanyName());
    if (!GetWebAddress().empty()) {
        QLabel* link = linkLabel(company, qt(GetWebAddress()));
        link->setObjectName(QStringLiteral("companyLink"));
        layout->addWidget(link);
    } else {
        auto* plain = new QLabel(company, this);
        plain->setObjectName(QStringLiteral("company"));
        layout->addWidget(plain);
    }
    if (!GetSupportAddress().empty()) {
        QLabel* support = linkLabel(qt(GetSupportAddress()), qt(GetSupportMailLink()));
        support->setObjectName(QStringLiteral("supportLink"));
        support->setAlignment(Qt::AlignHCenter);
        layout->addWidget(support);
    }
    m_syncServers->setObjectName(QStringLiteral("syncServers"));
    m_syncServers->setSelectionMode(QAbstractItemView::NoSelection);
    // Before the window shows: an unreachable host delays it by its time-out.
    for (const auto& server : tnCom::probeSyncServers(SyncServerCandidates(config))) m_syncServers->addItem(qt(server));
    layout->addWidget(m_syncServers);
}

// The single chosen server counts only when no list is stored. If that name is missing or empty
// too, the result is empty and nothing is probed.
std::vector<std::wstring> AboutDialog::SyncServerCandidates(const CClientConfig& config) {
    std::vector<std::wstring> servers = config.GetServers();
    if (servers.empty()) {
        std::wstring name;
        if (config.GetServerName(name) && !name.empty()) servers.push_back(name);
    }
    return servers;
}

// Both parts are escaped because the label reads its text as HTML, where a quote in the link would
// end the attribute early.
QLabel* AboutDialog::linkLabel(const QString& text, const QString& link) {
    auto* label = new QLabel(
        QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%2</a>").arg(link.toHtmlEscaped(), text.toHtmlEscaped()),
        this);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // QLabel emits linkActivated only while it doesn't open links itself; with true here, m_opener
    // would never be called.
    label->setOpenExternalLinks(false);
    connect(label, &QLabel::linkActivated, this, [this](const QString& target) { m_opener(target); });
    return label;
}
