/*
 * Links clips and movies to the essence files behind them, and marks transfers left over from an
 * earlier run as failed. The way leads from a movie to its clips through tMovieClips, from a clip
 * to its essence through tClipEssenceLink, and on to tEssenceFiles; reads and workstation updates
 * follow the same links. Failing the leftovers builds on the movie read: it collects the transfer
 * rows first, then adds each movie's essence names, then writes the new states movie by movie.
 */
#include <sqlite3.h>

#include <map>
#include <set>
#include <vector>

#include "CHalvexDB.h"
#include "CatalogueLog.h"
#include "HalvexSQL.h"
#include "StringUtilities.h"
#include "tnException.h"

using namespace halvexServer;

namespace {

// Transfer rows of these states finished; any other was left unfinished.
constexpr std::int32_t kStatusFailed = 1;
constexpr std::int32_t kStatusComplete = 4;
constexpr std::int32_t kStatusCompleteIntelligent = 11;

}  // namespace

bool CHalvexDB::GetEssenceFiles(Slot& slot, std::int32_t clipId, std::vector<std::wstring>& out) {
    out.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetEssenceFiles", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetEssenceFiles");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    if (_prepare(slot,
                 L" SELECT name  FROM tEssenceFiles  WHERE essenceID in (SELECT essenceid  FROM tclipessencelink  "
                 L"WHERE clipid = ?)",
                 {clipId}, prepared) != SQLITE_OK) {
        return false;
    }
    // Files without a name are skipped, and the IN test yields a file once even when several links
    // lead to it. A clip with no files gives true and an empty list.
    while (prepared.step() == SQLITE_ROW) {
        std::wstring name = prepared.text(0);
        if (!name.empty()) out.push_back(std::move(name));
    }
    return true;
}

bool CHalvexDB::GetMovieEssenceFiles(Slot& slot, std::int32_t movieId, std::multimap<std::int32_t, std::wstring>& out,
                                     std::wstring& workspace) {
    out.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieEssenceFiles", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieEssenceFiles");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    if (_prepare(slot,
                 L"SELECT tMovieClips.clipid, tEssenceFiles.name, tEssenceFiles.avidworkspace FROM tEssenceFiles "
                 L"INNER JOIN tClipEssenceLink ON tEssenceFiles.essenceID = tClipEssenceLink.essenceID "
                 L"INNER JOIN tMovieClips ON tClipEssenceLink.clipID = tMovieClips.clipid "
                 L"WHERE (tMovieClips.movieid = ?)",
                 {movieId}, prepared) != SQLITE_OK) {
        return false;
    }
    while (prepared.step() == SQLITE_ROW) {
        std::wstring name = prepared.text(1);
        if (!name.empty()) out.emplace(prepared.int32(0), std::move(name));
        // The first non-empty workspace wins. The caller's text is not cleared at the start, so
        // one passed in already filled is kept.
        if (workspace.empty()) workspace = prepared.text(2);
    }
    return true;
}

// The first inner select gathers the essence used by this movie, the second the essence used by
// other movies, and a clip of this movie counts when its file is in both. If clips 1 and 2 of
// movie 5 link to files 10 and 11, and a clip of movie 6 links to 11, out is {2}. The id is bound
// three times because each ? takes the next value; the middle one serves the <> test.
bool CHalvexDB::WhichClipsUseSharedEssence(Slot& slot, std::int32_t movieId, std::set<std::int32_t>& out) {
    out.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::WhichClipsUseSharedEssence", kLogDebug);
    SlotUse use(slot, "CHalvexDB::WhichClipsUseSharedEssence");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    // The movie's clips linked to an essence file that a clip of another
    // movie is linked to as well.
    if (_prepare(slot,
                 L"SELECT tClipEssenceLink.clipID FROM tClipEssenceLink "
                 L"INNER JOIN tMovieClips ON tClipEssenceLink.clipID = tMovieClips.clipid "
                 L"WHERE (tClipEssenceLink.essenceID IN "
                 L"(SELECT tClipEssenceLink.essenceID "
                 L"FROM tClipEssenceLink tClipEssenceLink INNER JOIN "
                 L"tMovieClips ON tClipEssenceLink.clipID = tMovieClips.clipid "
                 L"WHERE (tMovieClips.movieid = ?))) "
                 L"AND (tClipEssenceLink.essenceID IN "
                 L"(SELECT tClipEssenceLink.essenceID "
                 L"FROM tClipEssenceLink tClipEssenceLink INNER JOIN "
                 L"tMovieClips tMovieClips ON tClipEssenceLink.clipID = tMovieClips.clipid "
                 L"WHERE (tMovieClips.movieid <> ?)))"
                 L"AND (tMovieClips.movieid = ?) "
                 L"GROUP BY tClipEssenceLink.clipID",
                 {movieId, movieId, movieId}, prepared) != SQLITE_OK) {
        return false;
    }
    while (prepared.step() == SQLITE_ROW) out.insert(prepared.int32(0));
    return true;
}

