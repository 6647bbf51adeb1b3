#pragma once

#include <string>

#include "CClientConfig.h"

class CServer;
class tnObserver;

// The main dialog's side of a drain window: what it is given (the names,
// the publish choice and path, the conversation and the source server whose
// attributes it reads) and the rectangle it keeps between runs. The window
// and its publishing are the drain's own.
class CDrainDlg {
public:
    explicit CDrainDlg(CClientConfig& config) : m_config(config) {}
    CDrainDlg(const CDrainDlg&) = delete;
    CDrainDlg& operator=(const CDrainDlg&) = delete;
    // Closing keeps the rectangle.
    ~CDrainDlg() { Close(); }

    // "Drain <source> - <destination>", or "Drain <source>" without a
    // destination.
    std::wstring SettingsKey() const;
    // False when none is stored.
    bool GetSavedPosition(CClientConfig::WindowRect& rect) const;
    void Close();

    std::wstring m_destinationServerName;
    std::wstring m_sourceServerName;
    bool m_publish = false;
    std::wstring m_publishPath;
    tnObserver* m_observer = nullptr;
    CServer* m_sourceServer = nullptr;
    // Where the window is; its size (300 high) until it is placed.
    CClientConfig::WindowRect m_rect{0, 0, 300, 200};

private:
    CClientConfig& m_config;
    bool m_closed = false;
};
