/*
 * Sends a client's requests to the control server's observer interface and gives back the replies.
 * A public method takes m_lock, itself or in firstMovies or movieCount, stores its arguments in
 * the inherited message members and runs the exchange through transact, often by way of
 * transactInto, movieBatch, serverList or bytesResult. Those helpers take no lock and expect it to
 * be held, because arguments and replies share the same members and a second request would
 * overwrite them. Some members serve as an argument in one request and as a reply in another, so a
 * value means something only within one locked call. getObserverVersion should run early: the
 * server list and reference path requests depend on the version it stores.
 */
#include "tnObserverClient.h"

#include <utility>

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnClientInstanceId.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

namespace {

// Server observer versions from which the newer request forms are understood.
constexpr std::int32_t kFourthServerListForm = 66;
// Compared with the server's version in getRefMoviePaths: 67 is refused there without a request,
// 68 is sent.
constexpr std::int32_t kRefMoviePaths = 68;
// This end's own version from which it sends MSHL_METHOD_START_TRANSFER_AS02_CLIP.
constexpr std::int32_t kAs02ClipTransfer = 65;

}  // namespace

tnObserverClient::tnObserverClient()
    : tnSocketBase(tnCom::kObserverInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kObserverPort)), false),
      m_clientInstanceId(tnCom::clientInstanceId()) {}

tnObserverClient::~tnObserverClient() = default;

// The one place where a request is exchanged. The caller must hold m_lock and have filled the
// members that belong to methodId; the reply is then found in the members. The line is logged
// after the exchange, so it shows the result code of failed requests too. Passing false for log
// keeps a request out of the log.
tnResult tnObserverClient::transact(std::uint16_t methodId, bool log) {
    const tnResult result = tnCom::requestTransaction(*this, *this, methodId, m_result);
    if (log) {
        TL_WriteLog(7, tnLogModule().c_str(), L"ObserverClient: Sent %s (returned 0x%x)", methodName(methodId),
                    static_cast<std::uint32_t>(result));
    }
    return result;
}

// For requests with one reply value. member is taken by reference so that it is read after the
// exchange; taken by value, it would give out the contents from before the request. out is
// assigned whatever the result, so after a failure it can hold a leftover of an earlier request,
// and callers must look at the result code first.
template <typename T>
tnResult tnObserverClient::transactInto(std::uint16_t methodId, const T& member, T& out, bool log) {
    const tnResult result = transact(methodId, log);
    out = member;
    return result;
}

tnResult tnObserverClient::movieBatch(std::uint16_t methodId, MovieList& movies) {
    // The reply is read straight into the caller's list, emptied first.
    movies.clear();
    // Swapping avoids copying what may be a long list, in both directions. The caller's list is
    // out of its hands until the second swap, so it must not be read meanwhile.
    m_movies.swap(movies);
    const tnResult result = transact(methodId);
    movies.swap(m_movies);
    // After the second swap m_movies holds whatever it had before this call; it is cleared so that
    // no old movies reach the next request.
    m_movies.clear();
    return result;
}

// Chooses the request by the server's version: at 66 or above the current form is sent, at 65 the
// old one. Both forms deliver their reply in m_servers. The caller's list is replaced even when
// the request fails, so its earlier contents are lost.
tnResult tnObserverClient::serverList(std::uint16_t oldForm, std::uint16_t currentForm, ServerList& servers) {
    m_servers.clear();
    const tnResult result = transact(m_serverObserverVersion >= kFourthServerListForm ? currentForm : oldForm);
    servers = std::move(m_servers);
    // A moved-from container is valid but its contents are unspecified, so it is emptied
    // explicitly.
    m_servers.clear();
    return result;
}

// Lends the caller's buffer to m_bytes1 for the exchange, so the content is not copied on its way
// out. Unlike movieBatch it does not empty the buffer first, so the content should be used only
// when the result is a success.
tnResult tnObserverClient::bytesResult(std::uint16_t methodId, Bytes& content, bool log) {
    m_bytes1.swap(content);
    const tnResult result = transact(methodId, log);
    content.swap(m_bytes1);
    m_bytes1.clear();
    return result;
}

