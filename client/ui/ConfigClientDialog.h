#pragma once

#include "CHalvexApp.h"

class CClientConfig;
class QWidget;

// The server chooser: a window with the message and a field for the sync
// service's host ("host" or "host:port", several joined by "|"). OK stores
// the text as the chosen server and asks the client to try it.
class ConfigClientDialog : public IServerChooser {
public:
    explicit ConfigClientDialog(CClientConfig& config, QWidget* parent = nullptr)
        : m_config(config), m_parent(parent) {}

    bool ConfigClient(std::wstring& server, const std::wstring& message, int icon) override;

private:
    CClientConfig& m_config;
    QWidget* m_parent;
};
