/*
 * Keeps the state of transfers in one table, keyed by movie id and clip id, with clip 0 standing
 * for the movie itself. The reporting methods build a fresh item holding the news and pass it to
 * merge, which decides from the stored item's phase whether the news still counts. Changes gather
 * in the items until TakeChanges copies them out and empties their history, while listeners hear
 * at once of a movie's creation, cancellation, failure or completion. Locks are taken in the order
 * notice, table, item.
 */
#include "CTransItems.h"

#include <exception>
#include <initializer_list>
#include <new>

#include "CHalvexDBMovieCache.h"
#include "CatalogueLog.h"
#include "tnErrorStrings.h"

using namespace halvexServer;

namespace {

using Phase = CTransItemState::Phase;
using PhaseRecord = CTransItemState::PhaseRecord;

bool isOneOf(std::int32_t phase, std::initializer_list<std::int32_t> phases) {
    for (const std::int32_t p : phases) {
        if (p == phase) return true;
    }
    return false;
}

bool isEndedPhase(std::int32_t phase) {
    return isOneOf(phase, {Phase::kEndedWithoutNotice, Phase::kCancelled, Phase::kFailed, Phase::kComplete});
}

// An item in one of these takes no more progress, creation or cancelling.
bool settled(std::int32_t phase) {
    // Beyond the ended phases this lists kCancelling and kStopping. Completion and failure do not
    // go through this test in mergeLocked, so an item being cancelled or stopped can still reach
    // its end.
    return isOneOf(phase, {Phase::kEndedWithoutNotice, Phase::kCancelled, Phase::kFailed, Phase::kCancelling,
                           Phase::kStopping, Phase::kComplete});
}

}  // namespace

// --- CTransItemState --------------------------------------------------------

CTransItemState::CTransItemState(std::int32_t movieId, std::int32_t clipId) : m_movieId(movieId), m_clipId(clipId) {}

CTransItemState::CTransItemState(const CTransItemState& other) : m_movieId(other.m_movieId), m_clipId(other.m_clipId) {
    std::lock_guard hold(other.m_lock);
    m_phase = other.m_phase;
    m_name = other.m_name;
    m_internalName = other.m_internalName;
    m_namesLookedUp = other.m_namesLookedUp;
    m_text = other.m_text;
    m_changed = other.m_changed;
    m_extras = other.m_extras;
    // The records are copied one by one, so values written later to the original's last record do
    // not show in this copy. The extras are shared by pointer.
    for (const auto& record : other.m_history) m_history.push_back(std::make_shared<PhaseRecord>(*record));
}

CTransItemState::~CTransItemState() = default;

std::int32_t CTransItemState::phaseField() const {
    std::lock_guard hold(m_lock);
    return m_phase;
}

std::int32_t CTransItemState::currentPhaseLocked() const {
    // The caller holds m_lock. TakeChanges empties the history but leaves m_phase, so an item last
    // in kProgress still answers kProgress after its records were handed out.
    return m_history.empty() ? m_phase : m_history.back()->m_phase;
}

std::int32_t CTransItemState::currentPhase() const {
    std::lock_guard hold(m_lock);
    return currentPhaseLocked();
}

bool CTransItemState::changed() const {
    std::lock_guard hold(m_lock);
    return m_changed;
}

std::wstring CTransItemState::text() const {
    std::lock_guard hold(m_lock);
    return m_text;
}

void CTransItemState::lookUpNames() const {
    if (m_namesLookedUp) return;
    // Set before the lookup, so a cache that fails is asked once and not again for this item. The
    // caller holds m_lock, which keeps two threads from looking up together.
    m_namesLookedUp = true;
    try {
        const auto& cache = CHalvexDBMovieCache::Instance();
        if (isClip()) {
            cache.GetClipName(m_movieId, m_clipId, m_name);
            cache.GetClipInternalName(m_movieId, m_clipId, m_internalName);
        } else {
            cache.GetMovieName(m_movieId, m_name);
            cache.GetMovieInternalName(m_movieId, m_internalName);
        }
    } catch (const std::exception&) {
        // Names only label the item; one the cache cannot give stays empty.
    }
}

