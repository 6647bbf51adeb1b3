/*
 * Answers the observer requests that arrive on the server's socket. The base class passes a method
 * id and a message body to dispatch, which finds the id's row in a fixed table, unpacks the body
 * into member fields, runs the row's handler on them, then packs the reply into the same body and
 * sends it. Those fields are one parameter block shared by the requests, so messages must be
 * dispatched one at a time: nothing here locks the block. Only the client instance uuid has its
 * own lock, because it can also be read from outside a dispatch.
 */
#include "tnObserverServer.h"

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"

using ObsServer = tnObserverServer;

namespace {

// Runs its callable when the enclosing scope is left, by return or by exception. The callable must
// not throw, since an exception leaving a destructor ends the process.
template <typename F>
struct ObserverScopeExit {
    F run;
    ~ObserverScopeExit() { run(); }
};
// Spelled out for clang 14, which deduces no aggregate's arguments.
template <typename F>
ObserverScopeExit(F) -> ObserverScopeExit<F>;

}  // namespace

// One row of the request table: the handler's call with its arguments and
// outputs taken from the parameter block.
struct tnObserverServer::Route {
    // The request's id only. The reply's id is not listed, as dispatch derives it by adding one.
    std::uint16_t id;
    // A plain function pointer, so a row's lambda can capture nothing and reaches the parameter
    // block through its argument.
    tnResult (*handle)(ObsServer&);
};

// The per-instance port is narrowed to 16 bits, so instancePort has to yield a value up to 65535;
// a larger one would wrap to a different port. Clients reach the server only if they work out the
// same port for the same instance.
tnObserverServer::tnObserverServer()
    : tnSocketServer(tnCom::kObserverInterface,
                     static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kObserverPort))) {}

// The receiver is stopped here and not left to the base class, because dispatch uses this class's
// fields and they are destroyed before the base destructor runs.
tnObserverServer::~tnObserverServer() { stopReceiver(); }

