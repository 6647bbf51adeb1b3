/*
 * Turns each callback into one blocking request and reply with the control server. A callback
 * takes the lock, copies its arguments into the shared record, calls exchange and, if it has
 * outputs, copies them back from the record before the lock goes. The lock has to span all of
 * these steps, because the record and the connection are shared by every calling thread: a second
 * callback in between would overwrite the arguments or take the wrong reply. exchange also turns
 * exceptions into result codes and a lost control server into a cancelled transfer.
 */
#include "tnTransferCBClient.h"

#include <utility>

#include "Instancing.h"
#include "ProcessTerminator.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnMessageHeader.h"

using Lock = std::lock_guard<std::recursive_mutex>;

// The port is the callback port adjusted for this instance, so the control server must derive its
// port in the same way to reach this engine. A null terminator is accepted; a lost connection then
// only gives the cancelled result.
tnTransferCBClient::tnTransferCBClient(std::shared_ptr<ProcessTerminator> terminator)
    : tnSocketBase(tnCom::kTransferCBInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kTransferCBPort)), false),
      m_terminator(std::move(terminator)) {}

tnTransferCBClient::~tnTransferCBClient() = default;

// Marshals the record, sends it, waits for the reply and reads that back into the record. Each
// stage runs only if the one before succeeded, and m_result ends up holding either the local
// failure or the result item of the reply.
tnResult tnTransferCBClient::exchange(std::uint16_t methodId) {
    try {
        tnMarshalBuffer buffer;
        // Runs before m_result is assigned below, so a 422 body still picks up the result of the
        // callback before it.
        marshalMessage(methodId, buffer);
        m_result = sendPacket(methodId, buffer);
        // Only this code counts as a lost control server. Other send failures skip the receive and
        // are returned as they are, without touching the terminator.
        if (m_result == tnCom::kSendFailed) {
            // The control server is gone: the transfer winds down as
            // cancelled, and the engine ends unless the run releases the
            // terminator first. Once: each trigger stays set on the
            // process's event, where the next run's terminator would find it.
            if (m_terminator && !m_terminatorTriggered) m_terminator->Trigger();
            m_terminatorTriggered = true;
            m_result = kTransferCancelled;
            // Leaves at once, so no reply is awaited on a connection that has just failed to send.
            return m_result;
        }
        // A request of 402 expects 403. The reply is unmarshalled under this id and not under the
        // received variable.
        const auto replyId = static_cast<std::uint16_t>(methodId + 1);
        if (tnSucceeded(m_result)) {
            std::uint16_t received = replyId;
            m_result = receivePacket(received, buffer);
        }
        // Reading the reply replaces m_result with the control server's own answer, so success up
        // to here means only that the exchange worked, not that the callback did.
        if (tnSucceeded(m_result)) unmarshalMessage(replyId, buffer);
    } catch (const tnException& e) {
        // Keeps the code the exception carries, so the caller gets the specific failure as an
        // ordinary result.
        m_result = e.code();
    } catch (...) {
        // Covers other exceptions, such as a failed allocation, so that none reaches the
        // transfer's threads.
        m_result = TN_E_FAIL;
    }
    return m_result;
}

tnResult tnTransferCBClient::addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                                          const std::wstring& clipName, std::uint32_t duration,
                                          std::uint32_t bytesPerFrame, std::uint32_t startTimecode) {
    Lock hold(m_lock);
    m_movieId = movieId;
    m_videoType = videoType;
    // The clip id is not part of request 400. It is stored so that the copy back below returns the
    // caller's own value when no reply is read.
    m_clipId = clipId;
    m_clipName = clipName;
    m_duration = duration;
    m_bytesPerFrame = bytesPerFrame;
    m_startTimecode = startTimecode;
    const tnResult result = exchange(MSHL_METHOD_TCB_ADD_MOVIE_CLIP);
    // Must happen while the lock is held, as the next callback may overwrite m_clipId.
    clipId = m_clipId;
    return result;
}

// Fills everything the 402 body carries, so nothing stale from an earlier callback goes out. The
// result tells the caller whether to go on, since a cancelled or stopped transfer is reported
// through it.
tnResult tnTransferCBClient::clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                          std::int16_t clipPercent, std::int64_t movieSecondsRemaining,
                                          std::int64_t clipSecondsRemaining, std::uint32_t rate, std::int32_t phase) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    m_moviePercent = moviePercent;
    m_clipPercent = clipPercent;
    m_movieSecondsRemaining = movieSecondsRemaining;
    m_clipSecondsRemaining = clipSecondsRemaining;
    m_rate = rate;
    m_phase = phase;
    return exchange(MSHL_METHOD_TCB_CLIP_PROGRESS);
}

