/*
 * Keeps catalogue movies with the clips they own, and converts both to and from the records
 * clients are sent. A movie is built from a record or copied with its clips; UpdateFrom then takes
 * in a newer copy, and MergeClips matches its clips by id and keeps the tree rows in step. Clips
 * are raw pointers deleted by their movie, and each points back at it, so code that copies or
 * assigns a clip must set that pointer again. Status is worked out from the clips, while progress
 * runs through weighted phases shared by the transfer and its stages.
 */
#include "CTNMovie.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <tuple>

namespace {

// Windows file times count 100-ns intervals from 1601; the system clock from 1970.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

// Dividing nanoseconds by 100 gives file-time ticks: one second after the 1970 epoch yields
// 116444736010000000.
std::int64_t fileTimeNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochInFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

}  // namespace

// The record has no video type number, start timecode or EDL clip id, so these keep their
// defaults; the movie's constructor sets the first clip's timecode afterwards.
CTNMovieClip::CTNMovieClip(const ClipInfo& info)
    : CHalvexEntity(kClip, info.m_clipID),
      m_movieID(info.m_movieID),
      m_volumeID(info.m_volumeID),
      m_name(info.m_name),
      m_internalName(info.m_internalID),
      m_created(info.m_created),
      m_duration(info.m_duration),
      m_bytesPerFrame(static_cast<std::uint32_t>(info.m_bytesPerFrame)),
      m_videoTypeName(info.m_videoTypeName),
      m_status(static_cast<std::uint32_t>(info.m_status)),
      m_errorCode(static_cast<std::uint32_t>(info.m_errorCode)),
      m_relocatable(info.m_relocatable),
      m_relocatedWorkstation(static_cast<std::uint32_t>(info.m_relocatedWorkstationID)),
      m_flag(info.m_last) {}

// The id has to come from the base copy, because the assignment does not set it.
CTNMovieClip::CTNMovieClip(const CTNMovieClip& other) : CHalvexEntity(other) { *this = other; }

// The source's movie pointer is taken too, so the owner has to put its own back, as addClip and
// MergeClips do. A new field needs an entry here and in sameFieldsAs, or a merge would drop it or
// miss its change.
CTNMovieClip& CTNMovieClip::operator=(const CTNMovieClip& other) {
    if (this == &other) return *this;
    m_movie = other.m_movie;
    m_parentMovieID = other.m_parentMovieID;
    m_movieID = other.m_movieID;
    m_volumeID = other.m_volumeID;
    m_name = other.GetName();
    m_internalName = other.m_internalName;
    m_edlClipID = other.m_edlClipID;
    m_created = other.m_created;
    m_duration = other.m_duration;
    m_bytesPerFrame = other.m_bytesPerFrame;
    m_videoType = other.m_videoType;
    m_videoTypeName = other.m_videoTypeName;
    m_status = static_cast<std::uint32_t>(other.GetStatus());
    m_errorCode = other.m_errorCode;
    m_relocatable = other.m_relocatable;
    m_relocatedWorkstation = other.m_relocatedWorkstation;
    m_startTimecode = other.m_startTimecode;
    m_flag = other.m_flag;
    m_noticeValue = other.m_noticeValue;
    m_noticeFigure = other.m_noticeFigure;
    return *this;
}

CTNMovieClip::~CTNMovieClip() { RemoveFromAllTrees(); }

// std::tie builds tuples of references, so no strings are copied. The movie pointer is left out
// because merged clips come from another movie object, but the movie id counts: a difference there
// alone makes the clips unequal.
bool CTNMovieClip::sameFieldsAs(const CTNMovieClip& other) const {
    const auto fields = [](const CTNMovieClip& c) {
        return std::tie(c.m_parentMovieID, c.m_movieID, c.m_volumeID, c.m_name, c.m_internalName, c.m_edlClipID,
                        c.m_created, c.m_duration, c.m_bytesPerFrame, c.m_videoType, c.m_videoTypeName, c.m_status,
                        c.m_errorCode, c.m_relocatable, c.m_relocatedWorkstation, c.m_startTimecode, c.m_flag,
                        c.m_noticeValue, c.m_noticeFigure);
    };
    return GetId() == other.GetId() && fields(*this) == fields(other);
}

