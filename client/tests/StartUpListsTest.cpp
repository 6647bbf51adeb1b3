/*
 * Drives a main dialog against a fake control server to check which movie requests a load of the
 * destination side sends, and what then stands in the model and the list. The observer must be
 * connected, the fake given its movies, the visibilities set and a tab selected before the load,
 * because the load works from all of these. The requests are then read back from the fake as text,
 * so one vector comparison covers their ids, arguments and order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CVolume.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "tnObserverClient.h"

using namespace halvexClient;
using tnComTest::FakeControlServer;

namespace {

// The movie requests the fake answered, as "id args", up to the last batch.
std::vector<std::string> movieRequests(FakeControlServer& fake, std::size_t count) {
    // At most count requests are taken. A request id of 0 ends the collection early, so the caller
    // compares a shorter list and fails there instead of looping on.
    std::vector<std::string> requests;
    while (requests.size() < count) {
        const FakeControlServer::Request request = fake.nextRequest();
        if (request.id == 0) break;
        requests.push_back(std::to_string(request.id) + " " + request.args);
    }
    return requests;
}

}  // namespace

TEST(StartUpLists, AVolumesMoviesLoadInBatchesOfAtMost100) {
    TNCOM_NEED_PYTHON();
    struct Case {
        int movies;
        std::vector<std::string> requests;
    };
    // The last batch asks on until the server says there is no more.
    const Case cases[] = {
        {250, {"118 1", "204 1|100", "206 100", "206 100", "206 100"}},
        {30, {"118 1", "204 1|30", "206 30"}},
        {0, {"118 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movies);
        FakeControlServer fake;
        tnObserverClient observer;
        ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
        // The fake gets its movies before the load, since the load's first request already depends
        // on how many there are.
        ASSERT_EQ(fake.command("movies " + std::to_string(c.movies)), "OK");
        CClientConfig config;
        clientTest::ScriptedUi ui;
        auto server = clientTest::makeServer(L"dest", {L"v"});
        config.SetVisible(CClientConfig::kDestServers, L"dest", true);
        // A volume's visibility is stored under a name built from both its server and itself, so
        // the server's own entry is not enough.
        config.SetVisible(CClientConfig::kVolumes, CClientConfig::volumeVisibilityName(L"dest", L"v"), true);
        CHalvexDlg dialog(config, ui, L"ws1");
        dialog.SetObserver(&observer);
        dialog.CreateDestinationFrame(*server);
        dialog.SelectDestinationTab(L"dest");
        dialog.OnLoadDestinationSide();
        EXPECT_EQ(movieRequests(fake, c.requests.size()), c.requests);
        const CVolume& volume = *server->m_volumes.front();
        EXPECT_EQ(volume.GetMovies().size(), static_cast<std::size_t>(c.movies));
        // Every movie has its row in the shown list.
        int rows = 0;
        // IsInTree counts as 0 or 1, so the sum is the number of movies that have a row in the
        // current frame's tree.
        for (const auto& movie : volume.GetMovies()) rows += movie->IsInTree(dialog.GetCurrentFrame()->GetTree());
        EXPECT_EQ(rows, c.movies);
        // Back at 0, the load has left no wait open in the user interface.
        EXPECT_EQ(ui.m_waitDepth, 0);
    }
}

// Both servers get a frame, so it is the visibility that keeps requests away, not a missing tab.
// On the shown server volume a is hidden and b is not, which tests the two levels separately.
TEST(StartUpLists, HiddenVolumesAndServersAreNotAskedFor) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    ASSERT_EQ(fake.command("movies 3"), "OK");
    CClientConfig config;
    clientTest::ScriptedUi ui;
    auto shown = clientTest::makeServer(L"shown", {L"a", L"b"});
    auto hidden = clientTest::makeServer(L"hidden", {L"c"});
    config.SetVisible(CClientConfig::kDestServers, L"shown", true);
    config.SetVisible(CClientConfig::kDestServers, L"hidden", false);
    config.SetVisible(CClientConfig::kVolumes, CClientConfig::volumeVisibilityName(L"shown", L"a"), false);
    config.SetVisible(CClientConfig::kVolumes, CClientConfig::volumeVisibilityName(L"shown", L"b"), true);
    CHalvexDlg dialog(config, ui, L"ws1");
    dialog.SetObserver(&observer);
    dialog.CreateDestinationFrame(*shown);
    dialog.CreateDestinationFrame(*hidden);
    dialog.SelectDestinationTab(L"shown");
    dialog.OnLoadDestinationSide();
    // Only volume b (id 2) of the shown server.
    EXPECT_EQ(movieRequests(fake, 3), (std::vector<std::string>{"118 2", "204 2|3", "206 3"}));
    EXPECT_TRUE(shown->m_volumes[0]->GetMovies().empty());
    EXPECT_EQ(shown->m_volumes[1]->GetMovies().size(), 3u);
    // The visible volume must have its row as well as its movies, as the movie rows stand below
    // it.
    EXPECT_TRUE(shown->m_volumes[1]->IsInTree(dialog.GetCurrentFrame()->GetTree()));
    EXPECT_TRUE(hidden->m_volumes[0]->GetMovies().empty());
}

// No observer is set, so the call has to fail by itself before any request. That is why this test
// needs no fake server.
TEST(StartUpLists, WithoutAnObserverNothingLoads) {
    CClientConfig config;
    clientTest::ScriptedUi ui;
    auto server = clientTest::makeServer(L"dest", {L"v"});
    CHalvexDlg dialog(config, ui, L"ws1");
    EXPECT_EQ(dialog.AddDestinationMovies(*server), TN_E_FAIL);
}
