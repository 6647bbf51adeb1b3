/*
 * Calls the static write functions of CHalvexDB and compares the SQL that was sent, the rows it
 * left and what CHalvexDBMovieCache returns afterwards. Ids are part of the expected text, so a
 * test depends on how many were taken before it writes. Reading the sent statements consumes them,
 * which is why set-up writes are drained with sentUntilMarker() before the call under test. A
 * write given a closed slot leaves it closed; between _beginTransaction and _endTransaction,
 * statements gather in the caller's batch.
 */
#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CatalogueWritePeer.h"

// Movies, clips, essence files, media objects and transfer rows written
// through the database-write peer, which runs them on the catalogue: the
// statements as they travel, the rows the sqlite3 shell dumps, and the movie
// cache beside them.

using namespace catalogueTest;

namespace {

using Statements = std::vector<std::string>;

// Builds an unsaved movie on volume 1. The clips are made with new and nothing here deletes them,
// so addClip has to take them over. Each call takes a movie id, even if the test replaces it or
// the add is refused: a second call in the same test gets 2. Clips get no id here; the add fills
// it in.
std::unique_ptr<CTNMovie> browsedMovie(const std::wstring& name, const std::wstring& internalName,
                                       std::vector<std::wstring> clipNames) {
    auto movie = std::make_unique<CTNMovie>();
    movie->m_volumeID = 1;
    movie->m_name = name;
    movie->m_internalName = internalName;
    movie->m_movieType = CTNMovie::kMxf;
    movie->m_created = 1000;
    movie->m_duration = 250;
    movie->m_timecodeStandard = 1;
    for (const std::wstring& clipName : clipNames) {
        auto* clip = new CTNMovieClip;
        clip->m_volumeID = 1;
        clip->m_name = clipName;
        clip->m_internalName = clipName + L".mxf";
        clip->m_created = 1000;
        clip->m_duration = 125;
        // Rows store this number; the text comes from the catalogue side, 7 giving "XDCAM HD 50"
        // and 9 giving "DV25" in these tests.
        clip->m_videoType = 7;
        clip->m_bytesPerFrame = 600;
        clip->m_startTimecode = 90000;
        movie->addClip(clip);
    }
    movie->SetId(CHalvexDB::_takeID(CHalvexDB::Id::Movie));
    return movie;
}

class MovieWrites : public CatalogueWritePeer {};

}  // namespace

