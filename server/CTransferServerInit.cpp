/*
 * Turns a client's start request into a queued transfer job. The source movie, its clip and both
 * servers are looked up first, then the two sides of a TransferParams are filled from them, the
 * destination movie and its transfer row are written, and the finished job goes to the clients and
 * the queue. Later steps read what earlier ones filled in, so the order matters. Once the lookups
 * begin, each failure leaves through one local helper that deletes the movie and fails its item.
 */
#include <chrono>
#include <memory>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CTransItems.h"
#include "CTransferServer.h"
#include "CatalogueLog.h"
#include "EssenceServers.h"
#include "Registry.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"

using namespace halvexServer;
using tnUtils::Strings::ToLower;

namespace {

// What the engine's record holds of a server's attribute text.
constexpr std::size_t kMaxAttributeChars = 1023;
constexpr std::int32_t kStatusFailed = 1;
constexpr std::int32_t kEnginePhaseStarting = 1;
// Server types by number, as the catalogue stores them.
constexpr std::int32_t kBundleDestinationType = 25;

std::int64_t fileTimeNow() {
    // 100 ns units since 1601, as the catalogue keeps creation times.
    constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
    const auto since1970 =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Nanoseconds divided by 100 give the catalogue's units, so one second after the start of 1970
    // adds 10,000,000 to the offset.
    return kUnixEpochInFileTime + since1970.count() / 100;
}

// The limit itself still passes: 1023 units are accepted, 1024 are refused.
bool attributesTooLong(const CServer& server) {
    return tnUtils::Strings::Utf16Length(server.serverAttributes) > kMaxAttributeChars;
}

// Rewrites the record passed in, and only for the given server type, so it has to run before the
// CSrvrParam is built from that record. The host comparison ignores case.
void localInterplayHost(CServer& server, EServerType type) {
    if (server.serverType != type || ToLower(server.hostLogin.strHost) != L"localhost") return;
    server.hostLogin.strHost = tnUtils::Registry::GetInterplayWSAddress(L"localhost");
    serverLog(kLogInfo, L"Interplay WS host converted from localhost to %s", server.hostLogin.strHost);
}

std::wstring audioMatrixPath(CHalvexDB::Slot& slot, const CServer& source, const CServer& dest) {
    std::wstring path;
    if (!ServerAttributes::GetAudioMatrixPath(source.serverAttributes, path)) {
        std::wstring folder;
        CHalvexDB::GetFilePath(slot, 1, folder);
        while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        path = folder + L"\\Audio Matrix\\" + source.displayName + L" to " + dest.displayName + L".am";
    }
    serverLog(kLogInfo, L"Path to optional Audio Matrix for this transfer is (%s)", path);
    return path;
}

}  // namespace

