/*
 * Turns reports about clips into percentages, a data rate and remaining seconds. A clip is entered
 * by clipParsed, becomes the current one with its first progress, phase or finish report, and
 * stays current until finishClip releases it. Changes reach the derived class through virtual
 * notifications made with the lock held; from there it can ask for the figures, which take the
 * lock again, so the mutex has to be recursive. Estimates scale the time elapsed up to the last
 * report, not up to the present moment.
 */
#include "TransferProgressCalculator.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnBaseComposition.h"

namespace {

void progressLog(int level, const wchar_t* format, auto... args) {
    TL_WriteLog(static_cast<char>(level), L"HalvexEngine", format, args...);
}

// Logs the text, then throws it. The site is handed on because the exception's own default
// argument would be evaluated here and not at the caller.
template <typename Exception>
[[noreturn]] void progressFail(const wchar_t* text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    progressLog(3, L"%s", text);
    throw Exception(text, site);
}

// a - b, never below 0.
std::uint32_t minusFloor(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// A clip of no known length (a transport stream's): its frames are counted,
// but no share of it, nor the time it has left.
bool lengthKnown(std::uint32_t length) { return length != tnBaseComposition::kUnknownDuration; }

}  // namespace

TransferProgressCalculator::TransferProgressCalculator() { resetClips(0); }

// m_currentEntry points into m_clips, so both are dropped together. The constructor passes 0,
// which makes requireClips throw until setNumberOfClips has given a count.
void TransferProgressCalculator::resetClips(std::uint32_t clips) {
    m_clips.clear();
    m_currentEntry = nullptr;
    m_numberOfClips = clips;
    m_clipsParsed = m_clipsCompleted = m_totalParsedLength = m_movieFramesDone = 0;
    m_clipsCompletedBeforeAllParsed = m_remainingLength = m_framesSinceAllParsed = m_currentClipFramesDone = 0;
    m_allParsed = false;
    m_movieStart.reset();
    m_currentClip.reset();
    m_phase = 5;
    m_movieId.reset();
    m_intelligent = false;
}

void TransferProgressCalculator::requireClips() const {
    if (m_numberOfClips == 0)
        progressFail<tnTransferProgressNoClipsException>(
            L"Attempted to use transfer progress calculator which has no clips");
}

void TransferProgressCalculator::requireClipsLeft() const {
    // Tested first because with no clips the comparison below would be 0 == 0 and report the wrong
    // misuse.
    requireClips();
    if (m_clipsCompleted == m_numberOfClips)
        progressFail<tnTransferProgressInvalidClipException>(
            L"Attempted to use an invalid clip in a transfer progress calculator");
}

// Once a clip is current, a report for it passes straight through and one for any other id throws.
// The parsed and transferred tests run only when no clip is current.
void TransferProgressCalculator::selectClip(std::uint32_t clipId, bool allowTransferred) {
    if (m_currentClip) {
        if (*m_currentClip != clipId)
            progressFail<tnTransferMixedClipIDException>(
                L"Transfer progress calculator received progress information for a clip that was not "
                L"being transferred");
        return;
    }
    const auto found = m_clips.find(clipId);
    if (found == m_clips.end())
        progressFail<tnTransferProgressUnparsedClipUseException>(
            L"Attempted to use a clip that has not been parsed in a transfer progress calculator");
    if (found->second.transferred && !allowTransferred)
        progressFail<tnTransferClipAlreadyTransferredException>(
            L"Transfer progress calculator received progress information for a clip that has already "
            L"been transferred");
    m_currentClip = clipId;
    // The pointer stays valid while further clips are parsed, since std::map does not move its
    // elements on insertion.
    m_currentEntry = &found->second;
}

// The first report only sets the start times: elapsed time is then 0 and no estimate is given
// until a later report moves m_lastUpdate on.
void TransferProgressCalculator::noteTimes(Time now) {
    if (!m_movieStart) m_movieStart = now;
    if (!m_clipStart) m_clipStart = now;
    m_lastUpdate = now;
}

// A single clip of unknown length is enough to make the movie's percentage and remaining time fall
// back on counting clips.
bool TransferProgressCalculator::anyLengthUnknown() const {
    return std::any_of(m_clips.begin(), m_clips.end(),
                       [](const auto& clip) { return !lengthKnown(clip.second.length); });
}

std::uint32_t TransferProgressCalculator::unsentLength() const {
    std::uint32_t length = 0;
    for (const auto& [id, entry] : m_clips) {
        if (!entry.transferred) length += entry.length;
    }
    return length;
}

// Must come before the clips of a transfer are parsed, as it forgets all those entered so far.
tnResult TransferProgressCalculator::setNumberOfClips(std::uint32_t clips) {
    std::lock_guard hold(m_lock);
    progressLog(7, L"Transfer progress calculator setting number of clips to %d", clips);
    resetClips(clips);
    return onClipCountSet();
}

tnResult TransferProgressCalculator::clipParsed(std::uint32_t movieId, std::uint32_t clipId, std::uint32_t length) {
    std::lock_guard hold(m_lock);
    progressLog(7, L"Transfer progress calculator receiving clip parsed with length %d", length);
    requireClips();
    // More clips than announced are refused, so m_clipsParsed cannot pass m_numberOfClips and the
    // equality test below is sure to catch the last one.
    if (m_clipsParsed == m_numberOfClips)
        progressFail<tnTransferProgressInvalidClipException>(
            L"Attempted to use an invalid clip in a transfer progress calculator");
    if (length == 0)
        progressFail<tnTransferProgressClipWithZeroLength>(
            L"Transfer progress calculator received parse information with zero clip length");
    if (m_movieId && *m_movieId != movieId)
        progressFail<tnTransferMixedMovieIDException>(
            L"Transfer progress calculator received progress information for a movie that was not being "
            L"transferred");
    if (m_clips.count(clipId) != 0)
        progressFail<tnTransferClipAlreadyParsedException>(
            L"Transfer progress calculator received parse information for a clip that has already been "
            L"parsed");
    m_movieId = movieId;
    m_clips.emplace(clipId, ClipEntry{length, false, false});
    m_totalParsedLength += length;
    ++m_clipsParsed;
    if (m_clipsParsed == m_numberOfClips) {
        progressLog(7, L"Transfer progress calculator has seen all clips parsed");
        m_allParsed = true;
        // The frames that share what is left of the movie percentage. With clips of 100, 200 and
        // 300 frames, the first already finished, this is 500.
        m_remainingLength = unsentLength();
    }
    return onClipParsed();
}

tnResult TransferProgressCalculator::clipFrameProgress(std::uint32_t clipId, Time now, std::uint32_t framesDone,
                                                       std::uint64_t kilobytes) {
    std::lock_guard hold(m_lock);
    requireClipsLeft();
    selectClip(clipId, false);
    // Limits a report to the clip's length, so that one clip cannot add more frames to the movie
    // than it has.
    const std::uint32_t done = std::min(framesDone, m_currentEntry->length);
    const std::uint32_t before = m_currentClipFramesDone;
    m_currentClipFramesDone = done;
    // Progress may go back (a clip started again): the counts follow it, down
    // to 0 at most.
    if (done >= before) {
        // framesDone is a running total, so only the difference is added: 40 and then 100 add 60.
        // A following report of 10 takes 90 off again.
        m_movieFramesDone += done - before;
        if (m_allParsed) m_framesSinceAllParsed += done - before;
    } else {
        m_movieFramesDone = minusFloor(m_movieFramesDone, before - done);
        if (m_allParsed) m_framesSinceAllParsed = minusFloor(m_framesSinceAllParsed, before - done);
    }
    m_clipKilobytes = kilobytes;
    noteTimes(now);
    return onClipProgress();
}

tnResult TransferProgressCalculator::clipPercentProgress(std::uint32_t clipId, Time now, std::uint32_t percent) {
    std::lock_guard hold(m_lock);
    requireClipsLeft();
    selectClip(clipId, false);
    m_clipPercent = percent;
    noteTimes(now);
    return onClipPercent();
}

tnResult TransferProgressCalculator::setClipPhase(std::uint32_t clipId, std::uint32_t phase) {
    std::lock_guard hold(m_lock);
    requireClipsLeft();
    selectClip(clipId, false);
    // A repeated phase changes no figures and sends no notification, though the clip has become
    // the current one.
    if (phase == m_phase) return TN_S_OK;
    m_phase = phase;
    // The next progress report becomes the new time origin; until then both remaining times are
    // unknown.
    m_clipStart.reset();
    m_movieStart.reset();
    m_clipsCompleted = minusFloor(m_clipsCompleted, 1);
    m_movieFramesDone = minusFloor(m_movieFramesDone, m_currentEntry->length);
    m_remainingLength = minusFloor(m_remainingLength, m_currentEntry->length);
    return onPhaseChanged();
}

tnResult TransferProgressCalculator::finishClip(std::uint32_t clipId, Time now, bool intelligent, bool silent) {
    std::lock_guard hold(m_lock);
    progressLog(7, L"Transfer progress calculator clip complete");
    requireClipsLeft();
    // An intelligent finish is accepted for a clip already marked transferred; any other finish of
    // such a clip throws.
    selectClip(clipId, intelligent);
    m_currentEntry->transferred = true;
    // Such a clip is paid for by its equal share in moviePercent, so its frames must stay out of
    // m_framesSinceAllParsed or it would count twice.
    if (!m_allParsed) m_currentEntry->completedBeforeAllParsed = true;
    m_lastUpdate = now;
    ++m_clipsCompleted;
    if (!m_allParsed) ++m_clipsCompletedBeforeAllParsed;
    // Recounted from whole clip lengths instead of added to: a clip whose last report said 95 of
    // 100 frames now counts as 100.
    m_movieFramesDone = 0;
    m_framesSinceAllParsed = 0;
    for (const auto& [id, entry] : m_clips) {
        if (!entry.transferred) continue;
        m_movieFramesDone += entry.length;
        if (!entry.completedBeforeAllParsed) m_framesSinceAllParsed += entry.length;
    }
    m_intelligent = intelligent;
    // Runs before the current clip is cleared because completionFigures reads its id from
    // m_currentClip.
    const tnResult result = silent ? TN_S_OK : onClipComplete();
    m_currentClipFramesDone = 0;
    m_clipPercent.reset();
    m_clipStart.reset();
    m_currentClip.reset();
    m_currentEntry = nullptr;
    return result;
}

// An id that was never parsed is ignored here without an exception, and no notification follows a
// change.
void TransferProgressCalculator::reviseClipLength(std::uint32_t clipId, std::uint32_t length) {
    std::lock_guard hold(m_lock);
    ClipEntry* entry = nullptr;
    if (m_currentClip && *m_currentClip == clipId) {
        entry = m_currentEntry;
    } else {
        const auto found = m_clips.find(clipId);
        if (found != m_clips.end()) entry = &found->second;
    }
    if (!entry || entry->length == length) return;
    entry->length = length;
    m_remainingLength = unsentLength();
}

// Completed clips plus the finished part of the current one: one clip done and 50 of 200 frames of
// the next give 1.25, which moviePercent turns into 31 for four clips. A current clip of unknown
// length adds nothing until it is finished.
double TransferProgressCalculator::clipsDoneBeforeAllParsed() const {
    double done = m_clipsCompleted;
    if (m_currentEntry && m_currentClipFramesDone != 0 && m_currentEntry->length != 0 &&
        lengthKnown(m_currentEntry->length))
        done += static_cast<double>(m_currentClipFramesDone) / m_currentEntry->length;
    return done;
}

std::uint32_t TransferProgressCalculator::moviePercent() const {
    std::lock_guard hold(m_lock);
    requireClips();
    // Without every length the clips count as equal shares.
    if (!m_allParsed || anyLengthUnknown())
        return static_cast<std::uint32_t>(clipsDoneBeforeAllParsed() * 100 / m_numberOfClips);
    // Clips finished before all were parsed keep their equal shares, and the rest up to 100 is
    // spread over the remaining frames. With one of four clips done early, p0 is 25; 150 of 300
    // remaining frames add 37, giving 62.
    const std::uint32_t p0 = m_clipsCompletedBeforeAllParsed * 100 / m_numberOfClips;
    if (m_remainingLength != 0) return p0 + m_framesSinceAllParsed * (100 - p0) / m_remainingLength;
    if (m_clipPercent) return p0 + *m_clipPercent * (100 - p0) / 100;
    return p0;
}

std::optional<std::uint64_t> TransferProgressCalculator::movieSecondsRemaining() const {
    std::lock_guard hold(m_lock);
    requireClips();
    // Without elapsed time there is no speed to work from; this also covers a system clock that
    // was set back.
    if (!m_movieStart || m_lastUpdate - *m_movieStart <= 0) return std::nullopt;
    const double elapsed = static_cast<double>(m_lastUpdate - *m_movieStart);
    if (m_allParsed && !anyLengthUnknown()) {
        std::uint32_t done = m_movieFramesDone;
        if (m_clipPercent && m_currentEntry) done = m_currentEntry->length * *m_clipPercent / 100;
        if (done == 0) return std::nullopt;
        // Time per frame times the frames left: 400 of 1000 frames in 20 seconds leave 30 seconds.
        // The difference is taken as a double so that it can go below zero, where the limit of 0
        // applies, instead of wrapping.
        const double left = static_cast<double>(m_totalParsedLength) - done;
        return static_cast<std::uint64_t>(std::max(0.0, elapsed / done * left));
    }
    const double done = clipsDoneBeforeAllParsed();
    if (done == 0) return std::nullopt;
    // The same scaling with clips as the unit: 1.5 of 4 clips in 60 seconds leave 100 seconds.
    return static_cast<std::uint64_t>(std::max(0.0, elapsed / done * (m_numberOfClips - done)));
}

std::optional<std::uint64_t> TransferProgressCalculator::clipSecondsRemaining() const {
    std::lock_guard hold(m_lock);
    // Stricter than movieSecondsRemaining: this throws once all clips are completed.
    requireClipsLeft();
    if (!m_clipStart || m_lastUpdate - *m_clipStart <= 0) return std::nullopt;
    const double elapsed = static_cast<double>(m_lastUpdate - *m_clipStart);
    // A reported percentage takes precedence over the frame count. At 25 percent after 30 seconds,
    // 90 seconds are left.
    if (m_clipPercent) {
        if (*m_clipPercent == 0) return std::nullopt;
        return static_cast<std::uint64_t>(std::max(0.0, elapsed / *m_clipPercent * (100.0 - *m_clipPercent)));
    }
    if (m_currentClipFramesDone == 0 || !m_currentEntry || !lengthKnown(m_currentEntry->length)) return std::nullopt;
    const double left = static_cast<double>(m_currentEntry->length) - m_currentClipFramesDone;
    return static_cast<std::uint64_t>(std::max(0.0, elapsed / m_currentClipFramesDone * left));
}

namespace {

// The message figures hold plain integers, so an unknown time becomes -1, which no real estimate
// can be.
std::int64_t secondsOrNone(const std::optional<std::uint64_t>& seconds) {
    return seconds ? static_cast<std::int64_t>(*seconds) : -1;
}

}  // namespace

TransferProgressCalculator::Figures TransferProgressCalculator::progressFigures() const {
    std::lock_guard hold(m_lock);
    Figures figures;
    figures.movieSecondsRemaining = secondsOrNone(movieSecondsRemaining());
    figures.clipSecondsRemaining = secondsOrNone(clipSecondsRemaining());
    requireClipsLeft();
    // The test keeps the division below from having a zero divisor. The rate is an average since
    // the clip's start: 5000 kilobytes after 10 seconds give 500.
    if (m_clipStart && m_lastUpdate - *m_clipStart > 0)
        figures.rate =
            static_cast<std::uint32_t>(m_clipKilobytes / static_cast<std::uint64_t>(m_lastUpdate - *m_clipStart));
    if (m_currentClip) {
        if (m_clipPercent) {
            figures.clipPercent = *m_clipPercent;
        } else if (m_currentEntry && m_currentEntry->length != 0 && lengthKnown(m_currentEntry->length)) {
            // Widened to 64 bits before multiplying, as more than 42,949,672 frames times 100
            // would not fit in 32.
            figures.clipPercent =
                static_cast<std::uint32_t>(std::uint64_t{m_currentClipFramesDone} * 100 / m_currentEntry->length);
        }
    }
    figures.moviePercent = moviePercent();
    figures.movieId = m_movieId.value_or(0);
    figures.clipId = m_currentClip.value_or(0);
    figures.phase = m_phase;
    return figures;
}

std::pair<std::uint32_t, std::uint32_t> TransferProgressCalculator::currentClipFrames() const {
    std::lock_guard hold(m_lock);
    if (!m_currentClip || !m_currentEntry) return {0, 0};
    return {m_currentClipFramesDone, lengthKnown(m_currentEntry->length) ? m_currentEntry->length : 0};
}

TransferProgressCalculator::Figures TransferProgressCalculator::completionFigures() const {
    std::lock_guard hold(m_lock);
    Figures figures;
    figures.movieSecondsRemaining = secondsOrNone(movieSecondsRemaining());
    // requireClipsLeft would be wrong here: finishClip has already counted the clip when it
    // notifies, so the last clip's completion would throw. For the same reason
    // clipSecondsRemaining is not asked and keeps its -1.
    requireClips();
    figures.moviePercent = moviePercent();
    figures.movieId = m_movieId.value_or(0);
    figures.clipId = m_currentClip.value_or(0);
    figures.intelligent = m_intelligent;
    return figures;
}

#undef PROGRESS_FAIL