TEST_F(MovieWrites, AMovieItsClipsEssenceAndMediaObjectLandWithTheirQuotes) {
    auto movie = browsedMovie(L"O'Brien's cut", L"ob's.mxf", {L"take 'a'", L"take b"});
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *movie, true, false), 0);
    EXPECT_FALSE(slot.isOpen());
    // Apostrophes are doubled in the SQL literals, so O'Brien's cut travels as O''Brien''s cut.
    // The movie row goes before its clips, which are numbered 1 and 2 in the order they were
    // added.
    EXPECT_EQ(
        sentUntilMarker(),
        (Statements{"insert into tMovies  values (1, 1, 'O''Brien''s cut', 'ob''s.mxf', 2, 1000, 250, 0, 1, 0, "
                    "1, 0, 0, 0);",
                    "insert into tMovieClips  values (1, 1, 1, 'take ''a''', 'take ''a''.mxf', 1000, 125, 7, 600, "
                    "90000, 0, 0, 0, 0, 0, ''); ",
                    "insert into tMovieClips  values (2, 1, 1, 'take b', 'take b.mxf', 1000, 125, 7, 600, 90000, "
                    "0, 0, 0, 0, 0, ''); "}));

    // One call writes two rows: essence file 1 and the link from clip 1 to it. Backslashes are not
    // doubled for SQL; the pairs in the expected text are C++ escapes.
    EXPECT_EQ(CHalvexDB::AddEssenceFile(1, L"\\\\host\\media\\O'Brien.mxf", L"work'space"), 0);
    // Both calls return 0, so the result does not tell a caller whether the row was written or was
    // already there.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(CHalvexDB::AddMovieClipMediaObject(slot, 1, 2, 1, L"urn:smpte:umid:it's"), 0);
    }
    EXPECT_FALSE(slot.isOpen());
    // The second media object found the first in the catalogue and wrote
    // nothing.
    EXPECT_EQ(sentUntilMarker(),
              (Statements{"insert into tEssenceFiles  values (1, -1, '\\\\host\\media\\O''Brien.mxf', 'work''space')",
                          "insert into tClipEssenceLink values (1, 1)",
                          "insert into tMediaObjects values (1, 2, 1, 'urn:smpte:umid:it''s')"}));

    EXPECT_EQ(dumped("tMovies"),
              Statements{"INSERT INTO tMovies VALUES(1,1,'O''Brien''s cut','ob''s.mxf',2,1000,250,0,1,0,1,0,0,0);"});
    EXPECT_EQ(
        dumped("tMovieClips"),
        (Statements{"INSERT INTO tMovieClips VALUES(1,1,1,'take ''a''','take ''a''.mxf',1000,125,7,600,90000,0,0,"
                    "0,0,0,'');",
                    "INSERT INTO tMovieClips VALUES(2,1,1,'take b','take b.mxf',1000,125,7,600,90000,0,0,0,0,0,'')"
                    ";"}));
    EXPECT_EQ(dumped("tEssenceFiles"),
              Statements{"INSERT INTO tEssenceFiles VALUES(1,-1,'\\\\host\\media\\O''Brien.mxf','work''space');"});
    EXPECT_EQ(dumped("tClipEssenceLink"), Statements{"INSERT INTO tClipEssenceLink VALUES(1,1);"});
    EXPECT_EQ(dumped("tMediaObjects"), Statements{"INSERT INTO tMediaObjects VALUES(1,2,1,'urn:smpte:umid:it''s');"});

    // The cache holds the movie with its clips and their video-type texts.
    std::unique_ptr<CTNMovie> cached;
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getMovie(L"O'Brien's cut", 1, cached), 0);
    ASSERT_EQ(cached->m_clips.size(), 2u);
    EXPECT_EQ(cached->m_clips[0]->m_videoTypeName, L"XDCAM HD 50");
    EXPECT_EQ(cached->m_clips[1]->m_videoTypeName, L"XDCAM HD 50");

    // Added again with the check: the stored one, nothing written.
    auto again = browsedMovie(L"O'Brien's cut", L"other.mxf", {L"one"});
    // An id unlike the stored one, to show that the call overwrites it. The match goes by name:
    // the internal name and the clip's name differ, yet the clip is given the stored clip's id 1
    // too.
    again->SetId(99);
    EXPECT_EQ(CHalvexDB::_addMovie(slot, false, *again, true, false), CHalvexDB::kMovieExists);
    EXPECT_EQ(again->GetId(), 1);
    EXPECT_EQ(again->m_clips[0]->GetId(), 1);
    // New by name, but one of its clip ids is stored.
    auto byClip = browsedMovie(L"new name", L"n.mxf", {L"x", L"y"});
    // Id 2 belongs to "take b"; one known clip id is enough for the whole movie to count as
    // existing.
    byClip->m_clips[1]->SetId(2);
    EXPECT_EQ(CHalvexDB::_addMovie(slot, false, *byClip, true, false), CHalvexDB::kMovieExists);
    EXPECT_TRUE(sentUntilMarker().empty());
}

