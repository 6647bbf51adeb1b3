#include "CDrainDlg.h"

std::wstring CDrainDlg::SettingsKey() const {
    if (m_destinationServerName.empty()) return L"Drain " + m_sourceServerName;
    return L"Drain " + m_sourceServerName + L" - " + m_destinationServerName;
}

bool CDrainDlg::GetSavedPosition(CClientConfig::WindowRect& rect) const {
    const auto saved = m_config.ReadWindowRect(SettingsKey());
    if (!saved) return false;
    rect = *saved;
    return true;
}

void CDrainDlg::Close() {
    if (m_closed) return;
    m_closed = true;
    m_config.WriteWindowRect(SettingsKey(), m_rect);
}
