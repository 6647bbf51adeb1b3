/*
 * Sends transfer requests through CObserverEndpoint to a CTransferServer built by the test's own
 * startup hook, with a sqlite3 catalogue and a running sync service behind them. Setup order
 * matters: the catalogue and its service come first, then the hook, then the reset of process-wide
 * state, and last the catalogue access that makes the configuration. Each step is checked from two
 * sides, the queue's list in memory and the rows the sqlite3 shell reads from the file. The
 * closing lines reset the process-wide state again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CObserverEndpoint.h"
#include "CServerCfg.h"
#include "CTransItems.h"
#include "CTransferServer.h"
#include "ServerTestSupport.h"
#include "TransferRequests.h"

// A client's transfer requests reach the configuration's real transfer queue:
// the start request's initialisation thread queues the job with its catalogue
// rows, and the priority, order and deletion requests change the queue. The
// queue has no engine slots, so its jobs stay pending.

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StartTransfer, ARequestBecomesAPendingJobThatTheOtherRequestsReorderAndCancel) {
    HALVEX_NEED_TOOLS("sqlite3");
    const unsigned instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
    const fs::path file = serverTest::makeCatalogue(instance, "start-transfer");
    const fs::path root = file.parent_path().parent_path();
    serverTest::sqlite(file,
                       "INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
                       "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable,"
                       " displayname, ServerAttributes, transferGroup) VALUES"
                       " (1, 1, 1, 1, 1, 'Folder A', '', 2), (2, 1, 2, 1, 0, 'Folder B', '', 0);"
                       "INSERT INTO tVolumes VALUES (1, 1, 'A', '" +
                           (root / "A").string() + "', NULL), (2, 2, 'B', '" + (root / "B").string() +
                           "', NULL);"
                           "INSERT INTO tMovies VALUES (10, 1, 'news', 'news.mov', 0, 0, 250, 0, 1, 0, 1, 0,"
                           " 0, 0);"
                           "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration,"
                           " startTimecode, status) VALUES (20, 10, 1, 'news', 'news.mov', 250, 0, 4);");
    std::optional<catalogueTest::SyncService> sync;
    ASSERT_TRUE(serverTest::startSync(instance, sync)) << "the sync service did not start";
    // The configuration is made by the first catalogue access, with this
    // queue.
    CServerCfg::setStartup({[](CServer&) { return true; },
                            [] {
                                // The environment is the catalogue's own with one callback
                                // replaced, so the queue's status and rank writes still reach the
                                // database and the row checks below can see them.
                                auto env = CTransferServer::Environment::catalogue(nullptr);
                                // Leaving both outputs untouched and returning true counts as a
                                // configuration that was read but holds no slots. Returning false
                                // would make the queue's Start fail with
                                // TN_E_ENGINE_CONFIGURATION.
                                env.readConfiguration = [](CTransferServer::Limits&, std::vector<TransferEngineSlot>&) {
                                    return true;
                                };
                                return std::make_unique<CTransferServer>(env);
                            },
                            [] { return 0; }});
    // These resets stand between the hook and the first catalogue access, so that access builds
    // its state from this test's catalogue and queue and not from something an earlier test in the
    // process left.
    CHalvexDB::_forgetProcessState();
    CHalvexDBMovieCache::_forgetInstance();
    CTransItems::_forgetInstance();
    {
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 20, nullptr);
    }
    const auto config = CHalvexCfg::Instance();
    ASSERT_TRUE(config);
    // The cast gives null if the configuration holds another kind of transfer manager, so the
    // check after it shows that the hook's queue is the one in use.
    auto* queue = dynamic_cast<CTransferServer*>(config->serverCfg().transferManager());
    ASSERT_TRUE(queue);

    CObserverEndpoint endpoint(std::make_shared<CBrowseCfg>());
    std::int32_t first = 0;
    std::int32_t second = 0;
    ASSERT_EQ(endpoint.startTransferEx(L"desk 9", 2, 10, L"news\\today", 0, 250, L"", L"urn:x", 1, first), 0);
    ASSERT_EQ(endpoint.startTransfer(L"desk 9", 2, 10, L"", -1, -1, second), 0);
    // The start requests return before their initialisation threads are done. Without this wait
    // the rows and the pending list could be read while still incomplete.
    ASSERT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
    // The join needs both the movie's row and its transfer's row; if either is missing the result
    // is an empty string and the comparison fails.
    const auto rows = [&](std::int32_t movieId) {
        return serverTest::sqlite(file,
                                  "SELECT m.name, t.workstation, t.xferRelDestPath, t.xferDuration,"
                                  " t.xferRetryExisting, t.status FROM tMovies m, tTransMovies t"
                                  " WHERE m.movieid = t.movieid AND m.movieid = " +
                                      std::to_string(movieId));
    };
    // The first request gave 0 and 250, which show as a suffix on the name and as the duration
    // 250. The second gave -1 for both, so its name stays plain and -1 is stored.
    EXPECT_EQ(rows(first), "news_00000000_00001000|desk 9|news\\today|250|0|2\n");
    EXPECT_EQ(rows(second), "news|desk 9||-1|0|2\n");
    const auto pending = [&] {
        std::vector<std::int32_t> ids;
        for (const TransferParams& job : queue->pendingJobs()) ids.push_back(job.movieID);
        return ids;
    };
    ASSERT_EQ(pending(), (std::vector<std::int32_t>{first, second}));
    EXPECT_EQ(queue->pendingJobs().front().source.urn.str(), L"urn:x");
    EXPECT_EQ(queue->pendingJobs().front().source.urntype, 1);

    // The second goes ahead as high priority (status 7); the two groups
    // cannot be ranked against each other until it is normal again.
    EXPECT_EQ(endpoint.prioritiseMovie(second, 1), 0);
    EXPECT_EQ(pending(), (std::vector<std::int32_t>{second, first}));
    EXPECT_EQ(rows(second), "news|desk 9||-1|0|7\n");
    EXPECT_EQ(endpoint.rankMovies(first, true, second), TN_E_ORDER_CHANGE_OTHER_USER);
    EXPECT_EQ(endpoint.prioritiseMovie(second, 0), 0);
    // Back at normal priority, the second job heads the normal group, so the list is still second,
    // first and this call has a real move to make.
    EXPECT_EQ(endpoint.rankMovies(first, true, second), 0);
    EXPECT_EQ(pending(), (std::vector<std::int32_t>{first, second}));
    // No pending job has the id 999, and the queue answers that as it does for a job that has
    // already started.
    EXPECT_EQ(endpoint.rankMovies(first, true, 999), TN_E_ORDER_CHANGE_STARTED);

    // Deleting a pending movie takes its job out of the queue and the movie
    // out of the catalogue.
    EXPECT_EQ(endpoint.deleteMovie(first, false, true), 0);
    EXPECT_EQ(pending(), std::vector<std::int32_t>{second});
    EXPECT_EQ(serverTest::sqlite(file, "SELECT count(*) FROM tMovies WHERE movieid = " + std::to_string(first)), "0\n");

    // The hook, the cached objects and the instance number belong to the process and not to this
    // test, so they are put back for whatever test runs next.
    CServerCfg::_forgetStartup();
    CHalvexDBMovieCache::_forgetInstance();
    CHalvexDB::_forgetProcessState();
    CTransItems::_forgetInstance();
    tnUtils::Instancing::setInstance(0);
}
