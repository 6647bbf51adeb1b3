/*
 * Answers single questions about the catalogue: ids by name, the volume or server behind an id,
 * stored paths and the average transfer rate between two volumes. A typical read takes the
 * catalogue lock, puts the slot in use and runs one or two small statements, with the output
 * preset to a value that means nothing was found. Whole movies and clips are not built from rows
 * here but copied out of the movie cache. The helpers with a leading underscore expect a slot that
 * is already open, so that one opening can serve several reads.
 */
#include <sqlite3.h>

#include <optional>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CatalogueFirstRow.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "tnDBClient.h"
#include "tnException.h"

using namespace halvexServer;
using halvexServer::catalogue::readFirstRow;

namespace {

constexpr std::int32_t kSharedDataPathType = 1;
constexpr std::int32_t kMetadataCapturePathType = 3;
// A transfer without a measurement is taken to run at this rate.
constexpr std::int32_t kUnmeasuredRate = 1;

// The statements of GetServerIDFromTypeID, by kind (0, the server itself,
// needs none).
constexpr const wchar_t* kServerOfKind[] = {
    nullptr,
    L"select serverid  from  tVolumes  where volumeid=?;",
    L"select serverid  from tVolumes  where volumeid=(select volumeid from tMovies where movieid=?);",
    L"select serverid  from tVolumes  where volumeid=(select volumeid  from tMovies  where movieid="
    L"(select movieid  from tMovieClips  where clipid=?));",
};

// A path text of one row: 0 with it, 1 when the statement cannot be made,
// else the step's code (101 without a row).
int readPathText(CHalvexDB::Slot& slot, const std::wstring& statement, std::int32_t value, std::wstring& out) {
    CatalogueStatement prepared;
    if (CHalvexDB::_prepare(slot, statement, {value}, prepared) != SQLITE_OK) return 1;
    const int step = prepared.step();
    // Without a row the output keeps what it held, which is why the public callers clear it first.
    if (step != SQLITE_ROW) return step;
    out = prepared.text(0);
    return 0;
}

}  // namespace

std::int32_t CHalvexDB::GetMovieIDByInternalName(Slot& slot, const std::wstring& internalName) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieIDByInternalName", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieIDByInternalName");
    // Stays -1 unless the query writes an id, so -1 is the answer for an unknown name.
    std::int32_t movieId = -1;
    _getIntValue(slot, L"select movieid from tMovies where internalID=?;", {internalName}, movieId);
    return movieId;
}

// A name is looked up together with its volume, since two volumes may each hold a movie of that
// name. Pass slotOpen as true when the slot is already in use by the caller; it is then left as it
// is.
std::int32_t CHalvexDB::GetMovieIDByName(Slot& slot, const std::wstring& name, std::int32_t volumeId, bool slotOpen) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieIDByName", kLogDebug);
    // Optional, so that the use lasts until the function returns; a local inside the if would end
    // before the query runs.
    std::optional<SlotUse> use;
    if (!slotOpen) use.emplace(slot, "CHalvexDB::GetMovieIDByName");
    std::int32_t movieId = -1;
    _getIntValue(slot, L"select movieid from tMovies where name=? and volumeID=?;", {name, volumeId}, movieId);
    return movieId;
}

// Looks up each name in the catalogue for its id, then takes the movie from the cache and appends
// a copy to the list. Names that fail are skipped without a gap, so positions in the list need not
// match those in the names. The result is that of the last name looked up: with the first uncached
// and the second found it is 0. An empty list of names returns the result of opening.
int CHalvexDB::GetMoviesByNameList(Slot& slot, const std::vector<std::wstring>& names, MovieList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMoviesByNameList", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMoviesByNameList");
    int result = use.openResult();
    int found = 0;
    for (const std::wstring& name : names) {
        serverLog(kLogDebug, L"HalvexDB: GetMoviesByNameList - name = %s", name);
        CatalogueStatement prepared;
        result = _prepare(slot, L"select movieid from tMovies where name=?;", {name}, prepared);
        if (result != SQLITE_OK) {
            serverLog(kLogDebug, L"HalvexDB: GetMoviesByNameList - stmt failed res = %d", result);
            continue;
        }
        if (prepared.step() != SQLITE_ROW) {
            serverLog(kLogDebug, L"HalvexDB: GetMoviesByNameList - not found [%s]", name);
            continue;
        }
        // No volume is given, so for a name found on several volumes the first row decides.
        const std::int32_t movieId = prepared.int32(0);
        std::unique_ptr<CTNMovie> movie;
        // The cache's lock is taken inside the catalogue lock here, which is the order the cache
        // requires.
        result = GetCachedMovie(movieId, movie);
        if (result != 0) {
            serverLog(kLogDebug, L"HalvexDB: GetMoviesByNameList - failed to get movie id= %d , res = %d", movieId,
                      result);
            continue;
        }
        out.push_back(std::move(movie));
        ++found;
    }
    // Repeated names count each time on both sides, so the comparison also holds for lists with
    // duplicates.
    if (found != static_cast<int>(names.size())) {
        TL_DEBUG(kLogWarning, kLogModule,
                 L"GetMoviesByNameList - Failed to retrieve all the Movies from NameStrings, num required was %d, num "
                 L"found = %d",
                 static_cast<int>(names.size()), found);
    }
    return result;
}

