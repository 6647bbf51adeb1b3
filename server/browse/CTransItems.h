#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tnResult.h"

// One transfer item: a transfer movie's own item (clip id 0) or one of its
// clips, with the phase records written since the clients were last told.
class CTransItemState {
public:
    // Phases of an item. 1, 2, 3 and 10 are final: the client-update thread
    // takes such an item out of the table once it has reported it.
    enum Phase : std::int32_t {
        kEndedWithoutNotice = 1,
        kCancelled = 2,
        kFailed = 3,
        kCreated = 4,
        kProgress = 5,
        kRevisedLength = 6,
        kCancelling = 7,
        kDeleting = 8,
        kStopping = 9,
        kComplete = 10,
    };

    // Entries the clients are told once, beside the phases.
    class TransientData {
    public:
        virtual ~TransientData() = default;
    };
    class NonTransferPhaseData : public TransientData {
    public:
        NonTransferPhaseData(std::int32_t phase, std::int32_t flag) : m_phase(phase), m_flag(flag) {}
        std::int32_t m_phase;
        std::int32_t m_flag;
    };
    // The engine's word that a clip can be relocated before it completes.
    class RelocatableData : public TransientData {};

    // One phase change; every value not set for its phase stays zero.
    struct PhaseRecord {
        std::int32_t m_phase = 0;
        std::int32_t m_moviePercent = 0;
        std::int64_t m_firstCount = 0;
        std::int32_t m_clipPercent = 0;
        std::int64_t m_secondCount = 0;
        std::int32_t m_revisedLength = 0;
        std::int32_t m_rate = 0;
        std::int32_t m_errorCode = 0;
        std::int32_t m_enginePhase = 0;
        bool m_complete = false;
        bool m_deleting = false;
    };

    using Extras = std::list<std::shared_ptr<TransientData>>;
    using History = std::list<std::shared_ptr<PhaseRecord>>;

    CTransItemState(std::int32_t movieId, std::int32_t clipId);
    // A copy owns copies of the records, so a taken item never shares a
    // record the table goes on writing.
    CTransItemState(const CTransItemState& other);
    CTransItemState& operator=(const CTransItemState&) = delete;
    virtual ~CTransItemState();

    std::int32_t movieId() const { return m_movieId; }
    std::int32_t clipId() const { return m_clipId; }
    bool isClip() const { return m_clipId != 0; }
    // The phase last set (kept when the history is handed over).
    std::int32_t phaseField() const;
    // The latest record's phase, or the phase field without history.
    std::int32_t currentPhase() const;
    bool changed() const;
    std::wstring text() const;
    // Looked up in the movie cache on first use (the clip's, or the movie's).
    std::wstring name() const;
    std::wstring internalName() const;
    Extras extras() const;
    History history() const;

    // The latest record's values; 0 without history.
    PhaseRecord latest() const;

    // Sets the phase: the latest record is reused when it has that phase,
    // otherwise a zeroed one is appended. The record, or null when progress
    // values (5, 6) must not be written because the item is cancelling or
    // deleting.
    PhaseRecord* setPhase(std::int32_t phase);
    void setText(const std::wstring& text);
    void addExtra(std::shared_ptr<TransientData> extra);

private:
    friend class CTransItems;

    std::int32_t currentPhaseLocked() const;
    void lookUpNames() const;

    mutable std::mutex m_lock;
    std::int32_t m_phase = 0;
    const std::int32_t m_movieId;
    const std::int32_t m_clipId;
    mutable std::wstring m_name;
    mutable std::wstring m_internalName;
    mutable bool m_namesLookedUp = false;
    std::wstring m_text;
    bool m_changed = false;
    Extras m_extras;
    History m_history;
};

// The control server's table of transfer items, one per transfer movie and
// one per clip of it, ordered by movie and clip. Transfer management writes
// it; the client-update thread takes the changed items and reports them.
// Writers build a fresh state and merge it: once an item is final, later
// writes of other phases leave it alone, so a late progress callback never
// revives a failed or finished transfer for the clients.
//
// Locks: the table lock guards the map, the listeners and the changed flag
// and is taken before an item's lock, never after; listeners are told under
// the notice lock, after the table lock is left.
class CTransItems {
public:
    using ItemList = std::list<CTransItemState>;

