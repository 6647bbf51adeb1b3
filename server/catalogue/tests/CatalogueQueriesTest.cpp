#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "tnException.h"

// The questions of the request handlers, transfers and relocation: movie
// ids by name, movies by a list of names, the server of an entity, transfer
// rates and configured folders, on rows the sqlite3 shell wrote; and the
// first clip's video type inside a transaction, with the sync service
// (HalvexSync) writing what the transaction queued.

using namespace catalogueTest;

namespace {

class CatalogueQueries : public CatalogueFixture {};

// Movies whose ids no other test of the process uses: the process's movie
// cache is filled once.
constexpr std::int32_t kFirstCachedMovie = 6701;

std::vector<std::wstring> namesOf(const CHalvexDB::MovieList& movies) {
    std::vector<std::wstring> names;
    for (const auto& movie : movies) names.push_back(movie->m_name);
    return names;
}

}  // namespace

TEST_F(CatalogueQueries, MovieIdsByNameKeepQuotesAndTheCallersSlot) {
    sql("INSERT INTO tMovies (movieid, volumeid, name, internalid) VALUES (10, 1, 'it''s', 'a.mxf'),"
        " (11, 2, 'it''s', 'a.mxf'), (12, 1, 'plain', 'b.mxf');");
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::GetMovieIDByName(slot, L"it's", 2, false), 11);
    EXPECT_EQ(CHalvexDB::GetMovieIDByName(slot, L"it's", 3, false), -1);
    EXPECT_FALSE(slot.isOpen());
    // On the caller's open slot, which stays open.
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    EXPECT_EQ(CHalvexDB::GetMovieIDByName(slot, L"it's", 1, true), 10);
    EXPECT_TRUE(slot.isOpen());
    CHalvexDB::_closeDB(slot);

    // By internal name: the last of several rows.
    EXPECT_EQ(CHalvexDB::GetMovieIDByInternalName(slot, L"a.mxf"), 11);
    EXPECT_EQ(CHalvexDB::GetMovieIDByInternalName(slot, L"x' OR '1'='1"), -1);
    EXPECT_FALSE(slot.isOpen());
}

TEST_F(CatalogueQueries, ANameListGivesTheCachedMoviesAndWarnsOfTheMissing) {
    const std::int32_t a = kFirstCachedMovie, b = kFirstCachedMovie + 1, twin = kFirstCachedMovie + 2;
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (" + std::to_string(a) + ", 1, 'Ann''s')," + " (" +
        std::to_string(b) + ", 1, 'Bea'), (" + std::to_string(twin) + ", 2, 'Bea'), (" +
        std::to_string(kFirstCachedMovie + 3) + ", 1, 'not cached');");
    CHalvexDBMovieCache& cache = CHalvexDBMovieCache::Instance();
    for (const std::int32_t id : {a, b, twin}) {
        CTNMovie movie;
        movie.SetId(id);
        movie.m_volumeID = id == twin ? 2 : 1;
        movie.m_name = id == a ? L"Ann's" : L"Bea";
        cache.addMovie(movie, false);
    }
    cache.removeMovie(kFirstCachedMovie + 3);

    halvex::test::CapturedLog log;
    CHalvexDB::Slot slot;
    CHalvexDB::MovieList movies;
    EXPECT_EQ(CHalvexDB::GetMoviesByNameList(slot, {L"Ann's", L"Nobody", L"Bea"}, movies), 0);
    EXPECT_FALSE(slot.isOpen());
    // A name on two volumes gives the movie of its first row.
    ASSERT_EQ(namesOf(movies), (std::vector<std::wstring>{L"Ann's", L"Bea"}));
    EXPECT_EQ(movies[1]->GetId(), b);
    const auto warned = log.linesWith(
        "GetMoviesByNameList - Failed to retrieve all the Movies from NameStrings, num required was 3, num found = 2");
    EXPECT_EQ(warned.size(), 1u) << log.text();
    EXPECT_EQ(log.linesWith("HalvexDB: GetMoviesByNameList - not found [Nobody]").size(), 1u);

    // The result is the last name's: a row whose movie is not cached fails.
    movies.clear();
    EXPECT_EQ(CHalvexDB::GetMoviesByNameList(slot, {L"Bea", L"not cached"}, movies), 1);
    EXPECT_EQ(movies.size(), 1u);
    movies.clear();
    EXPECT_EQ(CHalvexDB::GetMoviesByNameList(slot, {L"not cached", L"Nobody"}, movies), 0);
    EXPECT_TRUE(movies.empty());
    EXPECT_EQ(CHalvexDB::GetMoviesByNameList(slot, {}, movies), 0);
}

