/*
 * Adds, deletes and refreshes catalogue entries, changing the cached object in the same call where
 * the cache holds one. New movies pass through _addMovie, which writes the movie row, then its
 * clips through _addMovieClip, and then caches the movie. Browsing enters at UpdateBrowsedMovie
 * and UpdateBrowsedClip, which compare what was found with the cached copy and send the differing
 * fields as a BuiltStatement; a movie missing from the cache goes on to _addMovie. Lookups read
 * through the caller's Slot, while writes go through _executeSQL. Methods call one another while
 * holding _lock(), so its holder must be able to take it again.
 */
#include <sqlite3.h>

#include <cwctype>
#include <vector>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "tnDBClient.h"

// Rows of movies, clips, essence files, media objects and transfers, written
// through the sync service and mirrored in the movie cache.

using namespace halvexServer;
using halvexServer::catalogue::readRows;

namespace {

// A statement built field by field: its text with '?' marks and the values
// for them, rendered by the one renderer when sent.
struct BuiltStatement {
    explicit BuiltStatement(const wchar_t* start) : text(start) {}

    // Text and values grow together: the nth mark stands for the nth value. Code that appends a
    // mark by hand, as the WHERE clauses in UpdateBrowsedMovie and UpdateBrowsedClip do, must
    // append its value as well.
    std::wstring text;
    std::vector<SqlValue> values;
    // Decides whether a comma is needed and tells the caller whether there is anything to send;
    // without an assignment the text would be an UPDATE with an empty SET list.
    bool changed = false;

    // The caller supplies the column with its equals sign; the mark is added here. Starting from
    // "UPDATE tMovies SET ", a stopped recording and then a duration of 750 give "UPDATE tMovies
    // SET isRecording=?, duration=?" with the values 0 and 750.
    void assign(const wchar_t* assignment, SqlValue value) {
        if (changed) text += L", ";
        text += assignment;
        text += L'?';
        values.push_back(std::move(value));
        changed = true;
    }
    tnResult send() const {
        // Rendering comes first so that a value which cannot be written stops the statement before
        // _executeSQL, and the caller gets the refusal as its result.
        const std::optional<std::wstring> rendered = CHalvexDB::_renderSQL(text, values);
        if (!rendered) {
            // The template only, as every refused statement is logged.
            serverLog(kLogError, L"HalvexDB: A value of \"%s\" cannot be written into SQL; not sent (0x%08x)", text,
                      static_cast<std::uint32_t>(CHalvexDB::kValueRefused));
            return CHalvexDB::_dbClient()->refuseStatement(CHalvexDB::kValueRefused);
        }
        // Rendered already: what remains has no mark outside its quotes.
        return CHalvexDB::_executeSQL(*rendered);
    }
};

std::uint32_t hex(tnResult code) { return static_cast<std::uint32_t>(code); }

// Numbers the catalogue keeps as signed 32-bit values.
std::int32_t asInt(std::uint32_t value) { return static_cast<std::int32_t>(value); }

std::int32_t flag(bool value) { return value ? 1 : 0; }

// Compares the first six characters after raising them to upper case, so kPrefix itself must stay
// in capitals. Shorter names are turned away before type[i] could run past their end, and text
// after the prefix does not matter.
bool serverTypeIsLeitch(const CServer& server) {
    static constexpr std::wstring_view kPrefix = L"LEITCH";
    const std::wstring& type = server.serverNameType;
    if (type.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (static_cast<wchar_t>(std::towupper(type[i])) != kPrefix[i]) return false;
    }
    return true;
}

}  // namespace

// The id starts at -1, which UpdateBrowsedMovie reads as "no movie with this internal name on the
// volume".
std::int32_t CHalvexDB::GetMovieIDByInternalName(Slot& slot, const std::wstring& internalName, std::int32_t volumeId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieIDByInternalName", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieIDByInternalName");
    std::int32_t id = -1;
    _getIntValue(slot, L"select movieid from tMovies where internalID=? and volumeID=?;", {internalName, volumeId}, id);
    return id;
}

