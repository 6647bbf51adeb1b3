/*
 * Answers an observer's questions about servers, movies and clips from the configuration, the
 * catalogue and the movie cache, and hands deletions to the shared deletion routines together with
 * the client registry. Many requests first resolve the volume, movie or clip to its server and end
 * there if that server is off line. Movie lists are paged: a first request loads a whole volume
 * into m_movieBatch and later ones drain it. Source and destination lists share that one batch, so
 * starting either replaces what was left of the other.
 */
#include "CObserverEndpoint.h"

#include <algorithm>
#include <utility>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "MovieDeletion.h"
#include "ObserverQueries.h"
#include "tnException.h"
#include "tnPath.h"

using namespace halvexServer;
using namespace halvexObserver;

namespace {

// The kind tells the catalogue lookup what sort of id it is given; the same number can be a
// volume, a movie and a clip at once.
enum IdKind : std::int32_t { kVolumeId = 1, kMovieId = 2, kClipId = 3 };

std::int32_t serverOf(std::int32_t id, IdKind kind) {
    CHalvexDB::Slot slot;
    return CHalvexDB::GetServerIDFromTypeID(slot, id, kind);
}

// The member pointer chooses the source or the destination list, so both requests share this body.
// An empty list is answered with 1 and a missing configuration with an error code, which lets the
// caller tell the two apart.
tnResult serverList(const CHalvexDB::ServerList& (CHalvexCfg::*list)() const, tnObserver::ServerList& servers) {
    servers.clear();
    const auto config = configuration();
    if (!config) return TN_E_SERVER_CONFIGURATION;
    for (const auto& server : ((*config).*list)()) servers.push_back(serverInfoFromServer(*server));
    return servers.empty() ? 1 : TN_S_OK;
}

}  // namespace

CObserverEndpoint::CObserverEndpoint(std::shared_ptr<CBrowseCfg> clients) : m_clients(std::move(clients)) {}

// The receiver is stopped first, while the batch and the client registry still exist.
CObserverEndpoint::~CObserverEndpoint() { stopReceiver(); }

tnResult CObserverEndpoint::getSrcServers(ServerList& servers) {
    return serverList(&CHalvexCfg::sourceServers, servers);
}

tnResult CObserverEndpoint::getDestServers(ServerList& servers) {
    return serverList(&CHalvexCfg::destinationServers, servers);
}

// The name is written only on success; on every failure the caller's text stays as it was. An
// empty name in the catalogue counts as a failure.
tnResult CObserverEndpoint::getDefDestServerName(std::int32_t serverId, std::wstring& name) {
    if (!isServerOnline(serverId)) {
        serverLog(kLogError, L"GetDefDestServerName failed because the server is OFFLINE.");
        return TN_E_SERVER_OFFLINE_DEST;
    }
    CHalvexDB::Slot slot;
    std::wstring text;
    if (CHalvexDB::GetDefDestServerName(slot, serverId, text) != 0 || text.empty()) {
        serverLog(kLogWarning, L"Failed to retrieve default destination server name for server id <%d>", serverId);
        return TN_E_DB_DEFAULT_DESTINATION;
    }
    name = text;
    return TN_S_OK;
}

tnResult CObserverEndpoint::getParentServer(std::int32_t serverId, std::int32_t& parentServerId) {
    CHalvexDB::Slot slot;
    std::int32_t found = 0;
    int result = CHalvexDB::_openDB(slot, "CHalvexDB::GetParentServer");
    if (result == 0)
        result = CHalvexDB::_getIntValue(slot, L"SELECT serverid FROM tServers WHERE parentid = ?", {serverId}, found);
    CHalvexDB::_closeDB(slot);
    // A failed open or query is reported as id -1 while the call itself still returns TN_S_OK, so
    // callers have to look at the id.
    parentServerId = result == 0 ? found : -1;
    return TN_S_OK;
}

