/*
 * Updates fields of movies and clips in the movie cache and the catalogue together, and finds the
 * workstation that holds a clip's files. An update copies the old cached value, lets the cache
 * take the new one, stops if nothing changed, and otherwise writes the row; the copy has to come
 * first because the cache call overwrites it. The small tuple functions tell the templates which
 * clip fields to copy, compare and restore. Updates return 0 for success or no change and 1 for
 * failure. The lookups at the end read the essence file tables, and the one for a single clip
 * stores what it finds through UpdateClipRelocated.
 */
#include <sqlite3.h>

#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"

// Single fields of movies and clips: the movie cache holds the value first,
// and the catalogue is written only when the cached value changed. Should
// that write fail, the cache gets its old value back, or the next request for
// the same value would find it cached and never write it.

using namespace halvexServer;

namespace {

// Error codes are negative, and the %08x in the log texts expects an unsigned number: -1 prints as
// ffffffff.
std::uint32_t code32(tnResult code) { return static_cast<std::uint32_t>(code); }

// The fields a step changes, as one comparable and assignable tuple.
auto clipStatus(CTNMovieClip& clip) { return std::tie(clip.m_status, clip.m_errorCode); }
// Even a single field is wrapped with std::tie, so that the templates below handle it like a pair.
// The tuple holds references into the clip: assigning to it changes the clip, and it must not be
// used after the clip is gone.
auto clipRelocated(CTNMovieClip& clip) { return std::tie(clip.m_relocatedWorkstation); }
auto clipRelocatable(CTNMovieClip& clip) { return std::tie(clip.m_relocatable); }
// The type number and its text travel together, so a restore cannot leave the old number beside
// the new text.
auto clipVideoType(CTNMovieClip& clip) { return std::tie(clip.m_videoType, clip.m_videoTypeName); }
auto clipInternalName(CTNMovieClip& clip) { return std::tie(clip.m_internalName); }

// The values of such fields, held apart from the clip.
template <typename Tuple>
struct Held;
// Strips the references that std::tie yields, turning a tuple of T& into a tuple of T. With the
// references left in, the saved values would follow the cached clip and show the new value at
// restore time.
template <typename... Field>
struct Held<std::tuple<Field...>> {
    using type = std::tuple<std::remove_cvref_t<Field>...>;
};
// Derived from the return type of the tuple function, so a field added there is copied and
// restored as well. The update that uses it must then pass a value for that field to
// putClipFieldsBack too.
template <typename Fields>
using FieldValues = typename Held<std::invoke_result_t<Fields, CTNMovieClip&>>::type;

// What the cache holds of each clip of the movie (the one clip when clipId
// is not 0) before a step changes it.
template <typename Fields>
std::vector<std::pair<std::int32_t, FieldValues<Fields>>> cachedClipFields(std::int32_t movieId, std::int32_t clipId,
                                                                           Fields fields) {
    // Clips are remembered by id and not by pointer, since the list is used after the withMovie
    // call has ended. If the callback does not run, the list stays empty and a later restore
    // changes nothing.
    std::vector<std::pair<std::int32_t, FieldValues<Fields>>> before;
    CHalvexDBMovieCache::Instance().withMovie(movieId, [&](CTNMovie& movie) {
        for (CTNMovieClip* clip : movie.m_clips) {
            if (clipId == 0 || clip->GetId() == clipId) before.emplace_back(clip->GetId(), fields(*clip));
        }
    });
    return before;
}

// Puts back what a step set, clip by clip, where the cache still holds what
// it set: a value another caller set since stays.
template <typename Fields>
void putClipFieldsBack(std::int32_t movieId, const std::vector<std::pair<std::int32_t, FieldValues<Fields>>>& before,
                       Fields fields, const FieldValues<Fields>& set) {
    CHalvexDBMovieCache::Instance().withMovie(movieId, [&](CTNMovie& movie) {
        for (CTNMovieClip* clip : movie.m_clips) {
            // A clip that is not in the saved list is left alone. The whole tuple must match
            // before anything is put back: if status 2 was changed to 5 and the write failed, a
            // clip still at 5 with the same error code returns to 2, while one that has moved on
            // to 7 stays at 7.
            for (const auto& [id, values] : before) {
                if (clip->GetId() == id && fields(*clip) == set) fields(*clip) = values;
            }
        }
    });
}

// The movie-level counterpart, for one field.
template <typename Value>
std::optional<Value> cachedMovieField(std::int32_t movieId, Value CTNMovie::*field) {
    // The optional tells a movie whose field was not read from one whose field is really 0;
    // putMovieFieldBack does nothing for the former.
    std::optional<Value> before;
    CHalvexDBMovieCache::Instance().withMovie(movieId, [&](CTNMovie& movie) { before = movie.*field; });
    return before;
}

// Value is deduced from the member, the saved value and the set value alike, so all three must
// have exactly the same type. Changing a member's type therefore stops its callers from compiling
// instead of converting silently.
template <typename Value>
void putMovieFieldBack(std::int32_t movieId, Value CTNMovie::*field, const std::optional<Value>& before,
                       const Value& set) {
    if (!before) return;
    CHalvexDBMovieCache::Instance().withMovie(movieId, [&](CTNMovie& movie) {
        if (movie.*field == set) movie.*field = *before;
    });
}

// The write of a changed cached value, under the catalogue lock: whether it
// was accepted (a refusal is logged with its code).
bool writeChanged(const char* activity, const std::wstring& statement, std::initializer_list<SqlValue> values,
                  const wchar_t* failure) {
    // Some callers already hold this lock to cover more than the write; taking it here as well
    // serves those that do not.
    tnCritSectionGuard hold(CHalvexDB::_lock(), activity, kLogDebug);
    // The values belong to the question marks in order, so an argument list has to follow its
    // statement: for "set rank = ? where movieid = ?" the rank comes first.
    const tnResult written = CHalvexDB::_executeSQL(statement, values);
    if (written >= 0) return true;
    // The failure text is itself the format string and gets one 32-bit argument, so it needs
    // exactly one hexadecimal placeholder.
    serverLog(kLogError, failure, code32(written));
    return false;
}

}  // namespace