// Gives the caller a copy of its own; changing it does not change the cache. The output is reset
// first, so a failure leaves it null and not holding an earlier movie.
int CHalvexDB::GetCachedMovie(std::int32_t movieId, std::unique_ptr<CTNMovie>& out) {
    out.reset();
    return CHalvexDBMovieCache::Instance().getMovie(movieId, out) == TN_S_OK && out ? 0 : 1;
}

int CHalvexDB::GetCachedClip(std::int32_t movieId, std::int32_t clipId, std::unique_ptr<CTNMovieClip>& out) {
    out.reset();
    return CHalvexDBMovieCache::Instance().getClip(movieId, clipId, out) == TN_S_OK && out ? 0 : 1;
}

int CHalvexDB::GetFirstClipVideoTypeStr(Slot& slot, std::int32_t movieId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetFirstClipVideoTypeStr", kLogDebug);
    // The caller's transaction may hold the movie's new clips: they go now,
    // so that the read below finds them; the transaction stays open. No
    // other thread can add to the batch meanwhile: the lock is held.
    const tnResult sent = _dbClient()->flushBatch();
    // A failed write is only logged: the read below still runs and answers from what the catalogue
    // already holds.
    if (sent != TN_S_OK) {
        serverLog(kLogDebug, L"HalvexDB: GetFirstClipVideoTypeStr - the open transaction was not written (0x%08x)",
                  static_cast<std::uint32_t>(sent));
    }
    // The statement sets no order, so the clip used is the one whose row SQLite returns first. A
    // movie without clips, or whose clips have no matching video type, gives 1 and leaves the text
    // alone.
    const int step = readFirstRow(slot,
                                  L"select tVideoTypes.videoTypeStr from tMovieClips, tVideoTypes"
                                  L" where tMovieClips.movieid = ? and tMovieClips.videoType=tVideoTypes.videoType",
                                  {movieId}, [&](const CatalogueStatement& row) { out = row.text(0); });
    return step == SQLITE_ROW ? 0 : 1;
}

// The kind says what the id belongs to: 0 a server, 1 a volume, 2 a movie, 3 a clip. Each further
// kind wraps one more subquery, so a clip leads to its movie, then its volume, then the server.
std::int32_t CHalvexDB::GetServerIDFromTypeID(Slot& slot, std::int32_t id, std::int32_t kind) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerIDFromTypeID", kLogDebug);
    if (kind == 0) return id;
    // Keeps the index inside the table: with its four entries, -1 and 4 both end here.
    if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(kServerOfKind))) return -1;
    SlotUse use(slot, "CHalvexDB::GetServerIDFromTypeID");
    if (use.openResult() != SQLITE_OK) return -1;
    std::int32_t serverId = -1;
    _getIntValue(slot, kServerOfKind[kind], {id}, serverId);
    return serverId;
}

bool CHalvexDB::GetVolFromClip(Slot& slot, std::int32_t clipId, std::int32_t& volumeId) {
    volumeId = -1;
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVolFromClip", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetVolFromClip");
    if (use.openResult() != SQLITE_OK) return false;
    if (_getIntValue(slot, L"select  volumeid from tMovieClips where clipID=?;", {clipId}, volumeId) != SQLITE_OK) {
        serverLog(kLogError, L"HalvexDB: GetVolFromClip - Failed to query for volumeid for clipID %d", clipId);
        return false;
    }
    // True says that the query succeeded. The volume was preset to -1, so look at the value as
    // well.
    return true;
}

