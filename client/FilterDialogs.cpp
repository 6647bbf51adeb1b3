/*
 * Holds the logic behind the filter dialogs, apart from their drawing. OnOpen loads the accepted
 * filter values into working values that stand for the controls, and OnOK copies them back. An
 * OnOK that returns false has shown a message and changed no accepted value, so the earlier filter
 * stays in force.
 */
#include "FilterDialogs.h"

#include "ClientTime.h"
#include "FilterPattern.h"
#include "StringUtilities.h"

namespace {

constexpr unsigned kWarningStyle = IClientUi::kIconWarning | IClientUi::kSetForeground | IClientUi::kTopmost;
// Added to the start of a day, this gives 23:59:59.
constexpr std::int64_t kLastSecondOfDay = halvexClient::kSecondsPerDay - 1;

// A static list, because GetEntries returns a reference that must stay valid after the call.
const std::vector<std::wstring>& noEntries() {
    static const std::vector<std::wstring> none;
    return none;
}

}  // namespace

void CFilterNameDlg::OnOpen() {
    m_historyEntries = m_config.GetFilterHistory(m_history);
    m_selectedEntry = -1;
    m_comboText = m_filterText;
    // An empty text begins every entry and would pick the first one.
    if (m_filterText.empty()) return;
    // As a combo box selects by a text: the first entry it begins, case ignored.
    const std::wstring lowerText = tnUtils::Strings::ToLower(m_filterText);
    for (std::size_t i = 0; i < m_historyEntries.size(); ++i) {
        // The entry's full text replaces the shown text: the filter "new" shows "News*" if that is
        // the first match.
        if (tnUtils::Strings::ToLower(m_historyEntries[i]).starts_with(lowerText)) {
            m_selectedEntry = static_cast<int>(i);
            m_comboText = m_historyEntries[i];
            return;
        }
    }
}

bool CFilterNameDlg::OnOK(IClientUi& ui) {
    // Cut before the check, so the text checked, kept and added to the history is the same.
    const std::wstring text = m_comboText.substr(0, kMaximumText);
    if (!IsFilterStringValid(text)) {
        ui.MessageBox(L"Filter string is not correctly formed", L"Filter Error", kWarningStyle);
        return false;
    }
    m_filterText = text;
    m_config.AddFilterHistory(m_history, text);
    return true;
}

void CFilterChoiceDlg::SetEntries(const std::vector<std::wstring>* entries) {
    // Only the pointer is kept, so the caller's list must outlive its use here.
    m_entries = entries;
    m_selected.assign(GetEntries().size(), false);
    m_listSelection = m_selected;
}

const std::vector<std::wstring>& CFilterChoiceDlg::GetEntries() const {
    return m_entries != nullptr ? *m_entries : noEntries();
}

bool CFilterChoiceDlg::OnOK(IClientUi&) {
    m_selected.assign(GetEntries().size(), false);
    // The list may have changed size since SetEntries. With 3 entries and 2 ticks, the third stays
    // unselected.
    for (std::size_t i = 0; i < m_selected.size() && i < m_listSelection.size(); ++i) {
        m_selected[i] = m_listSelection[i];
    }
    return true;
}

void CFilterCreationDlg::OnOpen() {
    if (m_set) {
        m_earliestPicker = m_earliest;
        m_latestPicker = m_latest;
        return;
    }
    // Until a range has been accepted, the pickers offer the last 24 hours.
    const std::int64_t now = halvexClient::utcWallClock(m_nowUtc()).value_or(0);
    m_earliestPicker = now - halvexClient::kSecondsPerDay;
    m_latestPicker = now;
}

bool CFilterCreationDlg::OnOK(IClientUi& ui) {
    const std::int64_t earliestDay = halvexClient::startOfDay(m_earliestPicker);
    const std::int64_t latestDay = halvexClient::startOfDay(m_latestPicker);
    // Whole days are compared, so 15:00 and 09:00 of one day pass and cover all of that day.
    if (latestDay < earliestDay) {
        ui.MessageBox(L"Early Date must be earlier than the Late Date", L"Date Error", kWarningStyle);
        return false;
    }
    m_earliest = earliestDay;
    m_latest = latestDay + kLastSecondOfDay;
    m_set = true;
    return true;
}

void CFilterDurationDlg::OnOpen() {
    m_minimumPicker = m_minimum;
    m_maximumPicker = m_maximum;
    m_includeRecordingCheck = m_includeRecording;
}

void CFilterDurationDlg::OnMinimumChanged(std::int64_t seconds) {
    m_minimumPicker = seconds;
    // Pushes the other end along: in a range of 10 to 20, a new minimum of 30 makes the maximum
    // 30. OnOK relies on this and has no range check.
    if (seconds > m_maximumPicker) m_maximumPicker = seconds;
}

void CFilterDurationDlg::OnMaximumChanged(std::int64_t seconds) {
    m_maximumPicker = seconds;
    if (seconds < m_minimumPicker) m_minimumPicker = seconds;
}

bool CFilterDurationDlg::OnOK(IClientUi&) {
    m_minimum = m_minimumPicker;
    m_maximum = m_maximumPicker;
    m_includeRecording = m_includeRecordingCheck;
    return true;
}

// A row's position is not its status: row 1 holds status 2. OnOpen and OnOK both translate through
// this table.
const std::vector<CFilterValidationDlg::Entry>& CFilterValidationDlg::Entries() {
    static const std::vector<Entry> entries = {
        {L"Succeeded", 0},
        {L"In progress", 2},
        {L"Warnings", 3},
        {L"Failed", 1},
    };
    return entries;
}

void CFilterValidationDlg::OnOpen() {
    m_listSelection.clear();
    for (const Entry& entry : Entries()) m_listSelection.push_back(m_selected.contains(entry.status));
}

bool CFilterValidationDlg::OnOK(IClientUi&) {
    // Rebuilt from the ticks; no ticks leave the set empty, which is accepted.
    m_selected.clear();
    for (std::size_t i = 0; i < Entries().size() && i < m_listSelection.size(); ++i) {
        if (m_listSelection[i]) m_selected.insert(Entries()[i].status);
    }
    return true;
}

bool CFilterUsedItemsDlg::OnOK(IClientUi&) {
    m_choice = m_radio;
    return true;
}