TEST_F(MovieWrites, ATransferringMovieReplacesOnlyItsTransferRowWhenAsked) {
    auto movie = browsedMovie(L"Ed's promo", L"promo.mxf", {});
    movie->m_workstation = L"edit's bay";
    movie->SetTransferStatus(2);
    CHalvexDB::Slot slot;
    // In the transfer row 5 lands third, true becomes 1 in eighth place, 500 and false follow as
    // 500 and 0, then the quoted text, and 3 comes last. Workstation and status are taken from the
    // movie. The final argument says whether an existing transfer row may be replaced. The movie
    // row has 0 as its eleventh value, where _addMovie wrote 1.
    ASSERT_EQ(CHalvexDB::AddTransferringMovie(slot, *movie, 5, 3, true, 500, false, L"sub\\Ed's", false), 0);
    // A transfer's movie is no browsed one; the table numbers its row.
    EXPECT_EQ(sentUntilMarker(),
              (Statements{"insert into tMovies  values (1, 1, 'Ed''s promo', 'promo.mxf', 2, 1000, 250, 0, 1, 0, 0, 0, "
                          "0, 0);",
                          "insert into tTransMovies values (NULL, 1, 5, 'edit''s bay', 2, 0, 0, 1, 500, 0, "
                          "'sub\\Ed''s', 3)"}));
    std::unique_ptr<CTNMovie> cached;
    // The add enters the movie in the cache as well, both by id and in volume 1's list of
    // destination movies.
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getMovie(1, cached), 0);
    CHalvexDBMovieCache::MovieList destinations;
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getVolumeDstMovies(1, destinations), 0);
    EXPECT_EQ(destinations.size(), 1u);

    auto same = browsedMovie(L"Ed's promo", L"promo.mxf", {});
    same->m_workstation = L"bay 2";
    same->SetTransferStatus(7);
    // Replacing is not allowed here, so the known movie makes the call fail before anything is
    // sent.
    EXPECT_EQ(CHalvexDB::AddTransferringMovie(slot, *same, 6, 4, false, 900, true, L"", false), TN_E_FAIL);
    EXPECT_TRUE(sentUntilMarker().empty());
    EXPECT_EQ(CHalvexDB::AddTransferringMovie(slot, *same, 6, 4, false, 900, true, L"", true), 0);
    // browsedMovie had given this object an id of its own; the stored id replaces it, so the new
    // transfer row refers to movie 1.
    EXPECT_EQ(same->GetId(), 1);
    EXPECT_EQ(sentUntilMarker(),
              (Statements{"delete from tTransMovies where movieid=1",
                          "insert into tTransMovies values (NULL, 1, 6, 'bay 2', 7, 0, 0, 0, 900, 1, '', 4)"}));
    EXPECT_EQ(dumped("tMovies"),
              Statements{"INSERT INTO tMovies VALUES(1,1,'Ed''s promo','promo.mxf',2,1000,250,0,1,0,0,0,0,0);"});
    // The table numbers the new row; with the old one gone, 1 is free again.
    EXPECT_EQ(dumped("tTransMovies"), Statements{"INSERT INTO tTransMovies VALUES(1,1,6,'bay 2',7,0,0,0,900,1,'',4);"});
}