// Averages the measured rates between the movie's volume and the volume of the movie it was copied
// from, found through oldMovieID in the transfer row. The rate therefore belongs to the pair of
// volumes, not to this movie's own transfer.
std::int32_t CHalvexDB::GetMovieTransferRate(Slot& slot, std::int32_t movieId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieTransferRate", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieTransferRate");
    if (use.openResult() != SQLITE_OK) return use.openResult();

    std::int32_t destination = 0;
    int result = _getIntValue(slot, L"select volumeid from tMovies where movieid=?;", {movieId}, destination);
    // The 0 set beforehand stands for no volume found, so 0 cannot serve as a real volume id here.
    if (result != SQLITE_OK || destination == 0) {
        serverLog(kLogError, L"HalvexDB: SaveMovieTransferRate - Failed to retrieve Destination Volume ID.");
        return result;
    }
    std::int32_t source = 0;
    result = _getIntValue(slot,
                          L"select volumeid from tMovies where movieid="
                          L"(select oldMovieID from tTransMovies where movieID=?);",
                          {movieId}, source);
    if (result != SQLITE_OK || source == 0) {
        serverLog(kLogError, L"HalvexDB: aveMovieTransferRate - Failed to retrieve Source Volume ID.");
        return result;
    }

    CatalogueStatement prepared;
    if (_prepare(slot, L"select KBPerSecond from tTransferInfo where srcVolumeID=? and destVolumeID=?;",
                 {source, destination}, prepared) != SQLITE_OK) {
        serverLog(kLogError, L"HalvexDB: GetMovieTransferRate - Failed to fetch data for Src %d Dest %d\n", source,
                  destination);
        return 1;
    }
    // Summed in 64 bits: many fast measurements must not wrap into a
    // negative or tiny rate.
    std::int64_t sum = 0;
    std::int64_t rows = 0;
    int step = SQLITE_ROW;
    while ((step = prepared.step()) == SQLITE_ROW) {
        sum += prepared.int32(0);
        ++rows;
    }
    // Another code means that the rows were cut short, and no average is made from a part of them.
    if (step != SQLITE_DONE) return step;
    // Also keeps the division below from dividing by zero.
    if (rows == 0 || sum == 0) return kUnmeasuredRate;
    // Whole-number division drops the fraction: 100, 200 and 301 give 601 / 3 = 200. An average of
    // 32-bit values fits in 32 bits again.
    return static_cast<std::int32_t>(sum / rows);
}

int CHalvexDB::_getFilePath(Slot& slot, std::int32_t pathType, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getFilePath", kLogDebug);
    return readPathText(slot, L"select path from tPaths where pathtype = ?", pathType, out);
}

// True means failure, and the path is then empty. _getFilePath does the read for callers whose
// slot is already in use.
bool CHalvexDB::GetFilePath(Slot& slot, std::int32_t pathType, std::wstring& out) {
    out.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetFilePath", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetFilePath");
    if (use.openResult() != SQLITE_OK) return true;
    return _getFilePath(slot, pathType, out) != 0;
}

// For callers that cannot go on without the path: a failed read becomes an exception. A row whose
// path is empty does not throw and comes back as an empty string.
std::wstring CHalvexDB::GetRequiredFilePath(Slot& slot) {
    std::wstring path;
    if (GetFilePath(slot, kSharedDataPathType, path)) {
        TN_THROW(tnException, L"GetFilePath for path type " + std::to_wstring(kSharedDataPathType) + L" failed",
                 TN_E_FAIL);
    }
    return path;
}

int CHalvexDB::_getMetadataDlgFile(Slot& slot, std::int32_t serverId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getMetadataDlgFile", kLogDebug);
    return readPathText(slot, L"select MetadataDlgFile from tServers where serverID = ?", serverId, out);
}

// True means failure, as in GetFilePath. The folder is read first: if that fails, both texts are
// empty; if only the file name fails, the folder is already filled in.
bool CHalvexDB::GetMetadataXmlLocation(Slot& slot, std::int32_t serverId, std::wstring& folder,
                                       std::wstring& fileName) {
    folder.clear();
    fileName.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMetadataXmlLocation", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMetadataXmlLocation");
    if (use.openResult() != SQLITE_OK) return true;
    if (_getFilePath(slot, kMetadataCapturePathType, folder) != 0) return true;
    return _getMetadataDlgFile(slot, serverId, fileName) != 0;
}
