/*
 * Answers the engine's callbacks on the control server's side. dispatch looks up the method id in
 * a fixed table, reads the body into the callback record, runs the matching operation on that
 * record and sends the record back as the reply. The operations are virtual, so a table entry
 * reaches whatever implementation the object has. One record serves all callbacks in turn: a value
 * that a request does not carry is still there from an earlier one when the operation runs.
 */
#include "tnTransferCBServer.h"

#include <algorithm>
#include <iterator>

#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"

using CBServer = tnTransferCBServer;

// One callback's operation with its arguments and outputs taken from the
// record.
struct tnTransferCBServer::Route {
    // The request id; reply ids are not listed in the table.
    std::uint16_t id;
    // A plain function pointer, so a handler can capture nothing and gets the server object as its
    // argument.
    tnResult (*handle)(CBServer&);
};

// The activity time starts at the moment of construction, so idle time can be measured before the
// first callback has arrived.
tnTransferCBServer::tnTransferCBServer(std::uint16_t port, std::wstring engineText)
    : tnSocketServer(tnCom::kTransferCBInterface, port),
      m_engineText(std::move(engineText)),
      m_lastActivity(std::make_shared<tnCom::ActivityTime>(tnCom::activityNow())) {}

// Stops the receiver in the destructor's body, which runs before the members such as m_engineText
// and m_lastActivity are destroyed.
tnTransferCBServer::~tnTransferCBServer() { stopReceiver(); }

// True for the request ids in the table only: 402 is served, its reply id 403 and the unused 410
// are not.
bool tnTransferCBServer::isServed(std::uint16_t methodId) { return routeOf(methodId) != nullptr; }