tnResult CObserverEndpoint::getSrcMovieCount(std::int32_t volumeId, std::int32_t& count) {
    // Set to zero up front so that both error returns leave a defined count. The cache writes to a
    // local, and its value is passed on only if the lookup succeeded.
    count = 0;
    if (!isServerOnline(serverOf(volumeId, kVolumeId))) {
        serverLog(kLogError, L"GetSourceMovieCount failed because the server is OFFLINE.");
        return TN_E_SERVER_OFFLINE_SOURCE;
    }
    std::int32_t n = 0;
    if (CHalvexDBMovieCache::Instance().countSrcMovies(volumeId, n) != 0) return TN_E_DB_MOVIE_COUNT;
    count = n;
    return TN_S_OK;
}

tnResult CObserverEndpoint::getDestMovieCount(std::int32_t volumeId, std::int32_t& count) {
    count = 0;
    if (!isServerOnline(serverOf(volumeId, kVolumeId))) {
        serverLog(kLogError, L"GetDestMovieCount failed because the server is OFFLINE.");
        return TN_E_SERVER_OFFLINE_DEST;
    }
    std::int32_t n = 0;
    if (CHalvexDBMovieCache::Instance().countDstMovies(volumeId, n) != 0) return TN_E_DB_MOVIE_COUNT;
    count = n;
    return TN_S_OK;
}

tnResult CObserverEndpoint::getFirstSrcMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) {
    return firstMovies(volumeId, maximum, movies, false);
}

tnResult CObserverEndpoint::getFirstDestMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) {
    return firstMovies(volumeId, maximum, movies, true);
}

// Loads the entire volume whatever the maximum is, then answers with the first page. The flag
// selects the cache list as well as the log text and error code for an off-line server.
tnResult CObserverEndpoint::firstMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies,
                                        bool destination) {
    if (!isServerOnline(serverOf(volumeId, kVolumeId))) {
        serverLog(kLogError, destination ? L"GetFirstDestMovies failed because the server is OFFLINE."
                                         : L"GetFirstSourceMovies failed because the server is OFFLINE.");
        return destination ? TN_E_SERVER_OFFLINE_DEST : TN_E_SERVER_OFFLINE_SOURCE;
    }
    // Comes after the online check, so a request refused for an off-line server leaves the earlier
    // batch in place. Once past this point, a failed cache read leaves both lists empty.
    m_movieBatch.clear();
    movies.clear();
    CHalvexDBMovieCache::MovieList volume;
    const auto& cache = CHalvexDBMovieCache::Instance();
    const tnResult filled =
        destination ? cache.getVolumeDstMovies(volumeId, volume) : cache.getVolumeSrcMovies(volumeId, volume);
    if (filled != TN_S_OK) return TN_E_DB_MOVIE_RETRIEVE;
    // The movies are moved, not copied; from here the batch owns them until takeMovies drops each
    // one.
    for (auto& movie : volume) m_movieBatch.push_back(std::move(movie));
    return takeMovies(maximum, movies);
}

tnResult CObserverEndpoint::getNextMovies(std::int32_t maximum, MovieList& movies) {
    movies.clear();
    return takeMovies(maximum, movies);
}

// Moves up to the maximum from the front of the batch into the answer. With 250 movies and a
// maximum of 100, successive calls give 100, 100 and 50, and the next returns 1 for an exhausted
// batch.
tnResult CObserverEndpoint::takeMovies(std::int32_t maximum, MovieList& movies) {
    // The sign is tested before the cast, because a negative number would turn into a huge
    // unsigned one and take the whole batch. Zero or less takes nothing and therefore also returns
    // 1.
    const std::size_t count =
        maximum > 0 ? std::min<std::size_t>(static_cast<std::size_t>(maximum), m_movieBatch.size()) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        movies.push_back(m_movieBatch.front()->toMovieInfo());
        m_movieBatch.pop_front();
    }
    return movies.empty() ? 1 : TN_S_OK;
}