tnResult CTransferServer::initTransfer(const std::optional<std::wstring>& workstation, std::int32_t destVolumeId,
                                       std::int32_t srcMovieId, std::int32_t srcClipId, bool retry,
                                       std::int32_t movieId, const std::wstring& subFolder, std::int32_t inPoint,
                                       std::int32_t duration, const std::wstring& movieName, const std::wstring& urn,
                                       std::int32_t urnType, std::int32_t numRetries) {
    TransferParams params;
    params.srcMovieID = srcMovieId;
    params.srcClipID = srcClipId;
    params.numRetries = numRetries;

    CHalvexDB::Slot slot;
    // Hands the code back so that a caller can clean up and return in one statement. It works on
    // the request's movie id and is also used before the transfer row has been added.
    const auto failMovie = [&](tnResult code) {
        CHalvexDB::DelMovie(slot, movieId);
        if (m_env.items) m_env.items->MovieFailed(movieId, code, true);
        return code;
    };

    // A missing clip is no failure: the movie's values stand in for it.
    std::unique_ptr<CTNMovie> sourceMovie;
    std::unique_ptr<CTNMovieClip> sourceClip;
    std::shared_ptr<CServer> sourceServer;
    std::shared_ptr<CServer> destServer;
    tnVSList codecs;
    // Each lookup runs only if the ones before it succeeded, because it dereferences their
    // results. The clip lookup stands outside the chain, and a clip id of -1 skips it.
    bool found = CHalvexDB::GetCachedMovie(srcMovieId, sourceMovie) == 0 && sourceMovie;
    if (found && srcClipId != -1) CHalvexDB::GetCachedClip(srcMovieId, srcClipId, sourceClip);
    found = found && CHalvexDB::GetServerFromVol(slot, sourceMovie->m_volumeID, sourceServer) == 0 && sourceServer &&
            CHalvexDB::GetServerFromVol(slot, destVolumeId, destServer) == 0 && destServer;
    // The codec list is the destination server's; both sides of the job are given this same list
    // further down.
    found = found && CHalvexDB::GetServerCodecs(slot, destServer->GetId(), codecs) == 0;
    const std::wstring matrixPath = found ? audioMatrixPath(slot, *sourceServer, *destServer) : std::wstring();
    if (!found) return failMovie(TN_E_DB_TRANSFER_START);
    if (attributesTooLong(*sourceServer) || attributesTooLong(*destServer)) {
        serverLog(kLogError, L"Problem with Server Attributes (too many of them)");
        return failMovie(TN_E_DB_TRANSFER_START);
    }
    localInterplayHost(*sourceServer, SRVR_INTERPLAY_PUBLISH);
    localInterplayHost(*destServer, SRVR_INTERPLAY);

    // The source side.
    params.source = CSrvrParam(sourceServer.get(), sourceMovie->m_volumeID).toSrvrParam();
    SrvrParam& source = params.source;
    // For this server name type the source file is the movie's display name; for others it is the
    // internal name, the clip's if one was found.
    if (ToLower(sourceServer->serverNameType) == L"leitch")
        source.file = sourceMovie->m_name;
    else
        source.file = sourceClip ? sourceClip->m_internalName : sourceMovie->m_internalName;
    source.inPoint = inPoint;
    source.m_Duration = duration;
    source.transportType = static_cast<ETransportType>(sourceServer->transportType);

    // The destination side.
    params.dest = CSrvrParam(destServer.get(), destVolumeId, subFolder).toSrvrParam();
    SrvrParam& dest = params.dest;
    // A storage type of 0 keeps the type the conversion gave; another value replaces it in the job
    // only, not in the server record.
    if (destServer->serverType == SRVR_AVID && destServer->storageType != 0) dest.eSrvrType = destServer->storageType;
    tn::Path refMovies;
    CHalvexDB::GetVolumeRefMoviePath(slot, destVolumeId, refMovies);
    // Keeps at most 511 characters; an empty path simply stays empty.
    dest.refMoviePath = refMovies.str().substr(0, 511);

    source.urn = urn;
    source.urntype = urnType;
    source.serverAttributes = sourceServer->serverAttributes;
    dest.serverAttributes = destServer->serverAttributes;
    // The high-priority options are read once the sides carry their texts:
    // the converted records come without them.
    if (ServerAttributes::GetHighPriorityTransfer(source.serverAttributes.str()) & 1) params.bHighPriority = 1;
    // The source counts through bit 1 and the destination through bit 2. A value of 2 on the
    // source alone changes nothing, while 2 or 3 on the destination makes the job high priority.
    if (ServerAttributes::GetHighPriorityTransfer(dest.serverAttributes.str()) & 2) params.bHighPriority = 1;
    source.movieName = sourceClip ? sourceClip->m_name : sourceMovie->m_name;
    // Borrowed from the source clip or movie, which both live until the return. Without any clip
    // the start timecode is 0 on both sides.
    const CTNMovieClip* firstClip =
        sourceClip ? sourceClip.get() : (sourceMovie->m_clips.empty() ? nullptr : sourceMovie->m_clips.front());
    const auto startTimecode = static_cast<std::int32_t>(firstClip ? firstClip->m_startTimecode : 0);
    source.startTimecode = startTimecode;
    dest.startTimecode = startTimecode;
    dest.m_Duration = duration;
    source.archiveMovie = sourceServer->archiveOnCompletion ? 1 : 0;
    source.archivePath = sourceServer->edlArchivePath;
    source.delMovie = sourceServer->deleteOnCompletion ? 1 : 0;
    dest.transportType = static_cast<ETransportType>(destServer->transportType);
    source.possibleOutputVideoTypes = codecs;
    dest.possibleOutputVideoTypes = codecs;
    source.strAudioMatrixPath = matrixPath;
    dest.strAudioMatrixPath = matrixPath;

    // The destination movie: the source movie's record made the new one.
    auto movie = std::make_unique<CTNMovie>(*sourceMovie);
    // The copy brought the source's clips along; the new movie starts without them.
    movie->clearClips();
    movie->SetId(movieId);
    movie->m_volumeID = destVolumeId;
    movie->m_recording = true;
    movie->SetTransferStatus(kStatusPending);
    movie->m_validationStatus = 0;
    // The movie type is settled by several steps in which the later one wins. A single clip sent
    // to a bundle destination ends as kBundle, but with URN type 1 or 2 it ends as kPlainFile. The
    // archive type below applies only if the type is still kEdl after all of them.
    if (srcClipId != -1) movie->m_movieType = CTNMovie::kPlainFile;
    if (destServer->serverType == kBundleDestinationType) movie->m_movieType = CTNMovie::kBundle;
    if (!retry) movie->m_created = fileTimeNow();
    if (workstation) movie->m_workstation = *workstation;
    if (sourceServer->serverType == SRVR_AVIDEDITS) {
        std::wstring portServer;
        if (CHalvexDB::usingPortServer(slot, portServer) == 0 && !portServer.empty()) {
            // Only the job is switched to the port server. The server record keeps its type, which
            // the essence switch further down tests.
            params.srcEssencePath = portServer;
            source.eSrvrType = SRVR_PORTSERVER;
        }
    }
    dest.movieName = movieName;
    movie->m_name = movieName;
    dest.file = movie->m_name;
    movie->m_internalName.clear();
    if (urnType == 1 || urnType == 2) movie->m_movieType = CTNMovie::kPlainFile;
    if (movie->m_movieType == CTNMovie::kEdl && ToLower(destServer->serverNameType) == L"sequencearchive") {
        movie->m_movieType = CTNMovie::kArchive;
        const auto [archiveSource, archiveType] = getSequenceArchiveKind(params);
        movie->m_archiveSource = static_cast<std::uint32_t>(archiveSource);
        movie->m_archiveType = static_cast<std::uint32_t>(archiveType);
    }

    // A retried movie still cached goes again under its id, its failed clips
    // pending once more.
    bool replace = false;
    if (retry) {
        std::unique_ptr<CTNMovie> existing;
        if (CHalvexDB::GetCachedMovie(movieId, existing) == 0 && existing) {
            // The cached record replaces the one built above as a whole, so the name, type and
            // volume set there are dropped. The job's destination side keeps the request's values.
            movie = std::move(existing);
            CHalvexDB::UpdateMovieStatus(movieId, kStatusPending);
            // The copy was taken before the update, and its status is what
            // the replaced transfer row gets: a failed movie must not be
            // queued as failed.
            movie->SetTransferStatus(kStatusPending);
            if (m_env.items) m_env.items->MovieProgress(movieId, kEnginePhaseStarting);
            for (const CTNMovieClip* clip : movie->m_clips) {
                // Clips with another status are left as they are; only failed ones go back to
                // pending.
                if (clip->m_status != kStatusFailed) continue;
                CHalvexDB::UpdateClipStatus(movieId, clip->GetId(), kStatusPending, 0);
                if (m_env.items)
                    m_env.items->ClipProgress(movieId, clip->GetId(), 0, 0, -1, -1, 0, kEnginePhaseStarting, L"");
            }
        }
        replace = true;
    } else {
        // A first attempt replaces only at a browse inventory destination, whereas a retry does so
        // even when no cached movie was found.
        replace = destServer->serverType == SRVR_BROWSE_INVENTORY;
    }

    // The transfer row's in flag is the in point taken as a flag, as stored
    // rows have it.
    if (CHalvexDB::AddTransferringMovie(slot, *movie, srcMovieId, srcClipId, inPoint != 0, duration, retry, subFolder,
                                        replace) != 0)
        return failMovie(TN_E_DB_RETRY_NOT_PERMITTED);

    // Taken from the record only now, since a retry may have exchanged it.
    params.movieID = movie->GetId();
    params.eMovieType = movie->m_movieType;
    params.bAllowMixed = true;

    // Holds the result of the essence lookup until the metadata fields are set. By then the row
    // exists, so a failure has to go through failMovie to remove the movie again.
    tnResult essence = TN_S_OK;
    switch (sourceServer->serverType) {
        case SRVR_HEADLINE_EDL:
        case SRVR_TARSEL_EDL:
        case SRVR_S4M_EDL: {
            std::wstring path;
            // True means a path was found, unlike the catalogue calls above that report success as
            // 0.
            if (CHalvexDB::GetEssencePath(slot, sourceServer->GetId(), path)) {
                params.srcEssencePath = path;
            } else {
                serverLog(kLogError, L"Error EDL essence path not set - check HalvexConfig");
                essence = TN_E_DB_TRANSFER_START;
            }
            break;
        }
        case SRVR_GENERIC_EDL:
            essence = source.setConfiguredEssenceServers();
            break;
        default: {
            // An empty option is no error: the essence result stays TN_S_OK and no essence server
            // is set.
            const std::wstring relink = ServerAttributes::GetRelinkProxyAssets(sourceServer->serverAttributes);
            if (!relink.empty()) essence = source.setEssenceServerByName(relink);
            break;
        }
    }

    params.bMetadata = !sourceServer->metadataDlgFile.empty();
    // A destination output mode above 0 turns metadata on even without a dialog file on the
    // source, and the source side takes over that mode.
    if (dest.metadataOutputMode > 0) {
        params.bMetadata = true;
        source.metadataOutputMode = dest.metadataOutputMode;
    }
    if (essence != TN_S_OK) return failMovie(essence);

    // The job must be complete here: queueTransfer takes its own copy, so later changes to params
    // would not reach the queue.
    if (m_env.clients) m_env.clients->PendingTransfer(buildMAMTransferRecord(params));
    queueTransfer(params);
    if (m_env.items) m_env.items->MovieCreated(movieId);
    return TN_S_OK;
}
