#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "CatalogueRecords.h"
#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The engine's callback conversation (interface 0x4000): while it runs a
// transfer the engine tells the control server what happens (clips added,
// progress, internal names, essence files, completion, errors, statistics) and
// asks it questions (is the movie cancelled, which handles does a server
// have, is there an earlier clip to reuse). Each callback is a request with
// an even id from 400 to 446 that the control server answers with the id plus
// one before the engine goes on.
//
// The values travel through one callback record (the members below): a call
// fills the record from its arguments, its body is marshalled from the
// record and its reply read back into it. Values keep what they last held, so
// a body item a call does not set goes out as it was: the 422 body carries
// the result of the previous callback, and 426 the lookup text of the last
// getClipMediaObject (empty before the first).
//
// Every operation returns the exchange's result or the result item of the
// control server's reply; TN_S_CANCELLED "Transfer cancelled by user" and
// TN_S_STOPPED "Transfer stopped by user" are the answers to progress and
// cancellation callbacks of a movie or clip the user cancelled or stopped.
class tnTransferCB : public tnMarshalHalvex {
public:
    enum Method : std::uint16_t {
        MSHL_METHOD_TCB_ADD_MOVIE_CLIP = 400,
        MSHL_METHOD_TCB_CLIP_PROGRESS = 402,
        MSHL_METHOD_TCB_UPDATE_CLIP_INTERNAL_NAME = 404,
        MSHL_METHOD_TCB_UPDATE_MOVIE_INTERNAL_NAME = 406,
        MSHL_METHOD_TCB_ADD_ESSENCE_FILE = 408,
        MSHL_METHOD_TCB_MOVIE_COMPLETE = 412,
        MSHL_METHOD_TCB_CLIP_COMPLETE = 414,
        MSHL_METHOD_TCB_GET_SERVER_HANDLES = 416,
        MSHL_METHOD_TCB_REVISED_CLIP_LENGTH = 418,
        MSHL_METHOD_TCB_TRANSFER_ERROR = 422,
        MSHL_METHOD_TCB_IS_MOVIE_CANCELLED = 424,
        MSHL_METHOD_TCB_ADD_MOVIE_CLIP_EX = 426,
        MSHL_METHOD_TCB_UPDATE_MEDIA_OBJECT = 428,
        MSHL_METHOD_TCB_MOVIE_CANCELLED = 430,
        MSHL_METHOD_TCB_MOVIE_PROGRESS = 432,
        MSHL_METHOD_TCB_CLIP_RELOCATABLE = 434,
        MSHL_METHOD_TCB_GET_CLIP_MEDIA_OBJECT = 436,
        MSHL_METHOD_TCB_IS_CLIP_CANCELLED = 438,
        MSHL_METHOD_TCB_SET_NON_TRANSFER_PHASE = 440,
        MSHL_METHOD_TCB_REVISED_CLIP_VIDEO_TYPE = 444,
        MSHL_METHOD_TCB_TRANSFER_STATISTICS = 446,
    };
    using MediaObjectList = std::deque<MediaObjectEntry>;

    static constexpr tnResult kTransferCancelled = TN_S_CANCELLED;
    static constexpr tnResult kTransferStopped = TN_S_STOPPED;

    // Moves the items of the request (even id) or reply (odd id) between the
    // record and the buffer, in the buffer's mode; other ids move nothing.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

