/*
 * Keeps the catalogue's movies and their clips in memory, so that lookups need no database query.
 * m_Movies holds the records by id, while m_Volumes gives per volume a name-to-id index and a list
 * of destination ids. Instance loads the cache once from CHalvexDB; after that the add, remove and
 * update methods must be told of changes, since a loaded cache neither rereads the database nor
 * writes to it. Those methods and the getters hold m_lock, and the find helpers they share expect
 * it held. Getters hand out copies, so their results stay usable after the lock is released.
 */
#include "CHalvexDBMovieCache.h"

#include <algorithm>
#include <mutex>

#include "CHalvexDB.h"
#include "CatalogueLog.h"

using namespace halvexServer;

namespace {

// The name's units from the position on, as UTF-16 has them.
std::u16string utf16UnitsFrom(const std::wstring& text, std::size_t from) {
    std::u16string units;
    // The position must not exceed the length, or the unsigned subtraction wraps. Surrogate pairs
    // may still grow the string past this reservation.
    units.reserve(text.size() - from);
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        // Only a wchar_t wider than 16 bits can hold such a value; it becomes a surrogate pair.
        // For 0x1F600 the offset is 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten
        // bits 0x200 give 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

// Sets a cached field: kUnchanged when it holds the value already.
template <typename Record, typename Field, typename Value>
tnResult setCached(Record* record, Field Record::*field, const Value& value) {
    // A null record counts as not found, which lets callers pass the result of findMovie or
    // findClip straight in.
    if (!record) return TN_E_FAIL;
    // Converted first, so that the comparison sees the value as the field would store it.
    const Field wanted = static_cast<Field>(value);
    if (record->*field == wanted) return CHalvexDBMovieCache::kUnchanged;
    record->*field = wanted;
    return TN_S_OK;
}

// Judges the value of GetStatus, not that of GetTransferStatus, which GetMovieStatus reports.
// getVolumeSrcMovies leaves out a movie with any other value.
bool offeredAsSource(std::int32_t reportedStatus) {
    return reportedStatus == 0 || reportedStatus == 4 || reportedStatus == 6;
}

}  // namespace

// Orders names by their UTF-16 units whatever the width of wchar_t. With 32-bit characters a plain
// comparison puts 0xFF21 before 0x1F600, but in UTF-16 the latter starts with 0xD83D and sorts
// first. Skipping the common start means only the differing tails are converted.
bool CHalvexDBMovieCache::Utf16Less::operator()(const std::wstring& left, const std::wstring& right) const {
    const std::size_t common = std::min(left.size(), right.size());
    std::size_t i = 0;
    while (i < common && left[i] == right[i]) ++i;
    // Here one name is the start of the other, or both are equal; equal names give false, as a
    // strict ordering must.
    if (i == common) return left.size() < right.size();
    return utf16UnitsFrom(left, i) < utf16UnitsFrom(right, i);
}

CHalvexDBMovieCache::CHalvexDBMovieCache() : m_lock(0x64626D63, 400) {}

namespace {

// The process's cache; replaced only by tests.
struct CacheInstance {
    // Guards the creation and reset of the pointer only; the cache's contents have their own
    // m_lock.
    std::mutex lock;
    std::unique_ptr<CHalvexDBMovieCache> cache;
};

CacheInstance& cacheInstance() {
    // Built on first use, and C++ guarantees a single construction when several threads arrive
    // together.
    static CacheInstance instance;
    return instance;
}

}  // namespace

// The first caller loads the whole catalogue with the instance lock held, so others wait for the
// finished cache rather than see a partial one. If the load throws, the pointer stays empty and
// the next call tries again.
CHalvexDBMovieCache& CHalvexDBMovieCache::Instance() {
    CacheInstance& instance = cacheInstance();
    std::lock_guard hold(instance.lock);
    if (!instance.cache) instance.cache = fromCatalogue();
    return *instance.cache;
}

// Destroys the cache, so references returned earlier by Instance must no longer be in use. The
// next Instance call reads the catalogue anew.
void CHalvexDBMovieCache::_forgetInstance() {
    CacheInstance& instance = cacheInstance();
    std::lock_guard hold(instance.lock);
    instance.cache.reset();
}

std::unique_ptr<CHalvexDBMovieCache> CHalvexDBMovieCache::fromCatalogue() {
    auto cache = std::make_unique<CHalvexDBMovieCache>();
    // The destinations first: a movie with a transfer row is cached with its
    // transfer's status, rank and workstation, and the source read skips it.
    cache->fill(true);
    cache->fill(false);
    return cache;
}

// Reads one side of the catalogue, volume by volume, into the maps. It takes no m_lock, as
// fromCatalogue runs it before the new cache is handed out.
void CHalvexDBMovieCache::fill(bool destination) {
    const wchar_t* side = destination ? L"destination" : L"source";
    serverLog(kLogDebug, L"Database Movie Cache : Caching %s movies...", side);
    for (const std::int32_t volumeId : CHalvexDB::getAllVolumesIds()) {
        CHalvexDB::Slot slot;
        CHalvexDB::MovieList movies;
        const int failed = destination ? CHalvexDB::GetDestMovies(slot, volumeId, movies)
                                       : CHalvexDB::GetSourceMovies(slot, volumeId, movies);
        // A failed read is logged but does not stop the load: whatever the list holds is still
        // cached, and the other volumes follow.
        if (failed) {
            serverLog(kLogError, L"Database Movie Cache :   Failed to get movies from database - volume %d", volumeId);
        }
        // Made even when the volume has no movies, so that findVolume can tell an empty volume
        // from an unknown one.
        VolumeMovies& volume = m_Volumes[volumeId];
        for (auto& movie : movies) {
            const std::int32_t id = movie->GetId();
            // The first record of an id wins, so the source pass can't replace what the
            // destination pass stored.
            if (m_Movies.count(id)) continue;
            // The name must be read before the move below gives the record away. If two movies of
            // a volume share a name, the later one takes the entry and the earlier stays reachable
            // by id.
            volume.m_Names[movie->m_name] = id;
            if (destination) volume.m_DstMovies.push_back(id);
            m_Movies.emplace(id, std::move(movie));
        }
    }
    serverLog(kLogDebug, L"Database Movie Cache : Finished caching %s movies", side);
}

// The record stays owned by m_Movies, so use the pointer only while m_lock is held. Null means the
// id is not cached.
CTNMovie* CHalvexDBMovieCache::findMovie(std::int32_t movieId) const {
    const auto found = m_Movies.find(movieId);
    return found == m_Movies.end() ? nullptr : found->second.get();
}

// Null covers both an unknown movie and an unknown clip, so callers can't tell the two apart.
CTNMovieClip* CHalvexDBMovieCache::findClip(std::int32_t movieId, std::int32_t clipId) const {
    const CTNMovie* movie = findMovie(movieId);
    if (!movie) return nullptr;
    for (CTNMovieClip* clip : movie->m_clips) {
        if (clip->GetId() == clipId) return clip;
    }
    return nullptr;
}

const CHalvexDBMovieCache::VolumeMovies* CHalvexDBMovieCache::findVolume(std::int32_t volumeId) const {
    const auto found = m_Volumes.find(volumeId);
    return found == m_Volumes.end() ? nullptr : &found->second;
}

// Copies the record under the lock, so the caller's object is unaffected when another thread
// removes the cached one. On failure out is null.
tnResult CHalvexDBMovieCache::getMovie(std::int32_t movieId, std::unique_ptr<CTNMovie>& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getMovie", kLogDebug);
    out.reset();
    const CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    out = std::make_unique<CTNMovie>(*movie);
    return TN_S_OK;
}

// Resolves the name within its volume, then copies by id through the other getMovie. That call
// takes m_lock again, so the lock must let its owning thread re-enter.
tnResult CHalvexDBMovieCache::getMovie(const std::wstring& name, std::int32_t volumeId,
                                       std::unique_ptr<CTNMovie>& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getMovie", kLogDebug);
    out.reset();
    const VolumeMovies* volume = findVolume(volumeId);
    if (!volume) return TN_E_FAIL;
    const auto named = volume->m_Names.find(name);
    if (named == volume->m_Names.end()) return TN_E_FAIL;
    return getMovie(named->second, out);
}

tnResult CHalvexDBMovieCache::getClip(std::int32_t movieId, std::int32_t clipId,
                                      std::unique_ptr<CTNMovieClip>& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getClip", kLogDebug);
    out.reset();
    const CTNMovieClip* clip = findClip(movieId, clipId);
    if (!clip) return TN_E_FAIL;
    out = std::make_unique<CTNMovieClip>(*clip);
    return TN_S_OK;
}

// The answer holds only for the moment of the call, as another thread may remove the movie once
// the lock is released.
bool CHalvexDBMovieCache::hasMovie(std::int32_t movieId) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::hasMovie", kLogDebug);
    return findMovie(movieId) != nullptr;
}

