/*
 * Stands in for the control server inside the process. Progress callbacks go to the terminal line
 * or the log and then return the state of one stop flag, which the two cancel questions return as
 * well. The remaining callbacks do not look at that flag: they hand out ids, log or simply
 * acknowledge, so a stopped job learns of it only at its next progress call or cancel question.
 * Flag and id counter are process-wide atomics, so separate sinks share them and callbacks need no
 * lock for them.
 */
#include "tnTransferCBStandalone.h"

#include <algorithm>
#include <atomic>

#include "StandaloneProgress.h"
#include "TolvernLog.h"
#include "TransferProgressMessenger.h"
#include "tnErrorStrings.h"

namespace {

constexpr const wchar_t* kStandaloneModule = L"HalvexEngine";
constexpr const wchar_t* kCallbackModule = L"Transform Callback";

// Shared by every sink of the process; callbacks arrive from several threads.
std::atomic<std::int32_t> g_nextStandaloneClipId{1};

// Stays set once the job is stopped: a later transfer in the same process is cancelled too, unless
// restartStopped clears it first.
std::atomic<bool> g_standaloneStopped{false};

// fetch_add returns the value before the increase, in one atomic step. With the counter at 1 the
// caller gets 1 and the next one 2, and two threads cannot receive the same id.
std::int32_t takeClipId() { return g_nextStandaloneClipId.fetch_add(1); }

// The answer to a question that may cancel the transfer.
tnResult pollAnswer() { return g_standaloneStopped.load() ? TN_S_CANCELLED : TN_S_OK; }

// The progress line a terminal shows at any log level; the frames come from
// the messenger that sent the figures (its lock is held by this thread).
void showProgress(std::int16_t clipPercent, std::int64_t secondsLeft, std::uint32_t rate) {
    const auto [framesDone, frames] = TransferProgressMessenger::getInstance().currentClipFrames();
    StandaloneProgress::Figures figures;
    // A negative percentage is raised to 0 before the cast, since -1 would otherwise become
    // 4294967295. There is no upper limit here.
    figures.percent = static_cast<std::uint32_t>(std::max<std::int16_t>(clipPercent, 0));
    figures.framesDone = framesDone;
    figures.frames = frames;
    figures.kilobytesPerSecond = rate;
    figures.secondsLeft = secondsLeft;
    StandaloneProgress::standardOutput().show(figures);
}

}  // namespace

// Reads the counter without taking an id, so another thread may be given this number right after.
std::int32_t tnTransferCBStandalone::nextClipId() { return g_nextStandaloneClipId.load(); }

// Ids handed out earlier come round again after this, so it must not run while clips are still
// being added or reported.
void tnTransferCBStandalone::restartClipIds() { g_nextStandaloneClipId = 1; }

void tnTransferCBStandalone::stop() {
    // exchange sets the flag and returns its former value in one step, so of several stops, even
    // at the same time, only the first writes the log line.
    if (!g_standaloneStopped.exchange(true)) TL_WriteLog(5, kStandaloneModule, L"Stopping the job: cancelling it");
}

bool tnTransferCBStandalone::stopped() { return g_standaloneStopped.load(); }

void tnTransferCBStandalone::restartStopped() { g_standaloneStopped = false; }

tnResult tnTransferCBStandalone::addMovieClip(std::int32_t, std::int32_t, std::int32_t& clipId, const std::wstring&,
                                              std::uint32_t, std::uint32_t, std::uint32_t) {
    // One counter serves both ways of adding a clip, and the movie id plays no part in it: clips
    // of different movies never share a number while the counter runs on.
    clipId = takeClipId();
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                              std::int16_t clipPercent, std::int64_t, std::int64_t clipSecondsLeft,
                                              std::uint32_t rate, std::int32_t phase) {
    // Shown and logged before the stop is looked at, so the figures that arrive with the
    // cancelling answer are still seen.
    showProgress(clipPercent, clipSecondsLeft, rate);
    TL_WriteLog(7, kStandaloneModule, L"Transfer clip progress - movie %d %d%%, clip %d, %d%%, %d KB/s, %d", movieId,
                moviePercent, clipId, clipPercent, rate, phase);
    // Progress calls double as cancel polls, so a transfer that reports regularly notices a stop
    // without asking separately.
    return pollAnswer();
}

tnResult tnTransferCBStandalone::movieProgress(std::int32_t movieId, std::int32_t phase) {
    TL_WriteLog(7, kStandaloneModule, L"Transfer movie progress - movie %d, phase %d", movieId, phase);
    return pollAnswer();
}