    // The callbacks, in the interface's order.
    virtual tnResult addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                                  const std::wstring& clipName, std::uint32_t duration, std::uint32_t bytesPerFrame,
                                  std::uint32_t startTimecode) = 0;
    virtual tnResult clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                  std::int16_t clipPercent, std::int64_t movieSecondsRemaining,
                                  std::int64_t clipSecondsRemaining, std::uint32_t rate, std::int32_t phase) = 0;
    virtual tnResult movieProgress(std::int32_t movieId, std::int32_t phase) = 0;
    virtual tnResult updateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                            const std::wstring& internalName) = 0;
    virtual tnResult updateMovieInternalName(std::int32_t movieId, const std::wstring& internalName) = 0;
    virtual tnResult addEssenceFile(std::int32_t movieId, std::int32_t clipId, const std::wstring& essenceName,
                                    const std::wstring& essenceWorkspace) = 0;
    virtual tnResult movieComplete(std::int32_t movieId) = 0;
    // The movie's percentage and time remaining are kept in the record only.
    virtual tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                  std::int64_t movieSecondsRemaining, bool intelligent) = 0;
    virtual tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) = 0;
    virtual tnResult movieCancelled(std::int32_t movieId) = 0;
    // The handle in the low 16 bits of handles, the bridge in the high 16.
    virtual tnResult getServerHandles(std::int32_t serverId, std::uint32_t& handles) = 0;
    virtual tnResult revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                                       std::int32_t phase) = 0;
    virtual tnResult transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                                   std::int32_t errorCode) = 0;
    virtual tnResult isMovieCancelled(std::int32_t movieId) = 0;
    virtual tnResult isClipCancelled(std::int32_t movieId, std::int32_t clipId) = 0;
    // sourceMovieId 0 when not known; the start timecode and duration go out
    // and come back.
    virtual tnResult addMovieClipEx(std::int32_t sourceMovieId, std::int32_t targetMovieId,
                                    const std::wstring& clipName, std::uint32_t bytesPerFrame,
                                    const std::wstring& sourcePath, std::uint32_t& startTimecode,
                                    std::uint32_t& duration, std::int32_t& clipId, MediaObjectList& mediaObjects,
                                    std::wstring& internalName) = 0;
    virtual tnResult revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) = 0;
    virtual tnResult updateMediaObject(const MediaObjectEntry& mediaObject) = 0;
    virtual tnResult getClipMediaObject(std::int32_t targetMovieId, const std::wstring& clipName,
                                        const std::wstring& lookupText, std::int32_t& clipId, std::uint32_t& clipStatus,
                                        std::uint32_t& startTimecode, std::uint32_t& duration,
                                        MediaObjectList& mediaObjects, std::wstring& internalName) = 0;
    virtual tnResult setNonTransferPhase(std::int32_t movieId, bool nonTransferFlag, std::int16_t phase) = 0;
    virtual tnResult sendTransferStatistics(std::int32_t movieId, const std::wstring& statisticsJson) = 0;

protected:
    // The callback record.
    std::int32_t m_movieId = 0;
    std::int32_t m_targetMovieId = 0;
    std::int32_t m_clipId = 0;
    std::wstring m_clipName;
    std::wstring m_movieInternalName;
    std::wstring m_essenceName;
    std::wstring m_essenceWorkspace;
    std::wstring m_lookupText;
    std::wstring m_statisticsText;
    std::uint32_t m_duration = 0;
    std::uint32_t m_bytesPerFrame = 0;
    std::uint32_t m_startTimecode = 0;
    std::int32_t m_serverId = 0;
    std::int32_t m_videoType = 0;
    std::int16_t m_moviePercent = 0;
    std::int16_t m_clipPercent = 0;
    std::int64_t m_movieSecondsRemaining = 0;
    std::int64_t m_clipSecondsRemaining = 0;
    std::uint32_t m_rate = 0;
    std::int32_t m_phase = 0;
    std::uint32_t m_clipStatus = 0;
    bool m_intelligent = false;
    ServerHandles m_handles;
    MediaObjectEntry m_mediaObject;
    MediaObjectList m_mediaObjects;
    std::wstring m_internalName;
    std::int32_t m_errorCode = 0;
    bool m_deletingMovie = false;
    bool m_nonTransferFlag = false;
    // Apart from the movie's percentage, which a later clip completion
    // records from the last progress callback.
    std::int16_t m_nonTransferPhase = 0;
    std::int32_t m_result = 0;

private:
    void marshalRequest(std::uint16_t methodId, tnMarshalBuffer& buffer);
    void marshalReply(std::uint16_t methodId, tnMarshalBuffer& buffer);
};
