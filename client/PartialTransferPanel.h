#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CTimeCodeEdit.h"

class CHalvexEntity;
class CTNMovie;
class CTNMovieClip;
class CTreeDataItem;

// The panel below the lists that shows the selected clip (name, start,
// duration, end) and, when the selection can be cut, lets the user set a
// part of it ("SOM", "EOM", "Duration") and drag that part onto a
// destination. It keeps its own copy of what it shows.
class CPartialTransferPanel {
public:
    static constexpr const wchar_t* kNoClip = L"No ClipSelected";
    static constexpr const wchar_t* kPartialTransferTab = L"Partial Transfer";
    static constexpr const wchar_t* kClipDetailsTab = L"Clip Details";

    // The dialog's fresh copy of a movie by id (null: none).
    using MovieLookup = std::function<const CTNMovie*(std::int32_t movieId)>;

    CPartialTransferPanel();
    ~CPartialTransferPanel();
    CPartialTransferPanel(const CPartialTransferPanel&) = delete;
    CPartialTransferPanel& operator=(const CPartialTransferPanel&) = delete;

    // The fields exist (the window made them).
    void Create();
    void SetMovieLookup(MovieLookup lookup) { m_lookup = std::move(lookup); }
    // The selection changed (null: none): the panel shows it or nothing.
    void Update(const CHalvexEntity* entity);
    // Whether the selection can be cut.
    bool IsCuttable(const CHalvexEntity* entity) const;

    // The drag of the handle: the part set, as drag data (null without an
    // entity). The part's fields commit what is being typed first.
    std::shared_ptr<CTreeDataItem> MakeDragData();

    const std::wstring& Name() const { return m_name; }
    const std::wstring& TabText() const { return m_tabText; }
    bool ClipControlsShown() const { return m_clipControlsShown; }
    const CHalvexEntity* Shown() const { return m_entity; }

    CTimeCodeEdit m_startTc, m_endTc, m_duration;
    CTimeCodeEdit m_som, m_eom, m_editDuration;

private:
    // The clip a cuttable selection shows; null for any other.
    const CTNMovieClip* clipOf(const CHalvexEntity* entity) const;
    void takeCopy(const CHalvexEntity* entity);
    void clear();
    void showClip(const CTNMovieClip& clip, const CTNMovie& movie);
    void showNothing();

    MovieLookup m_lookup;
    CTimeCodeGroup m_group;
    // The copy shown: a movie, or a clip inside m_movieCopy; and the entity
    // of the selection it was taken from.
    std::unique_ptr<CTNMovie> m_movieCopy;
    const CHalvexEntity* m_entity = nullptr;
    const CHalvexEntity* m_takenFrom = nullptr;
    std::wstring m_name = kNoClip;
    std::wstring m_tabText = kClipDetailsTab;
    bool m_clipControlsShown = false;
};
