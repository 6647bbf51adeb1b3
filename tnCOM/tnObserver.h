/*
 * Declares a client/server request protocol as an abstract class: numeric request ids, one virtual
 * operation per kind of request, and a block of protected members that carries arguments and
 * results. Arguments go into the block and are marshalled under the request's id; the reply is
 * marshalled back into the same block, from which the outputs are taken. A derived class supplies
 * the operations, either sending them or answering them. Because the block is shared, an object
 * can have only one request in progress, and its results have to be taken before the next one
 * starts.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "CatalogueRecords.h"
#include "ServerRecords.h"
#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The observer conversation (interface 0x1000): how a desktop client asks the
// control server for servers, movies and clips, and starts, stops, cancels and
// deletes transfers. One operation per request; the client end sends it and
// waits for the reply, the control server's end answers it. Both read and
// write their messages through the one marshal operation below, so it binds
// both ends.
//
// Each request and its reply move members of one parameter block; a reply's
// last item is the request's result. Ids the marshal operation does not know
// move nothing.
class tnObserver : public tnMarshalHalvex {
public:
    // The id alone selects which members are moved, so both ends must agree on every number;
    // renumbering or reusing one would make a peer read the wrong items. All ids here are even,
    // and the sequence has gaps at 136, 160, 170 and 186, so an id cannot be worked out by
    // counting entries.
    enum Method : std::uint16_t {
        MSHL_METHOD_GET_OBSERVER_VERSION = 100,
        // Deprecated: one text, the workstation name.
        MSHL_METHOD_REGISTER = 102,
        MSHL_METHOD_GET_SRC_SERVERS = 104,
        MSHL_METHOD_GET_DEST_SERVERS = 106,
        MSHL_METHOD_GET_DEF_DEST_SERVER_NAME = 108,
        // The V1 ids pair with the V2 ids as 110 with 202, 112 with 204, 114 with 206, 122 with
        // 208, 124 with 210 and 126 with 212. Each pair has a single virtual operation below,
        // whose arguments do not say which form was used.
        MSHL_METHOD_GET_FIRST_SRC_MOVIES_V1 = 110,
        MSHL_METHOD_GET_FIRST_DEST_MOVIES_V1 = 112,
        MSHL_METHOD_GET_NEXT_MOVIES_V1 = 114,
        MSHL_METHOD_GET_SRC_MOVIE_COUNT = 116,
        MSHL_METHOD_GET_DEST_MOVIE_COUNT = 118,
        MSHL_METHOD_MOVIE_EXISTS = 120,
        MSHL_METHOD_GET_MOVIE_V1 = 122,
        MSHL_METHOD_GET_MOVIE_BY_NAME_V1 = 124,
        MSHL_METHOD_GET_MOVIES_BY_NAMES_V1 = 126,
        MSHL_METHOD_GET_NEW_CLIP_ID = 128,
        MSHL_METHOD_GET_MOVIE_TRANSFER_RATE = 130,
        MSHL_METHOD_GET_CLIP_INFO = 132,
        MSHL_METHOD_GET_CLIP_RELOCATED_WORKSTATION = 134,
        MSHL_METHOD_RELOCATE_ESSENCE_FILES = 138,
        MSHL_METHOD_START_TRANSFER = 140,
        MSHL_METHOD_CANCEL_TRANSFER = 142,
        MSHL_METHOD_STOP_CLIP_TRANSFER = 144,
        MSHL_METHOD_DELETE_MOVIE = 146,
        MSHL_METHOD_GET_MEDIA_FORMAT_TYPES = 148,
        MSHL_METHOD_PRIORITISE_MOVIE = 150,
        MSHL_METHOD_CHECK_FOR_SUPERUSER = 152,
        MSHL_METHOD_GET_FEATURE_LIMITATIONS = 154,
        MSHL_METHOD_VALIDATE_CS_CONFIG_PASSWORD = 156,
        MSHL_METHOD_RANK_MOVIES = 158,
        MSHL_METHOD_GET_URN_LIST = 162,
        MSHL_METHOD_VALIDATE_URN = 164,
        MSHL_METHOD_VALIDATE_MOVIE = 166,
        MSHL_METHOD_START_TRANSFEREX = 168,
        MSHL_METHOD_GET_PARENT_SERVER = 172,
        MSHL_METHOD_REGISTER_CLIENT_TYPE = 174,
        MSHL_METHOD_GET_MDCD = 176,
        MSHL_METHOD_GET_REFMOVIE_NAME = 178,
        MSHL_METHOD_GET_AUX_MDCD = 180,
        MSHL_METHOD_GET_REFCLIP_NAME = 182,
        MSHL_METHOD_STOP_MOVIE_TRANSFER = 184,
        MSHL_METHOD_GET_REF_MOVIE = 188,
        MSHL_METHOD_PUBLISH_MOVIE = 190,
        MSHL_METHOD_REGISTER_FOR_CUSTOM_EVENTS = 192,
        MSHL_METHOD_GET_CLIENT_DEFAULTS = 194,
        MSHL_METHOD_REGISTER2 = 196,
        MSHL_METHOD_GET_SRC_SERVERS2 = 198,
        MSHL_METHOD_GET_DEST_SERVERS2 = 200,
        MSHL_METHOD_GET_FIRST_SRC_MOVIES_V2 = 202,
        MSHL_METHOD_GET_FIRST_DEST_MOVIES_V2 = 204,
        MSHL_METHOD_GET_NEXT_MOVIES_V2 = 206,
        MSHL_METHOD_GET_MOVIE_V2 = 208,
        MSHL_METHOD_GET_MOVIE_BY_NAME_V2 = 210,
        MSHL_METHOD_GET_MOVIES_BY_NAMES_V2 = 212,
        MSHL_METHOD_GET_SRC_SERVERS3 = 214,
        MSHL_METHOD_GET_DEST_SERVERS3 = 216,
        MSHL_METHOD_GET_PREFLIGHT_CHECK = 218,
        MSHL_METHOD_GET_PREFLIGHT_CHECK_REPORT = 220,
        MSHL_METHOD_GET_CLIP = 222,
        MSHL_METHOD_RELOCATE_MOVIE_ESSENCE_FILES = 224,
        MSHL_METHOD_PUBLISH_MOVIE_EX = 226,
        MSHL_METHOD_START_TRANSFER_AS02_CLIP = 228,
        MSHL_METHOD_DELETE_AS02_CLIP = 230,
        MSHL_METHOD_GET_SRC_SERVERS4 = 232,
        MSHL_METHOD_GET_DEST_SERVERS4 = 234,
        MSHL_METHOD_GET_SERVER_AUX_MDCD = 236,
        MSHL_METHOD_GET_REF_MOVIE_PATHS = 238,
        MSHL_METHOD_GET_TRANSFER_ITEM_TEXT = 240,
    };
    // The interface version of this build: above 54, so the movie requests
    // use their second forms.
    static constexpr std::int32_t kInterfaceVersion = 69;
    // Request 102 (registering a workstation) left the interface: both ends
    // answer it with this code and neither sends it.
    static constexpr tnResult kDeprecated = TN_E_NOTIMPL_DEPRECATED;

    using Bytes = std::vector<std::uint8_t>;
    using MovieList = std::deque<MovieInfo>;
    using ServerList = std::deque<TNServer>;
    using TextList = std::deque<std::wstring>;

    // Returns nothing, so a caller does not learn from it that an id was unknown; the members then
    // simply keep what the previous message left in them.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;
    // The request's name, as "MSHL_METHOD_GET_CLIP"; empty for an id that is no request.
    static const wchar_t* methodName(std::uint16_t methodId);

    // The requests, in the interface's order. Arguments first, then outputs.
    virtual tnResult getObserverVersion(std::int32_t& version) = 0;
    // The one request operation that is not pure virtual: a derived class can leave it out and
    // still be instantiated.
    virtual tnResult registerWorkstation(const std::wstring& workstation);
    // Also the second to fourth forms (198, 214, 232) and (200, 216, 234).
    virtual tnResult getSrcServers(ServerList& servers) = 0;
    virtual tnResult getDestServers(ServerList& servers) = 0;
    virtual tnResult getDefDestServerName(std::int32_t serverId, std::wstring& name) = 0;
    virtual tnResult getFirstSrcMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) = 0;
    virtual tnResult getFirstDestMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) = 0;
    // Takes neither a volume nor a choice of source or destination, so which listing continues,
    // and from where, depends on an earlier getFirstSrcMovies or getFirstDestMovies call. Do not
    // count on two listings being interleaved on one object.
    virtual tnResult getNextMovies(std::int32_t maximum, MovieList& movies) = 0;
    virtual tnResult getSrcMovieCount(std::int32_t volumeId, std::int32_t& count) = 0;
    virtual tnResult getDestMovieCount(std::int32_t volumeId, std::int32_t& count) = 0;
    virtual tnResult movieExists(std::int32_t movieId, bool& exists) = 0;
    virtual tnResult getMovie(std::int32_t movieId, MovieInfo& movie) = 0;
    virtual tnResult getClip(std::int32_t movieId, std::int32_t clipId, ClipInfo& clip) = 0;
    virtual tnResult getMovieByName(const std::wstring& name, MovieInfo& movie) = 0;
    virtual tnResult getMoviesByNames(const TextList& names, MovieList& movies) = 0;
    // The new id comes back as text, although the other operations here take clip ids as 32-bit
    // integers, so it cannot be handed to them as it is.
    virtual tnResult getNewClipId(const TextList& texts, std::wstring& clipId) = 0;
    virtual tnResult getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) = 0;
    // Identifies the clip by its id alone and yields two texts, whereas getClip also needs the
    // movie id and fills a whole ClipInfo.
    virtual tnResult getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) = 0;
    virtual tnResult getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId,
                                                 std::wstring& workstation) = 0;
    virtual tnResult getRefMovieName(std::int32_t movieId, std::wstring& name) = 0;
    virtual tnResult relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                          std::int32_t clipId) = 0;
    virtual tnResult relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                               std::int32_t movieId) = 0;
    // The text argument has no member of its own: it travels in m_relocatedWorkstation, so this
    // request replaces whatever that member held. Only newMovieId is an output.
    virtual tnResult startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                   const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                                   std::int32_t& newMovieId) = 0;
    // Movie first, then volume: the reverse of startTransfer and the relocate operations. Both are
    // 32-bit integers, so swapped arguments compile and name the wrong movie.
    virtual tnResult cancelTransfer(std::int32_t movieId, std::int32_t volumeId) = 0;
    virtual tnResult stopMovieTransfer(std::int32_t movieId) = 0;
    virtual tnResult stopClipTransfer(std::int32_t movieId, std::int32_t clipId) = 0;
    virtual tnResult deleteMovie(std::int32_t movieId, bool flag1, bool flag2) = 0;
    virtual tnResult getMediaFormatTypes(TextList& names) = 0;
    // One byte holds 0 to 255. A wider integer variable is narrowed implicitly, so 300 would
    // arrive as 44 (300 - 256); check the range before calling.
    virtual tnResult prioritiseMovie(std::int32_t movieId, std::uint8_t priority) = 0;
    // There is no output argument, so the answer can only be the returned result; do not treat it
    // as a mere delivery status. The same holds for validateCsConfigPassword and validateUrn.
    virtual tnResult checkForSuperuser(const std::wstring& workstation) = 0;
    virtual tnResult getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) = 0;
    virtual tnResult validateCsConfigPassword(const std::wstring& digest) = 0;
    // The flag sits between the two movie ids, and bool and integer convert into each other
    // silently. Calling it with (5, 7, true) compiles, but turns 7 into true and makes movie 1 the
    // other movie.
    virtual tnResult rankMovies(std::int32_t movieId, bool rankFlag, std::int32_t otherMovieId) = 0;
    virtual tnResult getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) = 0;
    virtual tnResult validateUrn(std::int32_t movieId, std::int32_t option, const std::wstring& urn) = 0;
    // Takes the arguments of startTransfer in the same order, then two more texts and a start
    // option ahead of the output. startTransferAs02Clip takes this list with a clip id added after
    // the movie id.
    virtual tnResult startTransferEx(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                     const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                                     const std::wstring& textA, const std::wstring& textB, std::int32_t startOption,
                                     std::int32_t& newMovieId) = 0;
    virtual tnResult getParentServer(std::int32_t serverId, std::int32_t& parentServerId) = 0;
    virtual tnResult registerClientType(std::int32_t clientType) = 0;
    virtual tnResult getMdcd(const std::wstring& serverName, Bytes& content) = 0;
    virtual tnResult getRefMovie(std::int32_t movieId, Bytes& content) = 0;
    virtual tnResult getAuxMdcd(const std::wstring& name, Bytes& content) = 0;
    virtual tnResult getServerAuxMdcd(const std::wstring& serverName, Bytes& content) = 0;
    // The three byte blocks share one type and are told apart by position only, so their order
    // must be the same at the caller and the implementation. publishMovieEx replaces them with a
    // single NamedBlobs argument.
    virtual tnResult publishMovie(const std::wstring& serverName, const std::wstring& movieName,
                                  const std::wstring& workstation, const Bytes& first, const Bytes& second,
                                  const Bytes& third) = 0;
    virtual tnResult registerForCustomEvents(const std::wstring& registration) = 0;
    virtual tnResult getClientDefaults(const std::wstring& name, const std::wstring& workstation, Bytes& content) = 0;
    virtual tnResult register2(const std::wstring& workstation, const std::wstring& instanceId) = 0;
    virtual tnResult getPreflightCheck(std::int32_t movieId, Bytes& first, Bytes& second) = 0;
    virtual tnResult getPreflightCheckReport(std::int32_t movieId, std::int32_t reportOptions, const std::wstring& text,
                                             Bytes& report) = 0;
    virtual tnResult startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                           std::int32_t clipId, const std::wstring& text, std::int32_t numberA,
                                           std::int32_t numberB, const std::wstring& textA, const std::wstring& textB,
                                           std::int32_t startOption, std::int32_t& newMovieId) = 0;
    virtual tnResult getRefMoviePaths(const std::vector<std::int32_t>& movieIds, std::vector<std::wstring>& paths) = 0;
    virtual tnResult getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) = 0;
    virtual tnResult publishMovieEx(const std::wstring& serverName, const std::wstring& movieName,
                                    const std::wstring& workstation, const NamedBlobs& files) = 0;

protected:
    // The parameter block: one member per role, shared by every request and
    // its reply.
    std::wstring m_workstation;
    // The client instance id of MSHL_METHOD_REGISTER2.
    std::wstring m_registration2;
    std::wstring m_serverName;
    // A publish target's movie, an auxiliary definition or a client-defaults entry.
    std::wstring m_name;
    std::wstring m_resultText1;
    std::wstring m_resultText2;
    // Also the text of the start-transfer requests.
    std::wstring m_relocatedWorkstation;
    std::wstring m_passwordDigest;
    std::wstring m_validationText;
    std::wstring m_startTextA;
    std::wstring m_startTextB;
    std::wstring m_urn;
    std::wstring m_customEventRegistration;
    std::wstring m_reportText;
    std::wstring m_transferItemText;
    ServerList m_servers;
    MovieList m_movies;
    MovieInfo m_movie;
    ClipInfo m_clip;
    TextList m_textList;
    std::deque<TNURNEntry> m_urns;
    // The last MSHL_METHOD_GET_OBSERVER_VERSION answer; 0 before any.
    std::int32_t m_serverObserverVersion = 0;
    std::int32_t m_serverId = 0;
    std::int32_t m_volumeId = 0;
    std::int32_t m_movieId = 0;
    std::int32_t m_clipId = 0;
    // Also the second movie of MSHL_METHOD_RANK_MOVIES.
    std::int32_t m_newMovieId = 0;
    // Also the maximum number of movies of a batch request.
    std::int32_t m_movieCount = 0;
    std::int32_t m_transferRate = 0;
    std::int32_t m_numberA = 0;
    std::int32_t m_numberB = 0;
    std::int32_t m_featureFlags = 0;
    std::int32_t m_startOption = 0;
    std::int32_t m_validationOption = 0;
    std::int32_t m_parentServerId = 0;
    std::uint8_t m_priority = 0;
    std::int32_t m_reportOptions = 0;
    std::int32_t m_clientType = 0;
    bool m_exists = false;
    bool m_deleteFlag1 = false;
    bool m_deleteFlag2 = false;
    bool m_rankFlag = false;
    // The result in plain 32-bit form. It starts at 0 and otherwise keeps its last value, so it
    // says nothing about a request whose reply has not been read yet.
    std::int32_t m_result = 0;
    // The byte blocks are not tied to one request: publishMovie has three to pass,
    // getPreflightCheck two, and requests such as getMdcd one. Their contents stay in memory until
    // they are replaced or the object is destroyed.
    Bytes m_bytes1;
    Bytes m_bytes2;
    Bytes m_bytes3;
    std::vector<std::int32_t> m_movieIds;
    std::vector<std::wstring> m_paths;
    NamedBlobs m_blobs;
    // This is our own version, while m_serverObserverVersion holds the other end's answer. Being a
    // const member, it also removes the implicit assignment operators, so objects of this class
    // cannot be assigned to one another.
    const std::int32_t m_interfaceVersion = kInterfaceVersion;

private:
    // Both halves are private, so derived classes reach them only through marshal. The order in
    // which each half moves its items is the message layout, and it must stay the same at both
    // ends.
    void marshalRequest(std::uint16_t methodId, tnMarshalBuffer& buffer);
    void marshalReply(std::uint16_t methodId, tnMarshalBuffer& buffer);
};