// Answers 0 when rows and cache entry are written, kMovieExists when the check finds the movie,
// and 1 on a failure. The movie must already carry its id, whereas each clip is given a new one on
// the way.
int CHalvexDB::_addMovie(Slot& slot, bool transferring, CTNMovie& movie, bool checkExists, bool slotOpen) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_addMovie", kLogDebug);
    if (checkExists) {
        bool exists = false, inRecord = false, browsed = false;
        std::int32_t validation = 0;
        MovieExists(slot, movie, exists, inRecord, slotOpen, browsed, validation);
        // On a match by name MovieExists has already put the stored id into the movie, which
        // AddTransferringMovie uses when it replaces a transfer.
        if (exists) return kMovieExists;
    }
    // The insert names no columns, so the fourteen values must keep the order and number of the
    // table's columns. The eleventh is 1 for a movie that is not transferring and 0 for one that
    // is.
    const tnResult written = _executeSQL(
        L"insert into tMovies  values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        {movie.GetId(), movie.m_volumeID, movie.m_name, movie.m_internalName, movie.m_movieType, movie.m_created,
         movie.m_duration, flag(movie.m_recording), movie.m_timecodeStandard, flag(movie.m_offline),
         flag(!transferring), movie.m_validationStatus, asInt(movie.m_archiveSource), asInt(movie.m_archiveType)});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: Failed in _addMovie, inserting into  tMovies - error 0x%08x", hex(written));
        return 1;
    }
    for (CTNMovieClip* clip : movie.m_clips) {
        // The clips are not cached one by one, because the movie goes into the cache as a whole
        // once they are all written.
        if (_addMovieClip(slot, *clip, false, slotOpen) < 0) return 1;
    }
    // The movie's video-type text is its first clip's, which the clip's add
    // has just set.
    return CHalvexDBMovieCache::Instance().addMovie(movie, transferring) == TN_S_OK ? 0 : 1;
}

// Looks first for a row with the same name, volume and type, and only when there is none for a
// stored clip with the id of one of the movie's clips. The first kind of match also changes the
// movie passed in, giving it the stored id.
void CHalvexDB::MovieExists(Slot& slot, CTNMovie& movie, bool& exists, bool& inRecord, bool slotOpen, bool& browsed,
                            std::int32_t& validationStatus) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::MovieExists", kLogDebug);
    (void)slotOpen;
    SlotUse use(slot, "CHalvexDB::MovieExists");
    exists = false;
    std::int32_t storedId = 0;
    readRows(slot,
             L"select movieid, isRecording, isBrowsed, validationStatus from tMovies where name = ? and volumeid = ? "
             L"and MovieType = ?",
             {movie.m_name, movie.m_volumeID, movie.m_movieType}, [&](const CatalogueStatement& row) {
                 // The callback may run for several rows; the first one found supplies the id and
                 // the states, and later ones are ignored.
                 if (exists) return;
                 exists = true;
                 storedId = row.int32(0);
                 inRecord = row.int64(1) != 0;
                 browsed = row.int64(2) != 0;
                 validationStatus = row.int32(3);
             });
    if (exists) {
        movie.SetId(storedId);
        // GetMoviesClipID yields a single id, so it can be paired with a clip only when the movie
        // has exactly one. That clip gets id 0 if the stored movie has no clip rows.
        if (movie.m_clips.size() == 1) movie.m_clips.front()->SetId(GetMoviesClipID(slot, storedId));
        return;
    }
    // A match found here sets only exists: the movie keeps its own id, and inRecord, browsed and
    // validationStatus stay as the caller left them.
    for (const CTNMovieClip* clip : movie.m_clips) {
        tnCritSectionGuard clipHold(_lock(), "CHalvexDB::_movieClipExists", kLogDebug);
        std::int32_t count = 0;
        _getIntValue(slot, L"select count(clipid) from tMovieClips where clipid = ?", {clip->GetId()}, count);
        if (count > 0) {
            exists = true;
            return;
        }
    }
}

// Answers 0 both when the movie has no clip and when the query cannot be prepared. The query sets
// no order, so for a movie with several clips no particular one is promised.
std::int32_t CHalvexDB::GetMoviesClipID(Slot& slot, std::int32_t movieId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMoviesClipID", kLogDebug);
    CatalogueStatement prepared;
    if (_prepare(slot, L"select clipid from tMovieClips where movieID = ?", {movieId}, prepared) != SQLITE_OK ||
        prepared.step() != SQLITE_ROW) {
        return 0;
    }
    return prepared.int32(0);
}