bool CHalvexDBMovieCache::hasClip(std::int32_t movieId, std::int32_t clipId) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::hasClip", kLogDebug);
    return findClip(movieId, clipId) != nullptr;
}

tnResult CHalvexDBMovieCache::GetMovieName(std::int32_t movieId, std::wstring& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetMovieName", kLogDebug);
    // Cleared before the lookup, so a failure leaves an empty name rather than the caller's old
    // text. The other name getters do the same.
    out.clear();
    const CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    out = movie->m_name;
    return TN_S_OK;
}

tnResult CHalvexDBMovieCache::GetMovieInternalName(std::int32_t movieId, std::wstring& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetMovieInternalName", kLogDebug);
    out.clear();
    const CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    out = movie->m_internalName;
    return TN_S_OK;
}

tnResult CHalvexDBMovieCache::GetClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetClipName", kLogDebug);
    out.clear();
    const CTNMovieClip* clip = findClip(movieId, clipId);
    if (!clip) return TN_E_FAIL;
    out = clip->m_name;
    return TN_S_OK;
}

tnResult CHalvexDBMovieCache::GetClipInternalName(std::int32_t movieId, std::int32_t clipId, std::wstring& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetClipInternalName", kLogDebug);
    out.clear();
    const CTNMovieClip* clip = findClip(movieId, clipId);
    if (!clip) return TN_E_FAIL;
    out = clip->m_internalName;
    return TN_S_OK;
}

