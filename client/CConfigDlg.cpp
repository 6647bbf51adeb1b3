/*
 * Fills the configuration lists from the main dialog's servers and writes the choices back through
 * the shared configuration object. OnOpen must run first, since the list actions index the rows it
 * builds, and volume rows appear only once SelectDestination has run. A list action checks the
 * lock and the row, then changes the row and its stored flag together. The check boxes and the log
 * level stay in the members until OnOK stores them.
 */
#include "CConfigDlg.h"

#include "CClientConfig.h"
#include "CHalvexDlg.h"
#include "CServer.h"
#include "RegistryStore.h"
#include "TolvernLog.h"

namespace {

bool hasDrains(const CServer& server) { return server.m_serverType == SRVR_AVIDEDITS; }

}  // namespace

CConfigDlg::CConfigDlg(CHalvexDlg& parent, CClientConfig& config) : m_parent(parent), m_config(config) {}

// An unlock survives reopening, because the old state is joined with the parent's. Everything else
// is read afresh, so choices left unsaved by an earlier opening are dropped.
void CConfigDlg::OnOpen() {
    m_unlocked = m_unlocked || m_parent.IsConfigUnlocked();
    m_sources.clear();
    // Rows only borrow the server pointers, so they must not outlive the servers held by the
    // parent.
    for (const auto& server : m_parent.GetSourceServers()) {
        m_sources.push_back({server->GetName(), m_config.IsVisible(CClientConfig::kSourceServers, server->GetName()),
                             server.get(), nullptr});
    }
    m_destinations.clear();
    for (const auto& server : m_parent.GetDestinationServers()) {
        m_destinations.push_back({server->GetName(), m_config.IsVisible(CClientConfig::kDestServers, server->GetName()),
                                  server.get(), nullptr});
    }
    m_volumes.clear();
    m_selectedSource = -1;
    m_selectedDestination = -1;
    m_drainEnabled = false;
    m_drainVisible = false;
    m_displayConfirmations = m_config.GetFlag(CClientConfig::kDisplayConfirmationDialogs);
    m_minimizeOnStartup = m_config.GetFlag(CClientConfig::kMinimizeOnStartup);
    m_alternativeExport = m_config.GetFlag(CClientConfig::kAlternativeAvidSequenceExport);
    m_logLevel = static_cast<int>(m_config.GetLogLevel());
}

// Once either dialog is unlocked the password is not looked at, so a wrong one cannot lock the
// lists again.
bool CConfigDlg::Unlock(const std::wstring& password) {
    if (m_unlocked || m_parent.IsConfigUnlocked()) {
        m_unlocked = true;
        return true;
    }
    m_unlocked = m_parent.ValidateConfigPassword(password);
    return m_unlocked;
}

void CConfigDlg::SelectSource(int row) {
    m_selectedSource = row;
    const bool valid = row >= 0 && row < static_cast<int>(m_sources.size());
    // The range result comes first in the condition: with row -1 the evaluation stops there and
    // m_sources is not indexed.
    m_drainEnabled = valid && hasDrains(*m_sources[row].server);
    m_drainVisible = m_drainEnabled && m_config.IsVisible(CClientConfig::kDrains, m_sources[row].name);
}

bool CConfigDlg::CheckSource(int row, bool on) {
    if (row < 0 || row >= static_cast<int>(m_sources.size())) return false;
    Row& source = m_sources[row];
    const EServerType type = source.server->m_serverType;
    if (type == SRVR_AVIDEDITS || type == SRVR_FCP_PUBLISH) {
        // Hiding a source also stores its drains as hidden. Checking the source again does not
        // bring that flag back.
        if (m_unlocked && !on) {
            m_drainVisible = false;
            m_config.SetVisible(CClientConfig::kDrains, source.name, false);
        }
        m_drainEnabled = true;
    } else {
        m_drainEnabled = false;
    }
    if (!m_unlocked) return false;
    source.checked = on;
    m_config.SetVisible(CClientConfig::kSourceServers, source.name, on);
    return true;
}