// Writes one clip row and, if addToCache is set, caches the clip under its movie. The result is
// then the cache's, so a negative value can also come after the row was accepted.
tnResult CHalvexDB::_addMovieClip(Slot& slot, CTNMovieClip& clip, bool addToCache, bool slotOpen) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_addMovieClip", kLogDebug);
    (void)slotOpen;
    // Whatever id the clip came with is overwritten, even if the insert then fails. A caller that
    // still needs the old id has to save it first, as AddMovieClipEx does.
    clip.SetId(_takeID(Id::Clip));
    const tnResult written =
        _executeSQL(L"insert into tMovieClips  values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?); ",
                    {clip.GetId(), clip.m_movieID, clip.m_volumeID, clip.m_name, clip.m_internalName, clip.m_created,
                     clip.m_duration, asInt(clip.m_videoType), asInt(clip.m_bytesPerFrame), clip.m_startTimecode,
                     clip.m_parentMovieID, asInt(clip.m_errorCode), asInt(clip.m_status), flag(clip.m_relocatable),
                     asInt(clip.m_relocatedWorkstation), clip.m_edlClipID});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to insert movieclip. Error 0x%08X\n", hex(written));
        return written;
    }
    {
        // The type name is looked up before the clip is cached, so that the cached clip carries
        // it; _addMovie relies on it too for the movie it caches afterwards.
        SlotUse use(slot, "CHalvexDB::_addMovieClip");
        clip.m_videoTypeName = GetVideoTypeName(slot, asInt(clip.m_videoType));
    }
    if (!addToCache) return written;
    const tnResult cached = CHalvexDBMovieCache::Instance().addClip(clip);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to addClip to cache - movie %d, clip %d, err %08x", clip.m_movieID,
                  clip.GetId(), hex(cached));
    }
    return cached;
}

int CHalvexDB::AddMovieClip(Slot& slot, std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                            const std::wstring& name, const std::wstring& internalName, std::int64_t duration,
                            std::int32_t bytesPerFrame, std::int64_t startTimecode, std::int32_t parentMovieId,
                            const std::wstring* edlClipUid, bool slotOpen) {
    // Cleared before anything can fail, so every return of 1 leaves the caller with clip id 0.
    clipId = 0;
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AddMovieClip", kLogDebug);
    std::unique_ptr<CTNMovie> movie;
    // The clip takes its volume and creation time from the cached movie, so a movie that is not
    // cached ends the call with nothing written.
    if (GetCachedMovie(movieId, movie) != 0) return 1;
    CTNMovieClip clip;
    clip.m_movieID = movieId;
    clip.m_volumeID = movie->m_volumeID;
    clip.m_created = movie->m_created;
    clip.m_name = name;
    clip.m_internalName = internalName;
    clip.m_duration = duration;
    clip.m_videoType = static_cast<std::uint32_t>(videoType);
    clip.m_bytesPerFrame = static_cast<std::uint32_t>(bytesPerFrame);
    clip.m_startTimecode = startTimecode;
    clip.m_parentMovieID = parentMovieId;
    if (edlClipUid) clip.m_edlClipID = *edlClipUid;
    if (_addMovieClip(slot, clip, true, slotOpen) < 0) return 1;
    clipId = clip.GetId();
    return 0;
}