// The reply is kept in m_serverObserverVersion as well as handed out. serverList and
// getRefMoviePaths read it there, so this request has to come before them for their choice to
// reflect the connected server.
tnResult tnObserverClient::getObserverVersion(std::int32_t& version) {
    std::lock_guard hold(m_lock);
    return transactInto(MSHL_METHOD_GET_OBSERVER_VERSION, m_serverObserverVersion, version);
}

// Both request ids are supplied, and serverList picks one after the lock is taken, so the version
// cannot change between the choice and the request.
tnResult tnObserverClient::getSrcServers(ServerList& servers) {
    std::lock_guard hold(m_lock);
    return serverList(MSHL_METHOD_GET_SRC_SERVERS, MSHL_METHOD_GET_SRC_SERVERS4, servers);
}

tnResult tnObserverClient::getDestServers(ServerList& servers) {
    std::lock_guard hold(m_lock);
    return serverList(MSHL_METHOD_GET_DEST_SERVERS, MSHL_METHOD_GET_DEST_SERVERS4, servers);
}

// m_serverName is the reply here, while getMdcd, getServerAuxMdcd and the publish requests use it
// as an argument.
tnResult tnObserverClient::getDefDestServerName(std::int32_t serverId, std::wstring& name) {
    std::lock_guard hold(m_lock);
    m_serverId = serverId;
    return transactInto(MSHL_METHOD_GET_DEF_DEST_SERVER_NAME, m_serverName, name);
}

// Takes the lock for getFirstSrcMovies and getFirstDestMovies, which differ just in their request
// id and must not lock themselves. m_movieCount carries the maximum to the server.
tnResult tnObserverClient::firstMovies(std::uint16_t methodId, std::int32_t volumeId, std::int32_t maximum,
                                       MovieList& movies) {
    std::lock_guard hold(m_lock);
    m_volumeId = volumeId;
    m_movieCount = maximum;
    return movieBatch(methodId, movies);
}

tnResult tnObserverClient::getFirstSrcMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) {
    return firstMovies(MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2, volumeId, maximum, movies);
}

tnResult tnObserverClient::getFirstDestMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) {
    return firstMovies(MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2, volumeId, maximum, movies);
}

// Takes no volume. It sets the maximum alone and leaves m_volumeId as an earlier request set it.
tnResult tnObserverClient::getNextMovies(std::int32_t maximum, MovieList& movies) {
    std::lock_guard hold(m_lock);
    m_movieCount = maximum;
    return movieBatch(MSHL_METHOD_GET_NEXT_MOVIES_V2, movies);
}

// Takes the lock for the two count methods. m_movieCount is the reply here but the maximum in the
// batch requests: after getNextMovies with 50, a count request that fails before its reply is read
// can leave 50 in count. The number is therefore valid only with a success code.
tnResult tnObserverClient::movieCount(std::uint16_t methodId, std::int32_t volumeId, std::int32_t& count) {
    std::lock_guard hold(m_lock);
    m_volumeId = volumeId;
    return transactInto(methodId, m_movieCount, count);
}

tnResult tnObserverClient::getSrcMovieCount(std::int32_t volumeId, std::int32_t& count) {
    return movieCount(MSHL_METHOD_GET_SRC_MOVIE_COUNT, volumeId, count);
}

tnResult tnObserverClient::getDestMovieCount(std::int32_t volumeId, std::int32_t& count) {
    return movieCount(MSHL_METHOD_GET_DEST_MOVIE_COUNT, volumeId, count);
}

tnResult tnObserverClient::movieExists(std::int32_t movieId, bool& exists) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transactInto(MSHL_METHOD_MOVIE_EXISTS, m_exists, exists);
}

tnResult tnObserverClient::getMovie(std::int32_t movieId, MovieInfo& movie) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transactInto(MSHL_METHOD_GET_MOVIE_V2, m_movie, movie);
}

