/*
 * Keeps the filters of the source and destination lists, has the user edit them in dialogs and
 * decides which movies pass. Nearly every Edit method goes through run, which compares the
 * dialog's setting with the set's own copy and takes it over when the filter was off or the two
 * differ. On the way the changed and reload flags are raised for the caller to collect with the
 * Take methods. Matches reads the set's copies and not the dialogs, so a new setting counts only
 * once it has been stored.
 */
#include "FilterSets.h"

#include <algorithm>
#include <utility>

#include "CTNMovie.h"
#include "ClientTime.h"
#include "FilterPattern.h"
#include "MovieStatus.h"
#include "tnFrameRateHelper.h"

namespace {

using namespace halvexClient;

// An empty clock, the constructors' default, is replaced by the current UTC time, so the stored
// clock can be called without a test.
CFilterSetBase::Clock orNow(CFilterSetBase::Clock clock) {
    return clock ? std::move(clock) : CFilterSetBase::Clock(&halvexClient::fileTimeNowUtc);
}

std::size_t countOf(const std::vector<bool>& flags) {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

// The index is checked because choices and entry lists are replaced separately and may differ in
// length.
bool flagAt(const std::vector<bool>& flags, std::size_t i) { return i < flags.size() && flags[i]; }

// A choice differs from the stored one in its count or any entry's flag
// (entries beyond either's length count as not chosen).
bool choiceDiffers(const std::vector<bool>& stored, std::size_t storedCount, const std::vector<bool>& chosen) {
    // Equal counts do not settle it: {true, false} and {false, true} both count 1, and the loop
    // then finds the difference at entry 0.
    if (countOf(chosen) != storedCount) return true;
    for (std::size_t i = 0; i < std::max(stored.size(), chosen.size()); ++i) {
        if (flagAt(stored, i) != flagAt(chosen, i)) return true;
    }
    return false;
}

// Which progress codes let through a status no entry lists.
bool takesUnlistedStatuses(std::int32_t code) {
    // The last test is a numeric range and relies on the order of the status values: a new status
    // numbered between the two ends joins it.
    return code == kStatusInProgress || code == kStatusRecording ||
           (code >= kStatusPartialRestoring && code <= kStatusRelocating);
}

}  // namespace

// -------------------------------------------------------------- both sets

bool CFilterSetBase::TakeChanged() { return std::exchange(m_changed, false); }

// The two flags are lowered separately, so a caller that takes only one leaves the other standing.
bool CFilterSetBase::TakeReload() { return std::exchange(m_reload, false); }

// Switching a filter on only narrows the list, so it raises the changed flag alone. Altering one
// that was already on can let movies back in that are no longer held, so that asks for a reload as
// well. An OK that alters nothing returns false and raises neither flag.
bool CFilterSetBase::acceptOK(bool& active, bool differs) {
    const bool wasActive = std::exchange(active, true);
    if (wasActive && !differs) return false;
    m_changed = true;
    if (wasActive) m_reload = true;
    return true;
}

// Stopping can widen the list again, hence the reload. A filter that was already off raises
// nothing.
void CFilterSetBase::acceptStop(bool& active) {
    if (std::exchange(active, false)) {
        m_changed = true;
        m_reload = true;
    }
}

int CFilterSetBase::run(CModalDialog& dialog, bool& active, const std::function<bool()>& differs,
                        const std::function<void()>& store, const std::function<void()>& clear) {
    const int result = m_ui.RunDialog(dialog);
    if (result == CModalDialog::kOK) {
        // The comparison must come before store, which makes the two copies equal. A cancelled
        // dialog matches neither branch and leaves setting and flags alone.
        if (acceptOK(active, differs())) store();
    } else if (result == CModalDialog::kStopFiltering) {
        acceptStop(active);
        clear();
    }
    return result;
}

// -------------------------------------------------------------- source

CSourceFilterSet::CSourceFilterSet(IClientUi& ui, CClientConfig& config, Clock nowUtc)
    : CFilterSetBase(ui, false),
      m_nameDialog(config, CClientConfig::kSourceFilters),
      m_creationDialog(orNow(std::move(nowUtc))) {
    // The dialog keeps this address, so the set must not move while its dialog is in use. The call
    // stands in the body because m_mediaTypes is declared after the dialog and is constructed
    // later.
    m_typeDialog.SetEntries(&m_mediaTypes);
}

int CSourceFilterSet::EditNameFilter() {
    return run(
        m_nameDialog, m_nameActive, [&] { return m_nameDialog.m_filterText != m_namePattern; },
        [&] { m_namePattern = m_nameDialog.m_filterText; }, [&] { m_namePattern.clear(); });
}

// Stopping zeroes only the count. The old flags stay but are not read while the filter is off, and
// the next OK overwrites them.
int CSourceFilterSet::EditTypeFilter() {
    return run(
        m_typeDialog, m_typeActive, [&] { return choiceDiffers(m_typeSelected, m_typeCount, m_typeDialog.m_selected); },
        [&] {
            m_typeSelected = m_typeDialog.m_selected;
            m_typeCount = countOf(m_typeSelected);
        },
        [&] { m_typeCount = 0; });
}

// A bound that is not set compares as different from any time the dialog holds.
int CSourceFilterSet::EditCreationFilter() {
    return run(
        m_creationDialog, m_creationActive,
        [&] { return m_earliest != m_creationDialog.m_earliest || m_latest != m_creationDialog.m_latest; },
        [&] {
            m_earliest = m_creationDialog.m_earliest;
            m_latest = m_creationDialog.m_latest;
        },
        [&] {
            m_earliest.reset();
            m_latest.reset();
        });
}

int CSourceFilterSet::EditDurationFilter() {
    const CFilterDurationDlg& dialog = m_durationDialog;
    return run(
        m_durationDialog, m_durationActive,
        [&] {
            return dialog.m_minimum != m_minimumSeconds || dialog.m_maximum != m_maximumSeconds ||
                   dialog.m_includeRecording != m_includeRecording;
        },
        [&] { storeDuration(dialog.m_minimum, dialog.m_maximum, dialog.m_includeRecording); },
        [&] { storeDuration(0, 0, false); });
}

// Nothing needs clearing on a stop: the statuses are not read while the filter is off, and the
// next OK stores the dialog's set whole.
int CSourceFilterSet::EditValidationFilter() {
    return run(
        m_validationDialog, m_validationActive, [&] { return m_validationDialog.m_selected != m_validation; },
        [&] { m_validation = m_validationDialog.m_selected; }, [] {});
}

void CSourceFilterSet::SetMediaTypes(std::vector<std::wstring> types) {
    m_mediaTypes = std::move(types);
    // The address is the same as before; the call is repeated because it resets the dialog's
    // choice.
    m_typeDialog.SetEntries(&m_mediaTypes);
}

// Works out the frame bounds once, so that no movie needs the multiplication. 60 to 3600 seconds
// give 1500 and 90000 at 25 frames, 1800 and 108000 at 30, and 1798 (cut from 1798.2) and 107892
// at 29.97.
void CSourceFilterSet::storeDuration(std::int64_t minimum, std::int64_t maximum, bool includeRecording) {
    m_minimumSeconds = minimum;
    m_maximumSeconds = maximum;
    m_includeRecording = includeRecording;
    // 29.97 as 2997 / 100, so that whole products are not lost to rounding.
    m_frameBounds = {minimum * 25, maximum * 25,         minimum * 30,
                     maximum * 30, minimum * 2997 / 100, maximum * 2997 / 100};
}

bool CSourceFilterSet::durationMatches(const CTNMovie& movie) const {
    // A recording movie is decided by the check box alone; its length so far is not looked at.
    if (movie.m_recording) return m_includeRecording;
    std::int64_t low = 0;
    std::int64_t high = 0;
    switch (movie.m_timecodeStandard) {
        case TN_FR_25:
            low = m_frameBounds[0];
            // The added frames take in the whole last second: a maximum of 10 seconds gives 250 +
            // 24, so 274 frames pass and 275, which is 11 seconds, do not.
            high = m_frameBounds[1] + 24;
            break;
        case TN_FR_30:
            low = m_frameBounds[2];
            high = m_frameBounds[3] + 29;
            break;
        case TN_FR_29_97:
            low = m_frameBounds[4];
            high = m_frameBounds[5] + 29;
            break;
        // Any other standard leaves both bounds at 0, so only a movie of 0 frames passes.
        default:
            break;
    }
    return movie.m_duration >= low && movie.m_duration <= high;
}

// Only pointers leave the vector, and the rest keep their order; no movie is deleted. Each pointer
// is dereferenced, so none may be null.
void CSourceFilterSet::ApplyToList(std::vector<CTNMovie*>& movies) const {
    std::erase_if(movies, [&](const CTNMovie* movie) { return !Matches(*movie); });
}

bool CSourceFilterSet::Matches(const CTNMovie& movie) const {
    if (m_nameActive && !MatchFilterPattern(movie.GetName(), m_namePattern)) return false;
    if (m_typeActive) {
        const std::wstring type = movie.GetTypeText();
        bool chosen = false;
        // Types are compared by their exact text. A type missing from the list fails, and with no
        // entry chosen every movie does.
        for (std::size_t i = 0; i < m_mediaTypes.size() && !chosen; ++i) {
            chosen = flagAt(m_typeSelected, i) && m_mediaTypes[i] == type;
        }
        if (!chosen) return false;
    }
    // The bounds are wall-clock times, so the movie's time is converted before it is compared. A
    // movie exactly on either bound passes.
    if (m_creationActive) {
        // A time that cannot be shown as a local date passes.
        if (const std::optional<std::int64_t> created = halvexClient::localWallClock(movie.m_created)) {
            if (m_earliest && *created < *m_earliest) return false;
            if (m_latest && *created > *m_latest) return false;
        }
    }
    if (m_durationActive && !durationMatches(movie)) return false;
    if (m_validationActive && !m_validation.contains(movie.m_validationStatus)) return false;
    return true;
}

// -------------------------------------------------------------- destination

CDestFilterSet::CDestFilterSet(IClientUi& ui, CClientConfig& config, Clock nowUtc)
    : CFilterSetBase(ui, true),
      m_nowUtc(orNow(std::move(nowUtc))),
      m_nameDialog(config, CClientConfig::kDestinationFilters),
      m_ownerDialog(config) {
    m_progressDialog.SetEntries(&m_progressTexts);
}

int CDestFilterSet::EditNameFilter() {
    return run(
        m_nameDialog, m_nameActive, [&] { return m_nameDialog.m_filterText != m_namePattern; },
        [&] { m_namePattern = m_nameDialog.m_filterText; }, [&] { m_namePattern.clear(); });
}

int CDestFilterSet::EditOwnerFilter() {
    return run(
        m_ownerDialog, m_ownerActive, [&] { return m_ownerDialog.m_filterText != m_ownerPattern; },
        [&] { m_ownerPattern = m_ownerDialog.m_filterText; }, [&] { m_ownerPattern.clear(); });
}

// This filter has no active flag, as kNone means off, so it does not use run. The choice is
// compared however the dialog ended, which also catches a stop, where the dialog sets itself back
// to kNone.
int CDestFilterSet::EditUsedItemsFilter() {
    const int result = m_ui.RunDialog(m_usedItemsDialog);
    if (m_usedItemsDialog.m_choice != m_usedChoice) {
        // Switching it on from no choice only narrows: no reload, not even
        // the one a new list starts with.
        m_reload = m_usedChoice != CFilterUsedItemsDlg::kNone;
        m_usedChoice = m_usedItemsDialog.m_choice;
        m_changed = true;
    }
    return result;
}

int CDestFilterSet::EditProgressFilter() {
    // Must be read before run, whose store step fills the optional.
    const bool firstChoice = !m_progressSelected.has_value();
    static const std::vector<bool> none;
    const int result = run(
        m_progressDialog, m_progressActive,
        [&] { return choiceDiffers(m_progressSelected.value_or(none), m_progressCount, m_progressDialog.m_selected); },
        [&] {
            m_progressSelected = m_progressDialog.m_selected;
            m_progressCount = countOf(*m_progressSelected);
        },
        [&] { m_progressCount = 0; });
    // Switching on through run asks for no reload, so the first choice asks for one here.
    if (result == CModalDialog::kOK && firstChoice) m_reload = true;
    return result;
}

// Runs no dialog, so it sets the dialog's choice along with the stored one; the dialog then opens
// on the failed entry, and an unaltered OK counts as no change. The owner filter and the
// used-items choice stay in force.
void CDestFilterSet::ShowFailedOnly() {
    std::vector<bool> failedOnly(m_progressTexts.size(), false);
    for (std::size_t i = 0; i < failedOnly.size() && i < m_progressCodes.size(); ++i) {
        failedOnly[i] = m_progressCodes[i] == kStatusFailed;
    }
    m_progressSelected = failedOnly;
    m_progressCount = countOf(failedOnly);
    m_progressDialog.m_selected = failedOnly;
    m_progressActive = true;
    m_nameActive = false;
    m_changed = true;
    m_reload = true;
}

// Texts and codes belong together by position: entry i of the dialog stands for code i.
void CDestFilterSet::SetProgressEntries(std::vector<std::wstring> texts, std::vector<std::int32_t> codes) {
    m_progressTexts = std::move(texts);
    m_progressCodes = std::move(codes);
    m_progressDialog.SetEntries(&m_progressTexts);
}

void CDestFilterSet::ApplyToList(std::vector<CTNMovie*>& movies, int viewMode) const {
    std::erase_if(movies, [&](const CTNMovie* movie) { return !Matches(*movie, viewMode); });
}

bool CDestFilterSet::progressMatches(std::int32_t status) const {
    static const std::vector<bool> none;
    const std::vector<bool>& chosen = m_progressSelected ? *m_progressSelected : none;
    for (std::size_t i = 0; i < m_progressCodes.size(); ++i) {
        const std::int32_t code = m_progressCodes[i];
        // The first entry that covers the status decides, even when it is not chosen, so the
        // broader entries below cannot let in a listed status the user left out. A priority movie
        // goes by the pending entry unless an entry of its own comes earlier.
        if (code == status || (code == kStatusPending && status == kStatusPriority)) return flagAt(chosen, i);
    }
    for (std::size_t i = 0; i < m_progressCodes.size(); ++i) {
        if (flagAt(chosen, i) && takesUnlistedStatuses(m_progressCodes[i])) return true;
    }
    return false;
}

// The view is tested before the filters, and kViewAll limits nothing. The today view reaches back
// one day from the present moment, not to midnight.
bool CDestFilterSet::Matches(const CTNMovie& movie, int viewMode) const {
    if (viewMode == kViewMine && !IsThisWorkstation(movie.m_workstation)) return false;
    // Both times UTC.
    if (viewMode == kViewToday && movie.m_lastChange < m_nowUtc() - halvexClient::kFileTimeTicksPerDay) return false;
    if (m_nameActive && !MatchFilterPattern(movie.GetName(), m_namePattern)) return false;
    if (m_ownerActive && !MatchFilterPattern(movie.m_workstation, m_ownerPattern)) return false;
    const auto anyClip = [&](auto test) { return std::any_of(movie.m_clips.begin(), movie.m_clips.end(), test); };
    // A movie without clips has no clip that meets a test, so it fails kInUse but passes kNotUsed
    // and kUnusable.
    switch (m_usedChoice) {
        case CFilterUsedItemsDlg::kInUse:
            if (!anyClip([](const CTNMovieClip* clip) { return clip->m_relocatedWorkstation != 0; })) return false;
            break;
        case CFilterUsedItemsDlg::kNotUsed:
            if (anyClip([](const CTNMovieClip* clip) { return clip->m_relocatedWorkstation != 0; })) return false;
            break;
        case CFilterUsedItemsDlg::kUnusable:
            if (anyClip([](const CTNMovieClip* clip) { return clip->m_relocatable; })) return false;
            break;
        default:
            break;
    }
    if (m_progressActive && !progressMatches(movie.GetStatus())) return false;
    return true;
}