// Sets the rank in the cache and in tTransMovies. If the cache refuses, the catalogue is not
// touched. Asking for rank 3 when 3 is already cached returns 0 without running a statement.
int CHalvexDB::SetPendingMovieRank(std::int32_t movieId, std::int32_t rank) {
    const auto before = cachedMovieField(movieId, &CTNMovie::m_rank);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateMovieRank(movieId, rank);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateMovieRank in cache - movie %d, err %08x", movieId,
                  code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged("CHalvexDB::SetPendingMovieRank", L"update tTransMovies set rank = ? where movieid = ?;",
                     {rank, movieId}, L"HalvexDB: Failed to update movie rank (0X%08X)\n")) {
        return 0;
    }
    // Reached when the cache took the rank but the catalogue did not. The rank just set is passed
    // along so that a newer one from another caller can be recognised.
    putMovieFieldBack(movieId, &CTNMovie::m_rank, before, rank);
    return 1;
}

// Follows the same steps as SetPendingMovieRank, for m_transferStatus in the cache and the status
// column of tTransMovies.
int CHalvexDB::UpdateMovieStatus(std::int32_t movieId, std::int32_t status) {
    const auto before = cachedMovieField(movieId, &CTNMovie::m_transferStatus);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateMovieStatus(movieId, status);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateMovieStatus in cache - movie %d, err %08x", movieId,
                  code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged("CHalvexDB::UpdateMovieStatus", L"update tTransMovies set status=? where movieID=?;",
                     {status, movieId}, L"HalvexDB: Failed in UpdateMovieStatus, updating tTransMovies. (0X%08X)\n")) {
        return 0;
    }
    putMovieFieldBack(movieId, &CTNMovie::m_transferStatus, before, status);
    return 1;
}