// Stores the clip again under a new id, gives the movie the clip's internal name, and copies the
// old clip's essence links and media objects to the new id. The old clip's rows stay. Only the
// result of adding the clip is returned; a failed rename is logged.
tnResult CHalvexDB::AddMovieClipEx(Slot& slot, CTNMovieClip& clip) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AddMovieClipEx", kLogDebug);
    // Must be read before _addMovieClip replaces the id, because the two copying statements below
    // select by it.
    const std::int32_t oldId = clip.GetId();
    clip.SetId(0);
    const tnResult added = _addMovieClip(slot, clip, true, false);
    if (added < 0) return added;
    const tnResult renamed =
        _executeSQL(L"UPDATE tMovies SET internalID = ? WHERE movieID = ?", {clip.m_internalName, clip.m_movieID});
    if (renamed < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to update internal name of movie %d to %s - error 0x%08x\n",
                  clip.m_movieID, clip.m_internalName, hex(renamed));
    } else {
        // The cache is renamed only once the statement is accepted, so a refused rename leaves the
        // cached name as it was.
        CHalvexDBMovieCache::Instance().UpdateMovieInternalName(clip.m_movieID, clip.m_internalName);
    }
    // The new id is selected as a constant beside each old row. If clip 40 has links to essences 7
    // and 8 and the new clip is 41, the rows (41, 7) and (41, 8) are added.
    _executeSQL(
        L"INSERT into tClipEssenceLink     SELECT ?, essenceID       FROM tClipEssenceLink      WHERE clipID = ?",
        {clip.GetId(), oldId});
    _executeSQL(
        L"INSERT into tMediaObjects     SELECT ?, objectType, trackNumber, mobID       FROM tMediaObjects      WHERE "
        L"clipID = ?",
        {clip.GetId(), oldId});
    return added;
}

// The file row goes in before the link that refers to it. If it is refused, the call ends there
// and no link is written to an essence that has no row.
int CHalvexDB::AddEssenceFile(std::int32_t clipId, const std::wstring& name, const std::wstring& workspace) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AddEssenceFile", kLogDebug);
    const std::int32_t essenceId = _takeID(Id::Essence);
    tnResult written = _executeSQL(L"insert into tEssenceFiles  values (?, -1, ?, ?)", {essenceId, name, workspace});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: Failed in AddEssenceFile, updating tEssenceFiles. (0X%08X)\n", hex(written));
        return 1;
    }
    written = _executeSQL(L"insert into tClipEssenceLink values (?, ?)", {clipId, essenceId});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: Failed in insert entry for new file in tClipEssenceLink table. (0X%08X)\n",
                  hex(written));
        return 1;
    }
    return 0;
}

// A clip has one media object per object type and track number as far as this method goes: when
// that row is present it answers 0 and writes nothing, even if the stored mobID differs from
// mobId.
int CHalvexDB::AddMovieClipMediaObject(Slot& slot, std::int32_t clipId, std::int32_t objectType,
                                       std::int32_t trackNumber, const std::wstring& mobId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AddMovieClipMediaObject", kLogDebug);
    SlotUse use(slot, "CHalvexDB::AddMovieClipMediaObject");
    CatalogueStatement counted;
    if (_prepare(slot, L"SELECT COUNT(*) FROM tMediaObjects WHERE clipID=? AND objectType=? AND trackNumber=?",
                 {clipId, objectType, trackNumber}, counted) != SQLITE_OK) {
        serverLog(kLogError, L"HalvexDB: AddMovieClipMediaObject failed - err 0x%08x", hex(TN_E_FAIL));
        return 1;
    }
    const bool stored = counted.step() == SQLITE_ROW && counted.int64(0) > 0;
    // Ends the read before the insert; otherwise the statement would stay open on the table until
    // the method returns.
    counted.finalize();
    if (stored) return 0;
    const tnResult written =
        _executeSQL(L"insert into tMediaObjects values (?, ?, ?, ?)", {clipId, objectType, trackNumber, mobId});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: AddMovieClipMediaObject failed - err 0x%08x", hex(written));
        return 1;
    }
    return 0;
}

