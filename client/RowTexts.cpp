/*
 * Turns the state of movies and clips into the texts, colours and progress pictures of the list
 * rows. destinationRowTexts and sourceRowTexts branch on the entity's kind and build a row from
 * the smaller functions here. Statuses index a fixed table, except for a failure, whose words come
 * from the shared tnErrorStrings. No row state is kept between calls, and the caller passes the
 * current time, so one value can serve a whole list.
 */
#include "RowTexts.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "CServer.h"
#include "CTNMovie.h"
#include "ClientTime.h"
#include "MovieStatus.h"
#include "tnErrorStrings.h"
#include "tnTimecode.h"

namespace halvexClient {

namespace {

// By status, 0 to 18; 1 is the error code's text.
const wchar_t* const kStatusTexts[] = {
    L"Unknown",   L"",          L"Pending",        L"In Progress", L"Complete",  L"Unavailable", L"Recording",
    L"Priority",  L"Parsing",   L"Restoring",      L"Stopping",    L"Complete",  L"Referencing", L"Deleting",
    L"Restoring", L"Archiving", L"Xfer Reference", L"Relocating",  L"Verifying",
};

// Statuses left out here, such as Recording or Restoring, show their status text even when an
// estimate is present.
bool showsTimeLeft(std::int32_t status) {
    switch (status) {
        case kStatusInProgress:
        case kStatusPartialRestoring:
        case kStatusArchiving:
        case kStatusTransferReference:
        case kStatusRelocating:
            return true;
        default:
            return false;
    }
}

// A negative count means that no estimate is known, while 0 is a known one and reads "00:00:00".
// The error code matters only when the status is Failed.
std::wstring remainingText(std::int32_t status, std::int64_t seconds, std::int32_t errorCode) {
    if (showsTimeLeft(status) && seconds >= 0) return remainingTimeText(seconds);
    if (status == kStatusStopping) return L"Stopping";
    if (status == kStatusDeleting) return L"Deleting";
    return GetStatusText(status, errorCode);
}

// Takes what the progress functions don't handle themselves. The default covers Complete, but also
// Unavailable and numbers outside the enum, such as 19.
ProgressCell pictureOf(std::int32_t status) {
    switch (status) {
        case kStatusFailed:
            return {ProgressCell::kFailed};
        case kStatusPriority:
            return {ProgressCell::kPriority};
        case kStatusCompleteSkipped:
            return {ProgressCell::kCompleteSkipped};
        default:
            return {ProgressCell::kComplete};
    }
}

bool serverShowsUse(const CHalvexEntity& entity) {
    const CServer* server = entity.GetServer();
    return server != nullptr && server->m_serverType == SRVR_AVID;
}

// Zero frames read as dashes, not as a zero timecode. At 25 frames per second, 26 frames give
// "00:00:01:01".
std::wstring timecodeText(std::int64_t frames, std::int32_t standard) {
    if (frames == 0) return L"--:--:--:--";
    tnTimecode timecode;
    timecode.fromFrames(static_cast<std::uint32_t>(frames), static_cast<EFrameRate>(standard));
    return timecode.toText();
}

}  // namespace

std::wstring GetStatusText(std::int32_t status, std::int32_t errorCode) {
    // Handled before the table, whose entry for this status is empty.
    if (status == kStatusFailed) return tnErrorStrings::getInstance().getText(errorCode);
    // The table is indexed by the status itself, so its order must follow MovieStatus and a new
    // status needs an entry at its own position. Today -1 and 19 are the nearest values that give
    // "Bad".
    if (status < 0 || status >= static_cast<std::int32_t>(std::size(kStatusTexts))) return L"Bad";
    return kStatusTexts[status];
}

// 3661 gives "01:01:01" and 360000 gives "100:00:00", as two digits are a minimum. Negative counts
// are kept out by remainingText.
std::wstring remainingTimeText(std::int64_t seconds) {
    return fmt::format(L"{:02d}:{:02d}:{:02d}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::wstring GetMovieRemainingText(const CTNMovie& movie) {
    std::int32_t errorCode = movie.m_errorCode;
    for (const CTNMovieClip* clip : movie.m_clips) {
        // Failure codes are negative when read as signed; the cast brings that sign back before
        // the test. The first such clip ends the search, so clip order decides between several
        // failures.
        if (static_cast<std::int32_t>(clip->m_errorCode) < 0) {
            errorCode = static_cast<std::int32_t>(clip->m_errorCode);
            break;
        }
    }
    // m_secondId holds the movie's remaining seconds.
    return remainingText(movie.GetStatus(), movie.m_secondId, errorCode);
}

// Narrowing to 32 signed bits lets a figure of 0xFFFFFFFF become -1, which remainingText takes as
// no estimate.
std::wstring GetClipRemainingText(const CTNMovieClip& clip) {
    // The clip's estimate is a 32-bit count.
    const auto seconds = static_cast<std::int32_t>(clip.m_noticeFigure);
    return remainingText(clip.GetStatus(), seconds, static_cast<std::int32_t>(clip.m_errorCode));
}

// Days are compared by local midnight, not by 24 hours: a time of 23:59 seen two minutes later
// already carries its date. A time that cannot be converted gives an empty text; if just the
// current time fails, the date is shown.
std::wstring createdText(std::int64_t fileTimeUtc, std::int64_t nowFileTimeUtc) {
    const auto when = localWallClock(fileTimeUtc);
    const auto now = localWallClock(nowFileTimeUtc);
    if (!when) return {};
    const CivilDateTime c = civilDateTime(*when);
    const std::wstring time = fmt::format(L"{:02d}:{:02d}:{:02d}", c.hour, c.minute, c.second);
    if (now && startOfDay(*now) == startOfDay(*when)) return time;
    return fmt::format(L"{:02d}/{:02d}/{:04d} ", c.day, c.month, c.year) + time;
}

ProgressCell movieProgressCell(CTNMovie& movie) {
    const std::int32_t status = movie.GetStatus();
    // A lambda, so that the overall progress is worked out only for the statuses that draw a bar.
    const auto bar = [&] { return ProgressCell{ProgressCell::kBar, movie.GetOverallProgress()}; };
    switch (status) {
        case kStatusUnknown:
        case kStatusPending:
        case kStatusRestoring:
        case kStatusStopping:
        case kStatusDeleting:
        case kStatusVerifying:
            return {ProgressCell::kWaiting};
        case kStatusParsing: {
            // Parsing can go on while clips are already moving, and then the bar is wanted. The
            // first clip's status counts only when there are at least two clips.
            const bool clipsUnderWay =
                movie.m_clips.size() > 1 && (movie.m_clips[0]->GetStatus() == kStatusInProgress ||
                                             movie.m_clips[0]->GetStatus() == kStatusComplete);
            if (movie.m_preStage || movie.m_postStage || clipsUnderWay) return bar();
            return {ProgressCell::kWaiting};
        }
        case kStatusInProgress:
        case kStatusRecording:
        case kStatusReferencing:
        case kStatusPartialRestoring:
        case kStatusArchiving:
        case kStatusTransferReference:
        case kStatusRelocating:
            return bar();
        default:
            return pictureOf(status);
    }
}

ProgressCell clipProgressCell(const CTNMovieClip& clip) {
    const std::int32_t status = clip.GetStatus();
    switch (status) {
        case kStatusInProgress:
        case kStatusRecording:
            return {ProgressCell::kBar, static_cast<std::uint32_t>(clip.m_noticeValue)};
        case kStatusUnknown:
        case kStatusPending:
        case kStatusParsing:
        case kStatusRestoring:
        case kStatusStopping:
        case kStatusReferencing:
        case kStatusDeleting:
            return {ProgressCell::kWaiting};
        default:
            return pictureOf(status);
    }
}

// The unavailable and failed flags are set for whatever kind comes in; the texts are filled for
// movies, placeholders and clips.
DestinationRowTexts destinationRowTexts(const CHalvexEntity& entity, std::int64_t nowFileTimeUtc) {
    DestinationRowTexts row;
    row.unavailable = entity.GetStatus() == kStatusUnavailable;
    row.failed = entity.GetStatus() == kStatusFailed;
    if (entity.GetKind() == CHalvexEntity::kMovie) {
        const auto& movie = static_cast<const CTNMovie&>(entity);
        row.remaining = GetMovieRemainingText(movie);
        for (const CTNMovieClip* clip : movie.m_clips) {
            // One clip is enough to mark the whole movie, and the two flags may come from
            // different clips.
            row.relocated = row.relocated || clip->m_relocatedWorkstation != 0;
            row.relocatable = row.relocatable || clip->m_relocatable;
        }
        row.owner = movie.m_workstation;
        row.showUsedPicture = serverShowsUse(movie);
        const std::int32_t status = movie.GetStatus();
        if (status == kStatusComplete || status == kStatusCompleteSkipped)
            row.created = createdText(movie.m_created, nowFileTimeUtc);
    } else if (entity.GetKind() == CHalvexEntity::kPlaceholder) {
        // The cast needs entities of the placeholder kind to be CTNMovie objects.
        row.remaining = GetMovieRemainingText(static_cast<const CTNMovie&>(entity));
    } else if (entity.GetKind() == CHalvexEntity::kClip) {
        const auto& clip = static_cast<const CTNMovieClip&>(entity);
        row.remaining = GetClipRemainingText(clip);
        row.relocated = clip.m_relocatedWorkstation != 0;
        row.relocatable = clip.m_relocatable;
        // The owner and the Used picture belong to the movie; a clip without one leaves them empty
        // and off.
        if (clip.m_movie != nullptr) {
            row.owner = clip.m_movie->m_workstation;
            row.showUsedPicture = serverShowsUse(*clip.m_movie);
        }
    }
    return row;
}

std::wstring validationText(std::int32_t status) {
    switch (status) {
        case 1:
            return L"Failed";
        case 2:
            return L"In progress";
        case 3:
            return L"Warnings";
        default:
            return L"";
    }
}

// Status 2 has a text but no colour of its own, so it keeps the row's.
TextColour validationColour(std::int32_t status) {
    if (status == 1) return kFailedTextColour;
    if (status == 3) return rgb(64, 64, 64);
    return std::nullopt;
}

SourceRowTexts sourceRowTexts(const CHalvexEntity& entity, std::int64_t nowFileTimeUtc) {
    SourceRowTexts row;
    if (entity.GetKind() == CHalvexEntity::kMovie) {
        const auto& movie = static_cast<const CTNMovie&>(entity);
        // An offline movie is grey whatever its status; clip rows never set this flag.
        row.grey = movie.GetStatus() == kStatusUnavailable || movie.m_offline;
        row.type = movie.GetTypeText();
        row.created = createdText(movie.m_created, nowFileTimeUtc);
        // A bundle that isn't recording keeps an empty duration, since its clips show theirs as
        // timecodes.
        if (movie.m_recording)
            row.duration = L"Recording";
        else if (movie.m_movieType != CTNMovie::kBundle)
            row.duration = timecodeText(movie.m_duration, movie.m_timecodeStandard);
        row.validation = validationText(movie.m_validationStatus);
        row.validationColour = validationColour(movie.m_validationStatus);
    } else if (entity.GetKind() == CHalvexEntity::kClip) {
        const auto& clip = static_cast<const CTNMovieClip&>(entity);
        row.type = clip.m_videoTypeName;
        row.created = createdText(clip.m_created, nowFileTimeUtc);
        const CTNMovie* movie = clip.m_movie;
        if (movie != nullptr && movie->m_movieType == CTNMovie::kBundle) {
            row.duration = movie->m_recording ? L"Recording" : timecodeText(clip.m_duration, movie->m_timecodeStandard);
        } else {
            // Outside a bundle, or without a movie, the clip's duration is a plain number: 26
            // reads "26", not a timecode.
            row.duration = fmt::format(L"{}", static_cast<std::int32_t>(clip.m_duration));
        }
    }
    return row;
}

}  // namespace halvexClient