tnResult tnObserverClient::getClip(std::int32_t movieId, std::int32_t clipId, ClipInfo& clip) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return transactInto(MSHL_METHOD_GET_CLIP, m_clip, clip);
}

tnResult tnObserverClient::getMovieByName(const std::wstring& name, MovieInfo& movie) {
    std::lock_guard hold(m_lock);
    m_name = name;
    return transactInto(MSHL_METHOD_GET_MOVIE_BY_NAME_V2, m_movie, movie);
}

// m_textList carries the names to the server here and in getNewClipId, whereas getMediaFormatTypes
// receives its reply in it.
tnResult tnObserverClient::getMoviesByNames(const TextList& names, MovieList& movies) {
    std::lock_guard hold(m_lock);
    m_textList = names;
    return movieBatch(MSHL_METHOD_GET_MOVIES_BY_NAMES_V2, movies);
}

tnResult tnObserverClient::getNewClipId(const TextList& texts, std::wstring& clipId) {
    std::lock_guard hold(m_lock);
    m_textList = texts;
    return transactInto(MSHL_METHOD_GET_NEW_CLIP_ID, m_resultText1, clipId);
}

tnResult tnObserverClient::getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transactInto(MSHL_METHOD_GET_MOVIE_TRANSFER_RATE, m_transferRate, rate);
}

// There are two reply texts and transactInto handles one, so they are copied by hand. Both are
// assigned on failure too, as transactInto would do.
tnResult tnObserverClient::getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) {
    std::lock_guard hold(m_lock);
    m_clipId = clipId;
    const tnResult result = transact(MSHL_METHOD_GET_CLIP_INFO);
    first = m_resultText1;
    second = m_resultText2;
    return result;
}

// The reply comes in m_relocatedWorkstation, the member that setStart uses for an outgoing text.
tnResult tnObserverClient::getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId,
                                                       std::wstring& workstation) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return transactInto(MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION, m_relocatedWorkstation, workstation);
}

tnResult tnObserverClient::getRefMovieName(std::int32_t movieId, std::wstring& name) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transactInto(MSHL_METHOD_GET_REFMOVIE_NAME, m_resultText1, name);
}

// The name comes back in m_resultText1, which getNewClipId, getClipInfo and getRefMovieName also
// use; the lock keeps their answers apart.
tnResult tnObserverClient::getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return transactInto(MSHL_METHOD_GET_REFCLIP_NAME, m_resultText1, name);
}

tnResult tnObserverClient::relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                                std::int32_t movieId, std::int32_t clipId) {
    std::lock_guard hold(m_lock);
    m_workstation = workstation;
    m_volumeId = volumeId;
    m_movieId = movieId;
    m_clipId = clipId;
    return transact(MSHL_METHOD_RELOCATE_ESSENCE_FILES);
}

tnResult tnObserverClient::relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                                     std::int32_t movieId) {
    std::lock_guard hold(m_lock);
    m_workstation = workstation;
    m_volumeId = volumeId;
    m_movieId = movieId;
    return transact(MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES);
}

// Fills the members common to the three start requests; the caller must already hold m_lock. The
// text parameter travels in m_relocatedWorkstation, so that member no longer holds an earlier
// reply afterwards.
void tnObserverClient::setStart(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                const std::wstring& text, std::int32_t numberA, std::int32_t numberB) {
    m_workstation = workstation;
    m_volumeId = volumeId;
    m_movieId = movieId;
    m_relocatedWorkstation = text;
    m_numberA = numberA;
    m_numberB = numberB;
}

// The further members of the two longer start requests, kept apart from setStart because
// startTransfer does not take them. They overlap with none of setStart's members, so the two calls
// may come in either order.
void tnObserverClient::setStartOptions(const std::wstring& textA, const std::wstring& textB, std::int32_t startOption) {
    m_startTextA = textA;
    m_startTextB = textB;
    m_startOption = startOption;
}

