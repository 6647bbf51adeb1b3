#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CTNMovie.h"
#include "tnDiagCritSection.h"
#include "tnResult.h"

// Every movie of the catalogue with its clips, in memory: the control
// server's working copy. It is filled once from the catalogue and then kept in
// step by the catalogue operations that write movies and clips; it never
// reads or writes the catalogue itself after the fill.
//
// Every operation holds the cache's own re-entrant lock from start to end.
// The catalogue lock, when a caller holds both, is taken first; nothing here
// enters it after the fill. Copies leave the cache, never references.
//
// Results: 0; kUnchanged (success, nothing written: the cached value already
// equalled the new one); TN_E_FAIL when the volume, movie or clip is not
// cached, with nothing changed.
class CHalvexDBMovieCache {
public:
    static constexpr tnResult kUnchanged = TN_S_DB_CACHED_UNCHANGED;
    using MovieList = std::vector<std::unique_ptr<CTNMovie>>;

    // The process's cache, made and filled from the catalogue on the first
    // call. The control server makes it at start-up, before its other threads
    // run and without holding the catalogue lock.
    static CHalvexDBMovieCache& Instance();
    // A cache filled from the catalogue: per volume, first the movies with a
    // transfer row (destinations), then the others. A volume whose movies
    // cannot be read keeps those read so far (logged).
    static std::unique_ptr<CHalvexDBMovieCache> fromCatalogue();
    // An empty cache.
    CHalvexDBMovieCache();
    CHalvexDBMovieCache(const CHalvexDBMovieCache&) = delete;
    CHalvexDBMovieCache& operator=(const CHalvexDBMovieCache&) = delete;

    // Reading.
    tnResult getMovie(std::int32_t movieId, std::unique_ptr<CTNMovie>& out) const;
    tnResult getMovie(const std::wstring& name, std::int32_t volumeId, std::unique_ptr<CTNMovie>& out) const;
    tnResult getClip(std::int32_t movieId, std::int32_t clipId, std::unique_ptr<CTNMovieClip>& out) const;
    bool hasMovie(std::int32_t movieId) const;
    bool hasClip(std::int32_t movieId, std::int32_t clipId) const;
    tnResult GetMovieName(std::int32_t movieId, std::wstring& out) const;
    tnResult GetMovieInternalName(std::int32_t movieId, std::wstring& out) const;
    tnResult GetClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& out) const;
    tnResult GetClipInternalName(std::int32_t movieId, std::int32_t clipId, std::wstring& out) const;
    // The stored (transfer) status.
    tnResult GetMovieStatus(std::int32_t movieId, std::int32_t& out) const;
    bool IsMovieTransferComplete(std::int32_t movieId) const;
    tnResult GetClipRelocatedWorkstationId(std::int32_t movieId, std::int32_t clipId, std::int32_t& out) const;
    bool IsClipRelocatable(std::int32_t movieId, std::int32_t clipId) const;
    // 0 and the count; 1 and 0 for a volume without entry. The source count
    // is every movie of the volume by name, destinations included.
    int countSrcMovies(std::int32_t volumeId, std::int32_t& count) const;
    int countDstMovies(std::int32_t volumeId, std::int32_t& count) const;
    // Copies of the volume's movies: all of them in name order; those that can
    // be offered as sources (reported status 0, 4 or 6; a destination movie
    // only when it is no EDL) in name order; its destination movies in the
    // order they were added. TN_E_FAIL for a volume without entry.
    tnResult getVolumeMovies(std::int32_t volumeId, MovieList& out) const;
    tnResult getVolumeSrcMovies(std::int32_t volumeId, MovieList& out) const;
    tnResult getVolumeDstMovies(std::int32_t volumeId, MovieList& out) const;

    // Changing. A movie already cached keeps its cached copy; its name then
    // names it on its volume. A destination movie is listed once among the
    // volume's destinations.
    tnResult addMovie(const CTNMovie& movie, bool destination);
    tnResult addClip(const CTNMovieClip& clip);
    // The name entry goes only when it still names this movie.
    tnResult removeMovie(std::int32_t movieId);
    // The first clip with the id.
    tnResult DeleteClip(std::int32_t movieId, std::int32_t clipId);
    tnResult UpdateMovieStatus(std::int32_t movieId, std::int32_t status);
    tnResult UpdateMovieRank(std::int32_t movieId, std::int32_t rank);
    tnResult UpdateMovieFrameRate(std::int32_t movieId, std::int32_t timecodeStandard);
    tnResult UpdateMovieRecordState(std::int32_t movieId, bool recording, std::int64_t duration);
    tnResult UpdateMovieValidationStatus(std::int32_t movieId, std::int32_t validationStatus);
    tnResult UpdateMovieDuration(std::int32_t movieId, std::int64_t duration);
    // Never kUnchanged: an equal time is simply left.
    tnResult UpdateMovieCreated(std::int32_t movieId, std::int64_t created);
    tnResult UpdateMovieInternalName(std::int32_t movieId, const std::wstring& name);
    tnResult UpdateClipStatus(std::int32_t movieId, std::int32_t clipId, std::int32_t status, std::int32_t errorCode);
    // Every clip not failed (status 1) whose status or error code differs.
    tnResult UpdateMoviesClipsStatus(std::int32_t movieId, std::int32_t status, std::int32_t errorCode);
    // Unchanged when the number is the same, whatever the text.
    tnResult UpdateClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType,
                                 const std::wstring& videoTypeText);
    tnResult UpdateClipInternalName(std::int32_t movieId, std::int32_t clipId, const std::wstring& name);
    tnResult UpdateClipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t workstationId);
    tnResult UpdateMoviesClipsRelocated(std::int32_t movieId, std::int32_t workstationId);
    tnResult UpdateClipRelocatable(std::int32_t movieId, std::int32_t clipId);

    // Runs the change on the cached movie under the cache's lock (a catalogue
    // write that failed puts back what it had set, when nothing changed it
    // since): TN_E_FAIL when the movie is not cached.
    tnResult withMovie(std::int32_t movieId, const std::function<void(CTNMovie&)>& change);
    // Tests only: the next Instance() fills a new cache from the catalogue.
    static void _forgetInstance();

private:
    // Names in the order of their UTF-16 code units, as the clients sort them.
    struct Utf16Less {
        bool operator()(const std::wstring& left, const std::wstring& right) const;
    };
    struct VolumeMovies {
        std::map<std::wstring, std::int32_t, Utf16Less> m_Names;
        std::vector<std::int32_t> m_DstMovies;
    };

    void fill(bool destination);
    // With the lock held.
    CTNMovie* findMovie(std::int32_t movieId) const;
    CTNMovieClip* findClip(std::int32_t movieId, std::int32_t clipId) const;
    const VolumeMovies* findVolume(std::int32_t volumeId) const;

    mutable tnDiagCritSection m_lock;
    std::map<std::int32_t, std::unique_ptr<CTNMovie>> m_Movies;
    std::map<std::int32_t, VolumeMovies> m_Volumes;
};