// The movie id serves to find the clip in the cache; the row in tMovieClips is chosen by the clip
// id alone. Status and error code are written in one statement, so they change together.
int CHalvexDB::UpdateClipStatus(std::int32_t movieId, std::int32_t clipId, std::int32_t status,
                                std::int32_t errorCode) {
    const auto before = cachedClipFields(movieId, clipId, clipStatus);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateClipStatus(movieId, clipId, status, errorCode);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateClipStatus in cache - movie %d, clip %d, err %08x", movieId,
                  clipId, code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged("CHalvexDB::UpdateClipStatus", L"update tMovieClips set status=?, errorCode=? where clipid=?;",
                     {status, errorCode, clipId},
                     L"HalvexDB: Failed to UpdateMovieClipStatus, updating tMovieClips. (0X%08X)\n")) {
        return 0;
    }
    // The values stand in the order of clipStatus, status before error code. They are cast to
    // unsigned for the comparison with the cached fields, so an error code of -1 is compared as
    // 4294967295.
    putClipFieldsBack(movieId, before, clipStatus,
                      {static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(errorCode)});
    return 1;
}

// Holds the catalogue lock from the copy of the old values until the restore, so no other holder
// of the lock can come between the cache change and the write for the movie's clips.
int CHalvexDB::UpdateMoviesClipsStatus(std::int32_t movieId, std::int32_t status, std::int32_t errorCode) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::UpdateMoviesClipsStatus", kLogDebug);
    // Clip id 0 selects all clips of the movie, so each gets its own old status and error code
    // back if the write fails.
    const auto before = cachedClipFields(movieId, 0, clipStatus);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateMoviesClipsStatus(movieId, status, errorCode);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateClipStatus in cache - movie %d, err %08x", movieId,
                  code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    // Rows whose status is already 1 are left out by the statement and keep both their status and
    // their error code.
    if (writeChanged("CHalvexDB::UpdateMoviesClipsStatus",
                     L"update tMovieClips set status=?, errorCode=? where movieid=? and status<>1;",
                     {status, errorCode, movieId},
                     L"HalvexDB: Failed to UpdateMovieClipStatus, updating tMovieClips. (0X%08X)\n")) {
        return 0;
    }
    putClipFieldsBack(movieId, before, clipStatus,
                      {static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(errorCode)});
    return 1;
}

// Records the workstation for one clip. GetClipRelocatedWorkstationId also calls this to keep an
// id it has looked up.
int CHalvexDB::UpdateClipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t workstationId) {
    const auto before = cachedClipFields(movieId, clipId, clipRelocated);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateClipRelocated(movieId, clipId, workstationId);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateClipRelocated in cache - movie %d, clip %d, err %08x", movieId,
                  clipId, code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged("CHalvexDB::UpdateClipRelocated",
                     L"update tMovieClips set relocatedWorkstationId=? where clipID = ?;", {workstationId, clipId},
                     L"HalvexDB: Failed in UpdateClipRelocated, updating relocatedWorkstationId flag. (0X%08X)\n")) {
        return 0;
    }
    // The braces build a tuple with one value, the same shape that clipRelocated returns, so the
    // two can be compared.
    putClipFieldsBack(movieId, before, clipRelocated, {static_cast<std::uint32_t>(workstationId)});
    return 1;
}

// Sets one workstation for all clips of a movie. As in UpdateMoviesClipsStatus, the lock covers
// everything from the copy to the restore, and writeChanged takes it a second time inside.
int CHalvexDB::UpdateMoviesClipsRelocated(std::int32_t movieId, std::int32_t workstationId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::UpdateMoviesClipsRelocated", kLogDebug);
    const auto before = cachedClipFields(movieId, 0, clipRelocated);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateMoviesClipsRelocated(movieId, workstationId);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateMoviesClipsRelocated in cache - movie %d, err %08x", movieId,
                  code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged(
            "CHalvexDB::UpdateMoviesClipsRelocated",
            L"update tMovieClips set relocatedWorkstationId=? where clipID in (SELECT clipID from tMovieClips where "
            L"movieId = ?);",
            {workstationId, movieId},
            L"HalvexDB: Failed in UpdateMoviesClipsRelocated, updating relocatedWorkstationId flag. (0X%08X)\n")) {
        return 0;
    }
    // The clips may have had different workstations before, so each is restored from its own saved
    // entry and not from one common value.
    putClipFieldsBack(movieId, before, clipRelocated, {static_cast<std::uint32_t>(workstationId)});
    return 1;
}