// Searches the table from the top and returns the first row with the id, or null when there is
// none. The table is static, so the returned pointer stays valid after the call.
const tnObserverServer::Route* tnObserverServer::routeOf(std::uint16_t methodId) {
    // Several ids may share a handler, as the four forms of the source server list do: the handler
    // fills the same m_servers, and the form can differ only in packing, which is told the id. A
    // new row therefore also needs its request id known to unmarshalMessage and its reply id to
    // marshalMessage.
    static const Route kRoutes[] = {
        {MSHL_METHOD_GET_OBSERVER_VERSION,
         [](ObsServer& s) { return s.getObserverVersion(s.m_serverObserverVersion); }},
        {MSHL_METHOD_REGISTER, [](ObsServer& s) { return s.registerWorkstation(s.m_workstation); }},
        {MSHL_METHOD_GET_SRC_SERVERS, [](ObsServer& s) { return s.getSrcServers(s.m_servers); }},
        {MSHL_METHOD_GET_SRC_SERVERS2, [](ObsServer& s) { return s.getSrcServers(s.m_servers); }},
        {MSHL_METHOD_GET_SRC_SERVERS3, [](ObsServer& s) { return s.getSrcServers(s.m_servers); }},
        {MSHL_METHOD_GET_SRC_SERVERS4, [](ObsServer& s) { return s.getSrcServers(s.m_servers); }},
        {MSHL_METHOD_GET_DEST_SERVERS, [](ObsServer& s) { return s.getDestServers(s.m_servers); }},
        {MSHL_METHOD_GET_DEST_SERVERS2, [](ObsServer& s) { return s.getDestServers(s.m_servers); }},
        {MSHL_METHOD_GET_DEST_SERVERS3, [](ObsServer& s) { return s.getDestServers(s.m_servers); }},
        {MSHL_METHOD_GET_DEST_SERVERS4, [](ObsServer& s) { return s.getDestServers(s.m_servers); }},
        {MSHL_METHOD_GET_DEF_DEST_SERVER_NAME,
         [](ObsServer& s) { return s.getDefDestServerName(s.m_serverId, s.m_serverName); }},
        {MSHL_METHOD_GET_SRC_MOVIE_COUNT,
         [](ObsServer& s) { return s.getSrcMovieCount(s.m_volumeId, s.m_movieCount); }},
        {MSHL_METHOD_GET_DEST_MOVIE_COUNT,
         [](ObsServer& s) { return s.getDestMovieCount(s.m_volumeId, s.m_movieCount); }},
        {MSHL_METHOD_MOVIE_EXISTS, [](ObsServer& s) { return s.movieExists(s.m_movieId, s.m_exists); }},
        {MSHL_METHOD_GET_NEW_CLIP_ID, [](ObsServer& s) { return s.getNewClipId(s.m_textList, s.m_resultText1); }},
        {MSHL_METHOD_GET_MOVIE_TRANSFER_RATE,
         [](ObsServer& s) { return s.getMovieTransferRate(s.m_movieId, s.m_transferRate); }},
        {MSHL_METHOD_GET_CLIP_INFO,
         [](ObsServer& s) { return s.getClipInfo(s.m_clipId, s.m_resultText1, s.m_resultText2); }},
        {MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION,
         [](ObsServer& s) { return s.getClipRelocatedWorkstation(s.m_movieId, s.m_clipId, s.m_relocatedWorkstation); }},
        {MSHL_METHOD_RELOCATE_ESSENCE_FILES,
         [](ObsServer& s) { return s.relocateEssenceFiles(s.m_workstation, s.m_volumeId, s.m_movieId, s.m_clipId); }},
        {MSHL_METHOD_START_TRANSFER,
         [](ObsServer& s) {
             // Fields are reused between requests. m_relocatedWorkstation is the text argument
             // here but the output of the relocated workstation request, and m_newMovieId is an
             // output here but the second movie of a ranking request.
             return s.startTransfer(s.m_workstation, s.m_volumeId, s.m_movieId, s.m_relocatedWorkstation, s.m_numberA,
                                    s.m_numberB, s.m_newMovieId);
         }},
        {MSHL_METHOD_CANCEL_TRANSFER, [](ObsServer& s) { return s.cancelTransfer(s.m_movieId, s.m_volumeId); }},
        {MSHL_METHOD_STOP_CLIP_TRANSFER, [](ObsServer& s) { return s.stopClipTransfer(s.m_movieId, s.m_clipId); }},
        {MSHL_METHOD_DELETE_MOVIE,
         [](ObsServer& s) { return s.deleteMovie(s.m_movieId, s.m_deleteFlag1, s.m_deleteFlag2); }},
        {MSHL_METHOD_GET_MEDIA_FORMAT_TYPES, [](ObsServer& s) { return s.getMediaFormatTypes(s.m_textList); }},
        {MSHL_METHOD_PRIORITISE_MOVIE, [](ObsServer& s) { return s.prioritiseMovie(s.m_movieId, s.m_priority); }},
        {MSHL_METHOD_CHECK_FOR_SUPERUSER, [](ObsServer& s) { return s.checkForSuperuser(s.m_workstation); }},
        {MSHL_METHOD_GET_FEATURE_LIMITATIONS,
         [](ObsServer& s) { return s.getFeatureLimitations(s.m_workstation, s.m_featureFlags); }},
        {MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD,
         [](ObsServer& s) { return s.validateCsConfigPassword(s.m_passwordDigest); }},
        {MSHL_METHOD_RANK_MOVIES, [](ObsServer& s) { return s.rankMovies(s.m_movieId, s.m_rankFlag, s.m_newMovieId); }},
        {MSHL_METHOD_GET_URN_LIST, [](ObsServer& s) { return s.getUrnList(s.m_movieId, s.m_urns); }},
        {MSHL_METHOD_VALIDATE_URN,
         [](ObsServer& s) { return s.validateUrn(s.m_movieId, s.m_validationOption, s.m_urn); }},
        {MSHL_METHOD_VALIDATE_MOVIE,
         [](ObsServer& s) { return s.validateMxfMovie(s.m_movieId, s.m_validationOption, s.m_validationText); }},
        {MSHL_METHOD_START_TRANSFEREX,
         [](ObsServer& s) {
             return s.startTransferEx(s.m_workstation, s.m_volumeId, s.m_movieId, s.m_relocatedWorkstation, s.m_numberA,
                                      s.m_numberB, s.m_startTextA, s.m_startTextB, s.m_startOption, s.m_newMovieId);
         }},
        {MSHL_METHOD_GET_PARENT_SERVER,
         [](ObsServer& s) { return s.getParentServer(s.m_serverId, s.m_parentServerId); }},
        {MSHL_METHOD_REGISTER_CLIENT_TYPE, [](ObsServer& s) { return s.registerClientType(s.m_clientType); }},
        {MSHL_METHOD_GET_MDCD, [](ObsServer& s) { return s.getMdcd(s.m_serverName, s.m_bytes1); }},
        {MSHL_METHOD_GET_REFMOVIE_NAME, [](ObsServer& s) { return s.getRefMovieName(s.m_movieId, s.m_resultText1); }},
        {MSHL_METHOD_GET_AUX_MDCD, [](ObsServer& s) { return s.getAuxMdcd(s.m_name, s.m_bytes1); }},
        {MSHL_METHOD_GET_REFCLIP_NAME,
         [](ObsServer& s) { return s.getRefClipName(s.m_movieId, s.m_clipId, s.m_resultText1); }},
        {MSHL_METHOD_STOP_MOVIE_TRANSFER, [](ObsServer& s) { return s.stopMovieTransfer(s.m_movieId); }},
        {MSHL_METHOD_GET_REF_MOVIE, [](ObsServer& s) { return s.getRefMovie(s.m_movieId, s.m_bytes1); }},
        {MSHL_METHOD_PUBLISH_MOVIE,
         [](ObsServer& s) {
             return s.publishMovie(s.m_serverName, s.m_name, s.m_workstation, s.m_bytes1, s.m_bytes2, s.m_bytes3);
         }},
        {MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS,
         [](ObsServer& s) { return s.registerForCustomEvents(s.m_customEventRegistration); }},
        {MSHL_METHOD_GET_CLIENT_DEFAULTS,
         [](ObsServer& s) { return s.getClientDefaults(s.m_name, s.m_workstation, s.m_bytes1); }},
        {MSHL_METHOD_REGISTER2, [](ObsServer& s) { return s.register2(s.m_workstation, s.m_registration2); }},
        {MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2,
         [](ObsServer& s) {
             // The block outlives a message, so the list still holds the previous batch. Emptying
             // it keeps those movies out of this reply, even if the handler fails before adding
             // any. m_movieCount is the maximum asked for here, whereas the count requests use it
             // as their output.
             s.m_movies.clear();
             return s.getFirstSrcMovies(s.m_volumeId, s.m_movieCount, s.m_movies);
         }},
        {MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2,
         [](ObsServer& s) {
             s.m_movies.clear();
             return s.getFirstDestMovies(s.m_volumeId, s.m_movieCount, s.m_movies);
         }},
        {MSHL_METHOD_GET_NEXT_MOVIES_V2,
         [](ObsServer& s) {
             s.m_movies.clear();
             return s.getNextMovies(s.m_movieCount, s.m_movies);
         }},
        {MSHL_METHOD_GET_MOVIE_V2, [](ObsServer& s) { return s.getMovie(s.m_movieId, s.m_movie); }},
        {MSHL_METHOD_GET_MOVIE_BY_NAME_V2, [](ObsServer& s) { return s.getMovieByName(s.m_name, s.m_movie); }},
        {MSHL_METHOD_GET_MOVIES_BY_NAMES_V2,
         [](ObsServer& s) {
             // Emptied for the same reason as in the batch requests; m_movies is shared with them.
             s.m_movies.clear();
             return s.getMoviesByNames(s.m_textList, s.m_movies);
         }},
        {MSHL_METHOD_GET_PREFLIGHT_CHECK,
         [](ObsServer& s) { return s.getPreflightCheck(s.m_movieId, s.m_bytes1, s.m_bytes2); }},
        {MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT,
         [](ObsServer& s) {
             return s.getPreflightCheckReport(s.m_movieId, s.m_reportOptions, s.m_reportText, s.m_bytes1);
         }},
        {MSHL_METHOD_GET_CLIP, [](ObsServer& s) { return s.getClip(s.m_movieId, s.m_clipId, s.m_clip); }},
        {MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES,
         [](ObsServer& s) { return s.relocateMovieEssenceFiles(s.m_workstation, s.m_volumeId, s.m_movieId); }},
        {MSHL_METHOD_PUBLISH_MOVIE_EX,
         [](ObsServer& s) { return s.publishMovieEx(s.m_serverName, s.m_name, s.m_workstation, s.m_blobs); }},
        {MSHL_METHOD_START_TRANSFER_AS02_CLIP,
         [](ObsServer& s) {
             // Takes the clip id straight after the movie id, then continues with the extended
             // form's arguments. Both ids are 32-bit integers, so swapping them would still
             // compile.
             return s.startTransferAs02Clip(s.m_workstation, s.m_volumeId, s.m_movieId, s.m_clipId,
                                            s.m_relocatedWorkstation, s.m_numberA, s.m_numberB, s.m_startTextA,
                                            s.m_startTextB, s.m_startOption, s.m_newMovieId);
         }},
        {MSHL_METHOD_DELETE_AS02_CLIP,
         [](ObsServer& s) { return s.deleteAs02Clip(s.m_clipId, s.m_movieId, s.m_deleteFlag1, s.m_deleteFlag2); }},
        {MSHL_METHOD_GET_SERVER_AUX_MDCD, [](ObsServer& s) { return s.getServerAuxMdcd(s.m_serverName, s.m_bytes1); }},
        {MSHL_METHOD_GET_REF_MOVIE_PATHS,
         [](ObsServer& s) {
             // Paths of an earlier request must not be sent again if the handler fails or adds to
             // the list.
             s.m_paths.clear();
             const tnResult result = s.getRefMoviePaths(s.m_movieIds, s.m_paths);
             // The ids are input only and are dropped once used, so none stay in the block for a
             // later message. The result is kept in a local so that this can happen between the
             // call and the return.
             s.m_movieIds.clear();
             return result;
         }},
        {MSHL_METHOD_GET_TRANSFER_ITEM_TEXT,
         [](ObsServer& s) { return s.getTransferItemText(s.m_movieId, s.m_clipId, s.m_transferItemText); }},
    };
    for (const Route& route : kRoutes) {
        if (route.id == methodId) return &route;
    }
    return nullptr;
}

