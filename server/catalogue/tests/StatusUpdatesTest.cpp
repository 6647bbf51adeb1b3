/*
 * Runs each status or relocation update against a seeded catalogue and checks three things: the
 * SQL that reached the write peer, the rows afterwards and the clip in the movie cache. An update
 * goes to the cache first, and a value already held there sends nothing. sentUntilMarker() gives
 * the statements sent since it was last called, so each check also clears the way for the next.
 * The cases of a table share one catalogue and run in order, so later ones start from what earlier
 * ones left.
 */
#include <functional>

#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CatalogueWritePeer.h"

// Status and relocation updates: the movie cache first, the catalogue only
// for a value the cache did not hold, through the database-write peer that
// runs them on the catalogue.

using namespace catalogueTest;

namespace {

using Statements = std::vector<std::string>;

// Movie 10 (a transfer's, pending) with clip 100 (error code 4), a failed
// clip 101 (error code 3) and a pending clip 102 (error code 3); movie 11
// whose clips all failed.
class StatusUpdates : public CatalogueWritePeer {
protected:
    std::string seed() const override {
        return "INSERT INTO tMovies VALUES (10, 1, 'm''s', 'm.mxf', 0, 1, 100, 0, 1, 0, 0, 0, 0, 0),"
               " (11, 1, 'failed', 'f.mxf', 0, 1, 100, 0, 1, 0, 1, 0, 0, 0);"
               "INSERT INTO tTransMovies VALUES (NULL, 10, 0, 'bay', 2, 0, 0, 1, 0, 0, '', 0);"
               "INSERT INTO tMovieClips VALUES (100, 10, 1, 'a', 'a.mxf', 1, 100, 7, 600, 0, 0, 4, 2, 0, 0, NULL),"
               " (101, 10, 1, 'b', 'b.mxf', 1, 100, 7, 600, 0, 0, 3, 1, 0, 0, NULL),"
               " (102, 10, 1, 'b2', 'b2.mxf', 1, 100, 7, 600, 0, 0, 3, 2, 0, 0, NULL),"
               " (110, 11, 1, 'c', 'c.mxf', 1, 100, 7, 600, 0, 0, 0, 1, 0, 0, NULL);";
    }
    static CHalvexDBMovieCache& cache() { return CHalvexDBMovieCache::Instance(); }
    // Hands the caller a clip of its own, as the cache holds it now, without a read of the
    // catalogue.
    static std::unique_ptr<CTNMovieClip> cachedClip(std::int32_t movieId, std::int32_t clipId) {
        std::unique_ptr<CTNMovieClip> clip;
        EXPECT_EQ(cache().getClip(movieId, clipId, clip), 0);
        return clip;
    }
};

}  // namespace