// Null while the clip has no movie or the movie has no parent.
CServer* CTNMovieClip::GetServer() const { return m_movie ? m_movie->GetServer() : nullptr; }

std::unique_ptr<std::vector<CHalvexEntity*>> CTNMovieClip::GetChildren() const {
    return std::make_unique<std::vector<CHalvexEntity*>>();
}

CHalvexEntity* CTNMovieClip::GetParent() const { return m_movie; }

ClipInfo CTNMovieClip::toClipInfo() const {
    ClipInfo info;
    info.m_clipID = GetId();
    info.m_movieID = m_movieID;
    info.m_volumeID = m_volumeID;
    info.m_name = GetName();
    info.m_internalID = m_internalName;
    info.m_videoTypeName = m_videoTypeName;
    info.m_created = m_created;
    info.m_duration = m_duration;
    info.m_bytesPerFrame = static_cast<std::int32_t>(m_bytesPerFrame);
    info.m_status = GetStatus();
    // Reverses the constructor's unsigned cast: an error code of -1 is held as 4294967295 and
    // leaves as -1.
    info.m_errorCode = static_cast<std::int32_t>(m_errorCode);
    info.m_relocatable = m_relocatable;
    info.m_relocatedWorkstationID = static_cast<std::int32_t>(m_relocatedWorkstation);
    info.m_last = m_flag;
    return info;
}

CTNMovie::CTNMovie(Kind kind) : CHalvexEntity(kind, -1), m_lastChange(fileTimeNow()) {}

CTNMovie::CTNMovie(const MovieInfo& info)
    : CHalvexEntity(kMovie, info.m_movieID),
      m_volumeID(info.m_volumeID),
      m_name(info.m_name),
      m_internalName(info.m_internalID),
      m_workstation(info.m_workstation),
      m_created(info.m_created),
      m_duration(info.m_duration),
      m_recording(info.m_recording),
      m_offline(info.m_offline),
      m_validationStatus(info.m_validationStatus),
      m_movieType(info.m_movieType),
      m_timecodeStandard(info.m_timecodeStandard),
      m_rank(info.m_rank),
      m_transferStatus(info.m_transferStatus),
      m_archiveSource(static_cast<std::uint32_t>(info.m_archiveSource)),
      m_archiveType(static_cast<std::uint32_t>(info.m_archiveType)),
      m_lastChange(info.m_created) {
    m_clips.reserve(info.m_clips.size());
    // Uses addClip, not AddClip, so each clip keeps the movie id from its own record.
    for (const ClipInfo& clip : info.m_clips) addClip(new CTNMovieClip(clip));
    if (!m_clips.empty()) m_clips.front()->m_startTimecode = info.m_startTimecode;
}

CTNMovie::CTNMovie(const CTNMovie& other)
    : CHalvexEntity(other),
      m_parent(other.m_parent),
      m_volumeID(other.m_volumeID),
      m_name(other.m_name),
      m_internalName(other.m_internalName),
      m_workstation(other.m_workstation),
      m_created(other.m_created),
      m_duration(other.m_duration),
      m_recording(other.m_recording),
      m_offline(other.m_offline),
      m_validationStatus(other.m_validationStatus),
      m_movieType(other.m_movieType),
      m_timecodeStandard(other.m_timecodeStandard),
      m_rank(other.m_rank),
      m_transferStatus(other.m_transferStatus),
      m_errorCode(other.m_errorCode),
      m_progress(other.m_progress),
      m_secondId(other.m_secondId),
      m_archiveSource(other.m_archiveSource),
      m_archiveType(other.m_archiveType),
      m_phaseProgress(other.m_phaseProgress),
      m_preStage(other.m_preStage),
      m_postStage(other.m_postStage),
      m_lastChange(other.m_lastChange) {
    m_clips.reserve(other.m_clips.size());
    // The copy still points at the source movie until addClip redirects it.
    for (const CTNMovieClip* clip : other.m_clips) addClip(new CTNMovieClip(*clip));
}

