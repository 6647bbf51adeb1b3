#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "FilterDialogs.h"
#include "IClientUi.h"

class CTNMovie;

// What both lists' filter sets keep besides their filters: whether the last
// dialog changed what the list shows, and whether the list must then be
// loaded again from the control server rather than only filtered. The
// frame reads and clears both.
class CFilterSetBase {
public:
    using Clock = std::function<std::int64_t()>;

    bool TakeChanged();
    bool TakeReload();
    bool IsChanged() const { return m_changed; }
    bool IsReload() const { return m_reload; }

protected:
    CFilterSetBase(IClientUi& ui, bool reload) : m_ui(ui), m_reload(reload) {}
    // An OK of a filter's dialog: the filter is on; true when the setting is
    // to be stored (it was off, or the dialog's setting differs).
    bool acceptOK(bool& active, bool differs);
    // "Stop Filtering": the filter is off.
    void acceptStop(bool& active);
    // The dialog's result, and the outcome it has.
    int run(CModalDialog& dialog, bool& active, const std::function<bool()>& differs,
            const std::function<void()>& store, const std::function<void()>& clear);

    IClientUi& m_ui;
    bool m_changed = false;
    bool m_reload;
};

// The source list's five filters: name, media type, creation date, duration
// and validation status.
class CSourceFilterSet : public CFilterSetBase {
public:
    CSourceFilterSet(IClientUi& ui, CClientConfig& config, Clock nowUtc = {});

    int EditNameFilter();
    int EditTypeFilter();
    int EditCreationFilter();
    int EditDurationFilter();
    int EditValidationFilter();
    // The media-type texts the control server reports; the type dialog starts
    // with none of them chosen, the stored choice stays as it was.
    void SetMediaTypes(std::vector<std::wstring> types);

    bool IsNameActive() const { return m_nameActive; }
    bool IsTypeActive() const { return m_typeActive; }
    bool IsCreationActive() const { return m_creationActive; }
    bool IsDurationActive() const { return m_durationActive; }
    bool IsValidationActive() const { return m_validationActive; }

    // Takes out the movies that fail.
    void ApplyToList(std::vector<CTNMovie*>& movies) const;
    // Every active filter accepts it.
    bool Matches(const CTNMovie& movie) const;

    CFilterNameDlg& NameDialog() { return m_nameDialog; }
    CFilterTypeDlg& TypeDialog() { return m_typeDialog; }
    CFilterCreationDlg& CreationDialog() { return m_creationDialog; }
    CFilterDurationDlg& DurationDialog() { return m_durationDialog; }
    CFilterValidationDlg& ValidationDialog() { return m_validationDialog; }

private:
    void storeDuration(std::int64_t minimum, std::int64_t maximum, bool includeRecording);
    bool durationMatches(const CTNMovie& movie) const;

    CFilterNameDlg m_nameDialog;
    CFilterTypeDlg m_typeDialog;
    CFilterCreationDlg m_creationDialog;
    CFilterDurationDlg m_durationDialog;
    CFilterValidationDlg m_validationDialog;
    bool m_nameActive = false;
    bool m_typeActive = false;
    bool m_creationActive = false;
    bool m_durationActive = false;
    bool m_validationActive = false;
    std::wstring m_namePattern;
    std::vector<std::wstring> m_mediaTypes;
    std::vector<bool> m_typeSelected;
    std::size_t m_typeCount = 0;
    std::set<std::int32_t> m_validation;
    std::int64_t m_minimumSeconds = 0;
    std::int64_t m_maximumSeconds = 0;
    bool m_includeRecording = false;
    // Minimum and maximum frames at 25, 30 and 29.97 frames a second.
    std::array<std::int64_t, 6> m_frameBounds{};
    std::optional<std::int64_t> m_earliest;
    std::optional<std::int64_t> m_latest;
};

// The destination list's four filters (name, used items, progress, owner)
// and the views of the View menu.
class CDestFilterSet : public CFilterSetBase {
public:
    enum ViewMode { kViewToday = 0, kViewAll = 1, kViewMine = 2 };

    // Every filter off; the first change reloads.
    CDestFilterSet(IClientUi& ui, CClientConfig& config, Clock nowUtc = {});

    int EditNameFilter();
    int EditOwnerFilter();
    int EditUsedItemsFilter();
    int EditProgressFilter();
    // Only failed movies: the progress filter on with only the entry of the
    // failed status chosen, the name filter off.
    void ShowFailedOnly();
    // The progress entries: texts and the movie statuses they stand for; the
    // dialog starts with none chosen.
    void SetProgressEntries(std::vector<std::wstring> texts, std::vector<std::int32_t> codes);

    bool IsNameActive() const { return m_nameActive; }
    bool IsOwnerActive() const { return m_ownerActive; }
    bool IsProgressActive() const { return m_progressActive; }
    int GetUsedChoice() const { return m_usedChoice; }

    void ApplyToList(std::vector<CTNMovie*>& movies, int viewMode) const;
    bool Matches(const CTNMovie& movie, int viewMode) const;

    CFilterNameDlg& NameDialog() { return m_nameDialog; }
    CFilterOwnerDlg& OwnerDialog() { return m_ownerDialog; }
    CFilterUsedItemsDlg& UsedItemsDialog() { return m_usedItemsDialog; }
    CFilterProgressDlg& ProgressDialog() { return m_progressDialog; }

private:
    bool progressMatches(std::int32_t status) const;

    Clock m_nowUtc;
    CFilterNameDlg m_nameDialog;
    CFilterOwnerDlg m_ownerDialog;
    CFilterUsedItemsDlg m_usedItemsDialog;
    CFilterProgressDlg m_progressDialog;
    int m_usedChoice = CFilterUsedItemsDlg::kNone;
    std::wstring m_namePattern;
    std::wstring m_ownerPattern;
    bool m_progressActive = false;
    bool m_nameActive = false;
    bool m_ownerActive = false;
    // None until the first OK or ShowFailedOnly.
    std::optional<std::vector<bool>> m_progressSelected;
    std::size_t m_progressCount = 0;
    std::vector<std::wstring> m_progressTexts;
    std::vector<std::int32_t> m_progressCodes;
};