// Asks the same table that dispatch uses, so the two cannot disagree about which ids are handled.
bool tnObserverServer::isServed(std::uint16_t methodId) { return routeOf(methodId) != nullptr; }

// Returns a copy made under the lock, so the caller's string is unaffected when a later REGISTER2
// replaces the stored one.
std::wstring tnObserverServer::clientInstanceUuid() const {
    std::lock_guard hold(m_uuidLock);
    return m_clientInstanceUuid;
}

// Swapping with an empty temporary gives the memory back at once, where clear() would keep a
// vector's capacity, and these blocks can hold whole files.
void tnObserverServer::releaseBlocks() {
    Bytes().swap(m_bytes1);
    Bytes().swap(m_bytes2);
    Bytes().swap(m_bytes3);
    NamedBlobs().swap(m_blobs);
}

// Clients choose their requests by this number: from 66 they ask for server lists with forms 232
// and 234 instead of 104 and 106, and below 68 they do not send the movie paths request. Changing
// it changes what arrives here.
tnResult tnObserverServer::getObserverVersion(std::int32_t& version) {
    version = kInterfaceVersion;
    return TN_S_OK;
}

void tnObserverServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    const Route* route = routeOf(methodId);
    // The row is used further down without another check, so this branch relies on endReceiver not
    // returning.
    if (route == nullptr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"ObserverServer: Invalid MethodID (%d)\n", methodId);
        // A bare code: the receiver ends with "HRESULT 0x81407009 in socket receiver".
        endReceiver(tnCom::kWrongMethod);
    }
    // Files' contents (published files, definitions, reports) are held for
    // their message only, whichever way it ends.
    releaseBlocks();
    // Destroyed only when dispatch is left, after sendPacket has returned, so byte results are
    // still in place while the reply is packed. It also runs if unpacking, the handler or sending
    // throws.
    const ObserverScopeExit release{[this] { releaseBlocks(); }};

    unmarshalMessage(methodId, body);
    if (methodId == MSHL_METHOD_REGISTER2) {
        // Stored before the handler runs, so register2 already sees the new value, and it stays
        // stored even if register2 fails. The lock ends with this block, so a handler may call
        // clientInstanceUuid without finding it held by its own thread.
        std::lock_guard hold(m_uuidLock);
        m_clientInstanceUuid = m_registration2;
    }
    // A failure code does not cut the exchange short: it is stored like a success and the reply is
    // still packed and sent, so the waiting client gets its answer.
    m_result = route->handle(*this);

    // A request numbered 232 is answered as 233. The sum is computed as an int, hence the cast
    // back to 16 bits.
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    marshalMessage(replyId, body);
    // Overwrites the handler's result with the outcome of the send, so it has to follow
    // marshalMessage. After dispatch, m_result tells whether the reply went out, not how the
    // request fared.
    m_result = sendPacket(replyId, body);
}
