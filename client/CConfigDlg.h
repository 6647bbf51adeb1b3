#pragma once

#include <string>
#include <vector>

#include "IClientUi.h"

class CClientConfig;
class CHalvexDlg;
class CServer;
class CVolume;

// The "Configuration" dialog's plain side: which source servers, destination
// servers, volumes and drains the client shows (locked until the control
// server accepts the configuration password), the confirmation dialogs, the
// start minimised and the log level. A list change is stored at once, the
// other choices only by OK. The list actions answer false when they were
// refused: the window flashes then.
class CConfigDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 193;
    static constexpr const wchar_t* kLogLevels[] = {L"Emergency", L"Alert",  L"Critical", L"Error",
                                                    L"Warning",   L"Notice", L"Info",     L"Debug"};

    struct Row {
        std::wstring name;
        bool checked = false;
        CServer* server = nullptr;
        CVolume* volume = nullptr;
    };

    CConfigDlg(CHalvexDlg& parent, CClientConfig& config);

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Configuration"; }
    void OnOpen() override;
    bool OnOK(IClientUi& ui) override;

    // The main dialog's own unlocking (the empty password was accepted).
    void SetUnlocked(bool unlocked) { m_unlocked = unlocked; }
    bool IsUnlocked() const { return m_unlocked; }
    // "Unlock Lists": true once the lists are unlocked.
    bool Unlock(const std::wstring& password);

    void SelectSource(int row);
    bool CheckSource(int row, bool on);
    void SelectDestination(int row);
    bool CheckDestination(int row, bool on);
    bool CheckVolume(int row, bool on);
    bool ClickDrainVisible(bool on);

    std::vector<Row> m_sources;
    std::vector<Row> m_destinations;
    std::vector<Row> m_volumes;
    int m_selectedSource = -1;
    int m_selectedDestination = -1;
    bool m_drainEnabled = false;
    bool m_drainVisible = false;
    bool m_displayConfirmations = true;
    bool m_minimizeOnStartup = false;
    bool m_alternativeExport = false;
    int m_logLevel = 5;

private:
    CHalvexDlg& m_parent;
    CClientConfig& m_config;
    bool m_unlocked = false;
};