tnResult CObserverEndpoint::getMovie(std::int32_t movieId, MovieInfo& movie) {
    movie = MovieInfo();
    std::unique_ptr<CTNMovie> cached;
    // The conditions run from left to right, so the cache is asked only for a movie whose server
    // is on line and when a configuration exists. All three failures give the same code and leave
    // the cleared record.
    if (!isServerOnline(serverOf(movieId, kMovieId)) || !configuration() ||
        CHalvexDB::GetCachedMovie(movieId, cached) != 0)
        return TN_E_DB_MOVIE_RETRIEVE;
    movie = cached->toMovieInfo();
    return TN_S_OK;
}

tnResult CObserverEndpoint::getClip(std::int32_t movieId, std::int32_t clipId, ClipInfo& clip) {
    clip = ClipInfo();
    std::unique_ptr<CTNMovieClip> cached;
    // Whether the server is on line is judged by the movie's id, not by the clip's.
    if (!isServerOnline(serverOf(movieId, kMovieId)) || CHalvexDB::GetCachedClip(movieId, clipId, cached) != 0)
        return TN_E_DB_MOVIE_RETRIEVE;
    clip = cached->toClipInfo();
    return TN_S_OK;
}

tnResult CObserverEndpoint::getMovieByName(const std::wstring& name, MovieInfo& movie) {
    // The record stays in the connection's parameter block between requests:
    // a failed answer must not carry the one before.
    movie = MovieInfo();
    if (!configuration()) return TN_E_DB_MOVIE_RETRIEVE;
    CHalvexDB::Slot slot;
    // A name that the catalogue does not know gives -1, which must be caught before it is used as
    // a movie id in the cache.
    const std::int32_t movieId = CHalvexDB::GetMovieIDByInternalName(slot, name);
    std::unique_ptr<CTNMovie> cached;
    if (movieId == -1 || CHalvexDB::GetCachedMovie(movieId, cached) != 0) return TN_E_DB_MOVIE_RETRIEVE;
    movie = cached->toMovieInfo();
    return TN_S_OK;
}

tnResult CObserverEndpoint::getMoviesByNames(const TextList& names, MovieList& movies) {
    CHalvexDB::Slot slot;
    CHalvexDB::MovieList found;
    const int result =
        CHalvexDB::GetMoviesByNameList(slot, std::vector<std::wstring>(names.begin(), names.end()), found);
    // A catalogue error is passed on unchanged, before anything is added to the list. A lookup
    // that succeeds but leaves the list empty becomes a retrieval error.
    if (result != 0) return result;
    for (const auto& movie : found) movies.push_back(movie->toMovieInfo());
    return movies.empty() ? TN_E_DB_MOVIE_RETRIEVE : result;
}

tnResult CObserverEndpoint::getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) {
    CHalvexDB::Slot slot;
    rate = CHalvexDB::GetMovieTransferRate(slot, movieId);
    return TN_S_OK;
}

tnResult CObserverEndpoint::getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) {
    first.clear();
    second.clear();
    if (!isServerOnline(serverOf(clipId, kClipId))) {
        serverLog(kLogError, L"GetClipInfo failed because the server is OFFLINE.");
        return TN_E_SERVER_OFFLINE;
    }
    CHalvexDB::Slot slot;
    if (CHalvexDB::GetClipInfo(slot, clipId, &first, &second) != 0) {
        serverLog(kLogDebug, L"Failed to get clip info from DB for clip <%d>", clipId);
        // Cleared a second time because the lookup is given the caller's own strings and may have
        // filled one of them before it failed.
        first.clear();
        second.clear();
        return TN_E_DB_CLIP_INFO;
    }
    return TN_S_OK;
}