CTNMovie::~CTNMovie() {
    clearClips();
    RemoveFromAllTrees();
}

CServer* CTNMovie::GetServer() const { return m_parent ? m_parent->GetServer() : nullptr; }

void CTNMovie::addClip(CTNMovieClip* clip) {
    clip->m_movie = this;
    m_clips.push_back(clip);
}

// Differs from addClip, whose name varies only in case, by overwriting the clip's movie id; use it
// for clips that come from elsewhere, as MergeClips does.
void CTNMovie::AddClip(CTNMovieClip* clip) {
    addClip(clip);
    clip->m_movieID = GetId();
}

void CTNMovie::clearClips() {
    for (CTNMovieClip* clip : m_clips) delete clip;
    m_clips.clear();
}

void CTNMovie::setFirstClipVideoTypeText(const std::wstring& text) {
    if (!m_clips.empty()) m_clips.front()->m_videoTypeName = text;
}

// An archive's text is put together from two fields: source 2 with type 2 gives "FCP Archive Full
// Copy", and a source other than 1 or 2 gives no prefix. Plain files end in the default branch.
std::wstring CTNMovie::GetTypeText() const {
    switch (m_movieType) {
        case kEdl:
            return L"EDL";
        case kMxf:
            return L"MXF";
        case kBundle:
            return L"Bundle";
        case kArchive: {
            std::wstring text = m_archiveSource == 1 ? L"Avid " : m_archiveSource == 2 ? L"FCP " : L"";
            text += L"Archive";
            if (m_archiveType == 2) text += L" Full Copy";
            return text;
        }
        default:
            return m_clips.empty() ? std::wstring() : m_clips.front()->m_videoTypeName;
    }
}

// The record's kind stays at its default, so a placeholder is also reported as kMovie. Error code,
// progress and last change have no place in the record and are not passed on.
MovieInfo CTNMovie::toMovieInfo() const {
    MovieInfo info;
    info.m_movieID = GetId();
    info.m_volumeID = m_volumeID;
    info.m_name = GetName();
    info.m_internalID = m_internalName;
    info.m_movieTypeName = GetTypeText();
    info.m_workstation = m_workstation;
    info.m_movieType = static_cast<EMovieType>(m_movieType);
    info.m_transferStatus = m_transferStatus;
    info.m_rank = m_rank;
    info.m_created = m_created;
    info.m_duration = m_duration;
    info.m_timecodeStandard = m_timecodeStandard;
    info.m_startTimecode = m_clips.empty() ? 0 : m_clips.front()->m_startTimecode;
    info.m_recording = m_recording;
    info.m_offline = m_offline;
    info.m_validationStatus = m_validationStatus;
    for (const CTNMovieClip* clip : m_clips) info.m_clips.push_back(clip->toClipInfo());
    info.m_archiveSource = static_cast<EArchiveSource>(m_archiveSource);
    info.m_archiveType = static_cast<std::int32_t>(m_archiveType);
    return info;
}

void CTNMovie::SetId(std::int32_t id) {
    m_id = id;
    for (CTNMovieClip* clip : m_clips) clip->m_movieID = id;
}

std::unique_ptr<std::vector<CHalvexEntity*>> CTNMovie::GetChildren() const {
    return std::make_unique<std::vector<CHalvexEntity*>>(m_clips.begin(), m_clips.end());
}