// Adds the movie as transferring and then records the transfer in tTransMovies. With replace set,
// a movie that already exists is accepted and its earlier transfer rows give way to the new one.
tnResult CHalvexDB::AddTransferringMovie(Slot& slot, CTNMovie& movie, std::int32_t oldMovieId, std::int32_t srcClipId,
                                         bool transferIn, std::int64_t transferDuration, bool retryExisting,
                                         const std::wstring& relativeDestPath, bool replace) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::AddTransferringMovie", kLogDebug);
    const int added = _addMovie(slot, true, movie, true, false);
    if (added == 1 || (added == kMovieExists && !replace)) return TN_E_FAIL;
    if (replace) {
        // The movie's id is the stored one if _addMovie matched it by name, so this removes the
        // rows of the transfer being replaced. For a newly added movie it simply finds nothing.
        const tnResult removed = _executeSQL(L"delete from tTransMovies where movieid=?", {movie.GetId()});
        if (removed < 0) {
            serverLog(kLogError, L"HalvexDB: Failed to remove movie %d from tTransMovies - err 0x%x", movie.GetId(),
                      hex(removed));
            return removed;
        }
    }
    const tnResult written =
        _executeSQL(L"insert into tTransMovies values (NULL, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?)",
                    {movie.GetId(), oldMovieId, movie.m_workstation, movie.GetTransferStatus(), flag(transferIn),
                     transferDuration, flag(retryExisting), relativeDestPath, srcClipId});
    if (written < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to add transferring movie (0X%08X)\n", hex(written));
        return written;
    }
    return TN_S_OK;
}

// Answers 0 only if no statement failed and, where the call opened its own transaction, the batch
// was accepted as well. If the slot is already open, the statements join whatever the caller has
// under way and the caller ends it.
int CHalvexDB::DelMovie(Slot& slot, std::int32_t movieId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::DelMovie", kLogDebug);
    // A closed slot: the deletion is one transaction of its own, ended (and
    // the slot closed) however this operation is left.
    struct OwnTransaction {
        Slot* slot = nullptr;
        tnResult end() {
            // Taking the pointer out makes a second call do nothing, so the destructor cannot end
            // a transaction that the explicit end() below has already closed.
            Slot* ending = std::exchange(slot, nullptr);
            return ending ? CHalvexDB::_endTransaction(*ending) : TN_S_OK;
        }
        ~OwnTransaction() { end(); }
    } own;
    if (!slot.isOpen()) {
        _openDB(slot, "Deleting Movie");
        _beginTransaction();
        own.slot = &slot;
    }

    struct Step {
        const wchar_t* statement;
        const wchar_t* failure;
        // Whether a failure ends the deletion. The essence links do not: their failure is logged
        // and makes the result 1, but the remaining steps still run.
        bool stops;
    };
    static constexpr Step kBeforeCache[] = {
        {L"delete from tMovies where movieid = ?", L"HalvexDB: Failed to delete movie from tMovies Error %08X\n", true},
        {L"delete from tClipEssenceLink  where clipID IN (select clipid from  tMovieClips where movieid=?)",
         L"HalvexDB: Failed to delete entries from tClipEssenceLink table Error %08X\n", false},
    };
    // The clip rows go last: the statements before them find the movie's
    // clips through them.
    static constexpr Step kAfterCache[] = {
        {L"delete from tTransMovies where movieid = ?",
         L"HalvexDB: Failed to delete movie from tTransMovies Error %08X\n", true},
        {L"DELETE FROM tMediaObjects  WHERE clipID IN        (SELECT clipID           FROM tMovieClips          "
         L"WHERE movieID = ?)",
         L"HalvexDB: Failed to delete media objects tMediaObjects Error %08X\n", true},
        {L"delete from tMovieClips where movieid = ?",
         L"HalvexDB: Failed to delete movie from tMovieClips Error %08X\n", true},
    };
    bool failed = false;
    // The return value says whether to go on, not whether the step succeeded; success is tracked
    // in failed. Each statement must have exactly one mark, for the movie id.
    const auto run = [&](const Step& step) {
        const tnResult result = _executeSQL(step.statement, {movieId});
        if (result >= 0) return true;
        serverLog(kLogError, step.failure, hex(result));
        failed = true;
        return !step.stops;
    };
    bool going = true;
    for (const Step& step : kBeforeCache) {
        if (!(going = run(step))) break;
    }
    CHalvexDBMovieCache& cache = CHalvexDBMovieCache::Instance();
    // What the cache held, to put back should the deletion's own batch be
    // refused: a movie still in the catalogue but not cached would be added
    // again by the next browse, under a new id.
    std::unique_ptr<CTNMovie> removedMovie;
    bool wasDestination = false;
    // The copy has to be taken before removeMovie. It is needed only when this call owns the
    // transaction, since in a caller's transaction the batch's outcome is not known here.
    if (going && own.slot && cache.getMovie(movieId, removedMovie) == TN_S_OK) {
        CHalvexDBMovieCache::MovieList destinations;
        cache.getVolumeDstMovies(removedMovie->m_volumeID, destinations);
        // Remembers whether the movie was listed as a transfer destination, so that addMovie can
        // put it back in the same role.
        for (const auto& destination : destinations) wasDestination |= destination->GetId() == movieId;
    }
    if (going) {
        // A movie the cache cannot remove earns a warning only; the rows are still deleted and the
        // result is unaffected.
        const tnResult removed = cache.removeMovie(movieId);
        if (removed < 0) {
            serverLog(kLogWarning, L"HalvexDB: Failed to delete movie from cache - movie %d, err %08x", movieId,
                      hex(removed));
        }
        for (const Step& step : kAfterCache) {
            if (!run(step)) break;
        }
    }
    // Inside its own transaction every statement answered 0: the batch's
    // result is the deletion's.
    if (own.end() < 0) {
        failed = true;
        if (removedMovie) cache.addMovie(*removedMovie, wasDestination);
    }
    return failed ? 1 : 0;
}