TEST_F(MovieWrites, DeletingAMovieIsOneBatchOfItsOwnOrPartOfTheCallers) {
    CHalvexDB::Slot slot;
    // Each movie gets a row in the five tables a deletion clears, so a count of 1 after deleting
    // movie 1 shows that movie 2 was left alone.
    for (const wchar_t* name : {L"first", L"second"}) {
        auto movie = browsedMovie(name, std::wstring(name) + L".mxf", {L"clip"});
        ASSERT_EQ(CHalvexDB::AddTransferringMovie(slot, *movie, 0, 0, true, 0, false, L"", false), 0);
        const std::int32_t clipId = movie->m_clips[0]->GetId();
        ASSERT_EQ(CHalvexDB::AddEssenceFile(clipId, L"essence", L""), 0);
        ASSERT_EQ(CHalvexDB::AddMovieClipMediaObject(slot, clipId, 1, 1, L"mob"), 0);
    }
    sentUntilMarker();

    // The order matters: the link and media object deletions find their clips through a subselect
    // on tMovieClips, so the clips go last. Deleted earlier, they would leave the subselects empty
    // and those rows behind. tEssenceFiles is not touched, so the essence rows stay.
    const Statements deletionOf1{
        "delete from tMovies where movieid = 1",
        "delete from tClipEssenceLink  where clipID IN (select clipid from  tMovieClips where movieid=1)",
        "delete from tTransMovies where movieid = 1",
        "DELETE FROM tMediaObjects  WHERE clipID IN        (SELECT clipID           FROM tMovieClips          WHERE "
        "movieID = 1)",
        "delete from tMovieClips where movieid = 1"};
    ASSERT_FALSE(slot.isOpen());
    // With a closed slot DelMovie runs a transaction of its own, and the five statements arrive as
    // one batch.
    EXPECT_EQ(CHalvexDB::DelMovie(slot, 1), 0);
    EXPECT_FALSE(slot.isOpen());
    const SentRequest own = next();
    EXPECT_TRUE(own.batch);
    EXPECT_EQ(own.statements, deletionOf1);
    EXPECT_FALSE(CHalvexDBMovieCache::Instance().hasMovie(1));
    for (const char* table : {"tMovies", "tMovieClips", "tTransMovies", "tClipEssenceLink", "tMediaObjects"}) {
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table), "1\n") << table;
    }

    // Inside the caller's transaction it sends nothing itself: its
    // statements travel with the caller's batch.
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    // The slot is already open, so DelMovie adds its five statements and leaves sending to
    // _endTransaction. The caller's select makes six, in the order of the calls.
    EXPECT_EQ(CHalvexDB::DelMovie(slot, 2), 0);
    EXPECT_TRUE(slot.isOpen());
    EXPECT_EQ(CHalvexDB::_executeSQL(L"select 'caller'"), 0);
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    const SentRequest callers = next();
    EXPECT_TRUE(callers.batch);
    ASSERT_EQ(callers.statements.size(), 6u);
    EXPECT_EQ(callers.statements.front(), "delete from tMovies where movieid = 2");
    EXPECT_EQ(callers.statements.back(), "select 'caller'");
    for (const char* table : {"tMovies", "tMovieClips", "tTransMovies", "tClipEssenceLink", "tMediaObjects"}) {
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table), "0\n") << table;
    }

    // A batch the sync service refuses is a failed deletion.
    auto third = browsedMovie(L"third", L"third.mxf", {});
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *third, false, false), 0);
    sentUntilMarker();
    // Makes the peer answer with a failure code, which DelMovie reports as 1 instead of passing it
    // on. The cache entry may be dropped only after the batch is accepted, or the cache would lack
    // a movie the catalogue still has.
    command("result 132 0x80806010");
    EXPECT_EQ(CHalvexDB::DelMovie(slot, third->GetId()), 1);
    EXPECT_EQ(next().statements.size(), 5u);
    EXPECT_EQ(sql("SELECT name FROM tMovies"), "third\n");
    // Still cached, as it is still in the catalogue.
    EXPECT_TRUE(CHalvexDBMovieCache::Instance().hasMovie(third->GetId()));
}

TEST_F(MovieWrites, ABrowsedClipSendsOnlyWhatChanged) {
    auto movie = browsedMovie(L"m", L"m.mxf", {L"clip"});
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *movie, false, false), 0);
    sentUntilMarker();

    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CTNMovieClip clip(*movie->m_clips[0]);
    clip.m_videoTypeName = L"something else";
    // The video type's text does not count as a change: the call puts back the text for type 7 and
    // reports the clip unchanged.
    EXPECT_EQ(CHalvexDB::UpdateBrowsedClip(slot, clip), CHalvexDB::kCachedUnchanged);
    EXPECT_EQ(clip.m_videoTypeName, L"XDCAM HD 50");

    clip.m_name = L"Jo's clip";
    clip.m_duration = 300;
    clip.m_videoType = 9;
    // Name, duration and type now differ from the cached clip, so the UPDATE sets just these three
    // columns, and the text follows the new type 9.
    EXPECT_EQ(CHalvexDB::UpdateBrowsedClip(slot, clip), 0);
    EXPECT_EQ(clip.m_videoTypeName, L"DV25");
    CTNMovieClip unknown(clip);
    unknown.SetId(77);
    // An id the cache does not hold gives 2; the clip is not inserted instead.
    EXPECT_EQ(CHalvexDB::UpdateBrowsedClip(slot, unknown), 2);
    CHalvexDB::_closeDB(slot);

    EXPECT_EQ(sentUntilMarker(),
              Statements{"UPDATE tMovieClips SET name = 'Jo''s clip', duration = 300, videotype = 9 WHERE ClipID = 1"});
    EXPECT_EQ(sql("SELECT name, duration, videotype FROM tMovieClips"), "Jo's clip|300|9\n");
    // The cached clip has to follow the row, since later updates are measured against it.
    std::unique_ptr<CTNMovieClip> cached;
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getClip(1, 1, cached), 0);
    EXPECT_EQ(cached->m_name, L"Jo's clip");
}