// Unlike the name getters, this leaves out untouched when the movie is unknown, so the caller must
// check the result or preset the value.
tnResult CHalvexDBMovieCache::GetMovieStatus(std::int32_t movieId, std::int32_t& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetMovieStatus", kLogDebug);
    const CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    out = movie->GetTransferStatus();
    return TN_S_OK;
}

// Status 4 alone counts as complete, and an unknown movie gives false. GetMovieStatus re-enters
// m_lock here.
bool CHalvexDBMovieCache::IsMovieTransferComplete(std::int32_t movieId) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::IsMovieTransferComplete", kLogDebug);
    std::int32_t status = 0;
    return GetMovieStatus(movieId, status) == TN_S_OK && status == 4;
}

// Leaves out as it was when the clip is not found.
tnResult CHalvexDBMovieCache::GetClipRelocatedWorkstationId(std::int32_t movieId, std::int32_t clipId,
                                                            std::int32_t& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::GetClipRelocatedWorkstationId", kLogDebug);
    const CTNMovieClip* clip = findClip(movieId, clipId);
    if (!clip) return TN_E_FAIL;
    out = static_cast<std::int32_t>(clip->m_relocatedWorkstation);
    return TN_S_OK;
}

// False means either that the clip is not relocatable or that it is not cached.
bool CHalvexDBMovieCache::IsClipRelocatable(std::int32_t movieId, std::int32_t clipId) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::IsClipRelocatable", kLogDebug);
    const CTNMovieClip* clip = findClip(movieId, clipId);
    return clip && clip->m_relocatable;
}

// Counts the name index, so destinations are included, a name shared by two movies counts once,
// and the filters of getVolumeSrcMovies don't apply: five names, one of them with status 2, count
// as 5, while that list has at most 4. The result is 0 for a known volume and 1 for an unknown
// one.
int CHalvexDBMovieCache::countSrcMovies(std::int32_t volumeId, std::int32_t& count) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::countSrcMovies", kLogDebug);
    const VolumeMovies* volume = findVolume(volumeId);
    count = volume ? static_cast<std::int32_t>(volume->m_Names.size()) : 0;
    return volume ? 0 : 1;
}

