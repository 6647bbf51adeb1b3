#pragma once

#include "tnTransferCB.h"

// The callback sink of a job run without a control server (-job): it writes
// to the log what a control server would be told and answers every question
// itself. A transfer is cancelled only once the job is stopped (SIGTERM or
// SIGINT to the program), clip ids come from one process-wide counter from 1
// on, and an earlier clip's media object is never found. Callbacks come from
// the transfer's threads; the counter and the stop are the only state.
class tnTransferCBStandalone : public tnTransferCB {
public:
    tnResult addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                          const std::wstring& clipName, std::uint32_t duration, std::uint32_t bytesPerFrame,
                          std::uint32_t startTimecode) override;
    tnResult clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int16_t clipPercent, std::int64_t movieSecondsRemaining,
                          std::int64_t clipSecondsRemaining, std::uint32_t rate, std::int32_t phase) override;
    tnResult movieProgress(std::int32_t movieId, std::int32_t phase) override;
    tnResult updateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                    const std::wstring& internalName) override;
    tnResult updateMovieInternalName(std::int32_t movieId, const std::wstring& internalName) override;
    tnResult addEssenceFile(std::int32_t movieId, std::int32_t clipId, const std::wstring& essenceName,
                            const std::wstring& essenceWorkspace) override;
    tnResult movieComplete(std::int32_t movieId) override;
    tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int64_t movieSecondsRemaining, bool intelligent) override;
    tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) override;
    tnResult movieCancelled(std::int32_t movieId) override;
    tnResult getServerHandles(std::int32_t serverId, std::uint32_t& handles) override;
    tnResult revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                               std::int32_t phase) override;
    tnResult transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                           std::int32_t errorCode) override;
    tnResult isMovieCancelled(std::int32_t movieId) override;
    tnResult isClipCancelled(std::int32_t movieId, std::int32_t clipId) override;
    tnResult addMovieClipEx(std::int32_t sourceMovieId, std::int32_t targetMovieId, const std::wstring& clipName,
                            std::uint32_t bytesPerFrame, const std::wstring& sourcePath, std::uint32_t& startTimecode,
                            std::uint32_t& duration, std::int32_t& clipId, MediaObjectList& mediaObjects,
                            std::wstring& internalName) override;
    tnResult revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) override;
    tnResult updateMediaObject(const MediaObjectEntry& mediaObject) override;
    tnResult getClipMediaObject(std::int32_t targetMovieId, const std::wstring& clipName,
                                const std::wstring& lookupText, std::int32_t& clipId, std::uint32_t& clipStatus,
                                std::uint32_t& startTimecode, std::uint32_t& duration, MediaObjectList& mediaObjects,
                                std::wstring& internalName) override;
    tnResult setNonTransferPhase(std::int32_t movieId, bool nonTransferFlag, std::int16_t phase) override;
    tnResult sendTransferStatistics(std::int32_t movieId, const std::wstring& statisticsJson) override;

    // The id the next added clip gets; for tests, which restart it at 1.
    static std::int32_t nextClipId();
    static void restartClipIds();
    // From the stop on (any thread may stop the job), every question that may
    // cancel the transfer is answered 0x00E08005, as a user's cancel is: the
    // writer stops and deletes what it wrote. For tests, restartStopped.
    static void stop();
    static bool stopped();
    static void restartStopped();
};