TEST_F(MovieWrites, ABrowsedMovieIsUpdatedWhenCachedAndAddedWhenNot) {
    CServer server;
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    auto movie = browsedMovie(L"Al's", L"al.mxf", {L"clip"});
    // Drops id 1, which browsedMovie took. The add then takes a fresh one, hence the 2 below.
    movie->SetId(0);
    // True means there was something to write: here the movie and its one clip, the two statements
    // of the batch.
    EXPECT_TRUE(CHalvexDB::UpdateBrowsedMovie(slot, *movie, server));
    EXPECT_EQ(movie->GetId(), 2);
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    EXPECT_EQ(next().statements.size(), 2u);

    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    auto seen = browsedMovie(L"Al's", L"al's new.mxf", {L"clip"});
    seen->m_recording = true;
    seen->m_duration = 400;
    // Found by its name, as its id and internal name differ from the stored ones; the call then
    // sets the stored id 2 in the object. The clip is the same as before, so it adds no statement.
    EXPECT_TRUE(CHalvexDB::UpdateBrowsedMovie(slot, *seen, server));
    EXPECT_EQ(seen->GetId(), 2);
    // Unchanged: nothing to write.
    auto same = browsedMovie(L"Al's", L"al's new.mxf", {L"clip"});
    same->m_recording = true;
    same->m_duration = 400;
    // The batch holding the first update has not been ended yet, so this false shows that the
    // cache changes with the call itself and not with _endTransaction.
    EXPECT_FALSE(CHalvexDB::UpdateBrowsedMovie(slot, *same, server));
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    EXPECT_EQ(next().statements,
              Statements{"UPDATE tMovies SET isRecording=1, duration=400, internalId='al''s new.mxf' WHERE movieID=2"});
    EXPECT_EQ(sql("SELECT isRecording, duration, internalid FROM tMovies"), "1|400|al's new.mxf\n");
    std::unique_ptr<CTNMovie> cached;
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getMovie(2, cached), 0);
    EXPECT_TRUE(cached->m_recording);
    EXPECT_EQ(cached->m_internalName, L"al's new.mxf");
}

TEST_F(MovieWrites, AServerOfTheLeitchKindReplacesTheMovieOfTheSameFileOnItsVolume) {
    CHalvexDB::Slot slot;
    auto old = browsedMovie(L"old name", L"CLIP01", {});
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *old, false, false), 0);
    auto elsewhere = browsedMovie(L"old name", L"CLIP01", {});
    elsewhere->m_volumeID = 2;
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *elsewhere, false, false), 0);
    sentUntilMarker();
    CServer server;
    // The kind is read from this text, and "leitch store" qualifies. It makes the internal name
    // CLIP01 identify the movie although its name has changed.
    server.serverNameType = L"leitch store";
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    auto renamed = browsedMovie(L"new name", L"CLIP01", {});
    EXPECT_TRUE(CHalvexDB::UpdateBrowsedMovie(slot, *renamed, server));
    // The object came with an id of its own; it gets the old movie's id 1, so the id outlives the
    // renaming.
    EXPECT_EQ(renamed->GetId(), old->GetId());
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    // Five deletions, then the movie under the old id.
    EXPECT_EQ(next().statements.size(), 6u);
    // The movie of the same file on another volume is another movie.
    EXPECT_EQ(sql("SELECT movieid, volumeid, name FROM tMovies ORDER BY volumeid"), "1|1|new name\n2|2|old name\n");
}