TEST_F(CatalogueQueries, TheServerOfAnEntityByKind) {
    sql("INSERT INTO tVolumes (volumeid, serverid, name) VALUES (3, 12, 'v');"
        "INSERT INTO tMovies (movieid, volumeid, name) VALUES (4, 3, 'm');"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name) VALUES (5, 4, 3, 'c');");
    struct Case {
        std::int32_t id, kind, server;
    };
    const Case cases[] = {
        {12, 0, 12}, {99, 0, 99}, {3, 1, 12}, {4, 2, 12}, {5, 3, 12}, {6, 3, -1}, {7, 1, -1}, {3, 4, -1}, {3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " kind " << c.kind);
        CHalvexDB::Slot slot;
        EXPECT_EQ(CHalvexDB::GetServerIDFromTypeID(slot, c.id, c.kind), c.server);
        EXPECT_FALSE(slot.isOpen());
    }
    CHalvexDB::Slot slot;
    std::int32_t volume = 0;
    EXPECT_TRUE(CHalvexDB::GetVolFromClip(slot, 5, volume));
    EXPECT_EQ(volume, 3);
    EXPECT_TRUE(CHalvexDB::GetVolFromClip(slot, 6, volume));
    EXPECT_EQ(volume, -1);
}

TEST_F(CatalogueQueries, TheTransferRateIsTheMeanOfItsMeasurements) {
    // Destination movies 20 to 24; their sources 10 to 14 on volumes 1 and 3.
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (10, 1, 's'), (11, 3, 's'), (12, 1, 's'),"
        " (14, 0, 's'), (20, 2, 'd'), (21, 2, 'd'), (22, 2, 'd'), (23, 2, 'd'), (24, 2, 'd'), (25, 0, 'd');"
        "INSERT INTO tTransMovies (movieid, oldMovieID) VALUES (20, 10), (21, 11), (22, 12), (24, 14), (25, 10);"
        "INSERT INTO tTransferInfo (srcVolumeID, destVolumeID, KBPerSecond) VALUES (1, 2, 1000), (1, 2, 1501),"
        " (2, 1, 9), (3, 2, 0), (3, 2, 0);");
    struct Case {
        std::int32_t movie, rate;
    };
    const Case cases[] = {
        {20, 1250},  // (1000 + 1501) / 2, truncated
        {21, 1},     // measured as 0
        {22, 1250},  // another movie of the same pair
        {23, 0},     // no transfer row: no source volume
        {24, 0},     // a source without volume
        {25, 0},     // a destination without volume
        {99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        CHalvexDB::Slot slot;
        EXPECT_EQ(CHalvexDB::GetMovieTransferRate(slot, c.movie), c.rate);
        EXPECT_FALSE(slot.isOpen());
    }
    sql("DELETE FROM tTransferInfo");
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::GetMovieTransferRate(slot, 20), 1);
    // Measurements that add up past 32 bits still give their mean.
    sql("INSERT INTO tTransferInfo (srcVolumeID, destVolumeID, KBPerSecond) VALUES (1, 2, 2000000000),"
        " (1, 2, 2000000000), (1, 2, 2000000001);");
    EXPECT_EQ(CHalvexDB::GetMovieTransferRate(slot, 20), 2000000000);
}

