/*
 * Reads the movies of one volume from the catalogue and hangs each one's clips on it. The two
 * public reads differ only in their statement and row reader: one takes movies with a transfer
 * row, the other takes the volume's whole movie table. Both pass these to a shared template that
 * fills the caller's list and a map from id to movie, then runs a single clip query for the volume
 * and uses the map to find each clip's owner. Both hold the catalogue lock and keep the slot in
 * use until they return.
 */
#include <sqlite3.h>

#include "CHalvexDB.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"

using namespace halvexServer;
using halvexServer::catalogue::readRows;

namespace {

// Reads the movies of the statement, each made by the row reader, into the
// list and the id map, then their clips; the failure flag of the read (a
// statement that cannot be made).
template <typename RowReader>
int readVolumeMovies(CHalvexDB::Slot& slot, const std::wstring& statement, std::int32_t volumeId,
                     CHalvexDB::MovieList& out, RowReader&& readRow, bool clipsWithoutStatement) {
    // Plain pointers into movies that the list owns. Moving a unique_ptr into the list, or the
    // list growing, leaves the movie itself where it is, so they stay valid for the clip read.
    std::map<std::int32_t, CTNMovie*> byId;
    CatalogueStatement prepared;
    const bool made = CHalvexDB::_prepare(slot, statement, {volumeId}, prepared) == SQLITE_OK;
    if (made) {
        while (prepared.step() == SQLITE_ROW) {
            auto movie = std::make_unique<CTNMovie>();
            readRow(prepared, *movie);
            movie->m_volumeID = volumeId;
            // Has to come before the move below, which empties the local pointer. An id that turns
            // up in a second row takes over the entry, so the clips go to the later object.
            byId[movie->GetId()] = movie.get();
            out.push_back(std::move(movie));
        }
        // Otherwise the statement would stay open until the function returns, through the whole
        // clip read.
        prepared.finalize();
    }
    // The clip read's own result does not count: the return value speaks for the movie statement
    // alone. When that statement failed, the map is empty and no clip row finds an owner.
    if (made || clipsWithoutStatement) CHalvexDB::_getMovieClips(slot, byId, volumeId);
    return made ? 0 : 1;
}

}  // namespace

// The join drops movies without a transfer row. Status, rank and workstation come from
// tTransMovies; the validation status is not selected and stays as the constructor left it.
int CHalvexDB::GetDestMovies(Slot& slot, std::int32_t volumeId, MovieList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetDestMovies", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetDestMovies");
    if (use.openResult() != SQLITE_OK) return 1;
    return readVolumeMovies(
        slot,
        L"select tMovies.movieid, tMovies.name, tMovies.internalid, tMovies.MovieType, tMovies.created, "
        L"tMovies.duration, tMovies.isRecording, tMovies.timecodeStd, tMovies.isOffline, tTransMovies.status, "
        L"tTransMovies.rank, tTransMovies.workstation, tMovies.archiveSource, tMovies.archiveType"
        L" from tMovies, tTransMovies where tMovies.VolumeId=? and tTransMovies.movieID = tMovies.Movieid",
        volumeId, out,
        [](const CatalogueStatement& row, CTNMovie& movie) {
            movie.SetId(row.int32(0));
            movie.m_name = row.text(1);
            movie.m_internalName = row.text(2);
            movie.m_movieType = row.int32(3);
            movie.m_created = row.int64(4);
            movie.m_duration = row.int64(5);
            movie.m_recording = row.int64(6) != 0;
            movie.m_timecodeStandard = row.int32(7);
            movie.m_offline = row.int64(8) != 0;
            movie.SetTransferStatus(row.int32(9));
            movie.m_rank = row.int32(10);
            movie.m_workstation = row.text(11);
            // Read in 64 bits and then cut to 32, so a stored -1 and a stored 4294967295 both
            // become 0xFFFFFFFF.
            movie.m_archiveSource = static_cast<std::uint32_t>(row.int64(12));
            movie.m_archiveType = static_cast<std::uint32_t>(row.int64(13));
        },
        true);
}