    // Told of movie items only.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void movieCreated(std::int32_t movieId) = 0;
        virtual void movieCancelled(std::int32_t movieId) = 0;
        virtual void movieComplete(std::int32_t movieId) = 0;
        virtual void movieFailed(std::int32_t movieId, tnResult code, const std::wstring& codeText) = 0;
    };

    // The process's table, made on first use; null only when it could not
    // be made.
    static std::shared_ptr<CTransItems> Instance();
    // Tests only: the next Instance() makes a new table.
    static void _forgetInstance();

    CTransItems();
    CTransItems(const CTransItems&) = delete;
    CTransItems& operator=(const CTransItems&) = delete;
    virtual ~CTransItems();

    virtual void AddListener(Listener* listener);
    virtual void RemoveListener(Listener* listener);
    virtual bool HasChanges();
    // Copies of the changed items in table order; their history and extra
    // entries leave the table with them.
    virtual void TakeChanges(ItemList& out);
    // 0 with out set when the item exists; TN_E_FAIL when it does not.
    virtual tnResult IsMovieStopped(std::int32_t movieId, bool& out);
    virtual tnResult IsClipStopped(std::int32_t movieId, std::int32_t clipId, bool& out);
    virtual tnResult IsMovieCancelling(std::int32_t movieId, bool& out);
    // Any item of the movie, or the clip's own item (clip ids are unique).
    virtual tnResult IsClipCancelling(std::int32_t movieId, std::int32_t clipId, bool& out);
    // Every item of the movie not final or stopping is cancelling; true when
    // any was.
    virtual bool CancelMovie(std::int32_t movieId);
    virtual void StopMovie(std::int32_t movieId);
    virtual void StopClip(std::int32_t movieId, std::int32_t clipId);
    virtual void MovieCreated(std::int32_t movieId);
    virtual void MovieComplete(std::int32_t movieId);
    virtual void ClipCreated(std::int32_t movieId, std::int32_t clipId, const std::wstring& text);
    virtual void ClipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t moviePercent,
                              std::int64_t firstCount, bool complete);
    virtual void MovieCancelled(std::int32_t movieId);
    virtual void ClipFailed(std::int32_t movieId, std::int32_t clipId, tnResult code);
    virtual void MovieFailed(std::int32_t movieId, tnResult code, bool deleting);
    virtual void MovieProgress(std::int32_t movieId, std::int32_t enginePhase);
    virtual void ClipProgress(std::int32_t movieId, std::int32_t clipId, std::int32_t moviePercent,
                              std::int32_t clipPercent, std::int64_t firstCount, std::int64_t secondCount,
                              std::int32_t rate, std::int32_t enginePhase, const std::wstring& text);
    virtual void ClipRevisedLength(std::int32_t movieId, std::int32_t clipId, std::int32_t frames,
                                   std::int32_t enginePhase);
    virtual void SetNonTransferPhase(std::int32_t movieId, std::int32_t flag, std::int32_t phase);
    // Told in the clip's turn, so a client never hears of a clip before its
    // movie and its own creation.
    virtual void ClipRelocatable(std::int32_t movieId, std::int32_t clipId);
    // Takes out the entry of the item's movie and clip; true when there was one.
    virtual bool Remove(const CTransItemState& item);
    // 0 with the item's text; 2 without item.
    virtual tnResult GetItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& out);

private:
    using Key = std::pair<std::int32_t, std::int32_t>;
    struct Notice {
        std::int32_t phase;
        std::int32_t movieId;
        tnResult code;
    };

    // Merges the fresh state into the table (adding it when insert is set
    // and the table has no item for it) and tells the listeners.
    void merge(CTransItemState& fresh, bool insert);
    // With the table lock held; the listener notice it asks for, phase 0 for
    // none.
    Notice mergeLocked(CTransItemState& fresh, bool insert);
    void tell(const Notice& notice);

    std::mutex m_tableLock;
    std::map<Key, std::unique_ptr<CTransItemState>> m_items;
    bool m_changed = false;
    std::set<Listener*> m_listeners;
    std::recursive_mutex m_noticeLock;
};