// Each update is made twice and must succeed both times, but its statements may be sent once.
TEST_F(StatusUpdates, AValueTheCacheHoldsIsNeverWrittenAgain) {
    struct Case {
        const char* what;
        std::function<int()> update;
        Statements sentOnce;
    };
    // The order matters. Clip 100 starts with status 2 and error 4, gets 4 and 0 from the first
    // case and 3 and 0 from the second. Its relocation goes to 4 and then to 8 with the rest of
    // the movie. An internal name takes two statements, since the movie of type 0 is renamed along
    // with its clip. In the last case the one clip of movie 11 has failed, so there is nothing to
    // change and nothing is sent.
    const Case cases[] = {
        // Failed clips keep their failure, in the cache and in the catalogue:
        // the two always agree on the clips that changed.
        {"movie's clips",
         [] { return CHalvexDB::UpdateMoviesClipsStatus(10, 4, 0); },
         {"update tMovieClips set status=4, errorCode=0 where movieid=10 and status<>1;"}},
        {"clip status",
         [] { return CHalvexDB::UpdateClipStatus(10, 100, 3, 0); },
         {"update tMovieClips set status=3, errorCode=0 where clipid=100;"}},
        {"movie status",
         [] { return CHalvexDB::UpdateMovieStatus(10, 3); },
         {"update tTransMovies set status=3 where movieID=10;"}},
        {"rank",
         [] { return CHalvexDB::SetPendingMovieRank(10, 5); },
         {"update tTransMovies set rank = 5 where movieid = 10;"}},
        {"relocated",
         [] { return CHalvexDB::UpdateClipRelocated(10, 100, 4); },
         {"update tMovieClips set relocatedWorkstationId=4 where clipID = 100;"}},
        {"relocatable",
         [] { return CHalvexDB::UpdateClipRelocatable(10, 101); },
         {"update tMovieClips set IsRelocatable=1 where clipID = 101;"}},
        {"all clips relocated",
         [] { return CHalvexDB::UpdateMoviesClipsRelocated(10, 8); },
         {"update tMovieClips set relocatedWorkstationId=8 where clipID in (SELECT clipID from tMovieClips where "
          "movieId = 10);"}},
        {"internal name",
         [] { return CHalvexDB::UpdateClipInternalName(10, 100, L"Jo's.mxf"); },
         {"update tMovieClips  set  internalid = 'Jo''s.mxf' where clipid = 100",
          "update tMovies set internalid = 'Jo''s.mxf' where movieid = (select movieid from tMovieClips where "
          "clipid=100) and movietype=0;"}},
        {"clips all failed", [] { return CHalvexDB::UpdateMoviesClipsStatus(11, 4, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.update(), 0);
        EXPECT_EQ(c.update(), 0);
        EXPECT_EQ(sentUntilMarker(), c.sentOnce);
    }
    // Clip 101 had failed, so it keeps status 1 and error 3 while 102 moves to 4 and 0. Relocation
    // does not look at the status, so both get 8.
    EXPECT_EQ(sql("SELECT clipid, internalid, status, errorCode, isRelocatable, relocatedWorkstationId FROM "
                  "tMovieClips ORDER BY clipid"),
              "100|Jo's.mxf|3|0|0|8\n101|b.mxf|1|3|1|8\n102|b2.mxf|4|0|0|8\n110|c.mxf|1|0|0|0\n");
    EXPECT_EQ(sql("SELECT status, rank FROM tTransMovies"), "3|5\n");
    EXPECT_EQ(sql("SELECT internalid FROM tMovies ORDER BY movieid"), "Jo's.mxf\nf.mxf\n");
    // The cache must give the same answer as the rows above, or a later update would be skipped or
    // sent wrongly.
    EXPECT_EQ(cachedClip(10, 101)->m_status, 1u);
    EXPECT_EQ(cachedClip(10, 101)->m_errorCode, 3u);
    EXPECT_EQ(cachedClip(10, 102)->m_status, 4u);
    EXPECT_EQ(cachedClip(10, 102)->m_errorCode, 0u);
}

// A value from a refused write must not stay in the cache, because the second try would then find
// it there and send nothing.
TEST_F(StatusUpdates, AWriteThePeerRefusesIsWrittenWhenAskedAgain) {
    struct Case {
        const char* what;
        std::function<int()> update;
        std::string row;
        std::string before;
        std::string after;
    };
    // The before values depend on the order: clip 100 goes from 2|4 to 3|4 in the first case, and
    // the second case starts from there. Relocating the whole movie uses movie 11, whose clip
    // still has 0.
    const Case cases[] = {
        {"movie's clips", [] { return CHalvexDB::UpdateMoviesClipsStatus(10, 3, 4); },
         "SELECT status, errorCode FROM tMovieClips WHERE clipid=100", "2|4\n", "3|4\n"},
        {"clip status", [] { return CHalvexDB::UpdateClipStatus(10, 100, 3, 0); },
         "SELECT status, errorCode FROM tMovieClips WHERE clipid=100", "3|4\n", "3|0\n"},
        {"movie status", [] { return CHalvexDB::UpdateMovieStatus(10, 7); }, "SELECT status FROM tTransMovies", "2\n",
         "7\n"},
        {"rank", [] { return CHalvexDB::SetPendingMovieRank(10, 9); }, "SELECT rank FROM tTransMovies", "0\n", "9\n"},
        {"relocated", [] { return CHalvexDB::UpdateClipRelocated(10, 100, 4); },
         "SELECT relocatedWorkstationId FROM tMovieClips WHERE clipid=100", "0\n", "4\n"},
        {"all clips relocated", [] { return CHalvexDB::UpdateMoviesClipsRelocated(11, 6); },
         "SELECT relocatedWorkstationId FROM tMovieClips WHERE clipid=110", "0\n", "6\n"},
        {"relocatable", [] { return CHalvexDB::UpdateClipRelocatable(10, 100); },
         "SELECT isRelocatable FROM tMovieClips WHERE clipid=100", "0\n", "1\n"},
        {"internal name", [] { return CHalvexDB::UpdateClipInternalName(10, 101, L"new.mxf"); },
         "SELECT internalid FROM tMovieClips WHERE clipid=101", "b.mxf\n", "new.mxf\n"},
        {"video type",
         [] {
             // This update needs a slot because it also looks up the type's name in the catalogue.
             CHalvexDB::Slot slot;
             return CHalvexDB::UpdateClipVidType(slot, 10, 101, 9);
         },
         "SELECT videotype FROM tMovieClips WHERE clipid=101", "7\n", "9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the peer answer the next write with a failure code; the write after it goes
        // through again.
        command("result 100 0x80806010");
        EXPECT_EQ(c.update(), 1);
        // One statement for the internal name as well: after the first is refused, the second is
        // not sent.
        EXPECT_EQ(sentUntilMarker().size(), 1u);
        EXPECT_EQ(sql(c.row), c.before);
        EXPECT_EQ(c.update(), 0);
        // Not compared with 1, since the internal name sends two statements when it succeeds.
        EXPECT_FALSE(sentUntilMarker().empty());
        EXPECT_EQ(sql(c.row), c.after);
    }
    // The name that goes with type 9 was put into the cache together with the number.
    EXPECT_EQ(cachedClip(10, 101)->m_videoTypeName, L"DV25");
}

// The name of the type is extra: when the lookup finds none, the number is still written and the
// cached name is left empty.
TEST_F(StatusUpdates, AVideoTypeTheCatalogueLacksStillUpdatesTheClip) {
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::UpdateClipVidType(slot, 10, 100, 99), 0);
    EXPECT_FALSE(slot.isOpen());
    EXPECT_EQ(sentUntilMarker(), Statements{"update tMovieClips set videotype=99 where clipID = 100;"});
    const auto clip = cachedClip(10, 100);
    EXPECT_EQ(clip->m_videoType, 99u);
    EXPECT_EQ(clip->m_videoTypeName, L"");
    // Not cached: nothing changes and nothing is written.
    EXPECT_EQ(CHalvexDB::UpdateClipVidType(slot, 10, 999, 9), 1);
    // Movie 12 does not exist, so the update fails in the cache before any SQL is made.
    EXPECT_EQ(CHalvexDB::UpdateClipStatus(12, 1, 3, 0), 1);
    EXPECT_TRUE(sentUntilMarker().empty());
}

// Follows a lookup through its stages: nothing known, found through the essence file and recorded,
// then answered from the cache.
TEST_F(StatusUpdates, TheWorkstationOfAClipsEssenceIsRecordedAsItsRelocation) {
    CHalvexDB::Slot slot;
    // Starts at a value no lookup here gives, so the 0 below must have been set by the call.
    std::int32_t workstation = -5;
    // No relocation and no essence file: 0, nothing written.
    EXPECT_EQ(CHalvexDB::GetClipRelocatedWorkstationId(slot, 10, 100, workstation), 0);
    EXPECT_EQ(workstation, 0);
    EXPECT_TRUE(sentUntilMarker().empty());

    ASSERT_EQ(CHalvexDB::AddEssenceFile(100, L"a.mxf", L""), 0);
    // Adding the essence file is a write too, and its statements are taken out here so that the
    // check below sees the relocation alone.
    sentUntilMarker();
    // Set straight in the catalogue, so the cache knows nothing of workstation 7 until the lookup
    // finds it.
    sql("UPDATE tEssenceFiles SET workstationid = 7");
    EXPECT_EQ(CHalvexDB::GetClipRelocatedWorkstationId(slot, 10, 100, workstation), 0);
    EXPECT_EQ(workstation, 7);
    EXPECT_FALSE(slot.isOpen());
    EXPECT_EQ(sentUntilMarker(), Statements{"update tMovieClips set relocatedWorkstationId=7 where clipID = 100;"});
    EXPECT_EQ(sql("SELECT relocatedWorkstationId FROM tMovieClips WHERE clipid = 100"), "7\n");
    // Asked of the cache directly, to show that the lookup stored its answer there as well as in
    // the catalogue.
    std::int32_t cachedWorkstation = 0;
    EXPECT_EQ(cache().GetClipRelocatedWorkstationId(10, 100, cachedWorkstation), 0);
    EXPECT_EQ(cachedWorkstation, 7);
    // Known now: the cache answers.
    EXPECT_EQ(CHalvexDB::GetClipRelocatedWorkstationId(slot, 10, 100, workstation), 0);
    EXPECT_EQ(workstation, 7);
    EXPECT_EQ(CHalvexDB::GetClipRelocatedWorkstationId(slot, 10, 999, workstation), 1);
    EXPECT_TRUE(sentUntilMarker().empty());

    // The entry for 5 is there to show that the map is emptied first. Clips 101 and 102 have no
    // workstation and are left out of the result.
    std::map<std::int32_t, std::int32_t> workstations{{5, 5}};
    EXPECT_TRUE(CHalvexDB::GetMovieRelocatedWorkstationId(slot, 10, workstations));
    EXPECT_EQ(workstations, (std::map<std::int32_t, std::int32_t>{{100, 7}}));
}
