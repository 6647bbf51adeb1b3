#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tnSocketBase.h"
#include "tnTransferCB.h"

namespace tnUtils::ProcessWatchdog {
class ProcessTerminator;
}

// The engine's end of the callback conversation: the engine accepts the
// connection on its callback listener (the instanced port of 60775) and the
// control server connects. Each callback is one whole exchange under the
// object's lock (callbacks come from the transfer's several threads): its
// reply is read before the next callback goes out. Failures are logged by the
// socket layer and returned, never thrown.
//
// A control server that has gone away (the send fails with 0x8140700A) is a
// cancelled transfer: the call returns 0x00E08005 and, the first time,
// triggers the process terminator, which ends the engine after its grace
// time unless it is released first.
class tnTransferCBClient : public tnTransferCB, public tnSocketBase {
public:
    using ProcessTerminator = tnUtils::ProcessWatchdog::ProcessTerminator;

    // Holds the terminator (null: none to trigger) until destroyed.
    explicit tnTransferCBClient(std::shared_ptr<ProcessTerminator> terminator);
    ~tnTransferCBClient() override;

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

private:
    // One request and its reply, the reply read into the record; called with
    // the lock held. Returns the record's result.
    tnResult exchange(std::uint16_t methodId);
    void setMovieClip(std::int32_t movieId, std::int32_t clipId) {
        m_movieId = movieId;
        m_clipId = clipId;
    }

    std::recursive_mutex m_lock;
    const std::shared_ptr<ProcessTerminator> m_terminator;
    // Under the call lock: the terminator is triggered by the first failed
    // send only.
    bool m_terminatorTriggered = false;
};
