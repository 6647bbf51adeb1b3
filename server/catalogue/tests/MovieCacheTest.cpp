/*
 * Fills a movie cache from known rows and checks its lists, look-ups and updates. The fixture
 * writes the rows first and then builds the cache, so each test starts from the same movies, clips
 * and volumes. Movies with a tTransMovies row are destinations and take their transfer status from
 * it; the clips' status decides which of the others are offered as sources. Updates tell three
 * outcomes apart: changed, nothing to change, and no such movie or clip.
 */
#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"

// The movie cache filled from a catalogue the sqlite3 shell wrote, and its
// operations.

using namespace catalogueTest;

namespace {

// The movie or clip was found but already had the given values. It differs from 0, a change made,
// and from TN_E_FAIL, nothing found.
constexpr tnResult kUnchanged = CHalvexDBMovieCache::kUnchanged;

// Keeps the order of the list, which the tests compare along with the ids.
std::vector<std::int32_t> idsOf(const CHalvexDBMovieCache::MovieList& movies) {
    std::vector<std::int32_t> ids;
    for (const auto& movie : movies) ids.push_back(movie->GetId());
    return ids;
}

// Makes a movie without clips. The tests pass addMovie the object behind this temporary pointer,
// which is gone when the statement ends, so the cache cannot hold on to the object itself.
std::unique_ptr<CTNMovie> movie(std::int32_t id, std::int32_t volumeId, const std::wstring& name,
                                std::int32_t status = 0, std::int32_t type = CTNMovie::kPlainFile) {
    auto m = std::make_unique<CTNMovie>();
    m->SetId(id);
    m->m_volumeID = volumeId;
    m->m_name = name;
    m->SetTransferStatus(status);
    m->m_movieType = type;
    return m;
}

// The movie id in the clip is what addClip goes by: it gets no other hint of where the clip
// belongs.
CTNMovieClip clip(std::int32_t movieId, std::int32_t clipId, std::uint32_t status = 0) {
    CTNMovieClip c;
    c.SetId(clipId);
    c.m_movieID = movieId;
    c.m_status = status;
    return c;
}

// Volume 1: sources of every status, two destinations (an MXF complete, an
// EDL complete) and a pending destination; volume 2: no movies.
class MovieCache : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Video type 9 of clip 101 has no row, so its text has to be made up by the cache. Clip
        // 102 is written before 101, so sorting by id can be told from the order of writing.
        // Movies 20 to 22 have a transfer row and no clips, while 10 to 13 have clips and no
        // transfer row.
        sql("INSERT INTO tVolumes VALUES (1, 1, 'v1', 'media', NULL), (2, 1, 'v2', 'empty', NULL);"
            "INSERT INTO tVideoTypes VALUES (7, 'XDCAM HD 50');"
            // id, volume, name, internal, type, created, duration, recording, tc, offline, browsed, validation,
            // archive source, archive type
            "INSERT INTO tMovies VALUES"
            " (10, 1, 'never', 'never.mxf', 0, 1000, 250, 0, 1, 0, 1, 2, 0, 0),"
            " (11, 1, 'recording', 'rec.mxf', 0, 1001, 0, 1, 1, 0, 1, 0, 0, 0),"
            " (12, 1, 'complete', 'done.mxf', 2, 1002, 500, 0, 1, 0, 1, 0, 1, 6),"
            " (13, 1, 'pending', 'p.mxf', 0, 1003, 0, 0, 1, 0, 1, 0, 0, 0),"
            " (20, 1, 'made mxf', 'm.mxf', 2, 1004, 750, 0, 1, 1, 1, 0, 0, 0),"
            " (21, 1, 'made edl', 'e.edl', 1, 1005, 750, 0, 1, 0, 1, 0, 0, 0),"
            " (22, 1, 'queued', 'q.mxf', 2, 1006, 0, 0, 1, 0, 1, 0, 0, 0);"
            // currmovieid, movieid, oldMovieID, workstation, status, rank, ...
            "INSERT INTO tTransMovies (movieid, workstation, status, rank) VALUES"
            " (20, 'edit-1', 4, 1), (21, 'edit-2', 4, 2), (22, 'edit-3', 2, 3);"
            // clip, movie, volume, name, internal, created, duration, videotype, bpf, start tc, parent, error,
            // status, relocatable, relocated ws, edl uid
            "INSERT INTO tMovieClips VALUES"
            " (102, 10, 1, 'never b', 'b', 1, 125, 7, 600, 90000, 0, 0, 0, 0, 0, NULL),"
            " (101, 10, 1, 'never a', 'a', 1, 125, 9, 600, 80000, 0, 0, 0, 1, 3, 'uid'),"
            " (110, 11, 1, 'rec', 'r', 1, 0, 7, 600, 0, 0, 0, 6, 0, 0, NULL),"
            " (120, 12, 1, 'done', 'd', 1, 500, 7, 600, 0, 0, 0, 4, 0, 0, NULL),"
            " (130, 13, 1, 'pend', 'p', 1, 0, 7, 600, 0, 0, 0, 2, 0, 0, NULL);");
        // Comes last because the fill reads the rows written above.
        m_cache = CHalvexDBMovieCache::fromCatalogue();
    }
    std::vector<std::int32_t> sources(std::int32_t volumeId) {
        CHalvexDBMovieCache::MovieList list;
        EXPECT_EQ(m_cache->getVolumeSrcMovies(volumeId, list), 0);
        return idsOf(list);
    }

    std::unique_ptr<CHalvexDBMovieCache> m_cache;
};

}  // namespace