// Returns a pointer into a static table, so it stays valid for the life of the program and must
// not be deleted. Null means the id has no operation.
const tnTransferCBServer::Route* tnTransferCBServer::routeOf(std::uint16_t methodId) {
    // The lambdas are written inside a member function, which gives them access to the protected
    // record. A new callback needs an entry here as well as its cases in marshalRequest and, if it
    // has outputs, marshalReply.
    static const Route kRoutes[] = {
        {MSHL_METHOD_TCB_ADD_MOVIE_CLIP,
         [](CBServer& s) {
             // m_clipId is the output. It enters with the id of an earlier callback, because
             // request 400 does not carry one, and whatever the operation leaves in it goes out in
             // reply 401.
             return s.addMovieClip(s.m_movieId, s.m_videoType, s.m_clipId, s.m_clipName, s.m_duration,
                                   s.m_bytesPerFrame, s.m_startTimecode);
         }},
        {MSHL_METHOD_TCB_CLIP_PROGRESS,
         [](CBServer& s) {
             return s.clipProgress(s.m_movieId, s.m_clipId, s.m_moviePercent, s.m_clipPercent,
                                   s.m_movieSecondsRemaining, s.m_clipSecondsRemaining, s.m_rate, s.m_phase);
         }},
        {MSHL_METHOD_TCB_UPDATE_CLIP_INTERNAL_NAME,
         [](CBServer& s) { return s.updateClipInternalName(s.m_movieId, s.m_clipId, s.m_clipName); }},
        {MSHL_METHOD_TCB_UPDATE_MOVIE_INTERNAL_NAME,
         [](CBServer& s) { return s.updateMovieInternalName(s.m_movieId, s.m_movieInternalName); }},
        {MSHL_METHOD_TCB_ADD_ESSENCE_FILE,
         [](CBServer& s) { return s.addEssenceFile(s.m_movieId, s.m_clipId, s.m_essenceName, s.m_essenceWorkspace); }},
        {MSHL_METHOD_TCB_MOVIE_COMPLETE, [](CBServer& s) { return s.movieComplete(s.m_movieId); }},
        {MSHL_METHOD_TCB_CLIP_COMPLETE,
         [](CBServer& s) {
             // The percentage and remaining seconds come from the last clip progress request, as
             // the 414 body has neither.
             return s.clipComplete(s.m_movieId, s.m_clipId, s.m_moviePercent, s.m_movieSecondsRemaining,
                                   s.m_intelligent);
         }},
        {MSHL_METHOD_TCB_GET_SERVER_HANDLES,
         [](CBServer& s) {
             // The record keeps two 16-bit halves while the operation takes one packed value, so
             // they are joined here and split again afterwards. Handle 0x12 and bridge 5 pass as
             // 0x00050012.
             std::uint32_t handles = static_cast<std::uint32_t>(s.m_handles.m_bridge) << 16 | s.m_handles.m_handle;
             const tnResult result = s.getServerHandles(s.m_serverId, handles);
             s.m_handles.m_handle = static_cast<std::uint16_t>(handles & 0xFFFF);
             s.m_handles.m_bridge = static_cast<std::uint16_t>(handles >> 16);
             return result;
         }},
        {MSHL_METHOD_TCB_REVISED_CLIP_LENGTH,
         [](CBServer& s) { return s.revisedClipLength(s.m_movieId, s.m_clipId, s.m_duration, s.m_phase); }},
        {MSHL_METHOD_TCB_TRANSFER_ERROR,
         [](CBServer& s) { return s.transferError(s.m_movieId, s.m_clipId, s.m_deletingMovie, s.m_errorCode); }},
        {MSHL_METHOD_TCB_IS_MOVIE_CANCELLED, [](CBServer& s) { return s.isMovieCancelled(s.m_movieId); }},
        {MSHL_METHOD_TCB_ADD_MOVIE_CLIP_EX,
         [](CBServer& s) {
             // The outputs are references to record fields, so what the operation writes is
             // already in place for reply 427. The clip id, media objects and internal name are
             // not in the request and hold older values until the operation sets them.
             return s.addMovieClipEx(s.m_movieId, s.m_targetMovieId, s.m_clipName, s.m_bytesPerFrame, s.m_essenceName,
                                     s.m_startTimecode, s.m_duration, s.m_clipId, s.m_mediaObjects, s.m_internalName);
         }},
        {MSHL_METHOD_TCB_UPDATE_MEDIA_OBJECT, [](CBServer& s) { return s.updateMediaObject(s.m_mediaObject); }},
        {MSHL_METHOD_TCB_MOVIE_CANCELLED, [](CBServer& s) { return s.movieCancelled(s.m_movieId); }},
        {MSHL_METHOD_TCB_MOVIE_PROGRESS, [](CBServer& s) { return s.movieProgress(s.m_movieId, s.m_phase); }},
        {MSHL_METHOD_TCB_CLIP_RELOCATABLE, [](CBServer& s) { return s.clipRelocatable(s.m_movieId, s.m_clipId); }},
        {MSHL_METHOD_TCB_GET_CLIP_MEDIA_OBJECT,
         [](CBServer& s) {
             // The clip id, status, media objects and internal name also enter with older values
             // here. An operation that finds nothing has to clear them itself, or they go out in
             // the reply.
             return s.getClipMediaObject(s.m_targetMovieId, s.m_clipName, s.m_lookupText, s.m_clipId, s.m_clipStatus,
                                         s.m_startTimecode, s.m_duration, s.m_mediaObjects, s.m_internalName);
         }},
        {MSHL_METHOD_TCB_IS_CLIP_CANCELLED, [](CBServer& s) { return s.isClipCancelled(s.m_movieId, s.m_clipId); }},
        {MSHL_METHOD_TCB_SET_NON_TRANSFER_PHASE,
         [](CBServer& s) { return s.setNonTransferPhase(s.m_movieId, s.m_nonTransferFlag, s.m_nonTransferPhase); }},
        {MSHL_METHOD_TCB_REVISED_CLIP_VIDEO_TYPE,
         [](CBServer& s) { return s.revisedClipVideoType(s.m_movieId, s.m_clipId, s.m_videoType); }},
        {MSHL_METHOD_TCB_TRANSFER_STATISTICS,
         [](CBServer& s) { return s.sendTransferStatistics(s.m_movieId, s.m_statisticsText); }},
    };
    const auto found =
        std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& route) { return route.id == methodId; });
    // The end of the array is not a valid entry, so a failed search is turned into null for the
    // callers to test.
    return found == std::end(kRoutes) ? nullptr : found;
}

void tnTransferCBServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    // Looked up before the body is read, so the record is not changed on behalf of an id without
    // an operation.
    const Route* route = routeOf(methodId);
    if (route == nullptr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"TransferCBServer: Invalid MethodID (%d)\n", methodId);
        endReceiver(tnCom::kWrongMethod);
    }
    unmarshalMessage(methodId, body);
    // Stored in the record because marshalReply takes the result from there. It also replaces the
    // older result that a 422 body has just put into m_result.
    m_result = route->handle(*this);
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    // Uses the buffer the request came in, so the request must be fully read before this point.
    marshalMessage(replyId, body);
    try {
        sendPacket(replyId, body);
    } catch (const tnException&) {
        TL_WriteLog(3, tnLogModule().c_str(), L"TransferCBServer: Problem responding...\n");
        // Passed on after logging, so the caller learns that the reply failed and the activity
        // time below is not updated.
        throw;
    }
    // Set once the operation has run and sending has returned without an exception, so the time
    // marks the end of a callback and not its arrival.
    m_lastActivity->store(tnCom::activityNow());
}