// Counts the clips by group, then tests the groups in order of precedence. Clips of 11, 4 and 11
// give two skipped and one failed, which covers all three, so the result is 4. With 11 and 0
// neither total reaches the clip count, and the transfer status is returned.
std::int32_t CTNMovie::GetStatus() const {
    if (m_clips.empty()) return m_transferStatus;
    if (m_transferStatus == 1 || m_transferStatus == 12 || m_transferStatus == 18) return m_transferStatus;
    std::size_t busy = 0, failed = 0, skipped = 0, status16 = 0, status17 = 0;
    std::int32_t other = 0;
    for (const CTNMovieClip* clip : m_clips) {
        const std::int32_t status = clip->GetStatus();
        switch (status) {
            // Adds to no counter, yet the clip is still part of m_clips.size(), so one such clip
            // rules out the "all skipped" and "all failed" results.
            case 0:
                break;
            case 1:
                return 1;
            case 2:
            case 3:
            case 7:
            case 8:
            case 9:
                ++busy;
                break;
            case 4:
                ++failed;
                break;
            case 11:
                ++skipped;
                break;
            case 16:
                ++status16;
                break;
            case 17:
                ++status17;
                break;
            default:
                // Zero can mean "none yet" because a status of 0 never gets to this branch; later
                // clips do not replace the first value found.
                if (other == 0) other = status;
                break;
        }
    }
    if (busy) return 3;
    if (status17) return 17;
    if (status16) return 16;
    if (skipped == m_clips.size()) return 11;
    if (skipped + failed == m_clips.size()) return 4;
    if (other != 0) return other;
    return m_transferStatus;
}

// Progress, phases, stage flags and the parent are left alone, since they belong to this object
// and not to the server's copy.
void CTNMovie::UpdateFrom(const CTNMovie& other) {
    // Comes first so that the clips already carry the new movie id when MergeClips compares them;
    // otherwise a changed id would make each matched clip look changed.
    SetId(other.GetId());
    m_volumeID = other.m_volumeID;
    m_internalName = other.m_internalName;
    m_created = other.m_created;
    m_rank = other.m_rank;
    m_recording = other.m_recording;
    m_offline = other.m_offline;
    m_validationStatus = other.m_validationStatus;
    if (!m_clips.empty())
        m_clips.front()->m_startTimecode = other.m_clips.empty() ? 0 : other.m_clips.front()->m_startTimecode;
    m_duration = other.m_duration;
    m_archiveSource = other.m_archiveSource;
    m_archiveType = other.m_archiveType;
    m_lastChange = other.m_lastChange;
    if (m_name != other.m_name) {
        m_name = other.m_name;
        SetTextInTrees(m_name);
    }
    // What this movie already knows stays: the client may have learnt it first.
    if (m_timecodeStandard == 0) m_timecodeStandard = other.m_timecodeStandard;
    // Has to be settled before MergeClips, which adds tree rows for new clips only when the type
    // is kBundle.
    if (m_movieType == 0) m_movieType = other.m_movieType;
    // Both calls are virtual, so a placeholder applies its own filter and ignores a status other
    // than 1 or 2.
    if (GetStoredStatus() == 0) SetStatus(other.GetStoredStatus());
    if (m_errorCode == 0) m_errorCode = other.m_errorCode;
    if (m_workstation.empty()) m_workstation = other.m_workstation;
    MergeClips(other.m_clips);
    for (CTNMovieClip* clip : m_clips) clip->m_movie = this;
}

// With clips 1 and 2 here and 2 and 3 incoming, clip 2 is updated in place, a copy of 3 is
// appended and 1 is deleted. An empty list deletes every clip. The incoming clips stay with their
// owner.
void CTNMovie::MergeClips(const std::vector<CTNMovieClip*>& clips) {
    // Filled before anything is added, so clips appended below are not in it and survive the
    // removal loop.
    std::set<CTNMovieClip*> unseen(m_clips.begin(), m_clips.end());
    for (const CTNMovieClip* incoming : clips) {
        CTNMovieClip* known = nullptr;
        for (CTNMovieClip* clip : m_clips) {
            if (clip->GetId() == incoming->GetId()) {
                known = clip;
                break;
            }
        }
        if (known) {
            // Must be worked out before the assignment, after which the two would no longer
            // differ.
            const bool changed = !known->sameFieldsAs(*incoming);
            *known = *incoming;  // keeps the rows it is shown in
            // The assignment brought in the other movie's pointer and movie id; both are set back
            // to this movie.
            known->m_movie = this;
            known->m_movieID = GetId();
            unseen.erase(known);
            if (changed) known->RedrawInTrees();
            continue;
        }
        auto* added = new CTNMovieClip(*incoming);
        AddClip(added);
        // Only a bundle shows its clips.
        if (m_movieType != kBundle) continue;
        for (const auto& [tree, display] : GetTreeItems()) tree->AddItem(added, added->GetName(), display.item);
    }
    // erase returns the next position, so the iterator is advanced only for clips that stay.
    for (auto clip = m_clips.begin(); clip != m_clips.end();) {
        if (!unseen.contains(*clip)) {
            ++clip;
            continue;
        }
        CTNMovieClip* gone = *clip;
        // Taken out of the list before deletion, so m_clips holds no dangling pointer while the
        // destructor removes the tree rows.
        clip = m_clips.erase(clip);
        delete gone;  // leaves its trees first
    }
}