std::wstring CTransItemState::name() const {
    std::lock_guard hold(m_lock);
    lookUpNames();
    return m_name;
}

std::wstring CTransItemState::internalName() const {
    std::lock_guard hold(m_lock);
    lookUpNames();
    return m_internalName;
}

CTransItemState::Extras CTransItemState::extras() const {
    std::lock_guard hold(m_lock);
    return m_extras;
}

CTransItemState::History CTransItemState::history() const {
    std::lock_guard hold(m_lock);
    // Copies the list but not the records: a record the item still writes to shows its newer
    // values here as well.
    return m_history;
}

CTransItemState::PhaseRecord CTransItemState::latest() const {
    std::lock_guard hold(m_lock);
    return m_history.empty() ? PhaseRecord{} : *m_history.back();
}

// Moves the item to a phase and returns that phase's record for the caller to fill in. The record
// belongs to the history and is written after m_lock is released, so the item must not be drained
// meanwhile; mergeLocked ensures this through the table lock. A repeated phase reuses the last
// record: kCreated, kProgress, kProgress, kComplete leaves three records, the second with the
// newer progress values.
CTransItemState::PhaseRecord* CTransItemState::setPhase(std::int32_t phase) {
    std::lock_guard hold(m_lock);
    if ((phase == kProgress || phase == kRevisedLength) && (m_phase == kCancelling || m_phase == kDeleting)) {
        // Progress that arrives late must not pull an item back out of cancelling or deleting.
        // Null tells the caller there is no record to fill.
        return nullptr;
    }
    m_phase = phase;
    m_changed = true;
    if (m_history.empty() || m_history.back()->m_phase != phase) {
        auto record = std::make_shared<PhaseRecord>();
        record->m_phase = phase;
        m_history.push_back(std::move(record));
    }
    return m_history.back().get();
}

void CTransItemState::setText(const std::wstring& text) {
    std::lock_guard hold(m_lock);
    // Does not mark the item changed; the callers here set a phase alongside, which does.
    m_text = text;
}

void CTransItemState::addExtra(std::shared_ptr<TransientData> extra) {
    std::lock_guard hold(m_lock);
    m_extras.push_back(std::move(extra));
    m_changed = true;
}

// --- CTransItems ------------------------------------------------------------

namespace {

struct TableInstance {
    std::mutex lock;
    std::shared_ptr<CTransItems> table;
};

TableInstance& tableInstance() {
    static TableInstance instance;
    return instance;
}

}  // namespace

std::shared_ptr<CTransItems> CTransItems::Instance() {
    TableInstance& instance = tableInstance();
    std::lock_guard hold(instance.lock);
    // When the allocation fails the caller gets an empty pointer, and the next call tries again.
    if (!instance.table) instance.table = std::shared_ptr<CTransItems>(new (std::nothrow) CTransItems);
    return instance.table;
}

void CTransItems::_forgetInstance() {
    TableInstance& instance = tableInstance();
    std::lock_guard hold(instance.lock);
    // Holders of the old table keep it alive through their own pointers; the next Instance makes a
    // new, empty one.
    instance.table.reset();
}

CTransItems::CTransItems() = default;
CTransItems::~CTransItems() = default;

void CTransItems::AddListener(Listener* listener) {
    std::lock_guard hold(m_tableLock);
    // A set, so a listener added twice is called once. The pointer must stay valid until
    // RemoveListener returns.
    m_listeners.insert(listener);
}

void CTransItems::RemoveListener(Listener* listener) {
    // After the notice lock as well, so a listener removed is never called
    // once this returns.
    std::lock_guard notices(m_noticeLock);
    // The same lock order as in tell; taking the table lock first could leave the two waiting for
    // each other.
    std::lock_guard hold(m_tableLock);
    m_listeners.erase(listener);
}

