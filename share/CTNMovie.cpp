#include "CTNMovie.h"

#include <cstdint>

CTNMovieClip::CTNMovieClip(const CTNMovieClip& other) : CHalvexEntity(other) { *this = other; }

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
    return *this;
}

std::unique_ptr<std::vector<CHalvexEntity*>> CTNMovieClip::GetChildren() const {
    return std::make_unique<std::vector<CHalvexEntity*>>();
}

std::uint64_t CTNMovieClip::GetParent() const { return reinterpret_cast<std::uintptr_t>(m_movie); }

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
    info.m_errorCode = static_cast<std::int32_t>(m_errorCode);
    info.m_relocatable = m_relocatable;
    info.m_relocatedWorkstationID = static_cast<std::int32_t>(m_relocatedWorkstation);
    info.m_last = m_flag;
    return info;
}

CTNMovie::CTNMovie(const CTNMovie& other)
    : CHalvexEntity(other),
      m_word(other.m_word),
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
      m_word1(other.m_word1),
      m_word2(other.m_word2),
      m_secondId(other.m_secondId),
      m_archiveSource(other.m_archiveSource),
      m_archiveType(other.m_archiveType) {
    m_clips.reserve(other.m_clips.size());
    for (const CTNMovieClip* clip : other.m_clips) addClip(new CTNMovieClip(*clip));
}

CTNMovie::~CTNMovie() { clearClips(); }

void CTNMovie::addClip(CTNMovieClip* clip) {
    clip->m_movie = this;
    m_clips.push_back(clip);
}

void CTNMovie::clearClips() {
    for (CTNMovieClip* clip : m_clips) delete clip;
    m_clips.clear();
}

void CTNMovie::setFirstClipVideoTypeText(const std::wstring& text) {
    if (!m_clips.empty()) m_clips.front()->m_videoTypeName = text;
}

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

std::int32_t CTNMovie::GetStatus() const {
    if (m_clips.empty()) return m_transferStatus;
    if (m_transferStatus == 1 || m_transferStatus == 12 || m_transferStatus == 18) return m_transferStatus;
    std::size_t busy = 0, failed = 0, skipped = 0, status16 = 0, status17 = 0;
    std::int32_t other = 0;
    for (const CTNMovieClip* clip : m_clips) {
        const std::int32_t status = clip->GetStatus();
        switch (status) {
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
