#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "tnException.h"
#include "tnResult.h"

// Keeps the clips of one transfer (their lengths and the work done on them)
// and works out the movie's and the current clip's percentages and remaining
// times. A transfer starts with setNumberOfClips; per clip: clipParsed, any
// number of progress calls, then finishClip. Before every clip is parsed the
// movie percentage counts clips; once all are parsed, the clips not yet
// completed are weighted by their frames.
//
// Misuse (a clip never parsed, another clip than the current one, a clip
// parsed twice...) is logged and thrown as one of the exceptions below, before
// anything changes. The readers' threads and the writer's thread feed it at
// the same time, so every operation runs under the calculator's lock, and no
// count ever goes below 0.
//
// The derived class gets a notification after each change; the messenger
// (TransferProgressMessenger) sends the figures to the control server from
// them.
class TransferProgressCalculator {
public:
    // Seconds of the system clock.
    using Time = std::int64_t;

    TransferProgressCalculator();
    virtual ~TransferProgressCalculator() = default;
    TransferProgressCalculator(const TransferProgressCalculator&) = delete;
    TransferProgressCalculator& operator=(const TransferProgressCalculator&) = delete;

    tnResult setNumberOfClips(std::uint32_t clips);
    tnResult clipParsed(std::uint32_t movieId, std::uint32_t clipId, std::uint32_t length);
    tnResult clipFrameProgress(std::uint32_t clipId, Time now, std::uint32_t framesDone, std::uint64_t kilobytes);
    tnResult clipPercentProgress(std::uint32_t clipId, Time now, std::uint32_t percent);
    tnResult setClipPhase(std::uint32_t clipId, std::uint32_t phase);
    // Silent: the clip is marked done without notification 4 (result 0).
    tnResult finishClip(std::uint32_t clipId, Time now, bool intelligent, bool silent);
    void reviseClipLength(std::uint32_t clipId, std::uint32_t length);

    std::uint32_t moviePercent() const;
    std::optional<std::uint64_t> movieSecondsRemaining() const;
    std::optional<std::uint64_t> clipSecondsRemaining() const;
    // The current clip's frames done and its length (both 0 before a clip;
    // the length 0 when the clip's is not known).
    std::pair<std::uint32_t, std::uint32_t> currentClipFrames() const;

protected:
    // The notifications, each under the lock.
    virtual tnResult onClipCountSet() = 0;
    virtual tnResult onClipParsed() = 0;
    virtual tnResult onClipProgress() = 0;
    virtual tnResult onClipPercent() = 0;
    virtual tnResult onClipComplete() = 0;
    virtual tnResult onPhaseChanged() = 0;

    // For the messenger's messages, under the lock.
    struct Figures {
        std::uint32_t movieId = 0;
        std::uint32_t clipId = 0;
        std::uint32_t moviePercent = 0;
        std::uint32_t clipPercent = 0;
        std::int64_t movieSecondsRemaining = -1;
        std::int64_t clipSecondsRemaining = -1;
        std::uint32_t rate = 0;
        std::uint32_t phase = 0;
        bool intelligent = false;
    };
    // The figures of a clip progress message (the no-clips and all-done tests first).
    Figures progressFigures() const;
    // The figures of a clip completion (the no-clips test only).
    Figures completionFigures() const;

    // Held by every operation and by the notifications it makes.
    mutable std::recursive_mutex m_lock;

private:
    struct ClipEntry {
        std::uint32_t length = 0;
        bool transferred = false;
        bool completedBeforeAllParsed = false;
    };

    void resetClips(std::uint32_t clips);
    void requireClips() const;
    void requireClipsLeft() const;
    void selectClip(std::uint32_t clipId, bool allowTransferred);
    void noteTimes(Time now);
    std::uint32_t unsentLength() const;
    // A clip parsed of no known length is among the clips.
    bool anyLengthUnknown() const;
    double clipsDoneBeforeAllParsed() const;

    std::optional<std::uint32_t> m_currentClip;
    std::optional<std::uint32_t> m_movieId;
    std::uint32_t m_phase = 5;
    bool m_intelligent = false;
    std::uint32_t m_numberOfClips = 0;
    std::uint32_t m_clipsParsed = 0;
    std::uint32_t m_clipsCompleted = 0;
    std::uint32_t m_totalParsedLength = 0;
    std::uint32_t m_movieFramesDone = 0;
    std::uint32_t m_clipsCompletedBeforeAllParsed = 0;
    std::uint32_t m_remainingLength = 0;
    std::uint32_t m_framesSinceAllParsed = 0;
    std::uint32_t m_currentClipFramesDone = 0;
    std::optional<std::uint32_t> m_clipPercent;
    std::uint64_t m_clipKilobytes = 0;
    bool m_allParsed = false;
    std::map<std::uint32_t, ClipEntry> m_clips;
    ClipEntry* m_currentEntry = nullptr;
    std::optional<Time> m_movieStart;
    Time m_lastUpdate = 0;
    std::optional<Time> m_clipStart;
};

// The calculator's misuse, each with E_FAIL, recording where it was thrown.
#define HALVEX_PROGRESS_EXCEPTION(name)                                                       \
    class name : public tnException {                                                         \
    public:                                                                                   \
        explicit name(const wchar_t* text, const tn::ThrowSite& site = tn::ThrowSite::here()) \
            : tnException(site.file(), site.line(), text, TN_E_FAIL) {}                       \
    };
HALVEX_PROGRESS_EXCEPTION(tnTransferProgressNoClipsException)
HALVEX_PROGRESS_EXCEPTION(tnTransferProgressInvalidClipException)
HALVEX_PROGRESS_EXCEPTION(tnTransferProgressClipWithZeroLength)
HALVEX_PROGRESS_EXCEPTION(tnTransferMixedMovieIDException)
HALVEX_PROGRESS_EXCEPTION(tnTransferClipAlreadyParsedException)
HALVEX_PROGRESS_EXCEPTION(tnTransferProgressUnparsedClipUseException)
HALVEX_PROGRESS_EXCEPTION(tnTransferClipAlreadyTransferredException)
HALVEX_PROGRESS_EXCEPTION(tnTransferMixedClipIDException)
#undef HALVEX_PROGRESS_EXCEPTION
