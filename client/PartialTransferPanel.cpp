/*
 * Shows the selected clip's timecodes and turns the part marked in the edit fields into drag data.
 * Update drives the panel: it decides whether the private movie copy is kept, renewed or dropped,
 * then fills or empties the fields from that copy. MakeDragData reads those same fields back, so
 * its result rests on the last Update and on what the user typed since. m_entity points into
 * m_movieCopy, so the two have to change together.
 */
#include "PartialTransferPanel.h"

#include "CTNMovie.h"
#include "CTreeDataItem.h"
#include "tnTimecode.h"

namespace {

constexpr std::int32_t kUnavailable = 5;

// Tested for a selected movie; a clip selected on its own passes clipOf whatever the type of its
// movie.
bool cuttableMovieType(std::int32_t type) { return type != 1 && type != 3 && type != 4; }

// The length of 24 hours in frames, for example 2,160,000 at 25 frames per second. The rate is an
// EFrameRate value, not a number of frames.
std::int64_t dayOfFrames(std::int32_t rate) {
    return tnTimecode(24, 0, 0, 0, static_cast<EFrameRate>(rate)).toFrames();
}

}  // namespace

CPartialTransferPanel::CPartialTransferPanel() = default;
CPartialTransferPanel::~CPartialTransferPanel() = default;

void CPartialTransferPanel::Create() {
    for (CTimeCodeEdit* edit : {&m_startTc, &m_endTc, &m_duration}) edit->OnCreate(true, 0);
    for (CTimeCodeEdit* edit : {&m_som, &m_eom, &m_editDuration}) edit->OnCreate(false, 0);
    showNothing();
}

const CTNMovieClip* CPartialTransferPanel::clipOf(const CHalvexEntity* entity) const {
    if (entity == nullptr) return nullptr;
    if (entity->isMovie()) {
        const auto& movie = static_cast<const CTNMovie&>(*entity);
        if (movie.m_clips.size() == 1 && cuttableMovieType(movie.m_movieType)) return movie.m_clips.front();
        return nullptr;
    }
    if (entity->isClip()) return static_cast<const CTNMovieClip*>(entity);
    return nullptr;
}

bool CPartialTransferPanel::IsCuttable(const CHalvexEntity* entity) const { return clipOf(entity) != nullptr; }

void CPartialTransferPanel::clear() {
    m_movieCopy.reset();
    m_entity = nullptr;
    m_takenFrom = nullptr;
}

// A selected clip is copied with its whole movie, because showClip also needs the movie's rate and
// recording flag; the id then finds the matching clip inside the copy. On that path m_entity must
// be null on entry, or a failed search would go unnoticed.
void CPartialTransferPanel::takeCopy(const CHalvexEntity* entity) {
    if (entity->isMovie()) {
        m_movieCopy.reset(static_cast<CTNMovie*>(entity->Clone()));
        m_entity = m_movieCopy.get();
    } else {
        const auto& clip = static_cast<const CTNMovieClip&>(*entity);
        // The clip of the dialog's fresh copy of its movie, when it has one.
        const CTNMovie* movie = m_lookup ? m_lookup(clip.m_movieID) : nullptr;
        if (movie == nullptr) movie = dynamic_cast<const CTNMovie*>(clip.GetParent());
        if (movie == nullptr) return;
        m_movieCopy.reset(static_cast<CTNMovie*>(movie->Clone()));
        for (const CTNMovieClip* copied : m_movieCopy->m_clips)
            if (copied->GetId() == clip.GetId()) m_entity = copied;
        if (m_entity == nullptr) m_movieCopy.reset();
    }
    // Left unset when no copy was made, so the next Update with the same entity tries again.
    if (m_entity != nullptr) m_takenFrom = entity;
}

void CPartialTransferPanel::Update(const CHalvexEntity* entity) {
    if (entity == nullptr || entity->GetStatus() == kUnavailable) {
        clear();
    } else if (entity != m_takenFrom) {
        clear();
        if (IsCuttable(entity)) takeCopy(entity);
    } else if (m_entity != nullptr && m_entity->isMovie() && clipOf(entity) == nullptr) {
        // The movie shown again no longer has one clip to cut.
        clear();
    } else if (m_entity != nullptr && m_entity->isMovie()) {
        // Shown again from the movie as it is now.
        takeCopy(entity);
    }
    // Read from the copy, not from the selection, so what is shown and what is dragged agree.
    const CTNMovieClip* clip = m_entity != nullptr ? clipOf(m_entity) : nullptr;
    const CTNMovie* movie =
        clip != nullptr ? dynamic_cast<const CTNMovie*>(m_entity->isMovie() ? m_entity : clip->GetParent()) : nullptr;
    if (clip != nullptr && movie != nullptr)
        showClip(*clip, *movie);
    else
        showNothing();
}

void CPartialTransferPanel::showClip(const CTNMovieClip& clip, const CTNMovie& movie) {
    const std::int32_t rate = movie.m_timecodeStandard;
    const std::int64_t start = clip.m_startTimecode;
    // A recording is given a day less two frames in place of the clip's duration: 2,159,998 at 25
    // frames per second.
    const std::int64_t duration = movie.m_recording ? dayOfFrames(rate) - 2 : clip.m_duration;
    m_name = clip.GetName();
    m_startTc.SetFrames(start, rate);
    // End timecodes name the last frame inside the clip: a start of 100 and a duration of 50 end
    // at 149.
    m_endTc.SetFrames(start + duration - 1, rate);
    m_duration.SetFrames(duration, rate);
    m_group.AttachIn(&m_som, start, rate);
    m_group.AttachOut(&m_eom, start + duration - 1, rate);
    m_group.AttachDuration(&m_editDuration, duration, rate);
    if (movie.m_recording) {
        // A recording offers its first minute.
        const std::int64_t minute = CTimeCodeEdit::wholeFramesPerSecond(rate) * 60;
        // Set after the fields are attached with the long range, which would otherwise replace
        // these values. At 25 frames per second the part is 1500 frames and ends at start + 1499.
        m_editDuration.SetFrames(minute);
        m_eom.SetFrames(start + minute - 1);
    }
    m_clipControlsShown = true;
    m_tabText = kPartialTransferTab;
}

void CPartialTransferPanel::showNothing() {
    m_name = kNoClip;
    for (CTimeCodeEdit* edit : {&m_startTc, &m_endTc, &m_duration, &m_som, &m_eom, &m_editDuration})
        edit->SetFrames(0, 0);
    m_clipControlsShown = false;
    m_tabText = kClipDetailsTab;
}

std::shared_ptr<CTreeDataItem> CPartialTransferPanel::MakeDragData() {
    if (m_entity == nullptr) return nullptr;
    // Taking the focus commits what is being typed.
    m_som.OnKillFocus();
    m_editDuration.OnKillFocus();
    const std::int32_t rate = m_startTc.GetRate();
    // The mark-in counts from the clip's start. At 25 frames per second, a start of 23:59:00:00
    // (2,158,500) and a SOM of 00:00:30:00 (750) give -2,157,750; adding a day makes 2250 frames,
    // which is 90 seconds.
    std::int64_t markIn = m_som.GetFrames() - m_startTc.GetFrames();
    // A part from before midnight of a clip that crosses it.
    if (markIn < 0) markIn += dayOfFrames(rate);
    auto data = std::make_shared<CTreeDataItem>();
    data->m_entities.push_back(std::make_unique<CTNEntityContainer>(*m_entity, markIn, m_editDuration.GetFrames()));
    return data;
}