// All three tables are addressed by the clip id itself, so unlike in DelMovie no statement depends
// on rows another one removes.
int CHalvexDB::DeleteClip(std::int32_t movieId, std::int32_t clipId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::DeleteClip", kLogDebug);
    _executeSQL(L"DELETE FROM tMovieClips WHERE clipId = ?", {clipId});
    _executeSQL(L"DELETE FROM tClipEssenceLink WHERE clipId = ?", {clipId});
    _executeSQL(L"DELETE FROM tMediaObjects WHERE clipId = ?", {clipId});
    CHalvexDBMovieCache::Instance().DeleteClip(movieId, clipId);
    return 0;
}

// Answers true when the catalogue was changed, by an update or by adding the movie, and false when
// nothing differed or the add failed. Either way the movie leaves with its catalogue id set.
bool CHalvexDB::UpdateBrowsedMovie(Slot& slot, CTNMovie& movie, const CServer& server) {
    CHalvexDBMovieCache& cache = CHalvexDBMovieCache::Instance();
    std::unique_ptr<CTNMovie> cached;
    // The match is by name and volume. The copy returned belongs to this call, so updating the
    // cache below does not disturb the comparisons still to come.
    if (cache.getMovie(movie.m_name, movie.m_volumeID, cached) == TN_S_OK) {
        const std::int32_t id = cached->GetId();
        movie.SetId(id);
        BuiltStatement update(L"UPDATE tMovies SET ");
        const wchar_t* kChange = L"Movie State Change for movie %s (%s)";
        bool stateChanged = false;
        if (movie.m_recording != cached->m_recording) {
            serverLog(kLogInfo, kChange, movie.m_name, movie.m_recording ? L"Recording resumed" : L"Recording Stopped");
            update.assign(L"isRecording=", flag(movie.m_recording));
            // The duration goes to the cache along with the recording state, but it reaches the
            // row only through the separate duration check further down.
            cache.UpdateMovieRecordState(id, movie.m_recording, movie.m_duration);
            stateChanged = true;
        }
        if (movie.m_validationStatus != cached->m_validationStatus) {
            serverLog(kLogInfo, kChange, movie.m_name,
                      movie.m_validationStatus ? L"Validation error" : L"Validation finished");
            update.assign(L"validationStatus=", movie.m_validationStatus);
            cache.UpdateMovieValidationStatus(id, movie.m_validationStatus);
            stateChanged = true;
        }
        if (stateChanged) {
            std::wstring text;
            if (GetFirstClipVideoTypeStr(slot, id, text) == 0) movie.setFirstClipVideoTypeText(text);
        }
        if (movie.m_timecodeStandard != cached->m_timecodeStandard) {
            serverLog(kLogInfo, L"Movie frame rate Change for movie %s (%s)", movie.m_name,
                      std::to_wstring(movie.m_timecodeStandard));
            update.assign(L"timecodeStd=", movie.m_timecodeStandard);
            cache.UpdateMovieFrameRate(id, movie.m_timecodeStandard);
        }
        if (movie.m_duration != cached->m_duration) {
            serverLog(kLogInfo, L"Movie duration Change for movie %s (%I64d)", movie.m_name, movie.m_duration);
            update.assign(L"duration=", movie.m_duration);
            cache.UpdateMovieDuration(id, movie.m_duration);
        }
        if (movie.m_movieType != cached->m_movieType) {
            serverLog(kLogInfo, L"Movie type Change for movie %s (%d)", movie.m_name, movie.m_movieType);
            update.assign(L"MovieType=", movie.m_movieType);
        }
        if (movie.m_created != cached->m_created) {
            serverLog(kLogInfo, L"Movie created Change for movie %s (%I64d)", movie.m_name, movie.m_created);
            update.assign(L"created=", movie.m_created);
            cache.UpdateMovieCreated(id, movie.m_created);
        }
        if (movie.m_internalName != cached->m_internalName) {
            serverLog(kLogInfo, L"Movie internal name Change for movie %s (%s)", movie.m_name, movie.m_internalName);
            update.assign(L"internalId=", movie.m_internalName);
            cache.UpdateMovieInternalName(id, movie.m_internalName);
        }
        if (!update.changed) return false;
        // The id's mark is the last in the text, so its value must be appended after all the
        // assignments.
        update.text += L" WHERE movieID=?";
        update.values.emplace_back(id);
        update.send();
        return true;
    }

    std::int32_t id = -1;
    if (serverTypeIsLeitch(server)) {
        // For this server type a movie unknown by name may still be stored under the same internal
        // name. If that row has id 12, movie 12 is deleted and the browsed one is added as 12
        // again, so the id survives; otherwise a new id is taken.
        id = GetMovieIDByInternalName(slot, movie.m_internalName, movie.m_volumeID);
        if (id != -1) DelMovie(slot, id);
    }
    movie.SetId(id != -1 ? id : _takeID(Id::Movie));
    return _addMovie(slot, false, movie, false, true) == 0;
}