// Uses the same 0 or 1 result as countSrcMovies, so a known volume without destinations returns 0
// with a count of 0.
int CHalvexDBMovieCache::countDstMovies(std::int32_t volumeId, std::int32_t& count) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::countDstMovies", kLogDebug);
    const VolumeMovies* volume = findVolume(volumeId);
    count = volume ? static_cast<std::int32_t>(volume->m_DstMovies.size()) : 0;
    return volume ? 0 : 1;
}

// Walks the name index, so the copies come in that index's order, and a movie whose name entry was
// taken by another is not listed.
tnResult CHalvexDBMovieCache::getVolumeMovies(std::int32_t volumeId, MovieList& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getVolumeMovies", kLogDebug);
    out.clear();
    const VolumeMovies* volume = findVolume(volumeId);
    if (!volume) return TN_E_FAIL;
    for (const auto& [name, id] : volume->m_Names) {
        const CTNMovie* movie = findMovie(id);
        if (!movie) break;
        out.push_back(std::make_unique<CTNMovie>(*movie));
    }
    return TN_S_OK;
}

// Starts from the same names as getVolumeMovies and filters by status, then by kind. A destination
// that is not an EDL can therefore appear both here and in getVolumeDstMovies.
tnResult CHalvexDBMovieCache::getVolumeSrcMovies(std::int32_t volumeId, MovieList& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getVolumeSrcMovies", kLogDebug);
    out.clear();
    const VolumeMovies* volume = findVolume(volumeId);
    if (!volume) return TN_E_FAIL;
    for (const auto& [name, id] : volume->m_Names) {
        const CTNMovie* movie = findMovie(id);
        if (!movie) break;
        if (!offeredAsSource(movie->GetStatus())) continue;
        const bool destination =
            std::find(volume->m_DstMovies.begin(), volume->m_DstMovies.end(), id) != volume->m_DstMovies.end();
        // An EDL made here as a destination is no source to offer.
        if (destination && movie->m_movieType == CTNMovie::kEdl) continue;
        out.push_back(std::make_unique<CTNMovie>(*movie));
    }
    return TN_S_OK;
}

// Follows the destination list in its own order, without the name index or a status filter, so a
// destination whose name entry was taken by another movie still appears.
tnResult CHalvexDBMovieCache::getVolumeDstMovies(std::int32_t volumeId, MovieList& out) const {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::getVolumeDstMovies", kLogDebug);
    out.clear();
    const VolumeMovies* volume = findVolume(volumeId);
    if (!volume) return TN_E_FAIL;
    for (const std::int32_t id : volume->m_DstMovies) {
        const CTNMovie* movie = findMovie(id);
        if (!movie) break;
        out.push_back(std::make_unique<CTNMovie>(*movie));
    }
    return TN_S_OK;
}

// An id already cached keeps its existing record; only the name entry and the destination listing
// are taken from the argument. An unknown volume is created on the way. Passing false does not
// take an id off the destination list.
tnResult CHalvexDBMovieCache::addMovie(const CTNMovie& movie, bool destination) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::addMovie", kLogDebug);
    VolumeMovies& volume = m_Volumes[movie.m_volumeID];
    const std::int32_t id = movie.GetId();
    if (!m_Movies.count(id)) m_Movies.emplace(id, std::make_unique<CTNMovie>(movie));
    volume.m_Names[movie.m_name] = id;
    // Once: a movie listed twice would be offered twice.
    if (destination &&
        std::find(volume.m_DstMovies.begin(), volume.m_DstMovies.end(), id) == volume.m_DstMovies.end()) {
        volume.m_DstMovies.push_back(id);
    }
    return TN_S_OK;
}

// The movie must be cached first. The copy is made with new because the movie's list holds plain
// pointers, which DeleteClip frees with delete.
tnResult CHalvexDBMovieCache::addClip(const CTNMovieClip& clip) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::addClip", kLogDebug);
    CTNMovie* movie = findMovie(clip.m_movieID);
    if (!movie) return TN_E_FAIL;
    movie->addClip(new CTNMovieClip(clip));
    return TN_S_OK;
}