void CTNMovie::Touch() { m_lastChange = fileTimeNow(); }

// The stage is phase 0 and the transfer phase 1: 20 gives weights 20 and 80. The percentage must
// lie between 0 and 100, because the subtraction is unsigned and would wrap above that.
void CTNMovie::SetPreStage(std::int32_t percent) {
    m_preStage = true;
    const auto stage = static_cast<std::uint32_t>(percent);
    m_phaseProgress.SetPhaseWeights({stage, 100 - stage});
}

// Here the transfer is phase 0 and the stage phase 1, so 20 gives weights 80 and 20.
void CTNMovie::SetPostStage(std::int32_t percent) {
    m_postStage = true;
    const auto stage = static_cast<std::uint32_t>(percent);
    m_phaseProgress.SetPhaseWeights({100 - stage, stage});
}

// Phase 0 counts even when a pre-stage is set; GetOverallProgress therefore closes that stage
// before it asks.
bool CTNMovie::transferPhaseIsCurrent() const {
    const std::uint64_t phase = m_phaseProgress.m_currentPhase;
    return phase == 0 || (phase == 1 && m_preStage);
}

void CTNMovie::SetStageProgress(std::int32_t percent) {
    // A report from the stage after the transfer implies the transfer is over, so its phase is
    // filled up first; otherwise the stage's value would land in the transfer's phase.
    if (m_postStage && transferPhaseIsCurrent()) m_phaseProgress.SetCurrentValue(100);
    m_phaseProgress.SetCurrentValue(static_cast<std::uint32_t>(percent));
}

// Not const, because reading the bar also feeds it. With a pre-stage set and m_progress at 50,
// phase 0 is first given 100, then the transfer phase gets 50. Once a later stage is current, the
// transfer's figure is no longer written and cannot overwrite the stage's value. A progress of 0
// feeds nothing.
std::uint32_t CTNMovie::GetOverallProgress() {
    if (m_progress != 0) {
        if (m_preStage && m_phaseProgress.m_currentPhase == 0) m_phaseProgress.SetCurrentValue(100);
        if (transferPhaseIsCurrent()) m_phaseProgress.SetCurrentValue(static_cast<std::uint32_t>(m_progress));
    }
    return m_phaseProgress.GetOverallProgress();
}

CMoviePlaceholder::CMoviePlaceholder() : CTNMovie(kPlaceholder) { m_transferStatus = 2; }

CMoviePlaceholder::CMoviePlaceholder(const CTNMovie& movie) : CTNMovie(kPlaceholder) {
    m_movieType = movie.m_movieType;
    SetId(movie.GetId());
    m_name = movie.m_name;
    // Within this constructor the call resolves to the override below, so a status of 3, for
    // example, is dropped and the stored value stays 0.
    SetTransferStatus(movie.GetStoredStatus());
    m_errorCode = movie.m_errorCode;
    for (const CTNMovieClip* clip : movie.m_clips) {
        // The code is stored unsigned, so it is cast back to find negative results; the first one
        // replaces the movie's own code.
        if (static_cast<std::int32_t>(clip->m_errorCode) < 0) {
            m_errorCode = static_cast<std::int32_t>(clip->m_errorCode);
            break;
        }
    }
    m_lastChange = movie.m_lastChange;
    m_workstation = movie.m_workstation;
}

// Other values leave the stored status unchanged. SetStatus also ends here, so it obeys the same
// limit.
void CMoviePlaceholder::SetTransferStatus(std::int32_t status) {
    if (status == 1 || status == 2) CTNMovie::SetTransferStatus(status);
}