tnResult tnObserverClient::startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                         const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                                         std::int32_t& newMovieId) {
    std::lock_guard hold(m_lock);
    setStart(workstation, volumeId, movieId, text, numberA, numberB);
    // The id of the new transfer comes back in m_newMovieId and is separate from movieId, which
    // names the movie that was passed in.
    return transactInto(MSHL_METHOD_START_TRANSFER, m_newMovieId, newMovieId);
}

tnResult tnObserverClient::startTransferEx(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                           const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                                           const std::wstring& textA, const std::wstring& textB,
                                           std::int32_t startOption, std::int32_t& newMovieId) {
    std::lock_guard hold(m_lock);
    setStart(workstation, volumeId, movieId, text, numberA, numberB);
    setStartOptions(textA, textB, startOption);
    return transactInto(MSHL_METHOD_START_TRANSFEREX, m_newMovieId, newMovieId);
}

tnResult tnObserverClient::startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId,
                                                 std::int32_t movieId, std::int32_t clipId, const std::wstring& text,
                                                 std::int32_t numberA, std::int32_t numberB, const std::wstring& textA,
                                                 const std::wstring& textB, std::int32_t startOption,
                                                 std::int32_t& newMovieId) {
    std::lock_guard hold(m_lock);
    // Tests this end's own version, not the server's: 64 fails at once, 65 goes on. The test comes
    // before any member is set, so a refusal sends nothing, writes no log line and leaves
    // newMovieId untouched.
    if (m_interfaceVersion < kAs02ClipTransfer) return TN_E_FAIL;
    setStart(workstation, volumeId, movieId, text, numberA, numberB);
    setStartOptions(textA, textB, startOption);
    m_clipId = clipId;
    return transactInto(MSHL_METHOD_START_TRANSFER_AS02_CLIP, m_newMovieId, newMovieId);
}

// The movie id comes before the volume id here, the reverse of the start and relocate methods.
// Both are std::int32_t, so the compiler will not notice swapped arguments.
tnResult tnObserverClient::cancelTransfer(std::int32_t movieId, std::int32_t volumeId) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_volumeId = volumeId;
    return transact(MSHL_METHOD_CANCEL_TRANSFER);
}

tnResult tnObserverClient::stopMovieTransfer(std::int32_t movieId) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transact(MSHL_METHOD_STOP_MOVIE_TRANSFER);
}

tnResult tnObserverClient::stopClipTransfer(std::int32_t movieId, std::int32_t clipId) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return transact(MSHL_METHOD_STOP_CLIP_TRANSFER);
}

tnResult tnObserverClient::deleteMovie(std::int32_t movieId, bool flag1, bool flag2) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_deleteFlag1 = flag1;
    m_deleteFlag2 = flag2;
    return transact(MSHL_METHOD_DELETE_MOVIE);
}

// The clip id comes first and the movie id second, unlike stopClipTransfer and the other methods
// that take both. As the types are equal, a swapped call compiles without complaint.
tnResult tnObserverClient::deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool flag1, bool flag2) {
    std::lock_guard hold(m_lock);
    m_clipId = clipId;
    m_movieId = movieId;
    m_deleteFlag1 = flag1;
    m_deleteFlag2 = flag2;
    return transact(MSHL_METHOD_DELETE_AS02_CLIP);
}

tnResult tnObserverClient::getMediaFormatTypes(TextList& names) {
    std::lock_guard hold(m_lock);
    return transactInto(MSHL_METHOD_GET_MEDIA_FORMAT_TYPES, m_textList, names);
}

tnResult tnObserverClient::prioritiseMovie(std::int32_t movieId, std::uint8_t priority) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_priority = priority;
    return transact(MSHL_METHOD_PRIORITISE_MOVIE);
}

// There is no output parameter: the answer to the check is the result code itself.
tnResult tnObserverClient::checkForSuperuser(const std::wstring& workstation) {
    std::lock_guard hold(m_lock);
    m_workstation = workstation;
    return transact(MSHL_METHOD_CHECK_FOR_SUPERUSER);
}