bool CTransItems::HasChanges() {
    std::lock_guard hold(m_tableLock);
    return m_changed;
}

void CTransItems::TakeChanges(ItemList& out) {
    out.clear();
    std::lock_guard hold(m_tableLock);
    if (!m_changed) return;
    for (auto& [key, item] : m_items) {
        if (!item->changed()) continue;
        // The copy comes before itemHold because the copy constructor takes the same lock. No
        // change slips in between, since merge and CancelMovie change items under the table lock,
        // which is held here throughout.
        out.push_back(*item);
        std::lock_guard itemHold(item->m_lock);
        item->m_extras.clear();
        item->m_history.clear();
        item->m_changed = false;
    }
    m_changed = false;
}

tnResult CTransItems::IsMovieStopped(std::int32_t movieId, bool& out) {
    std::lock_guard hold(m_tableLock);
    const auto found = m_items.find({movieId, 0});
    // An unknown movie leaves out as it was, so the caller must look at the result first.
    if (found == m_items.end()) return TN_E_FAIL;
    out = found->second->phaseField() == Phase::kStopping;
    return TN_S_OK;
}

tnResult CTransItems::IsClipStopped(std::int32_t movieId, std::int32_t clipId, bool& out) {
    if (clipId == 0) return TN_E_FAIL;
    std::lock_guard hold(m_tableLock);
    const auto found = m_items.find({movieId, clipId});
    if (found == m_items.end()) return TN_E_FAIL;
    out = found->second->phaseField() == Phase::kStopping;
    return TN_S_OK;
}

tnResult CTransItems::IsMovieCancelling(std::int32_t movieId, bool& out) { return IsClipCancelling(movieId, 0, out); }

tnResult CTransItems::IsClipCancelling(std::int32_t movieId, std::int32_t clipId, bool& out) {
    std::lock_guard hold(m_tableLock);
    tnResult result = TN_E_FAIL;
    // An item counts when it belongs to the movie or, for a clip id other than 0, when it is that
    // clip under another movie. For movie 7 and clip 3, the items (7, 0), (7, 5) and (9, 3) count
    // and (9, 4) does not. One of them cancelling or deleting is enough for true; out is not
    // touched when none counts.
    for (const auto& [key, item] : m_items) {
        // Clip 0 names no clip: it would match every movie's own item.
        if (key.first != movieId && (clipId == 0 || key.second != clipId)) continue;
        result = TN_S_OK;
        if (isOneOf(item->phaseField(), {Phase::kCancelling, Phase::kDeleting})) {
            out = true;
            return result;
        }
    }
    if (result == TN_S_OK) out = false;
    return result;
}

bool CTransItems::CancelMovie(std::int32_t movieId) {
    std::lock_guard hold(m_tableLock);
    bool any = false;
    // Keys sort by movie and then clip, so this starts at the movie's lowest clip id, takes in its
    // own item at clip 0 and stops at the next movie.
    for (auto it = m_items.lower_bound({movieId, INT32_MIN}); it != m_items.end() && it->first.first == movieId; ++it) {
        CTransItemState& item = *it->second;
        // An item already in kCancelling is not skipped: a second call marks it changed again and
        // returns true.
        if (isOneOf(item.currentPhase(), {Phase::kEndedWithoutNotice, Phase::kCancelled, Phase::kFailed,
                                          Phase::kStopping, Phase::kComplete}))
            continue;
        item.setPhase(Phase::kCancelling);
        any = true;
    }
    if (any) m_changed = true;
    return any;
}

void CTransItems::StopMovie(std::int32_t movieId) {
    CTransItemState fresh(movieId, 0);
    fresh.setPhase(Phase::kStopping);
    // An unknown movie is not inserted, as there is nothing to stop. This reaches the movie's own
    // item alone, where CancelMovie takes its clips too.
    merge(fresh, false);
}

