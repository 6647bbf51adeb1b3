#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "PhaseProgress.h"
#include "ServerTypes.h"

// The catalogue's records as the control server reports them to clients and
// engines.

// One clip of a movie.
struct ClipInfo {
    std::int32_t m_clipID = 0;
    std::int32_t m_movieID = 0;
    std::int32_t m_volumeID = 0;
    std::wstring m_name;
    // The clip's internal name.
    std::wstring m_internalID;
    std::wstring m_videoTypeName;
    std::int64_t m_created = 0;
    std::int64_t m_duration = 0;
    std::int32_t m_bytesPerFrame = 0;
    std::int32_t m_status = 0;
    std::int32_t m_errorCode = 0;
    bool m_relocatable = false;
    std::int32_t m_relocatedWorkstationID = 0;
    // The control server always sends false.
    bool m_last = false;
    // Never on the wire: a clip read from it has 0.
    std::int32_t m_localValue = 0;

    bool operator==(const ClipInfo&) const = default;
};

// One movie of the catalogue with its clips.
struct MovieInfo {
    static constexpr std::uint32_t kMovie = 2;

    std::uint32_t m_kind = kMovie;
    std::int32_t m_movieID = 0;
    std::int32_t m_volumeID = 0;
    std::wstring m_name;
    std::wstring m_internalID;
    // The movie's type as display text.
    std::wstring m_movieTypeName;
    // The workstation of the movie's transfer.
    std::wstring m_workstation;
    EMovieType m_movieType = MOVIE_TYPE_FLAT;
    std::int32_t m_transferStatus = 0;
    // Position among pending transfers.
    std::int32_t m_rank = 0;
    std::int64_t m_created = 0;
    std::int64_t m_duration = 0;
    std::int32_t m_timecodeStandard = 0;
    // That of the first clip; 0 without clips.
    std::int64_t m_startTimecode = 0;
    bool m_recording = false;
    bool m_offline = false;
    std::int32_t m_validationStatus = 0;
    std::deque<ClipInfo> m_clips;
    EArchiveSource m_archiveSource = ARCHIVE_SOURCE_NONE;
    std::int32_t m_archiveType = 0;
    // Never on the wire: what the desktop client keeps beside a record.
    std::wstring m_localText;
    std::int32_t m_localValue = 0;
    PhaseProgress m_phaseProgress;
    bool m_firstLocalFlag = false;
    bool m_secondLocalFlag = false;

    bool operator==(const MovieInfo&) const = default;
};

// Where a pending transfer stands in the queue.
struct PendingTransferPriority {
    std::int32_t m_movieID = 0;
    std::int32_t m_rank = 0;
    // Not zero when the movie has high priority.
    std::int32_t m_highPriority = 0;

    bool operator==(const PendingTransferPriority&) const = default;
};

// A unique resource name of a movie and its kind.
struct TNURNEntry {
    EURNType m_type = TN_URN_UNDEF;
    std::wstring m_urn;

    bool operator==(const TNURNEntry&) const = default;
};

// One file of a clip's media, by object type and track.
struct MediaObjectEntry {
    std::int32_t m_clipID = 0;
    std::int32_t m_objectType = 0;
    std::int32_t m_trackNumber = 0;
    std::wstring m_fileName;

    bool operator==(const MediaObjectEntry&) const = default;
};

// The handle and bridge values of a server.
struct ServerHandles {
    std::uint16_t m_handle = 0;
    std::uint16_t m_bridge = 0;

    bool operator==(const ServerHandles&) const = default;
};