// Shares m_phase with clipProgress and revisedClipLength; each of them sets it before sending, so
// the value left here does not leak into their requests.
tnResult tnTransferCBClient::movieProgress(std::int32_t movieId, std::int32_t phase) {
    Lock hold(m_lock);
    m_movieId = movieId;
    m_phase = phase;
    return exchange(MSHL_METHOD_TCB_MOVIE_PROGRESS);
}

tnResult tnTransferCBClient::updateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                                    const std::wstring& internalName) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    // Request 404 takes the name from m_clipName. m_internalName is a different field, used for
    // the replies to 426 and 436.
    m_clipName = internalName;
    return exchange(MSHL_METHOD_TCB_UPDATE_CLIP_INTERNAL_NAME);
}

tnResult tnTransferCBClient::updateMovieInternalName(std::int32_t movieId, const std::wstring& internalName) {
    Lock hold(m_lock);
    m_movieId = movieId;
    m_movieInternalName = internalName;
    return exchange(MSHL_METHOD_TCB_UPDATE_MOVIE_INTERNAL_NAME);
}

// The movie id is stored in this record but not sent, so the control server works with the movie
// of an earlier request it received.
tnResult tnTransferCBClient::addEssenceFile(std::int32_t movieId, std::int32_t clipId, const std::wstring& essenceName,
                                            const std::wstring& essenceWorkspace) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    m_essenceName = essenceName;
    m_essenceWorkspace = essenceWorkspace;
    return exchange(MSHL_METHOD_TCB_ADD_ESSENCE_FILE);
}

tnResult tnTransferCBClient::movieComplete(std::int32_t movieId) {
    Lock hold(m_lock);
    m_movieId = movieId;
    return exchange(MSHL_METHOD_TCB_MOVIE_COMPLETE);
}

tnResult tnTransferCBClient::clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                          std::int64_t movieSecondsRemaining, bool intelligent) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    // This and the remaining seconds stay on this side, as the 414 body has only the two ids and
    // the flag.
    m_moviePercent = moviePercent;
    m_movieSecondsRemaining = movieSecondsRemaining;
    m_intelligent = intelligent;
    return exchange(MSHL_METHOD_TCB_CLIP_COMPLETE);
}

tnResult tnTransferCBClient::clipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    return exchange(MSHL_METHOD_TCB_CLIP_RELOCATABLE);
}

tnResult tnTransferCBClient::movieCancelled(std::int32_t movieId) {
    Lock hold(m_lock);
    m_movieId = movieId;
    return exchange(MSHL_METHOD_TCB_MOVIE_CANCELLED);
}

// The handles argument is both input and output: it is split into the record first, so a failed
// exchange gives the caller back the value it passed in.
tnResult tnTransferCBClient::getServerHandles(std::int32_t serverId, std::uint32_t& handles) {
    Lock hold(m_lock);
    m_serverId = serverId;
    // Splits the packed value: 0x00050012 gives handle 0x0012 and bridge 0x0005.
    m_handles.m_handle = static_cast<std::uint16_t>(handles & 0xFFFF);
    m_handles.m_bridge = static_cast<std::uint16_t>(handles >> 16);
    const tnResult result = exchange(MSHL_METHOD_TCB_GET_SERVER_HANDLES);
    // Widened before the shift, because a 16-bit value would be promoted to signed int and a
    // bridge of 0x8000 or more would reach its sign bit. Bridge 5 and handle 0x12 give 0x00050012
    // again.
    handles = static_cast<std::uint32_t>(m_handles.m_bridge) << 16 | m_handles.m_handle;
    return result;
}

tnResult tnTransferCBClient::revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                                               std::int32_t phase) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    m_duration = duration;
    m_phase = phase;
    return exchange(MSHL_METHOD_TCB_REVISED_CLIP_LENGTH);
}

// The returned result belongs to the report itself; errorCode is only the data being reported.
tnResult tnTransferCBClient::transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                                           std::int32_t errorCode) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    m_deletingMovie = deletingMovie;
    m_errorCode = errorCode;
    return exchange(MSHL_METHOD_TCB_TRANSFER_ERROR);
}

// The answer is the result code itself, as there is no separate output. A lost control server also
// answers kTransferCancelled, so a polling caller winds down in that case too.
tnResult tnTransferCBClient::isMovieCancelled(std::int32_t movieId) {
    Lock hold(m_lock);
    m_movieId = movieId;
    return exchange(MSHL_METHOD_TCB_IS_MOVIE_CANCELLED);
}