// Answers 2 when the clip is not cached, kCachedUnchanged when no compared field differs, and
// TN_S_OK after an update. The caller must have set the clip's movie id and clip id, as both are
// used to find the cached copy.
tnResult CHalvexDB::UpdateBrowsedClip(Slot& slot, CTNMovieClip& clip) {
    CHalvexDBMovieCache& cache = CHalvexDBMovieCache::Instance();
    std::unique_ptr<CTNMovieClip> cached;
    if (GetCachedClip(clip.m_movieID, clip.GetId(), cached) != 0) return 2;
    BuiltStatement update(L"UPDATE tMovieClips SET ");
    if (clip.m_name != cached->m_name) update.assign(L"name = ", clip.m_name);
    if (clip.m_internalName != cached->m_internalName) update.assign(L"internalid = ", clip.m_internalName);
    if (clip.m_created != cached->m_created) update.assign(L"created = ", clip.m_created);
    if (clip.m_duration != cached->m_duration) update.assign(L"duration = ", clip.m_duration);
    if (clip.m_videoType != cached->m_videoType) update.assign(L"videotype = ", asInt(clip.m_videoType));
    if (clip.m_bytesPerFrame != cached->m_bytesPerFrame)
        update.assign(L"bytesperframe = ", asInt(clip.m_bytesPerFrame));
    if (clip.m_startTimecode != cached->m_startTimecode) update.assign(L"starttimecode = ", clip.m_startTimecode);
    if (clip.m_errorCode != cached->m_errorCode) update.assign(L"errorcode = ", asInt(clip.m_errorCode));
    if (clip.m_status != cached->m_status) update.assign(L"status = ", asInt(clip.m_status));
    // Set before the unchanged return, so the caller's clip has its type name in both cases and
    // the copy cached below has it too.
    clip.m_videoTypeName = GetVideoTypeName(slot, asInt(clip.m_videoType));
    if (!update.changed) return kCachedUnchanged;
    update.text += L" WHERE ClipID = ?";
    update.values.emplace_back(clip.GetId());
    update.send();
    // The cached clip is replaced whole rather than field by field, and the old entry must go
    // first because both have the same id.
    cache.DeleteClip(clip.m_movieID, clip.GetId());
    cache.addClip(clip);
    return TN_S_OK;
}