tnResult tnTransferCBStandalone::updateClipInternalName(std::int32_t, std::int32_t, const std::wstring&) {
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::updateMovieInternalName(std::int32_t, const std::wstring&) { return TN_S_OK; }

tnResult tnTransferCBStandalone::addEssenceFile(std::int32_t, std::int32_t, const std::wstring&, const std::wstring&) {
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::movieComplete(std::int32_t movieId) {
    TL_WriteLog(6, kCallbackModule, L"Movie completion message for MovieID %d", movieId);
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t, std::int64_t,
                                              bool intelligent) {
    // Tells the terminal display that the clip is over; nothing else in this sink does so, and
    // movieComplete only logs.
    StandaloneProgress::standardOutput().complete();
    TL_WriteLog(6, kCallbackModule, L"Clip completion message for MovieID %d, ClipID %d, Intell %d", movieId, clipId,
                intelligent ? 1 : 0);
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::clipRelocatable(std::int32_t, std::int32_t) { return TN_S_OK; }

tnResult tnTransferCBStandalone::movieCancelled(std::int32_t movieId) {
    TL_WriteLog(6, kCallbackModule, L"Movie cancelled message for MovieID %d", movieId);
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::getServerHandles(std::int32_t, std::uint32_t& handles) {
    // Handle 0 on bridge 0xFFFF: no bridge.
    handles = 0xFFFF0000u;
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::revisedClipLength(std::int32_t, std::int32_t, std::uint32_t, std::int32_t) {
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                                               std::int32_t errorCode) {
    const wchar_t* text = tnErrorStrings::getInstance().getText(static_cast<tnResult>(errorCode));
    // Made unsigned for the hexadecimal output: -2147467259 is logged as 0x80004005.
    const auto code = static_cast<std::uint32_t>(errorCode);
    // Clip ids start at 1, so 0 cannot be a clip added here; it marks an error of the movie as a
    // whole, logged without a clip.
    if (clipId != 0) {
        TL_WriteLog(5, kStandaloneModule,
                    L"Got a transfer error message for movie %d, clip %d, err = 0x%08x (%s), isDeletingMovie = %d",
                    movieId, clipId, code, text, deletingMovie ? 1 : 0);
    } else {
        TL_WriteLog(5, kStandaloneModule,
                    L"Got a transfer error message for movie %d, err = 0x%08x (%s), isDeletingMovie = %d", movieId,
                    code, text, deletingMovie ? 1 : 0);
    }
    // Acknowledges the message only. An error does not set the stop flag, so the cancel questions
    // keep their answer.
    return TN_S_OK;
}

// The movie id is ignored because a stop concerns the whole process: either every movie counts as
// cancelled or none does.
tnResult tnTransferCBStandalone::isMovieCancelled(std::int32_t) { return pollAnswer(); }

tnResult tnTransferCBStandalone::isClipCancelled(std::int32_t, std::int32_t) { return pollAnswer(); }

tnResult tnTransferCBStandalone::addMovieClipEx(std::int32_t, std::int32_t targetMovieId, const std::wstring& clipName,
                                                std::uint32_t, const std::wstring&, std::uint32_t&, std::uint32_t&,
                                                std::int32_t& clipId, MediaObjectList& mediaObjects,
                                                std::wstring& internalName) {
    // Emptied so that nothing the caller had in these two remains as if it were an answer. The
    // start timecode and duration, also passed by reference, are left as they came.
    mediaObjects.clear();
    internalName.clear();
    clipId = takeClipId();
    TL_WriteLog(7, kStandaloneModule, L"Added new clip <%d> to movie <%d> (%s)", clipId, targetMovieId, clipName);
    return TN_S_OK;
}

tnResult tnTransferCBStandalone::revisedClipVideoType(std::int32_t, std::int32_t, std::int32_t) { return TN_S_OK; }

tnResult tnTransferCBStandalone::updateMediaObject(const MediaObjectEntry&) { return TN_S_OK; }

// Fails without writing to any of its outputs, so the caller must check the result before reading
// them.
tnResult tnTransferCBStandalone::getClipMediaObject(std::int32_t, const std::wstring&, const std::wstring&,
                                                    std::int32_t&, std::uint32_t&, std::uint32_t&, std::uint32_t&,
                                                    MediaObjectList&, std::wstring&) {
    return TN_E_FAIL;
}

tnResult tnTransferCBStandalone::setNonTransferPhase(std::int32_t, bool, std::int16_t) { return TN_S_OK; }

// The statistics are accepted and dropped; they do not reach the log.
tnResult tnTransferCBStandalone::sendTransferStatistics(std::int32_t, const std::wstring&) { return TN_S_OK; }