TEST_F(CatalogueQueries, AMissingFolderIsAFailureAndTheRequiredOneThrows) {
    sql("INSERT INTO tPaths VALUES (3, '\\\\data\\mdcd');"
        "INSERT INTO tServers (serverid, MetadataDlgFile) VALUES (7, 'capture.xml'), (8, NULL);");
    CHalvexDB::Slot slot;
    std::wstring path = L"stale";
    EXPECT_TRUE(CHalvexDB::GetFilePath(slot, 1, path));
    EXPECT_TRUE(path.empty());
    try {
        CHalvexDB::GetRequiredFilePath(slot);
        ADD_FAILURE() << "no throw";
    } catch (const tnException& e) {
        EXPECT_EQ(e.message(), L"GetFilePath for path type 1 failed");
        EXPECT_EQ(e.code(), TN_E_FAIL);
    }
    EXPECT_FALSE(slot.isOpen());

    std::wstring folder, file;
    EXPECT_FALSE(CHalvexDB::GetMetadataXmlLocation(slot, 7, folder, file));
    EXPECT_EQ(folder, L"\\\\data\\mdcd");
    EXPECT_EQ(file, L"capture.xml");
    // A server row with a NULL file name is a row: an empty name.
    EXPECT_FALSE(CHalvexDB::GetMetadataXmlLocation(slot, 8, folder, file));
    EXPECT_TRUE(file.empty());
    // A server without row: the folder is read, the name is not.
    EXPECT_TRUE(CHalvexDB::GetMetadataXmlLocation(slot, 9, folder, file));
    EXPECT_EQ(folder, L"\\\\data\\mdcd");
    EXPECT_TRUE(file.empty());

    sql("INSERT INTO tPaths VALUES (1, '\\\\data\\shared');");
    EXPECT_FALSE(CHalvexDB::GetFilePath(slot, 1, path));
    EXPECT_EQ(path, L"\\\\data\\shared");
    EXPECT_EQ(CHalvexDB::GetRequiredFilePath(slot), L"\\\\data\\shared");
    EXPECT_FALSE(slot.isOpen());
}

namespace {

class CatalogueQueriesWithSync : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_sync = std::make_unique<SyncService>(m_instance);
        ASSERT_TRUE(m_sync->ready());
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
    }
    void TearDown() override {
        m_sync.reset();
        CatalogueFixture::TearDown();
    }

    std::unique_ptr<SyncService> m_sync;
};

}  // namespace

TEST_F(CatalogueQueriesWithSync, TheFirstClipsVideoTypeSeesTheClipsTheTransactionQueued) {
    sql("INSERT INTO tVideoTypes VALUES (5, 'XDCAM HD 50'), (6, 'DV25');");
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    ASSERT_EQ(CHalvexDB::_executeSQL(L"INSERT INTO tMovies (movieid, volumeid, name) VALUES (?, ?, ?)", {70, 1, L"m"}),
              0);
    ASSERT_EQ(CHalvexDB::_executeSQL(
                  L"INSERT INTO tMovieClips (clipid, movieid, volumeid, name, videotype) VALUES (?, ?, ?, ?, ?)",
                  {700, 70, 1, L"c", 5}),
              0);
    std::wstring text = L"unchanged";
    EXPECT_EQ(CHalvexDB::GetFirstClipVideoTypeStr(slot, 71, text), 1);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(CHalvexDB::GetFirstClipVideoTypeStr(slot, 70, text), 0);
    EXPECT_EQ(text, L"XDCAM HD 50");
    EXPECT_TRUE(slot.isOpen());

    // The transaction goes on, and what it collects later lands at its end.
    EXPECT_EQ(CHalvexDB::_executeSQL(L"UPDATE tMovies SET name = ? WHERE movieid = ?", {L"it's", 70}), 0);
    EXPECT_EQ(sql("SELECT name FROM tMovies WHERE movieid = 70"), "m\n");
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    EXPECT_EQ(sql("SELECT name FROM tMovies WHERE movieid = 70"), "it's\n");
    EXPECT_EQ(sql("SELECT clipid, videotype FROM tMovieClips"), "700|5\n");
}