TEST_F(MovieCache, DestinationsComeFirstWithTheirTransfersStatus) {
    std::unique_ptr<CTNMovie> got;
    ASSERT_EQ(m_cache->getMovie(20, got), 0);
    // Status, rank and workstation come from the transfer row, while the offline flag and the
    // duration come from the movie's own row. Both have to end up in one movie.
    EXPECT_EQ(got->GetTransferStatus(), 4);
    EXPECT_EQ(got->m_rank, 1);
    EXPECT_EQ(got->m_workstation, L"edit-1");
    EXPECT_TRUE(got->m_offline);
    EXPECT_EQ(got->m_duration, 750);
    CHalvexDBMovieCache::MovieList list;
    EXPECT_EQ(m_cache->getVolumeDstMovies(1, list), 0);
    EXPECT_EQ(idsOf(list), (std::vector<std::int32_t>{20, 21, 22}));

    // A source read fills what a transfer row does not have.
    ASSERT_EQ(m_cache->getMovie(10, got), 0);
    EXPECT_EQ(got->GetTransferStatus(), 0);
    EXPECT_EQ(got->m_validationStatus, 2);
    EXPECT_EQ(got->m_internalName, L"never.mxf");
    EXPECT_EQ(got->m_created, 1000);
    EXPECT_TRUE(got->m_workstation.empty());
    ASSERT_EQ(m_cache->getMovie(12, got), 0);
    EXPECT_EQ(got->m_archiveSource, 1u);
    EXPECT_EQ(got->m_archiveType, 6u);
    // Clips in clip id order, with their video type's text.
    ASSERT_EQ(m_cache->getMovie(10, got), 0);
    ASSERT_EQ(got->m_clips.size(), 2u);
    EXPECT_EQ(got->m_clips[0]->GetId(), 101);
    // Type 9 is not in tVideoTypes, so the text falls back to "Unknown" and the clip is kept.
    EXPECT_EQ(got->m_clips[0]->m_videoTypeName, L"Unknown");
    EXPECT_EQ(got->m_clips[0]->m_edlClipID, L"uid");
    EXPECT_TRUE(got->m_clips[0]->m_relocatable);
    EXPECT_EQ(got->m_clips[0]->m_relocatedWorkstation, 3u);
    EXPECT_EQ(got->m_clips[1]->m_videoTypeName, L"XDCAM HD 50");
    EXPECT_TRUE(got->m_clips[1]->m_edlClipID.empty());
    EXPECT_EQ(got->m_clips[1]->m_startTimecode, 90000);
    // The clip points to the copy that was handed out; a pointer to the cached movie would lead a
    // caller out of its own copy.
    EXPECT_EQ(got->m_clips[1]->m_movie, got.get());
}