TEST_F(MovieWrites, AClipOfACachedMovieItsCopyAndItsDeletion) {
    CHalvexDB::Slot slot;
    std::int32_t clipId = -1;
    const std::wstring uid = L"uid'1";
    // Movie 50 is not cached, so the call returns 1, turns the clip id from -1 into 0 and writes
    // nothing.
    EXPECT_EQ(CHalvexDB::AddMovieClip(slot, 50, 9, clipId, L"c", L"c.dv", 25, 144000, 0, 0, &uid, false), 1);
    EXPECT_EQ(clipId, 0);
    EXPECT_TRUE(sentUntilMarker().empty());

    auto movie = browsedMovie(L"m", L"m.mxf", {});
    ASSERT_EQ(CHalvexDB::_addMovie(slot, false, *movie, false, false), 0);
    sentUntilMarker();
    // No argument carries the volume or the creation time: the 1 and the 1000 in the row come from
    // the cached movie. 9 is the video type, 25 the duration and 144000 the bytes per frame.
    EXPECT_EQ(CHalvexDB::AddMovieClip(slot, 1, 9, clipId, L"Al's", L"al.dv", 25, 144000, 3, 4, &uid, false), 0);
    EXPECT_EQ(clipId, 1);
    ASSERT_EQ(CHalvexDB::AddEssenceFile(clipId, L"al.dv", L""), 0);
    ASSERT_EQ(CHalvexDB::AddMovieClipMediaObject(slot, clipId, 2, 1, L"mob"), 0);
    EXPECT_EQ(sentUntilMarker(),
              (Statements{
                  "insert into tMovieClips  values (1, 1, 1, 'Al''s', 'al.dv', 1000, 25, 9, 144000, 3, 4, 0, 0, "
                  "0, 0, 'uid''1'); ",
                  "insert into tEssenceFiles  values (1, -1, 'al.dv', '')",
                  "insert into tClipEssenceLink values (1, 1)", "insert into tMediaObjects values (1, 2, 1, 'mob')"}));
    std::unique_ptr<CTNMovieClip> cached;
    ASSERT_EQ(CHalvexDBMovieCache::Instance().getClip(1, 1, cached), 0);
    EXPECT_EQ(cached->m_videoTypeName, L"DV25");

    // The copy takes a new id, the essence link and the media object, and
    // names the movie.
    cached->m_internalName = L"al's part.dv";
    // On entry the object still has id 1, which the two INSERT ... SELECT statements need as their
    // source; on return it has id 2. The clip's internal name becomes the movie's too, in the
    // table and in the cache.
    EXPECT_EQ(CHalvexDB::AddMovieClipEx(slot, *cached), 0);
    EXPECT_EQ(cached->GetId(), 2);
    EXPECT_EQ(sentUntilMarker(),
              (Statements{"insert into tMovieClips  values (2, 1, 1, 'Al''s', 'al''s part.dv', 1000, 25, 9, 144000, 3, "
                          "4, 0, 0, 0, 0, 'uid''1'); ",
                          "UPDATE tMovies SET internalID = 'al''s part.dv' WHERE movieID = 1",
                          "INSERT into tClipEssenceLink     SELECT 2, essenceID       FROM tClipEssenceLink      WHERE "
                          "clipID = 1",
                          "INSERT into tMediaObjects     SELECT 2, objectType, trackNumber, mobID       FROM "
                          "tMediaObjects      WHERE clipID = 1"}));
    // Both links lead to essence 1: the copy shares the file, and no second tEssenceFiles row is
    // written.
    EXPECT_EQ(dumped("tClipEssenceLink"),
              (Statements{"INSERT INTO tClipEssenceLink VALUES(1,1);", "INSERT INTO tClipEssenceLink VALUES(2,1);"}));
    EXPECT_EQ(dumped("tMediaObjects"), (Statements{"INSERT INTO tMediaObjects VALUES(1,2,1,'mob');",
                                                   "INSERT INTO tMediaObjects VALUES(2,2,1,'mob');"}));
    std::wstring internalName;
    EXPECT_EQ(CHalvexDBMovieCache::Instance().GetMovieInternalName(1, internalName), 0);
    EXPECT_EQ(internalName, L"al's part.dv");

    // Clears the clip's rows from three tables but not from tEssenceFiles, where essence 1 is
    // still linked to clip 2.
    EXPECT_EQ(CHalvexDB::DeleteClip(1, 1), 0);
    EXPECT_EQ(sentUntilMarker(),
              (Statements{"DELETE FROM tMovieClips WHERE clipId = 1", "DELETE FROM tClipEssenceLink WHERE clipId = 1",
                          "DELETE FROM tMediaObjects WHERE clipId = 1"}));
    EXPECT_FALSE(CHalvexDBMovieCache::Instance().hasClip(1, 1));
    EXPECT_TRUE(CHalvexDBMovieCache::Instance().hasClip(1, 2));
    EXPECT_EQ(sql("SELECT clipid FROM tMovieClips"), "2\n");
}