// The volume and name come from the cached record, so the index entries are cleared before the
// record goes. With movies 7 and 9 both named A in one volume and 9 added last, the entry points
// to 9, and removing 7 leaves it there.
tnResult CHalvexDBMovieCache::removeMovie(std::int32_t movieId) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::removeMovie", kLogDebug);
    const auto found = m_Movies.find(movieId);
    if (found == m_Movies.end()) return TN_E_FAIL;
    tnResult result = TN_E_FAIL;
    const auto volume = m_Volumes.find(found->second->m_volumeID);
    if (volume != m_Volumes.end()) {
        auto& names = volume->second.m_Names;
        // Another movie of the same name may have taken the entry since: it
        // keeps it.
        const auto named = names.find(found->second->m_name);
        if (named != names.end() && named->second == movieId) names.erase(named);
        auto& destinations = volume->second.m_DstMovies;
        const auto listed = std::find(destinations.begin(), destinations.end(), movieId);
        if (listed != destinations.end()) destinations.erase(listed);
        result = TN_S_OK;
    }
    // Runs even when the volume was not found, so TN_E_FAIL can also come back for a movie that
    // has just been dropped.
    m_Movies.erase(found);
    return result;
}

tnResult CHalvexDBMovieCache::DeleteClip(std::int32_t movieId, std::int32_t clipId) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::DeleteClip", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    auto& clips = movie->m_clips;
    const auto clip =
        std::find_if(clips.begin(), clips.end(), [&](const CTNMovieClip* c) { return c->GetId() == clipId; });
    if (clip == clips.end()) return TN_E_FAIL;
    // Erasing the list entry alone would not free the clip. The lock keeps other threads from
    // meeting the freed pointer before the erase below.
    delete *clip;
    clips.erase(clip);
    return TN_S_OK;
}

// The answer comes from setCached: TN_E_FAIL for an unknown movie, kUnchanged for a repeated
// value, TN_S_OK for a real change. The other updates built on it answer alike.
tnResult CHalvexDBMovieCache::UpdateMovieStatus(std::int32_t movieId, std::int32_t status) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieStatus", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_transferStatus, status);
}

tnResult CHalvexDBMovieCache::UpdateMovieRank(std::int32_t movieId, std::int32_t rank) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieRank", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_rank, rank);
}

tnResult CHalvexDBMovieCache::UpdateMovieFrameRate(std::int32_t movieId, std::int32_t timecodeStandard) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieFrameRate", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_timecodeStandard, timecodeStandard);
}

tnResult CHalvexDBMovieCache::UpdateMovieRecordState(std::int32_t movieId, bool recording, std::int64_t duration) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieRecordState", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    // Both values count as one state: a change in either writes both, and only a full match is
    // kUnchanged.
    if (movie->m_recording == recording && movie->m_duration == duration) return kUnchanged;
    movie->m_recording = recording;
    movie->m_duration = duration;
    return TN_S_OK;
}

tnResult CHalvexDBMovieCache::UpdateMovieValidationStatus(std::int32_t movieId, std::int32_t validationStatus) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieValidationStatus", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_validationStatus, validationStatus);
}

// Sets the same field as UpdateMovieRecordState but leaves the recording flag alone.
tnResult CHalvexDBMovieCache::UpdateMovieDuration(std::int32_t movieId, std::int64_t duration) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieDuration", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_duration, duration);
}

// Writes without comparing, so setting the same value again gives TN_S_OK and not kUnchanged.
tnResult CHalvexDBMovieCache::UpdateMovieCreated(std::int32_t movieId, std::int64_t created) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieCreated", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    movie->m_created = created;
    return TN_S_OK;
}

// No index needs to follow this change, since m_Names is keyed by m_name.
tnResult CHalvexDBMovieCache::UpdateMovieInternalName(std::int32_t movieId, const std::wstring& name) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMovieInternalName", kLogDebug);
    return setCached(findMovie(movieId), &CTNMovie::m_internalName, name);
}