// The update changes the file rows, not the links, so a file shared with another clip moves to the
// workstation for that clip too.
bool CHalvexDB::AssignEssenceFilesToWorkstation(Slot& slot, std::int32_t clipId, std::int32_t workstationId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AssignEssenceFilesToWorkstation", kLogDebug);
    SlotUse use(slot, "CHalvexDB::AssignEssenceFilesToWorkstation");
    const tnResult result = _executeSQL(
        L"update tEssenceFiles set Workstationid=? where essenceID IN ( SELECT essenceID   FROM "
        L"tEssenceFiles  WHERE essenceID in (SELECT essenceid  FROM tclipessencelink  WHERE clipid = ?))",
        {workstationId, clipId});
    if (result != TN_S_OK) {
        const tn::ThrowSite site = tn::ThrowSite::here();
        serverLog(kLogDebug, L"%s(%d): AssignClipEssenceToWorkstation - Failed to update workstation for clipID %d",
                  tnUtils::Strings::ToWide(site.file()), site.line(), clipId);
    }
    return result == TN_S_OK;
}

// One statement reaches the files of all the movie's clips, so there is no loop over clips that
// could stop halfway.
bool CHalvexDB::AssignMovieEssenceFilesToWorkstation(Slot& slot, std::int32_t movieId, std::int32_t workstationId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AssignMovieEssenceFilesToWorkstation", kLogDebug);
    SlotUse use(slot, "CHalvexDB::AssignMovieEssenceFilesToWorkstation");
    const tnResult result = _executeSQL(
        L"update tEssenceFiles set Workstationid=? where essenceID IN ( SELECT essenceID   FROM "
        L"tEssenceFiles  WHERE essenceID in (SELECT essenceid  FROM tclipessencelink  WHERE clipid in "
        L"(SELECT clipid  FROM tMovieClips  WHERE movieid=?)))",
        {workstationId, movieId});
    if (result != TN_S_OK) {
        const tn::ThrowSite site = tn::ThrowSite::here();
        serverLog(kLogDebug,
                  L"%s(%d): AssignMovieEssenceFilesToWorkstation - Failed to update workstation for movie ID %d",
                  tnUtils::Strings::ToWide(site.file()), site.line(), movieId);
    }
    return result == TN_S_OK;
}

// The code is stored as the error of the unfinished clips. The returned list holds the rows read,
// whether or not the later writes went through, and is empty when the catalogue cannot be opened.
std::vector<CHalvexDB::UnfinishedTransfer> CHalvexDB::FailAllTransferringMovies(Slot& slot, tnResult code) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::FailAllTransferringMovies", kLogDebug);
    std::vector<UnfinishedTransfer> left;
    {
        // This block ends before the writes begin, so the statement and then its connection are
        // destroyed first.
        std::string file;
        if (_catalogueFile(file) != SQLITE_OK) return left;
        HalvexSQL::DataBase database;
        if (database.open(tnUtils::Strings::ToWide(file)) != SQLITE_OK) return left;
        HalvexSQL::Statement statement(database);
        // The left join keeps a transfer whose movie row is gone; its volume id then reads as 0. A
        // row with a null status is not picked up, since null <> 4 is not true in SQL.
        if (statement.prepare(L"select t.movieID, m.volumeid, m.name, m.internalid, t.xferRelDestPath from "
                              L"ttransmovies t left join tMovies m on m.movieid = t.movieID where (t.status <> " +
                              std::to_wstring(kStatusComplete) + L" and t.status <> " +
                              std::to_wstring(kStatusCompleteIntelligent) + L") order by t.movieID") == SQLITE_OK &&
            statement.handle()) {
            while (statement.step() == SQLITE_ROW) {
                UnfinishedTransfer transfer;
                transfer.movieId = sqlite3_column_int(statement.handle(), 0);
                transfer.volumeId = sqlite3_column_int(statement.handle(), 1);
                transfer.name = statement.columnText(2);
                if (const std::wstring internal = statement.columnText(3); !internal.empty())
                    transfer.files.push_back(internal);
                transfer.relativeDestPath = statement.columnText(4);
                left.push_back(std::move(transfer));
            }
        }
    }
    for (UnfinishedTransfer& transfer : left) {
        std::multimap<std::int32_t, std::wstring> essence;
        std::wstring workspace;
        // This takes the catalogue lock again on the same thread, so the lock must let its holder
        // re-enter. A failure here only leaves the file list shorter; the transfer is still
        // marked.
        if (GetMovieEssenceFiles(slot, transfer.movieId, essence, workspace)) {
            // The names can be moved out because essence is dropped after this pass. The list then
            // holds the movie's internal id first, if there is one, and the essence names in order
            // of clip id.
            for (auto& [clip, name] : essence) transfer.files.push_back(std::move(name));
        }
        serverLog(kLogNotice, L"Movie %d (\"%s\") was left transferring by an earlier run: it fails", transfer.movieId,
                  transfer.name);
        // Each its own batch: one that cannot be written stays as it is, and
        // the next is tried.
        _openDB(slot, "Failing leftover transfer");
        // Both updates sit in one batch, so a movie and its clips belong together. Clips already
        // at 4 or 11 keep their state: with clips at 4, 11 and 2, only the third goes to 1 and
        // takes the error code.
        _beginTransaction();
        _executeSQL(L"update tTransMovies set status = ? where movieID = ?", {kStatusFailed, transfer.movieId});
        _executeSQL(
            L"update tMovieClips set status = ?, errorCode = ? where movieid = ? and status <> ? and status <> ?",
            {kStatusFailed, static_cast<std::int32_t>(code), transfer.movieId, kStatusComplete,
             kStatusCompleteIntelligent});
        _endTransaction(slot);
    }
    return left;
}