// The volume rows are cleared before the range test, so an invalid selection leaves none and
// CheckVolume then refuses each row. A plain server with a single volume gets no rows either.
void CConfigDlg::SelectDestination(int row) {
    m_volumes.clear();
    m_selectedDestination = row;
    if (row < 0 || row >= static_cast<int>(m_destinations.size())) return;
    CServer& server = *m_destinations[row].server;
    if (server.m_serverType == SRVR_TOLVERN_OVERALL) {
        // The type test above is what permits this cast. Each row keeps the member as its server,
        // not the group, because the stored name needs both.
        for (CServer* member : static_cast<CAllServers&>(server).m_members) {
            for (const auto& volume : member->m_volumes) {
                const std::wstring name =
                    CClientConfig::volumeVisibilityName(member->GetName(), volume->GetName(), server.GetName());
                m_volumes.push_back(
                    {volume->GetName(), m_config.IsVisible(CClientConfig::kVolumes, name), member, volume.get()});
            }
        }
    } else if (server.m_volumes.size() > 1) {
        for (const auto& volume : server.m_volumes) {
            const std::wstring name = CClientConfig::volumeVisibilityName(server.GetName(), volume->GetName());
            m_volumes.push_back(
                {volume->GetName(), m_config.IsVisible(CClientConfig::kVolumes, name), &server, volume.get()});
        }
    }
}

bool CConfigDlg::CheckDestination(int row, bool on) {
    if (!m_unlocked || row < 0 || row >= static_cast<int>(m_destinations.size())) return false;
    Row& destination = m_destinations[row];
    if (!on) {
        bool another = false;
        // Looks for a checked row besides this one. With A checked and B unchecked, unchecking A
        // finds none and is refused.
        for (const Row& other : m_destinations) another = another || (&other != &destination && other.checked);
        // One destination at least stays in view.
        if (!another) return false;
    }
    destination.checked = on;
    m_config.SetVisible(CClientConfig::kDestServers, destination.name, on);
    return true;
}

// The flag's name must be built just as SelectDestination built it, with the group's name only for
// a grouping server; otherwise the change would land under a name that is not read back.
bool CConfigDlg::CheckVolume(int row, bool on) {
    if (!m_unlocked || row < 0 || row >= static_cast<int>(m_volumes.size()) || m_selectedDestination < 0) return false;
    Row& volume = m_volumes[row];
    const CServer& shown = *m_destinations[m_selectedDestination].server;
    const std::wstring group = shown.m_serverType == SRVR_TOLVERN_OVERALL ? shown.GetName() : std::wstring();
    volume.checked = on;
    m_config.SetVisible(CClientConfig::kVolumes,
                        CClientConfig::volumeVisibilityName(volume.server->GetName(), volume.name, group), on);
    return true;
}

bool CConfigDlg::ClickDrainVisible(bool on) {
    if (!m_unlocked || m_selectedSource < 0 || m_selectedSource >= static_cast<int>(m_sources.size())) return false;
    m_drainVisible = on;
    m_config.SetVisible(CClientConfig::kDrains, m_sources[m_selectedSource].name, on);
    return true;
}

bool CConfigDlg::OnOK(IClientUi&) {
    m_config.SetFlag(CClientConfig::kDisplayConfirmationDialogs, m_displayConfirmations);
    m_config.SetFlag(CClientConfig::kMinimizeOnStartup, m_minimizeOnStartup);
    m_config.SetFlag(CClientConfig::kAlternativeAvidSequenceExport, m_alternativeExport);
    const auto level = static_cast<std::uint32_t>(m_logLevel);
    // The comparison has to come before SetLogLevel: the level is read from the registry, so after
    // the write both would be equal and no change would be announced.
    if (level != m_config.GetLogLevel()) TL_ConfigChanged(static_cast<char>(level));
    m_config.SetLogLevel(level);
    // The next start-up sees that the choices changed.
    if (auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::CurrentUser,
                                                    CClientConfig::clientKeyPath() + L"\\" + CClientConfig::kServerKey))
        key->setValue(CClientConfig::kConfigChangedValue, halvex::platform::RegValue::fromBinary({1, 0, 0, 0}));
    // The dialog closes even if a setting could not be stored, since the results of the writes are
    // not looked at.
    return true;
}
