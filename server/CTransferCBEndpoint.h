#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CTransferServer.h"
#include "tnTransferCBServer.h"

class CBrowseCfg;
class CTransItems;

// The control server's operations for an engine's callbacks: one endpoint
// per transfer run, connected to the engine by the transfer thread, handling
// each callback on its receiver thread. A callback updates the catalogue and
// the movie cache, records the change in the transfer item table (under the
// engine's host text) for the client-update thread to report, and answers
// the engine's cancellation questions from that table: 0x00E08005 while the
// movie (or the clip) is cancelling or being deleted, 0x00E0800B while it is
// stopping.
//
// No operation throws to the receiver: catalogue failures are logged by the
// catalogue layer and, where the engine must know, answered E_FAIL.
class CTransferCBEndpoint : public tnTransferCBServer {
public:
    // The clients, the item table and the relocation come from the queue's
    // environment (copied). Port 0: an endpoint only called directly, as the
    // queue reports a job no engine can take.
    CTransferCBEndpoint(std::uint16_t port, std::wstring engineText, const CTransferServer::Environment& environment);
    ~CTransferCBEndpoint() override;

    // The catalogue status an engine phase stands for after a 402 or 432
    // (recording false) or after a 418 (recording true).
    static std::int32_t statusOfPhase(std::int32_t phase, bool recording);

    tnResult addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                          const std::wstring& clipName, std::uint32_t duration, std::uint32_t bytesPerFrame,
                          std::uint32_t startTimecode) override;
    tnResult clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int16_t clipPercent, std::int64_t firstCount, std::int64_t secondCount,
                          std::uint32_t rate, std::int32_t phase) override;
    tnResult movieProgress(std::int32_t movieId, std::int32_t phase) override;
    tnResult updateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                    const std::wstring& internalName) override;
    tnResult updateMovieInternalName(std::int32_t movieId, const std::wstring& internalName) override;
    tnResult addEssenceFile(std::int32_t movieId, std::int32_t clipId, const std::wstring& essenceName,
                            const std::wstring& essenceWorkspace) override;
    tnResult movieComplete(std::int32_t movieId) override;
    tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent, std::int64_t firstCount,
                          bool intelligent) override;
    tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) override;
    tnResult movieCancelled(std::int32_t movieId) override;
    tnResult getServerHandles(std::int32_t serverId, std::uint32_t& handles) override;
    tnResult revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                               std::int32_t phase) override;
    tnResult transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                           std::int32_t errorCode) override;
    tnResult isMovieCancelled(std::int32_t movieId) override;
    tnResult isClipCancelled(std::int32_t movieId, std::int32_t clipId) override;
    // The EDL clip id is the record's lookup text, which the 426 body
    // carries.
    tnResult addMovieClipEx(std::int32_t parentMovieId, std::int32_t movieId, const std::wstring& clipName,
                            std::uint32_t bytesPerFrame, const std::wstring& sourcePath, std::uint32_t& startTimecode,
                            std::uint32_t& duration, std::int32_t& clipId, MediaObjectList& mediaObjects,
                            std::wstring& internalName) override;
    tnResult revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) override;
    tnResult updateMediaObject(const MediaObjectEntry& mediaObject) override;
    tnResult getClipMediaObject(std::int32_t movieId, const std::wstring& clipName, const std::wstring& edlClipUid,
                                std::int32_t& clipId, std::uint32_t& clipStatus, std::uint32_t& startTimecode,
                                std::uint32_t& duration, MediaObjectList& mediaObjects,
                                std::wstring& internalName) override;
    tnResult setNonTransferPhase(std::int32_t movieId, bool nonTransferFlag, std::int16_t phase) override;
    tnResult sendTransferStatistics(std::int32_t movieId, const std::wstring& statisticsJson) override;

private:
    // The clip made relocatable and relocated to its workstation's folder
    // when one is recorded; the clients are told only when asked (a clip's
    // completion tells them through the item table, in order).
    tnResult makeRelocatable(std::int32_t movieId, std::int32_t clipId, bool tellClients);
    // The lookup's result (E_FAIL without an item), cancelling set when an
    // item of the movie (or the clip's own) is cancelling or deleting.
    tnResult cancelling(std::int32_t movieId, std::int32_t clipId, bool& out);
    // The clip copied from an earlier transfer that covers the stretch, when
    // its files are still there; null otherwise.
    std::unique_ptr<CTNMovieClip> intelligentSource(std::int32_t parentMovieId, std::int32_t movieId,
                                                    std::uint32_t startTimecode, std::uint32_t duration);

    CBrowseCfg* m_clients;
    std::shared_ptr<CTransItems> m_items;
    CTransferServer::Environment::RelocateClip m_relocateClip;
};