// Works in one direction: it takes no value and sets the flag, as 1 in the catalogue and as true
// in the cache.
int CHalvexDB::UpdateClipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    const auto before = cachedClipFields(movieId, clipId, clipRelocatable);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateClipRelocatable(movieId, clipId);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateClipRelocatable in cache - movie %d, clip %d, err %08x",
                  movieId, clipId, code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    if (writeChanged("CHalvexDB::UpdateClipRelocatable", L"update tMovieClips set IsRelocatable=? where clipID = ?;",
                     {1, clipId},
                     L"HalvexDB: Failed in UpdateClipRelocatable, updating IsRelocatable flag. (0X%08X)\n")) {
        return 0;
    }
    // Puts the flag back to its saved value where it is still true, the value this update stands
    // for.
    putClipFieldsBack(movieId, before, clipRelocatable, {true});
    return 1;
}

// Needs a slot, unlike the other updates, because the text for the type number has to be read
// first. The lock is held from that lookup to the end, so the type table and the clip are handled
// in one stretch.
int CHalvexDB::UpdateClipVidType(Slot& slot, std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::UpdateClipVidType", kLogDebug);
    SlotUse use(slot, "CHalvexDB::UpdateClipVidType");
    if (use.openResult() != SQLITE_OK) return 1;
    std::wstring text;
    // A failed lookup ends the update before the cache is touched, so there is nothing to restore
    // on this path.
    if (_getTextValue(slot, L"select videoTypeStr from tvideotypes where videotype = ?", {videoType}, text) !=
        SQLITE_OK) {
        serverLog(kLogError, L"HalvexDB: Failed to find video type %d in tvideotypes - movie %d, clip %d, err %08x",
                  videoType, movieId, clipId, code32(TN_E_FAIL));
        return 1;
    }
    const auto before = cachedClipFields(movieId, clipId, clipVideoType);
    // The cache takes both the number and its text, while the catalogue row gets just the number,
    // from which the text can be looked up again in tvideotypes.
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateClipVideoType(movieId, clipId, videoType, text);
    if (cached < 0) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateClipVideoType in cache - movie %d, clip %d, err %08x", movieId,
                  clipId, code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    // Calls _executeSQL directly: the lock is already held, and the log text below names the movie
    // and clip, which the single placeholder of writeChanged has no room for.
    const tnResult written = _executeSQL(L"update tMovieClips set videotype=? where clipID = ?;", {videoType, clipId});
    if (written >= 0) return 0;
    serverLog(kLogError,
              L"HalvexDB: Failed in UpdateClipVideoType updating clip video type - movie %d, clip %d, err %08x",
              movieId, clipId, code32(written));
    putClipFieldsBack(movieId, before, clipVideoType, {static_cast<std::uint32_t>(videoType), text});
    return 1;
}

// Renames the clip in the cache and in tMovieClips, then carries the name over to tMovies. The
// first write has to be accepted before the second is tried.
int CHalvexDB::UpdateClipInternalName(std::int32_t movieId, std::int32_t clipId, const std::wstring& internalName) {
    const auto before = cachedClipFields(movieId, clipId, clipInternalName);
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateClipInternalName(movieId, clipId, internalName);
    if (cached < 0) {
        serverLog(kLogError,
                  L"HalvexDB: Failed to UpdateClipAndMovieInternalName in cache - movie %d, clip %d, err %08x", movieId,
                  clipId, code32(cached));
        return 1;
    }
    if (cached == kCachedUnchanged) return 0;
    // Held across both writes, so that no other holder of the lock finds the clip renamed and its
    // movie not yet. The cache has been changed before this point, outside the lock.
    tnCritSectionGuard hold(_lock(), "CHalvexDB::UpdateClipInternalName", kLogDebug);
    if (!writeChanged("CHalvexDB::UpdateClipInternalName", L"update tMovieClips  set  internalid = ? where clipid = ?",
                      {internalName, clipId},
                      L"HalvexDB: Failed in UpdateClipName, updating tMovieClips. (0X%08X)\n")) {
        // The clip row still has its old name here, so the cached clip goes back to it, and the
        // movie row is not attempted.
        putClipFieldsBack(movieId, before, clipInternalName, {internalName});
        return 1;
    }
    // Only a plain file's movie is named by its clip.
    return writeChanged("CHalvexDB::UpdateClipInternalName",
                        L"update tMovies set internalid = ? where movieid = (select movieid from tMovieClips where "
                        L"clipid=?) and movietype=0;",
                        {internalName, clipId}, L"HalvexDB: Failed in UpdateClipName, updating tMovies. (0X%08X)\n")
               ? 0
               : 1;
}