// Nothing here filters on transfer rows, so destination movies come out too, but without their
// transfer status, rank and workstation.
int CHalvexDB::GetSourceMovies(Slot& slot, std::int32_t volumeId, MovieList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetSourceMovies", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetSourceMovies");
    if (use.openResult() != SQLITE_OK) return 1;
    // Every column by its place in the table (the schema keeps the order).
    return readVolumeMovies(
        slot, L"select * from tMovies where volumeid = ?", volumeId, out,
        [](const CatalogueStatement& row, CTNMovie& movie) {
            movie.SetId(row.int32(0));
            movie.m_name = row.text(2);
            movie.m_internalName = row.text(3);
            movie.m_movieType = row.int32(4);
            movie.m_created = row.int64(5);
            movie.m_duration = row.int64(6);
            movie.m_recording = row.int64(7) != 0;
            movie.m_timecodeStandard = row.int32(8);
            movie.m_offline = row.int64(9) != 0;
            // Columns 1 and 10 are passed over; the numbers follow the table, not a select list,
            // so they must change with the schema.
            movie.m_validationStatus = row.int32(11);
            movie.m_archiveSource = static_cast<std::uint32_t>(row.int64(12));
            movie.m_archiveType = static_cast<std::uint32_t>(row.int64(13));
        },
        false);
}

// Takes the lock again while the callers above already hold it, so that lock must be re-entrant.
// One query serves the whole volume, and its order gives each movie its clips by rising id.
int CHalvexDB::_getMovieClips(Slot& slot, const std::map<std::int32_t, CTNMovie*>& movies, std::int32_t volumeId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getMovieClips", kLogDebug);
    CatalogueStatement prepared;
    if (_prepare(slot,
                 L"select tMovieClips.* from tMovies INNER JOIN tMovieClips ON tMovies.movieId = tMovieClips.movieID"
                 L" where tMovies.volumeID = ? ORDER BY tMovieClips.clipId ASC",
                 {volumeId}, prepared) != SQLITE_OK) {
        return 1;
    }
    while (prepared.step() == SQLITE_ROW) {
        const auto movie = movies.find(prepared.int32(1));
        // The query returns clips for the whole volume, while the map may hold only its
        // destination movies.
        if (movie == movies.end()) continue;
        auto* clip = new CTNMovieClip;
        clip->SetId(prepared.int32(0));
        clip->m_movieID = movie->first;
        // The clip's own volume column, which need not equal the volume asked for: the query
        // selects by the movie's volume.
        clip->m_volumeID = prepared.int32(2);
        clip->m_name = prepared.text(3);
        clip->m_internalName = prepared.text(4);
        clip->m_created = prepared.int64(5);
        clip->m_duration = prepared.int64(6);
        clip->m_videoType = static_cast<std::uint32_t>(prepared.int64(7));
        clip->m_bytesPerFrame = static_cast<std::uint32_t>(prepared.int64(8));
        clip->m_startTimecode = prepared.int64(9);
        clip->m_parentMovieID = prepared.int32(10);
        clip->m_errorCode = static_cast<std::uint32_t>(prepared.int64(11));
        clip->m_status = static_cast<std::uint32_t>(prepared.int64(12));
        clip->m_relocatable = prepared.int64(13) != 0;
        clip->m_relocatedWorkstation = static_cast<std::uint32_t>(prepared.int64(14));
        clip->m_edlClipID = prepared.text(15);
        // Another lookup on the same slot while the clip statement is still being stepped.
        clip->m_videoTypeName = GetVideoTypeName(slot, static_cast<std::int32_t>(clip->m_videoType));
        // Hands the raw pointer over to the movie; nothing here frees it.
        movie->second->addClip(clip);
    }
    return 0;
}