void CTransItems::StopClip(std::int32_t movieId, std::int32_t clipId) {
    CTransItemState fresh(movieId, clipId);
    fresh.setPhase(Phase::kStopping);
    merge(fresh, false);
}

void CTransItems::MovieCreated(std::int32_t movieId) {
    CTransItemState fresh(movieId, 0);
    fresh.setPhase(Phase::kCreated);
    merge(fresh, true);
}

void CTransItems::MovieComplete(std::int32_t movieId) {
    CTransItemState fresh(movieId, 0);
    fresh.setPhase(Phase::kComplete)->m_complete = false;
    merge(fresh, true);
}

void CTransItems::ClipCreated(std::int32_t movieId, std::int32_t clipId, const std::wstring& text) {
    CTransItemState fresh(movieId, clipId);
    fresh.setText(text);
    fresh.setPhase(Phase::kCreated);
    merge(fresh, true);
}

void CTransItems::ClipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t moviePercent,
                               std::int64_t firstCount, bool complete) {
    CTransItemState fresh(movieId, clipId);
    // This record counts only when the clip is new to the table and its whole history is copied
    // in. For a stored clip, mergeLocked reads just the latest record, which is the completion.
    PhaseRecord* progress = fresh.setPhase(Phase::kProgress);
    progress->m_moviePercent = moviePercent;
    progress->m_firstCount = firstCount;
    // The completion record carries the final values too: the clients'
    // clip-complete notice is built from it alone.
    PhaseRecord* done = fresh.setPhase(Phase::kComplete);
    done->m_moviePercent = moviePercent;
    done->m_firstCount = firstCount;
    done->m_complete = complete;
    merge(fresh, true);
}

void CTransItems::MovieCancelled(std::int32_t movieId) {
    CTransItemState fresh(movieId, 0);
    fresh.setPhase(Phase::kCancelled);
    merge(fresh, true);
}

void CTransItems::ClipFailed(std::int32_t movieId, std::int32_t clipId, tnResult code) {
    CTransItemState fresh(movieId, clipId);
    // A clip's failure reaches no listener; its code waits in the record for TakeChanges.
    PhaseRecord* record = fresh.setPhase(Phase::kFailed);
    record->m_errorCode = code;
    record->m_deleting = false;
    merge(fresh, true);
}

void CTransItems::MovieFailed(std::int32_t movieId, tnResult code, bool deleting) {
    CTransItemState fresh(movieId, 0);
    PhaseRecord* record = fresh.setPhase(Phase::kFailed);
    record->m_errorCode = code;
    record->m_deleting = deleting;
    merge(fresh, true);
}

void CTransItems::MovieProgress(std::int32_t movieId, std::int32_t enginePhase) {
    CTransItemState fresh(movieId, 0);
    fresh.setPhase(Phase::kProgress)->m_enginePhase = enginePhase;
    merge(fresh, true);
}

void CTransItems::ClipProgress(std::int32_t movieId, std::int32_t clipId, std::int32_t moviePercent,
                               std::int32_t clipPercent, std::int64_t firstCount, std::int64_t secondCount,
                               std::int32_t rate, std::int32_t enginePhase, const std::wstring& text) {
    CTransItemState fresh(movieId, clipId);
    // Used only while the stored item has no text; a later kCreated is what replaces it.
    fresh.setText(text);
    PhaseRecord* record = fresh.setPhase(Phase::kProgress);
    record->m_moviePercent = moviePercent;
    record->m_clipPercent = clipPercent;
    record->m_firstCount = firstCount;
    record->m_secondCount = secondCount;
    record->m_rate = rate;
    record->m_enginePhase = enginePhase;
    merge(fresh, true);
}

void CTransItems::ClipRevisedLength(std::int32_t movieId, std::int32_t clipId, std::int32_t frames,
                                    std::int32_t enginePhase) {
    CTransItemState fresh(movieId, clipId);
    PhaseRecord* record = fresh.setPhase(Phase::kRevisedLength);
    record->m_revisedLength = frames;
    record->m_enginePhase = enginePhase;
    merge(fresh, true);
}

