#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class CClientConfig;
class QLabel;
class QListWidget;

// The About window: the brand's version line and picture, its company (a
// link to the web site when the brand has one), its support mailbox, and
// the sync services that accept a connection now.
class AboutDialog : public QDialog {
public:
    // Opens a web or mail link; the desktop's handler by default.
    using LinkOpener = std::function<void(const QString&)>;

    AboutDialog(CClientConfig& config, const QIcon& icon, QWidget* parent = nullptr, LinkOpener opener = {});

    // The stored sync servers, else the chosen server alone.
    static std::vector<std::wstring> SyncServerCandidates(const CClientConfig& config);

    QListWidget* syncServers() const { return m_syncServers; }

private:
    QLabel* linkLabel(const QString& text, const QString& link);

    LinkOpener m_opener;
    QListWidget* m_syncServers;
};