TEST_F(MovieCache, SourcesAreNeverTransferredCompleteOrRecordingAndNoDestinationEDL) {
    // By name: "complete" (4), "made mxf" (a destination, 4, MXF), "never"
    // (0), "recording" (6). Not: "made edl" (a destination EDL), "pending"
    // (2), "queued" (a pending destination).
    EXPECT_EQ(sources(1), (std::vector<std::int32_t>{12, 20, 10, 11}));
    CHalvexDBMovieCache::MovieList all;
    // All seven in name order: complete 12, made edl 21, made mxf 20, never 10, pending 13, queued
    // 22, recording 11. Without 21, 13 and 22 this is the list of sources above.
    EXPECT_EQ(m_cache->getVolumeMovies(1, all), 0);
    EXPECT_EQ(idsOf(all), (std::vector<std::int32_t>{12, 21, 20, 10, 13, 22, 11}));
    std::int32_t count = -1;
    EXPECT_EQ(m_cache->countSrcMovies(1, count), 0);
    EXPECT_EQ(count, 7);  // every movie of the volume, more than it offers
    // The destinations are 20, 21 and 22; the queued one counts too.
    EXPECT_EQ(m_cache->countDstMovies(1, count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(MovieCache, AVolumeWithoutMoviesHasAnEntryAndAnUnknownOneNone) {
    CHalvexDBMovieCache::MovieList list;
    std::int32_t count = -1;
    EXPECT_EQ(m_cache->getVolumeMovies(2, list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m_cache->countSrcMovies(2, count), 0);
    EXPECT_EQ(count, 0);
    // An entry left in the list shows that a failing call empties it, so a caller never goes on
    // with the movies of another volume.
    list.push_back(movie(1, 1, L"stale"));
    // The three getters share one signature, so one loop over member pointers holds them to the
    // same rule.
    for (const auto get : {&CHalvexDBMovieCache::getVolumeMovies, &CHalvexDBMovieCache::getVolumeSrcMovies,
                           &CHalvexDBMovieCache::getVolumeDstMovies}) {
        EXPECT_EQ(((*m_cache).*get)(3, list), TN_E_FAIL);
        EXPECT_TRUE(list.empty());
    }
    count = -1;
    // Counting an unknown volume gives 1, not the TN_E_FAIL of the lists, and still sets the count
    // to 0. An empty volume gives 0 with the same count, so only the result tells the two apart.
    EXPECT_EQ(m_cache->countSrcMovies(3, count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m_cache->countDstMovies(3, count), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(MovieCache, LookupsAnswerCopiesOrEFail) {
    std::wstring text = L"stale";
    EXPECT_EQ(m_cache->GetMovieName(12, text), 0);
    EXPECT_EQ(text, L"complete");
    // A failed look-up clears the text, so the name found just before cannot be taken for the
    // answer.
    EXPECT_EQ(m_cache->GetMovieName(99, text), TN_E_FAIL);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(m_cache->GetClipInternalName(10, 102, text), 0);
    EXPECT_EQ(text, L"b");
    // The movie exists and only the clip is missing, which fails in the same way.
    EXPECT_EQ(m_cache->GetClipName(10, 999, text), TN_E_FAIL);
    EXPECT_TRUE(text.empty());
    std::unique_ptr<CTNMovie> got;
    EXPECT_EQ(m_cache->getMovie(L"recording", 1, got), 0);
    EXPECT_EQ(got->GetId(), 11);
    // A name counts only within its volume: "recording" lies on volume 1. The failure also empties
    // the pointer, which held movie 11.
    EXPECT_EQ(m_cache->getMovie(L"recording", 2, got), TN_E_FAIL);
    EXPECT_FALSE(got);
    // A copy: changing it leaves the cache alone.
    m_cache->getMovie(11, got);
    got->m_name = L"changed";
    m_cache->GetMovieName(11, text);
    EXPECT_EQ(text, L"recording");
    EXPECT_TRUE(m_cache->IsMovieTransferComplete(20));
    EXPECT_FALSE(m_cache->IsMovieTransferComplete(12));  // its clips are complete, its transfer says nothing
    // Questions answered with a bool have no room for an error, so an unknown movie or clip reads
    // as false.
    EXPECT_FALSE(m_cache->IsMovieTransferComplete(99));
    EXPECT_TRUE(m_cache->IsClipRelocatable(10, 101));
    EXPECT_FALSE(m_cache->IsClipRelocatable(10, 999));
    std::int32_t workstation = 0;
    EXPECT_EQ(m_cache->GetClipRelocatedWorkstationId(10, 101, workstation), 0);
    EXPECT_EQ(workstation, 3);
    EXPECT_TRUE(m_cache->hasClip(10, 102));
    // Clip 102 exists, but under movie 10: the clip is looked for within the movie given.
    EXPECT_FALSE(m_cache->hasClip(11, 102));
}

TEST_F(MovieCache, AddingAndRemovingMovies) {
    // A movie already cached keeps its copy; a destination is listed once.
    EXPECT_EQ(m_cache->addMovie(*movie(20, 1, L"made mxf", 2), true), 0);
    std::int32_t status = 0;
    EXPECT_EQ(m_cache->GetMovieStatus(20, status), 0);
    // The movie passed in had status 2, so 4 shows that the cached one was not overwritten.
    EXPECT_EQ(status, 4);
    CHalvexDBMovieCache::MovieList list;
    m_cache->getVolumeDstMovies(1, list);
    EXPECT_EQ(idsOf(list), (std::vector<std::int32_t>{20, 21, 22}));

    // Two movies of one name: the name names the later; the other stays
    // reachable by id.
    EXPECT_EQ(m_cache->addMovie(*movie(30, 1, L"never"), false), 0);
    std::unique_ptr<CTNMovie> got;
    m_cache->getMovie(L"never", 1, got);
    // Movies 10 and 30 now share name and volume, and the name entry has moved on to 30.
    EXPECT_EQ(got->GetId(), 30);
    EXPECT_TRUE(m_cache->hasMovie(10));
    // Removing the one the name no longer names keeps the entry of the other.
    EXPECT_EQ(m_cache->removeMovie(10), 0);
    EXPECT_FALSE(m_cache->hasMovie(10));
    EXPECT_EQ(m_cache->getMovie(L"never", 1, got), 0);
    EXPECT_EQ(got->GetId(), 30);
    EXPECT_EQ(m_cache->removeMovie(30), 0);
    // With both movies gone the name leads nowhere; an entry left behind would point to a removed
    // movie.
    EXPECT_EQ(m_cache->getMovie(L"never", 1, got), TN_E_FAIL);

    EXPECT_EQ(m_cache->removeMovie(21), 0);
    // Removal has to take the movie out of the list of destinations as well as out of the look-up
    // by id.
    m_cache->getVolumeDstMovies(1, list);
    EXPECT_EQ(idsOf(list), (std::vector<std::int32_t>{20, 22}));
    EXPECT_EQ(m_cache->removeMovie(21), TN_E_FAIL);

    // A movie of a new volume makes its entry.
    EXPECT_EQ(m_cache->addMovie(*movie(40, 5, L"elsewhere"), true), 0);
    std::int32_t count = 0;
    EXPECT_EQ(m_cache->countDstMovies(5, count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(MovieCache, ClipChangesAndUnchangedResults) {
    // Status and error code are compared together, so both must match for the call to count as
    // unchanged.
    EXPECT_EQ(m_cache->UpdateClipStatus(10, 101, 0, 0), kUnchanged);
    EXPECT_EQ(m_cache->UpdateClipStatus(10, 101, 0, 5), 0);  // the error code alone changed
    EXPECT_EQ(m_cache->UpdateClipStatus(10, 999, 0, 0), TN_E_FAIL);

    // A failed clip keeps its failure.
    EXPECT_EQ(m_cache->UpdateClipStatus(10, 102, 1, TN_E_SQL_STATEMENT), 0);
    // Only clip 101 moves, from 0 to 3; clip 102 has failed with status 1 and is passed over. One
    // changed clip is enough for the result 0.
    EXPECT_EQ(m_cache->UpdateMoviesClipsStatus(10, 3, 0), 0);
    std::unique_ptr<CTNMovieClip> got;
    m_cache->getClip(10, 102, got);
    EXPECT_EQ(got->m_status, 1u);
    m_cache->getClip(10, 101, got);
    EXPECT_EQ(got->m_status, 3u);
    // Clip 101 is at 3 by now and the failed clip is still passed over, so nothing is left to
    // change.
    EXPECT_EQ(m_cache->UpdateMoviesClipsStatus(10, 3, 0), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMoviesClipsStatus(22, 3, 0), kUnchanged);  // no clips

    // Two clips of one id: the first goes.
    EXPECT_EQ(m_cache->addClip(clip(11, 110, 4)), 0);
    EXPECT_EQ(m_cache->addClip(clip(99, 1)), TN_E_FAIL);
    EXPECT_EQ(m_cache->DeleteClip(11, 110), 0);
    m_cache->getClip(11, 110, got);
    EXPECT_EQ(got->m_status, 4u);
    EXPECT_EQ(m_cache->DeleteClip(11, 110), 0);
    EXPECT_EQ(m_cache->DeleteClip(11, 110), TN_E_FAIL);

    // The type's number alone decides: 7 is what the clip has, so the different text is not looked
    // at.
    EXPECT_EQ(m_cache->UpdateClipVideoType(10, 102, 7, L"other text"), kUnchanged);
    EXPECT_EQ(m_cache->UpdateClipVideoType(10, 102, 8, L"DNxHD"), 0);
    EXPECT_EQ(m_cache->UpdateClipInternalName(10, 102, L"b"), kUnchanged);
    EXPECT_EQ(m_cache->UpdateClipRelocatable(10, 101), kUnchanged);
    EXPECT_EQ(m_cache->UpdateClipRelocatable(10, 102), 0);
    EXPECT_EQ(m_cache->UpdateClipRelocated(10, 102, 4), 0);
    // Clip 102 is at 4 already, so the change of clip 101 alone makes the result 0.
    EXPECT_EQ(m_cache->UpdateMoviesClipsRelocated(10, 4), 0);  // 101 was 3
    EXPECT_EQ(m_cache->UpdateMoviesClipsRelocated(10, 4), kUnchanged);
}

TEST_F(MovieCache, MovieChangesAndUnchangedResults) {
    EXPECT_EQ(m_cache->UpdateMovieStatus(20, 4), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMovieStatus(20, 3), 0);
    EXPECT_EQ(m_cache->UpdateMovieRank(20, 1), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMovieFrameRate(20, 2), 0);
    // Movie 11 is recording with duration 0, so these values change nothing. The next call keeps
    // the flag and differs only in the last value, which is enough for a change.
    EXPECT_EQ(m_cache->UpdateMovieRecordState(11, true, 0), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMovieRecordState(11, true, 25), 0);
    EXPECT_EQ(m_cache->UpdateMovieValidationStatus(10, 2), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMovieDuration(10, 250), kUnchanged);
    EXPECT_EQ(m_cache->UpdateMovieCreated(10, 1000), 0);  // never "unchanged"
    // The comparison minds upper and lower case: the row has never.mxf, so the same name in
    // capitals is a change the first time and none the second.
    EXPECT_EQ(m_cache->UpdateMovieInternalName(10, L"NEVER.MXF"), 0);
    EXPECT_EQ(m_cache->UpdateMovieInternalName(10, L"NEVER.MXF"), kUnchanged);
    // A movie that does not exist is reported even by UpdateMovieCreated, which has no unchanged
    // result.
    for (const tnResult result : {m_cache->UpdateMovieStatus(99, 1), m_cache->UpdateMovieRank(99, 1),
                                  m_cache->UpdateMovieCreated(99, 1), m_cache->UpdateMovieRecordState(99, false, 1)}) {
        EXPECT_EQ(result, TN_E_FAIL);
    }
}

TEST_F(MovieCache, AFillWithoutVolumesLeavesItEmpty) {
    halvex::test::CapturedLog log;
    // The movies are read volume by volume, so without this table none is found, though tMovies
    // still holds movie 10. The fill goes on to its last log line all the same.
    sql("DROP TABLE tVolumes");
    const auto cache = CHalvexDBMovieCache::fromCatalogue();
    EXPECT_FALSE(cache->hasMovie(10));
    std::int32_t count = 0;
    // The result 1 says that volume 1 has no entry at all, unlike the 0 expected further down.
    EXPECT_EQ(cache->countSrcMovies(1, count), 1);
    EXPECT_EQ(log.linesWith("Database Movie Cache : Caching destination movies...").size(), 1u);
    EXPECT_EQ(log.linesWith("Database Movie Cache : Finished caching source movies").size(), 1u);

    // A volume whose movies cannot be read has an entry and says so.
    sql("CREATE TABLE tVolumes (volumeid INTEGER PRIMARY KEY, serverid INTEGER, name TEXT, rootpath TEXT, extras TEXT);"
        "INSERT INTO tVolumes VALUES (1, 1, 'v1', 'media', NULL); DROP TABLE tTransMovies;");
    // With tTransMovies gone, reading the destinations of volume 1 fails once and is logged. The
    // entry stays with no destinations, and the sources are still read, so movie 10 is there.
    const auto partly = CHalvexDBMovieCache::fromCatalogue();
    EXPECT_EQ(log.linesWith("Database Movie Cache :   Failed to get movies from database - volume 1").size(), 1u);
    EXPECT_EQ(partly->countDstMovies(1, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(partly->hasMovie(10));
}