// Asks the cache first and falls back on the essence files when it answers 0. A return of 1 means
// that the cache call failed; a return of 0 with workstationId still 0 means that no workstation
// was found.
int CHalvexDB::GetClipRelocatedWorkstationId(Slot& slot, std::int32_t movieId, std::int32_t clipId,
                                             std::int32_t& workstationId) {
    // Cleared first, so that a value left over from the caller cannot pass for a cached answer in
    // the test for 0 below.
    workstationId = 0;
    if (CHalvexDBMovieCache::Instance().GetClipRelocatedWorkstationId(movieId, clipId, workstationId) < 0) return 1;
    if (workstationId != 0) return 0;
    workstationId = _getWorkstationIDFromEssenceFiles(slot, clipId);
    // Stores the id so that later calls can be answered from the cache. The result is ignored on
    // purpose of the lookup: the caller has its id whether or not storing it worked.
    if (workstationId > 0) UpdateClipRelocated(movieId, clipId, workstationId);
    return 0;
}

// Returns 0 when the slot does not open, the same value that means no workstation to the caller. A
// clip can be linked to several essence files; LIMIT 1 takes one of them, and without an ORDER BY
// it is not fixed which.
std::int32_t CHalvexDB::_getWorkstationIDFromEssenceFiles(Slot& slot, std::int32_t clipId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getWorkstationIDFromEssenceFiles", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getWorkstationIDFromEssenceFiles");
    if (use.openResult() != SQLITE_OK) return 0;
    std::int32_t workstationId = 0;
    _getIntValue(slot,
                 L"SELECT workstationid   FROM tEssenceFiles  WHERE essenceID in (SELECT essenceid  FROM "
                 L"tclipessencelink  WHERE clipid = ?) LIMIT 1 ",
                 {clipId}, workstationId);
    return workstationId;
}

// Maps the clips of a movie to their workstations. The inner joins drop clips without an essence
// file, so a caller must expect ids to be absent. Because emplace does not overwrite, rows that
// give clip 7 the workstations 3 and then 4 leave it at 3.
bool CHalvexDB::GetMovieRelocatedWorkstationId(Slot& slot, std::int32_t movieId,
                                               std::map<std::int32_t, std::int32_t>& workstations) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieRelocatedWorkstationId", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieRelocatedWorkstationId");
    // Cleared before the statement is prepared, so the map is empty, not stale, when the method
    // returns false.
    workstations.clear();
    CatalogueStatement prepared;
    if (_prepare(slot,
                 L"SELECT tMovieClips.clipid, tEssenceFiles.workstationid FROM tEssenceFiles "
                 L"INNER JOIN tClipEssenceLink ON tEssenceFiles.essenceID = tClipEssenceLink.essenceID "
                 L"INNER JOIN tMovieClips ON tClipEssenceLink.clipID = tMovieClips.clipid "
                 L"WHERE (tMovieClips.movieid = ?)",
                 {movieId}, prepared) != SQLITE_OK) {
        return false;
    }
    // The first essence file of a clip gives its workstation.
    while (prepared.step() == SQLITE_ROW) workstations.emplace(prepared.int32(0), prepared.int32(1));
    // An empty map is a success too: it is what a movie without linked essence files gives.
    return true;
}