void CTransItems::SetNonTransferPhase(std::int32_t movieId, std::int32_t flag, std::int32_t phase) {
    CTransItemState fresh(movieId, 0);
    // The extra is added whatever phase the stored item is in, and no phase record goes with it.
    fresh.addExtra(std::make_shared<CTransItemState::NonTransferPhaseData>(phase, flag));
    merge(fresh, true);
}

void CTransItems::ClipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    CTransItemState fresh(movieId, clipId);
    fresh.addExtra(std::make_shared<CTransItemState::RelocatableData>());
    merge(fresh, true);
}

bool CTransItems::Remove(const CTransItemState& item) {
    std::lock_guard hold(m_tableLock);
    // Found by its ids alone, so a copy from TakeChanges will do. The stored item goes in whatever
    // phase it is by now, along with news not yet taken.
    return m_items.erase({item.movieId(), item.clipId()}) != 0;
}

tnResult CTransItems::GetItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& out) {
    std::lock_guard hold(m_tableLock);
    const auto found = m_items.find({movieId, clipId});
    if (found == m_items.end()) return tnCode(2);
    out = found->second->text();
    return TN_S_OK;
}

void CTransItems::merge(CTransItemState& fresh, bool insert) {
    Notice notice{};
    {
        std::lock_guard hold(m_tableLock);
        notice = mergeLocked(fresh, insert);
    }
    // Called with the table lock released, because tell takes the notice lock first and a listener
    // can then use the table. Phase 0 means there is nothing to tell.
    if (notice.phase != 0) tell(notice);
}