tnResult tnTransferCBClient::isClipCancelled(std::int32_t movieId, std::int32_t clipId) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    return exchange(MSHL_METHOD_TCB_IS_CLIP_CANCELLED);
}

// The start timecode and duration travel both ways, while the clip id, media objects and internal
// name only come back. All five are loaded into the record first, so that without a reply the
// caller's values return unchanged.
tnResult tnTransferCBClient::addMovieClipEx(std::int32_t sourceMovieId, std::int32_t targetMovieId,
                                            const std::wstring& clipName, std::uint32_t bytesPerFrame,
                                            const std::wstring& sourcePath, std::uint32_t& startTimecode,
                                            std::uint32_t& duration, std::int32_t& clipId,
                                            MediaObjectList& mediaObjects, std::wstring& internalName) {
    Lock hold(m_lock);
    m_movieId = sourceMovieId;
    m_targetMovieId = targetMovieId;
    m_clipName = clipName;
    m_bytesPerFrame = bytesPerFrame;
    // The source path borrows the essence name field, so addEssenceFile has to set that field
    // again for each file, as it does.
    m_essenceName = sourcePath;
    m_startTimecode = startTimecode;
    m_duration = duration;
    m_clipId = clipId;
    m_mediaObjects = mediaObjects;
    m_internalName = internalName;
    const tnResult result = exchange(MSHL_METHOD_TCB_ADD_MOVIE_CLIP_EX);
    startTimecode = m_startTimecode;
    duration = m_duration;
    clipId = m_clipId;
    // Replaces the caller's list with the record's copy, so references into the old list must not
    // be kept across the call.
    mediaObjects = m_mediaObjects;
    internalName = m_internalName;
    return result;
}

tnResult tnTransferCBClient::revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) {
    Lock hold(m_lock);
    setMovieClip(movieId, clipId);
    m_videoType = videoType;
    return exchange(MSHL_METHOD_TCB_REVISED_CLIP_VIDEO_TYPE);
}

tnResult tnTransferCBClient::updateMediaObject(const MediaObjectEntry& mediaObject) {
    Lock hold(m_lock);
    m_mediaObject = mediaObject;
    return exchange(MSHL_METHOD_TCB_UPDATE_MEDIA_OBJECT);
}

// Only the target movie, clip name, lookup text, start timecode and duration are sent. The other
// values are stored just to be handed back if no reply is read.
tnResult tnTransferCBClient::getClipMediaObject(std::int32_t targetMovieId, const std::wstring& clipName,
                                                const std::wstring& lookupText, std::int32_t& clipId,
                                                std::uint32_t& clipStatus, std::uint32_t& startTimecode,
                                                std::uint32_t& duration, MediaObjectList& mediaObjects,
                                                std::wstring& internalName) {
    Lock hold(m_lock);
    m_targetMovieId = targetMovieId;
    m_clipName = clipName;
    // Stays in the record after the call and goes out again with any later addMovieClipEx, which
    // does not set it.
    m_lookupText = lookupText;
    m_clipId = clipId;
    m_clipStatus = clipStatus;
    m_startTimecode = startTimecode;
    m_duration = duration;
    m_mediaObjects = mediaObjects;
    m_internalName = internalName;
    const tnResult result = exchange(MSHL_METHOD_TCB_GET_CLIP_MEDIA_OBJECT);
    clipId = m_clipId;
    // The status is returned by this callback alone; reply 427 has no such item.
    clipStatus = m_clipStatus;
    startTimecode = m_startTimecode;
    duration = m_duration;
    mediaObjects = m_mediaObjects;
    internalName = m_internalName;
    return result;
}

// Keeps its phase in a field of its own, so neither the 32-bit m_phase nor the movie's percentage
// is disturbed.
tnResult tnTransferCBClient::setNonTransferPhase(std::int32_t movieId, bool nonTransferFlag, std::int16_t phase) {
    Lock hold(m_lock);
    m_movieId = movieId;
    m_nonTransferFlag = nonTransferFlag;
    m_nonTransferPhase = phase;
    return exchange(MSHL_METHOD_TCB_SET_NON_TRANSFER_PHASE);
}

// The text goes out as given; nothing here parses it or checks its form.
tnResult tnTransferCBClient::sendTransferStatistics(std::int32_t movieId, const std::wstring& statisticsJson) {
    Lock hold(m_lock);
    m_movieId = movieId;
    m_statisticsText = statisticsJson;
    return exchange(MSHL_METHOD_TCB_TRANSFER_STATISTICS);
}
