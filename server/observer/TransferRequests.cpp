#include "TransferRequests.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "MovieDeletion.h"
#include "ObserverFiles.h"
#include "ObserverQueries.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnTimecode.h"

using namespace halvexServer;

namespace halvexObserver {

namespace {

constexpr std::int32_t kVolumeKind = 1;
// Catalogue statuses of the movie a transfer would meet on its destination.
constexpr std::uint32_t kStatusFailed = 1;
constexpr std::uint32_t kStatusComplete = 4;
constexpr std::uint32_t kStatusCompleteIntelligent = 11;

// After the replaced movie's deletion, before its successor is initialised.
const tnUtils::Delays::Delay kReplaceWait{L"HalvexServer.ReplaceWait", std::chrono::milliseconds(1000)};

// What the initialisation threads share: the lock that lets one initialise at
// a time, and the count of those running. Made once and never destroyed, so
// that a thread still running while the process ends finds it.
struct InitThreads {
    std::mutex initLock;
    std::mutex countLock;
    std::condition_variable idle;
    int running = 0;
};

InitThreads& initThreads() {
    static auto* const threads = new InitThreads;
    return *threads;
}

void initThreadEnded() {
    InitThreads& threads = initThreads();
    {
        std::lock_guard hold(threads.countLock);
        --threads.running;
    }
    threads.idle.notify_all();
}

bool startInitialisation(std::unique_ptr<TransferInitRequest> request) {
    InitThreads& threads = initThreads();
    {
        std::lock_guard hold(threads.countLock);
        ++threads.running;
    }
    try {
        std::thread([request = std::move(request)]() mutable {
            ProcessInitTransfer(std::move(request));
            initThreadEnded();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        serverLog(kLogError, L"StartTransferEx failed: the initialisation thread could not start (%s)",
                  tnUtils::Strings::ToWide(e.what()));
        initThreadEnded();
        return false;
    }
}

std::int32_t serverOfVolume(std::int32_t volumeId) {
    CHalvexDB::Slot slot;
    return CHalvexDB::GetServerIDFromTypeID(slot, volumeId, kVolumeKind);
}

// Group 0 may transfer to and from every group; two other groups only
// between themselves.
tnResult checkTransferGroups(std::int32_t sourceServerId, std::int32_t destServerId) {
    CHalvexDB::Slot slot;
    const std::int32_t source = CHalvexDB::GetServerTransferGroup(slot, sourceServerId);
    if (source < 0) {
        serverLog(kLogError,
                  L"StartTransferEx failed because the source server transfer group could not be determined.");
        return kTransferGroupUnknown;
    }
    const std::int32_t dest = CHalvexDB::GetServerTransferGroup(slot, destServerId);
    if (dest < 0) {
        serverLog(kLogError,
                  L"StartTransferEx failed because the destination server transfer group could not be determined.");
        return kTransferGroupUnknown;
    }
    if (source != dest && source != 0 && dest != 0) {
        serverLog(kLogError,
                  L"StartTransferEx failed: Impossible transfer from transfer group %d to transfer group %d.", source,
                  dest);
        return kImpossibleTransferGroups;
    }
    return TN_S_OK;
}

std::wstring trimmed(const std::wstring& text) {
    constexpr const wchar_t* kBlanks = L" \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::wstring timecodeDigits(std::int64_t frames, std::int32_t timecodeStandard) {
    const tnTimecode timecode(static_cast<std::uint32_t>(frames), static_cast<EFrameRate>(timecodeStandard));
    return tn::wformat(L"%02d%02d%02d%02d", timecode.hours(), timecode.minutes(), timecode.seconds(),
                       timecode.frames());
}

// A part of a source names its copy after where it starts and how long it
// is, so that copies of several parts do not meet under one name.
std::wstring withTimecodes(const std::wstring& name, std::int64_t startFrame, const TransferStartRequest& request,
                           std::int32_t timecodeStandard) {
    if (request.inPoint == -1 || request.duration == -1) return name;
    return name + L"_" + timecodeDigits(startFrame + request.inPoint, timecodeStandard) + L"_" +
           timecodeDigits(request.duration, timecodeStandard);
}

struct Naming {
    std::wstring destination;
    // The source as the asset-management notices name it.
    std::wstring source;
};

// False, logged, when the request names a clip the movie does not have.
bool nameTransfer(const CTNMovie& movie, const TransferStartRequest& request, Naming& out) {
    // A client's new name loses the blanks around it; the movie's own name
    // (its file's, spaces and all) is taken as it stands, or the copy of a
    // file named " news.mov" would be made a rewrap to "news". (A clip's
    // part, named after its time codes, is never a copy.)
    const std::wstring base = request.newMovieName.empty() ? movie.m_name : trimmed(request.newMovieName);
    const std::int64_t firstStart = movie.m_clips.empty() ? 0 : movie.m_clips.front()->m_startTimecode;
    out.destination = withTimecodes(base, firstStart, request, movie.m_timecodeStandard);
    out.source = movie.m_internalName;
    if (request.clipId == -1) return true;
    std::unique_ptr<CTNMovieClip> clip;
    if (CHalvexDB::GetCachedClip(request.srcMovieId, request.clipId, clip) != 0 || !clip) {
        serverLog(kLogDebug, L"Src clip %d of movie %d does not exist", request.clipId, request.srcMovieId);
        return false;
    }
    out.destination = withTimecodes(trimmed(clip->m_name), clip->m_startTimecode, request, movie.m_timecodeStandard);
    out.source += clip->m_internalName;
    return true;
}

bool settledClipStatus(std::uint32_t status) {
    return status == kStatusComplete || status == kStatusCompleteIntelligent || status == kStatusFailed;
}

// A movie of the same name may only be a failed transfer that this one tries
// again; anything else refuses the transfer (thrown).
void checkExistingMovie(std::int32_t movieId) {
    std::unique_ptr<CTNMovie> existing;
    if (CHalvexDB::GetCachedMovie(movieId, existing) != 0 || !existing) {
        serverLog(kLogError, L"Movie %d exists but failed to load details from database", movieId);
        TN_THROW(tnException, L"Movie of same name exists on destination device", kSameNameMovie);
    }
    bool anyFailed = false;
    for (const CTNMovieClip* clip : existing->m_clips) {
        if (!settledClipStatus(clip->m_status))
            TN_THROW(tnException, L"Movie exists but has no clips - still transferring?", kSameNameMovie);
        anyFailed = anyFailed || clip->m_status == kStatusFailed;
    }
    if (existing->m_clips.empty())
        TN_THROW(tnException, L"Movie exists but has no clips - still transferring?", kSameNameMovie);
    const bool failedTransfer = existing->GetTransferStatus() == static_cast<std::int32_t>(kStatusFailed) ||
                                (existing->m_movieType == CTNMovie::kEdl && existing->m_clips.size() > 1 && anyFailed);
    if (!failedTransfer) TN_THROW(tnException, L"Movie of same name exists on destination device", kSameNameMovie);
}

// Deletes the movie the transfer replaces (thrown when that fails), then
// gives its end time to settle before the successor is made.
void replaceMovie(CBrowseCfg& clients, const CServer& server, std::int32_t volumeId, std::int32_t movieId,
                  const std::wstring& name) {
    serverLog(kLogInfo, L"Volume %d movie \"%s\" already exists - deleting", volumeId, name);
    const bool deleteMedia = ServerAttributes::serverOptionDeletesReplacedMedia(server.serverAttributes);
    if (tnFailed(DeleteMovie(clients, movieId, -1, false, deleteMedia)))
        TN_THROW(tnException, L"Movie exists and unable to delete - cannot overwrite", kSameNameMovie);
    std::this_thread::sleep_for(kReplaceWait.get());
}

// A movie of the destination name on the destination volume: replaced when
// the destination server allows it (replace set), let be when it is a failed
// transfer, else the refusal, told to the asset-management plug-ins.
tnResult settleSameName(CBrowseCfg& clients, std::int32_t sourceVolumeId, const TransferStartRequest& request,
                        const Naming& naming, bool& replace) {
    replace = false;
    CHalvexDB::Slot slot;
    bool exists = false;
    if (CHalvexDB::MovieExistsByName(slot, request.destVolumeId, naming.destination, exists) != 0 || !exists)
        return TN_S_OK;
    serverLog(kLogDebug, L"Volume %d movie \"%s\" already exists", request.destVolumeId, naming.destination);
    const std::int32_t existingId = CHalvexDB::GetMovieIDByName(slot, naming.destination, request.destVolumeId, false);
    std::shared_ptr<CServer> server;
    // The catalogue reads answer 1 for a failure: a client must not take it
    // for success.
    if (CHalvexDB::GetServerFromVol(slot, request.destVolumeId, server) != 0 || !server) return TN_E_FAIL;
    try {
        if (ServerAttributes::GetAllowMovieReplace(server->serverAttributes)) {
            replaceMovie(clients, *server, request.destVolumeId, existingId, naming.destination);
            replace = true;
        } else {
            checkExistingMovie(existingId);
        }
        return TN_S_OK;
    } catch (const tnException& e) {
        sendTransferFailedNotice(clients, sourceVolumeId, naming.source, request.destVolumeId, e.code());
        serverLog(kLogWarning, L"Movie of same name exists on destination device - retry not possible");
        serverLog(kLogDebug, L"Exception thrown in file: %s, line: %d (%s)", e.file(), e.line(), e.message());
        return e.code();
    }
}

}  // namespace

tnResult StartTransferEx(CBrowseCfg& clients, const TransferStartRequest& request, std::int32_t& newMovieId,
                         std::int32_t retryCount) {
    newMovieId = -1;
    serverLog(kLogInfo, L"Movie ID %d queued for transfer to volume %d.", request.srcMovieId, request.destVolumeId);
    if (!staysBelowFolder(request.relativeDestPath)) {
        serverLog(kLogError, L"StartTransferEx failed: the destination folder \"%s\" does not lie below the volume.",
                  request.relativeDestPath);
        return TN_E_FAIL;
    }
    const std::int32_t destServerId = serverOfVolume(request.destVolumeId);
    if (!isServerOnline(destServerId)) {
        serverLog(kLogError, L"StartTransferEx failed because the server is OFFLINE. (Volume)");
        return kDestVolumeServerOffline;
    }
    std::unique_ptr<CTNMovie> source;
    if (CHalvexDB::GetCachedMovie(request.srcMovieId, source) != 0 || !source) {
        serverLog(kLogDebug, L"Src movie %d does not exist", request.srcMovieId);
        return TN_E_FAIL;
    }
    const std::int32_t sourceServerId = serverOfVolume(source->m_volumeID);
    if (!isServerOnline(sourceServerId)) {
        serverLog(kLogError, L"StartTransferEx failed because the server is OFFLINE. (Movie)");
        return kSourceMovieServerOffline;
    }
    if (const tnResult groups = checkTransferGroups(sourceServerId, destServerId); groups != TN_S_OK) return groups;

    Naming naming;
    if (!nameTransfer(*source, request, naming)) return TN_E_FAIL;
    // The name becomes the destination file's, inside the folder just
    // checked: a separator, "..", a drive or a share would lead out of it.
    if (!isPlainFileName(naming.destination)) {
        serverLog(kLogError, L"StartTransferEx failed: the movie name \"%s\" is no plain file name.",
                  naming.destination);
        return TN_E_FAIL;
    }
    bool replace = false;
    if (const tnResult settled = settleSameName(clients, source->m_volumeID, request, naming, replace);
        settled != TN_S_OK)
        return settled;

    auto init = std::make_unique<TransferInitRequest>();
    init->start = request;
    init->start.newMovieName = naming.destination;
    init->replace = replace;
    init->flag = retryCount;
    init->newMovieId = CHalvexDB::_takeID(CHalvexDB::Id::Movie);
    const std::int32_t movieId = init->newMovieId;
    if (!startInitialisation(std::move(init))) return TN_E_FAIL;
    newMovieId = movieId;
    return TN_S_OK;
}

tnResult ProcessInitTransfer(std::unique_ptr<TransferInitRequest> request) {
    std::lock_guard hold(initThreads().initLock);
    try {
        const auto config = configuration();
        if (!config) {
            serverLog(kLogError, L"ProcessInitTransfer: failed to get the configuration (CHalvexCfg::Instance)");
            return TN_E_FAIL;
        }
        CServerCfg::TransferManager* queue = config->serverCfg().transferManager();
        if (!queue) {
            serverLog(kLogError, L"Failed to get CTransferServer Object from GetTransferServer");
            return TN_E_FAIL;
        }
        const TransferStartRequest& r = request->start;
        const tnResult result = queue->initTransfer(
            r.workstation, r.destVolumeId, r.srcMovieId, r.clipId, request->replace, request->newMovieId,
            r.relativeDestPath, r.inPoint, r.duration, r.newMovieName, r.parentName, r.urnType, request->flag);
        if (tnFailed(result))
            serverLog(kLogError, L"initTransfer failed for movie %ld (err 0x%x, \"%s\")", r.srcMovieId,
                      static_cast<std::uint32_t>(result), tnErrorStrings::getInstance().getText(result));
        return result;
    } catch (const tnException& e) {
        serverLog(kLogError, L"initTransfer failed for movie %ld (err 0x%x, \"%s\")", request->start.srcMovieId,
                  static_cast<std::uint32_t>(e.code()), e.message());
        return e.code();
    } catch (const std::exception& e) {
        serverLog(kLogError, L"ProcessInitTransfer failed unexpectedly (%s)", tnUtils::Strings::ToWide(e.what()));
        return TN_E_FAIL;
    }
}

bool waitForTransferInitialisations(std::chrono::milliseconds timeout) {
    InitThreads& threads = initThreads();
    std::unique_lock hold(threads.countLock);
    return threads.idle.wait_for(hold, timeout, [&] { return threads.running == 0; });
}

void sendTransferFailedNotice(CBrowseCfg& clients, std::int32_t srcVolumeId, const std::wstring& sourceName,
                              std::int32_t destVolumeId, tnResult code) {
    if (!clients.hasMAMPlugins()) return;
    try {
        CHalvexDB::Slot slot;
        std::shared_ptr<CServer> source;
        if (CHalvexDB::GetServerFromVol(slot, srcVolumeId, source) != 0 || !source)
            TN_THROW(tnException, L"Failed to retrieve details of source server", TN_E_DB_SOURCE_SERVER_DETAILS);
        std::shared_ptr<CServer> dest;
        if (CHalvexDB::GetServerFromVol(slot, destVolumeId, dest) != 0 || !dest)
            TN_THROW(tnException, L"Failed to retrieve details of destination server", TN_E_DB_DEST_SERVER_DETAILS);
        const CVolume* volume = dest->FindVolume(destVolumeId);
        if (!volume)
            TN_THROW(tnException, L"Failed to determing destination server's volume name", TN_E_DB_DEST_SERVER_DETAILS);

        MAMTransferRecord record;
        record.params.source = CSrvrParam(source.get(), srcVolumeId).toSrvrParam();
        record.params.source.file = sourceName;
        record.params.dest = CSrvrParam(dest.get(), destVolumeId).toSrvrParam();
        record.serverName = dest->displayName;
        record.volumeName = volume->name;
        record.errorText = tnErrorStrings::getInstance().getText(code);
        clients.TransferFailed(record);
    } catch (const tnException& e) {
        serverLog(kLogError, L"Failed to send MAM failure message(file:%s, line:%d, %s)", e.file(), e.line(),
                  e.message());
    }
}

}  // namespace halvexObserver