tnResult tnObserverClient::getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) {
    std::lock_guard hold(m_lock);
    m_workstation = workstation;
    return transactInto(MSHL_METHOD_GET_FEATURE_LIMITATIONS, m_featureFlags, flags);
}

// The digest is sent just as it is passed in. Nothing here computes it, so the caller has to
// supply it in the form the server expects; the verdict is the result code.
tnResult tnObserverClient::validateCsConfigPassword(const std::wstring& digest) {
    std::lock_guard hold(m_lock);
    m_passwordDigest = digest;
    return transact(MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD);
}

// m_newMovieId, a reply in the start requests, carries the second movie's id to the server here.
tnResult tnObserverClient::rankMovies(std::int32_t movieId, bool rankFlag, std::int32_t otherMovieId) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_rankFlag = rankFlag;
    m_newMovieId = otherMovieId;
    return transact(MSHL_METHOD_RANK_MOVIES);
}

tnResult tnObserverClient::getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return transactInto(MSHL_METHOD_GET_URN_LIST, m_urns, urns);
}

// Shares m_validationOption with validateMovie but sends its text in m_urn, where validateMovie
// uses m_validationText.
tnResult tnObserverClient::validateUrn(std::int32_t movieId, std::int32_t option, const std::wstring& urn) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_validationOption = option;
    m_urn = urn;
    return transact(MSHL_METHOD_VALIDATE_URN);
}

tnResult tnObserverClient::validateMovie(std::int32_t movieId, std::int32_t option, const std::wstring& text) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_validationOption = option;
    m_validationText = text;
    return transact(MSHL_METHOD_VALIDATE_MOVIE);
}

tnResult tnObserverClient::getParentServer(std::int32_t serverId, std::int32_t& parentServerId) {
    std::lock_guard hold(m_lock);
    m_serverId = serverId;
    return transactInto(MSHL_METHOD_GET_PARENT_SERVER, m_parentServerId, parentServerId);
}

tnResult tnObserverClient::registerClientType(std::int32_t clientType) {
    std::lock_guard hold(m_lock);
    m_clientType = clientType;
    return transact(MSHL_METHOD_REGISTER_CLIENT_TYPE);
}

tnResult tnObserverClient::getMdcd(const std::wstring& serverName, Bytes& content) {
    std::lock_guard hold(m_lock);
    m_serverName = serverName;
    return bytesResult(MSHL_METHOD_GET_MDCD, content);
}

// Passes false for log, as getServerAuxMdcd does, so these requests leave no line in the log;
// getMdcd does leave one.
tnResult tnObserverClient::getAuxMdcd(const std::wstring& name, Bytes& content) {
    std::lock_guard hold(m_lock);
    m_name = name;
    return bytesResult(MSHL_METHOD_GET_AUX_MDCD, content, false);
}

tnResult tnObserverClient::getServerAuxMdcd(const std::wstring& serverName, Bytes& content) {
    std::lock_guard hold(m_lock);
    m_serverName = serverName;
    return bytesResult(MSHL_METHOD_GET_SERVER_AUX_MDCD, content, false);
}

tnResult tnObserverClient::getRefMovie(std::int32_t movieId, Bytes& content) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    return bytesResult(MSHL_METHOD_GET_REF_MOVIE, content);
}

// The three contents are copied into the members and cleared after the exchange, whatever its
// result, so large files are not held in memory. Clearing also matters because bytesResult and
// getPreflightCheck use m_bytes1 and m_bytes2 for their own replies.
tnResult tnObserverClient::publishMovie(const std::wstring& serverName, const std::wstring& movieName,
                                        const std::wstring& workstation, const Bytes& first, const Bytes& second,
                                        const Bytes& third) {
    std::lock_guard hold(m_lock);
    m_serverName = serverName;
    m_name = movieName;
    m_workstation = workstation;
    m_bytes1 = first;
    m_bytes2 = second;
    m_bytes3 = third;
    const tnResult result = transact(MSHL_METHOD_PUBLISH_MOVIE);
    m_bytes1.clear();
    m_bytes2.clear();
    m_bytes3.clear();
    return result;
}