// Works in two steps: the cache turns movie and clip into a workstation id, and the catalogue
// turns that id into a name. The output is written only when both succeed and the name is not
// empty.
tnResult CObserverEndpoint::getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId,
                                                        std::wstring& workstation) {
    if (!isServerOnline(serverOf(clipId, kClipId))) {
        serverLog(kLogError, L"GetClipRelocatedWorkstation failed because the server is OFFLINE.");
        return TN_E_SERVER_OFFLINE;
    }
    std::int32_t workstationId = 0;
    if (CHalvexDBMovieCache::Instance().GetClipRelocatedWorkstationId(movieId, clipId, workstationId) != TN_S_OK)
        return TN_E_DB_ESSENCE_WORKSTATION;
    CHalvexDB::Slot slot;
    std::wstring name;
    if (CHalvexDB::GetWorkstationName(slot, workstationId, name) != 0 || name.empty())
        return TN_E_DB_ESSENCE_WORKSTATION;
    workstation = name;
    return TN_S_OK;
}

tnResult CObserverEndpoint::getRefMovieName(std::int32_t movieId, std::wstring& name) {
    return CHalvexDBMovieCache::Instance().GetMovieInternalName(movieId, name);
}

tnResult CObserverEndpoint::getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name) {
    CHalvexDB::Slot slot;
    tn::Path folder;
    CHalvexDB::GetRefMovieFolder(slot, folder);
    std::wstring internalName;
    tnResult result = CHalvexDBMovieCache::Instance().GetClipInternalName(movieId, clipId, internalName);
    const std::int32_t serverId = CHalvexDB::GetMovieServer(slot, movieId);
    std::shared_ptr<CServer> server;
    // Stays false when the movie has no server or the server cannot be loaded; the internal name
    // is then returned as it stands.
    bool underFolder = false;
    if (serverId > 0) {
        result = CHalvexDB::GetServer(slot, serverId, server);
        if (result == TN_S_OK && server) {
            // The server type and the storage type are compared as plain integers with one set of
            // constants. Either one can decide that the clip is named under the reference movie
            // folder.
            const int type = static_cast<int>(server->serverType);
            const int storage = static_cast<int>(server->storageType);
            underFolder = type == SRVR_AVID || storage == SRVR_UNITY || storage == 8 || storage == SRVR_PORTSERVER ||
                          storage == SRVR_ISIS || storage == SRVR_ISIS_INTERPLAY || storage == SRVR_EDITSHARE;
        }
    }
    // Under the folder only the file part of the internal name is kept, so any directories it
    // carried are replaced by the reference movie folder.
    name = underFolder ? (folder + tn::Path::file(internalName)).str() : internalName;
    return result;
}

tnResult CObserverEndpoint::getMediaFormatTypes(TextList& names) {
    names.clear();
    CHalvexDB::Slot slot;
    int result = CHalvexDB::_openDB(slot, "CHalvexDB::GetMediaFormatTypeStrings");
    if (result == 0)
        result = catalogue::readRows(slot, L"SELECT VideoTypeStr FROM tVideoTypes", {},
                                     [&](const CatalogueStatement& row) { names.push_back(row.text(0)); });
    // Runs after a failed open as well, so the slot is closed on every path. Names read before an
    // error remain in the list, and the caller then gets 1.
    CHalvexDB::_closeDB(slot);
    return result == 0 ? TN_S_OK : 1;
}

tnResult CObserverEndpoint::movieExists(std::int32_t movieId, bool& exists) { return MovieExists(movieId, exists); }

tnResult CObserverEndpoint::deleteMovie(std::int32_t movieId, bool sourceSide, bool deleteMedia) {
    // The clip id -1 stands for the whole movie. Deletion of a single clip goes through the same
    // routine with a real clip id, and both need a client registry to have been given at
    // construction.
    return DeleteMovie(*m_clients, movieId, -1, sourceSide, deleteMedia);
}

tnResult CObserverEndpoint::deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool sourceSide,
                                           bool deleteMedia) {
    return DeleteMovie(*m_clients, movieId, clipId, sourceSide, deleteMedia);
}