// Status and error code are compared and written as a pair. A clip of status 1 can be overwritten
// here, whereas UpdateMoviesClipsStatus passes it over.
tnResult CHalvexDBMovieCache::UpdateClipStatus(std::int32_t movieId, std::int32_t clipId, std::int32_t status,
                                               std::int32_t errorCode) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateClipStatus", kLogDebug);
    CTNMovieClip* clip = findClip(movieId, clipId);
    if (!clip) return TN_E_FAIL;
    // The comparison is done unsigned, so an error code of -1 is matched as 0xFFFFFFFF.
    const auto newStatus = static_cast<std::uint32_t>(status);
    const auto newError = static_cast<std::uint32_t>(errorCode);
    if (clip->m_status == newStatus && clip->m_errorCode == newError) return kUnchanged;
    clip->m_status = newStatus;
    clip->m_errorCode = newError;
    return TN_S_OK;
}

// Applies one status and error code to the movie's clips and reports whether at least one changed.
// Given status 4 and error 0, clips at 1, 3 and 4 with error 0 end at 1, 4 and 4; only the second
// was written, and the result is TN_S_OK. A movie without clips gives kUnchanged.
tnResult CHalvexDBMovieCache::UpdateMoviesClipsStatus(std::int32_t movieId, std::int32_t status,
                                                      std::int32_t errorCode) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMoviesClipsStatus", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    const auto newStatus = static_cast<std::uint32_t>(status);
    const auto newError = static_cast<std::uint32_t>(errorCode);
    bool changed = false;
    for (CTNMovieClip* clip : movie->m_clips) {
        // A failed clip keeps its failure.
        if (clip->m_status == 1) continue;
        if (clip->m_status == newStatus && clip->m_errorCode == newError) continue;
        clip->m_status = newStatus;
        clip->m_errorCode = newError;
        changed = true;
    }
    return changed ? TN_S_OK : kUnchanged;
}

tnResult CHalvexDBMovieCache::UpdateClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType,
                                                  const std::wstring& videoTypeText) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateClipVideoType", kLogDebug);
    CTNMovieClip* clip = findClip(movieId, clipId);
    const tnResult result = setCached(clip, &CTNMovieClip::m_videoType, videoType);
    // The text follows the type: a new text for the same type is not stored. An unknown clip gave
    // TN_E_FAIL above, so the null pointer is not used here.
    if (result == TN_S_OK) clip->m_videoTypeName = videoTypeText;
    return result;
}

tnResult CHalvexDBMovieCache::UpdateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                                     const std::wstring& name) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateClipInternalName", kLogDebug);
    return setCached(findClip(movieId, clipId), &CTNMovieClip::m_internalName, name);
}

tnResult CHalvexDBMovieCache::UpdateClipRelocated(std::int32_t movieId, std::int32_t clipId,
                                                  std::int32_t workstationId) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateClipRelocated", kLogDebug);
    return setCached(findClip(movieId, clipId), &CTNMovieClip::m_relocatedWorkstation, workstationId);
}

tnResult CHalvexDBMovieCache::UpdateMoviesClipsRelocated(std::int32_t movieId, std::int32_t workstationId) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateMoviesClipsRelocated", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    bool changed = false;
    // The |= calls setCached for each clip even after one has changed; a short-circuiting || would
    // skip the rest.
    for (CTNMovieClip* clip : movie->m_clips)
        changed |= setCached(clip, &CTNMovieClip::m_relocatedWorkstation, workstationId) == TN_S_OK;
    return changed ? TN_S_OK : kUnchanged;
}

// Can only set the flag, not clear it; a second call for the same clip gives kUnchanged.
tnResult CHalvexDBMovieCache::UpdateClipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::UpdateClipRelocatable", kLogDebug);
    return setCached(findClip(movieId, clipId), &CTNMovieClip::m_relocatable, true);
}

// Runs the callback on the cached record itself with m_lock held, so it should be brief and must
// not keep the reference. It must leave the id, m_name and m_volumeID alone, because the maps are
// not updated: after a rename from A to B, removeMovie would look for B and leave the entry for A
// behind. TN_S_OK means the callback ran, not that something changed.
tnResult CHalvexDBMovieCache::withMovie(std::int32_t movieId, const std::function<void(CTNMovie&)>& change) {
    tnCritSectionGuard hold(m_lock, "CHalvexDBMovieCache::withMovie", kLogDebug);
    CTNMovie* movie = findMovie(movieId);
    if (!movie) return TN_E_FAIL;
    change(*movie);
    return TN_S_OK;
}