CTransItems::Notice CTransItems::mergeLocked(CTransItemState& fresh, bool insert) {
    const Key key{fresh.movieId(), fresh.clipId()};
    const std::int32_t c = fresh.currentPhase();
    // Only the newest record is read when the item is already stored. The caller holds
    // m_tableLock.
    const PhaseRecord values = fresh.latest();
    const bool movieItem = !fresh.isClip();
    auto found = m_items.find(key);
    if (found == m_items.end()) {
        if (!insert) return {};
        // A new item takes over the fresh one whole, with text, extras and history; there is no
        // earlier phase to weigh it against.
        m_items.emplace(key, std::make_unique<CTransItemState>(fresh));
        m_changed = true;
        serverLog(kLogDebug, L"Insert Trans Item (%d, %d)", key.first, key.second);
        if (movieItem && isOneOf(c, {Phase::kCancelled, Phase::kFailed, Phase::kCreated, Phase::kComplete}))
            return {c, key.first, values.m_errorCode};
        return {};
    }

    CTransItemState& item = *found->second;
    // Read before the item's lock is taken, as currentPhase takes it itself. It stays true up to
    // the switch, because the table's other changes to items need the table lock held here.
    const std::int32_t b = item.currentPhase();
    Notice notice{};
    {
        std::lock_guard itemHold(item.m_lock);
        const std::wstring freshText = fresh.text();
        // Text and extras are taken even when the phase is refused below, so an ended item can
        // still become changed. A text already there is kept at this step.
        if (item.m_text.empty() && !freshText.empty()) {
            item.m_text = freshText;
            item.m_changed = true;
        }
        const auto extras = fresh.extras();
        if (!extras.empty()) {
            item.m_extras.insert(item.m_extras.end(), extras.begin(), extras.end());
            item.m_changed = true;
        }
    }
    // setPhase takes the item's lock itself.
    switch (c) {
        // An item that ended is not ended again: a cancel arriving after the
        // transfer completed must not tell the clients it was cancelled. A
        // failure still counts after completion (a later step can fail).
        case Phase::kEndedWithoutNotice:
            if (!isEndedPhase(b)) item.setPhase(c);
            break;
        case Phase::kCancelled:
            if (!isEndedPhase(b)) {
                item.setPhase(c);
                if (movieItem) notice = {c, key.first, 0};
            }
            break;
        case Phase::kFailed:
            // kComplete is let through but kFailed is not: the first failure's code stays, and
            // listeners are not told of a second one.
            if (!isOneOf(b, {Phase::kCancelled, Phase::kFailed})) {
                PhaseRecord* record = item.setPhase(c);
                record->m_errorCode = values.m_errorCode;
                record->m_deleting = values.m_deleting;
                if (movieItem) notice = {c, key.first, values.m_errorCode};
            }
            break;
        case Phase::kCreated:
            if (!settled(b)) {
                item.setPhase(c);
                // The newest engine's text: the item took it above when it had
                // none, and adding it to an older one would only run them together.
                const std::wstring freshText = fresh.text();
                if (!freshText.empty()) item.setText(freshText);
                if (movieItem) notice = {c, key.first, 0};
            }
            break;
        case Phase::kProgress:
            if (!settled(b) && item.phaseField() != Phase::kStopping) {
                PhaseRecord* record = item.setPhase(c);
                // settled does not list kDeleting, so an item being deleted gets this far and
                // setPhase refuses it.
                if (!record) break;
                record->m_enginePhase = values.m_enginePhase;
                if (!movieItem) {
                    record->m_moviePercent = values.m_moviePercent;
                    record->m_clipPercent = values.m_clipPercent;
                    record->m_firstCount = values.m_firstCount;
                    record->m_secondCount = values.m_secondCount;
                    record->m_rate = values.m_rate;
                }
            }
            break;
        case Phase::kRevisedLength:
            if (!settled(b)) {
                PhaseRecord* record = item.setPhase(c);
                if (!record) break;
                record->m_revisedLength = values.m_revisedLength;
                record->m_enginePhase = values.m_enginePhase;
            }
            break;
        case Phase::kCancelling:
        case Phase::kDeleting:
            if (!settled(b)) item.setPhase(c);
            break;
        case Phase::kStopping:
            if (!isOneOf(b, {Phase::kEndedWithoutNotice, Phase::kCancelled, Phase::kFailed, Phase::kStopping,
                             Phase::kComplete}))
                item.setPhase(c);
            break;
        case Phase::kComplete:
            // An item in kCancelling or kStopping can still complete, since a transfer may finish
            // before the request takes effect. With kComplete in the list, a repeated completion
            // is not told again.
            if (!isOneOf(b, {Phase::kEndedWithoutNotice, Phase::kCancelled, Phase::kFailed, Phase::kComplete})) {
                PhaseRecord* record = item.setPhase(c);
                if (movieItem) {
                    notice = {c, key.first, 0};
                } else {
                    record->m_complete = values.m_complete;
                    record->m_moviePercent = values.m_moviePercent;
                    record->m_firstCount = values.m_firstCount;
                }
            }
            break;
        default:
            break;
    }
    if (item.changed()) m_changed = true;
    return notice;
}

void CTransItems::tell(const Notice& notice) {
    // Held until the last listener returns, which is what makes RemoveListener wait. Notices go
    // out one at a time.
    std::lock_guard notices(m_noticeLock);
    std::set<Listener*> listeners;
    {
        std::lock_guard hold(m_tableLock);
        // A copy, so that the table lock is free during the calls; a listener added meanwhile
        // hears from the next notice on.
        listeners = m_listeners;
    }
    for (Listener* listener : listeners) {
        switch (notice.phase) {
            case Phase::kCreated:
                listener->movieCreated(notice.movieId);
                break;
            case Phase::kCancelled:
                listener->movieCancelled(notice.movieId);
                break;
            case Phase::kComplete:
                listener->movieComplete(notice.movieId);
                break;
            case Phase::kFailed:
                listener->movieFailed(notice.movieId, notice.code, tnErrorStrings::getInstance().getText(notice.code));
                break;
            default:
                break;
        }
    }
}