// Takes any number of named files in one list instead of the three fixed contents of publishMovie,
// and drops its copy after the request in the same way.
tnResult tnObserverClient::publishMovieEx(const std::wstring& serverName, const std::wstring& movieName,
                                          const std::wstring& workstation, const NamedBlobs& files) {
    std::lock_guard hold(m_lock);
    m_serverName = serverName;
    m_name = movieName;
    m_workstation = workstation;
    m_blobs = files;
    const tnResult result = transact(MSHL_METHOD_PUBLISH_MOVIE_EX);
    m_blobs.clear();
    return result;
}

tnResult tnObserverClient::registerForCustomEvents(const std::wstring& registration) {
    std::lock_guard hold(m_lock);
    m_customEventRegistration = registration;
    return transact(MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS);
}

tnResult tnObserverClient::getClientDefaults(const std::wstring& name, const std::wstring& workstation,
                                             Bytes& content) {
    std::lock_guard hold(m_lock);
    m_name = name;
    m_workstation = workstation;
    return bytesResult(MSHL_METHOD_GET_CLIENT_DEFAULTS, content);
}

// The instance id is the caller's argument; the copy in m_clientInstanceId is not filled in here.
tnResult tnObserverClient::register2(const std::wstring& workstation, const std::wstring& instanceId) {
    std::lock_guard hold(m_lock);
    m_workstation = workstation;
    m_registration2 = instanceId;
    return transact(MSHL_METHOD_REGISTER2);
}

// Returns two contents in one exchange. bytesResult lends the first buffer to m_bytes1, so the
// second is lent to m_bytes2 around that call: it must be swapped in before the request and out
// again after it. Both buffers should be used only on success.
tnResult tnObserverClient::getPreflightCheck(std::int32_t movieId, Bytes& first, Bytes& second) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_bytes2.swap(second);
    const tnResult result = bytesResult(MSHL_METHOD_GET_PREFLIGHT_CHECK, first);
    second.swap(m_bytes2);
    m_bytes2.clear();
    return result;
}

tnResult tnObserverClient::getPreflightCheckReport(std::int32_t movieId, std::int32_t reportOptions,
                                                   const std::wstring& text, Bytes& report) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_reportOptions = reportOptions;
    m_reportText = text;
    return bytesResult(MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT, report);
}

// Leaves paths untouched unless the request succeeds, unlike most methods here, which assign their
// output in any case. A server below version 68 is refused with TN_E_FAIL before anything is sent,
// and the log names the version found.
tnResult tnObserverClient::getRefMoviePaths(const std::vector<std::int32_t>& movieIds,
                                            std::vector<std::wstring>& paths) {
    std::lock_guard hold(m_lock);
    if (m_serverObserverVersion < kRefMoviePaths) {
        TL_WriteLog(7, tnLogModule().c_str(),
                    L"server interface version %d does not support MSHL_METHOD_GET_REF_MOVIE_PATHS",
                    m_serverObserverVersion);
        return TN_E_FAIL;
    }
    m_movieIds = movieIds;
    // Emptied before the request so that just the paths of this reply can be handed over.
    m_paths.clear();
    const tnResult result = transact(MSHL_METHOD_GET_REF_MOVIE_PATHS);
    if (tnSucceeded(result)) paths.swap(m_paths);
    // Removes what is left after either outcome: the caller's former list after a swap, or a
    // partly read reply after a failure.
    m_paths.clear();
    return result;
}

// Sent without a log line, by the false passed to transactInto; text is assigned on failure as
// well.
tnResult tnObserverClient::getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) {
    std::lock_guard hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return transactInto(MSHL_METHOD_GET_TRANSFER_ITEM_TEXT, m_transferItemText, text, false);
}
