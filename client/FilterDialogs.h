#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "IClientUi.h"

// The filter dialogs of the lists' column buttons, each with its state
// between openings (a dialog reopens as it was left) and the fields its
// controls show while open. Every one ends with OK, Cancel or "Stop
// Filtering".

// Name and owner: a text with a '*' first, last or both, chosen from or
// added to the list's filter history.
class CFilterNameDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 204;
    static constexpr std::size_t kMaximumText = 255;

    CFilterNameDlg(CClientConfig& config, CClientConfig::FilterList history) : m_config(config), m_history(history) {}

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Name Filter"; }
    // The history in stored order; the first entry that begins with the
    // filter text is selected (and shown).
    void OnOpen() override;
    // A malformed text is refused with "Filter string is not correctly
    // formed"; a valid one (cut to 255 characters) becomes the filter text
    // and goes to the front of the history.
    bool OnOK(IClientUi& ui) override;

    std::wstring m_filterText;
    // The controls.
    std::vector<std::wstring> m_historyEntries;
    int m_selectedEntry = -1;
    std::wstring m_comboText;

private:
    CClientConfig& m_config;
    CClientConfig::FilterList m_history;
};

class CFilterOwnerDlg : public CFilterNameDlg {
public:
    static constexpr int kDialogId = 1110;

    explicit CFilterOwnerDlg(CClientConfig& config) : CFilterNameDlg(config, CClientConfig::kDestinationFilters) {}

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Owner Filter"; }
};

// Media type and progress: a choice of any of the entries the main dialog
// supplies.
class CFilterChoiceDlg : public CModalDialog {
public:
    // Not owned; the selection starts again all off.
    void SetEntries(const std::vector<std::wstring>* entries);
    const std::vector<std::wstring>& GetEntries() const;
    void OnOpen() override { m_listSelection = m_selected; }
    bool OnOK(IClientUi& ui) override;

    std::vector<bool> m_selected;
    // The list box's selection, one flag per entry.
    std::vector<bool> m_listSelection;

private:
    const std::vector<std::wstring>* m_entries = nullptr;
};

class CFilterTypeDlg : public CFilterChoiceDlg {
public:
    static constexpr int kDialogId = 212;
    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Media Type Filter"; }
};

class CFilterProgressDlg : public CFilterChoiceDlg {
public:
    static constexpr int kDialogId = 214;
    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Progress Filter"; }
};

// Creation: the earliest and latest days, as wall-clock times (ClientTime.h).
class CFilterCreationDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 213;
    using Clock = std::function<std::int64_t()>;

    explicit CFilterCreationDlg(Clock nowUtc) : m_nowUtc(std::move(nowUtc)) {}

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Creation Filter"; }
    // Before the first OK the pickers show yesterday and now (UTC).
    void OnOpen() override;
    // A latest day before the earliest is refused with "Early Date must be
    // earlier than the Late Date"; else the range runs from the earliest
    // day's start to the latest day's end.
    bool OnOK(IClientUi& ui) override;

    std::int64_t m_earliest = 0;
    std::int64_t m_latest = 0;
    bool m_set = false;
    // The pickers.
    std::int64_t m_earliestPicker = 0;
    std::int64_t m_latestPicker = 0;

private:
    Clock m_nowUtc;
};

// Duration: a range of lengths as times of day (seconds), and whether
// recording movies pass.
class CFilterDurationDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 206;
    static constexpr std::int64_t kDefaultMaximum = 3600;

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Duration Filter"; }
    void OnOpen() override;
    // A minimum beyond the maximum takes the maximum with it, and the other way.
    void OnMinimumChanged(std::int64_t seconds);
    void OnMaximumChanged(std::int64_t seconds);
    bool OnOK(IClientUi& ui) override;

    std::int64_t m_minimum = 0;
    std::int64_t m_maximum = kDefaultMaximum;
    bool m_includeRecording = false;
    // The pickers and the check box.
    std::int64_t m_minimumPicker = 0;
    std::int64_t m_maximumPicker = kDefaultMaximum;
    bool m_includeRecordingCheck = false;
};

// Validation: any of the validation statuses.
class CFilterValidationDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 1122;
    struct Entry {
        const wchar_t* text;
        std::int32_t status;
    };
    // In the list's order.
    static const std::vector<Entry>& Entries();

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Validation Status Filter"; }
    void OnOpen() override;
    bool OnOK(IClientUi& ui) override;

    std::set<std::int32_t> m_selected;
    // The list box's selection, by the entries' order.
    std::vector<bool> m_listSelection;
};

// Used items: movies with a clip in use, none in use, or none usable.
class CFilterUsedItemsDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 1109;
    enum Choice { kNone = -1, kInUse = 0, kNotUsed = 1, kUnusable = 2 };

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Used Items Filter"; }
    void OnOpen() override { m_radio = m_choice; }
    bool OnOK(IClientUi& ui) override;
    void OnStopFiltering() override { m_choice = kNone; }

    int m_choice = kNone;
    // The ticked radio button, kNone for none.
    int m_radio = kNone;
};
