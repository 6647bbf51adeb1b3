/*
 * Runs CBrowseServer against the real file-server plug-in and real folders, once to success and
 * once to a failed start. The first test builds a catalogue, starts the sync service as a child
 * process, reads the configuration back through CHalvexDB and starts a browse thread for each
 * configured server. Movies then travel from folder to plug-in to catalogue, and a callback
 * channel tells the peer of them. The order matters: the catalogue must be filled before the
 * service and the cache read it, and the callback client must be registered before the browse
 * threads start. The second test needs neither service nor catalogue and only counts threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CBrowseCfg.h"
#include "CBrowseServer.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "Delays.h"
#include "Event.h"
#include "HostName.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"
#include "tnObserverCBClient.h"

// The whole browse path: two folder servers browsed through the real
// file-server plug-in, their writes run by the real sync service (HalvexSync)
// on a catalogue the sqlite3 shell made and judges, and a client's callback
// end in the python3 peer told of the movies ffmpeg made.

using namespace tnComTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A failing shell is recorded as a non-fatal failure, so the caller goes on with whatever was
// printed; the later comparisons of the output then fail as well.
std::string sqlite(const fs::path& file, const std::string& sql) {
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

}  // namespace

TEST(BrowseFolders, TwoFolderServersLandInTheCatalogueAndReachTheClient) {
    HALVEX_NEED_TOOLS("ffmpeg", "sqlite3", "python3");
    // The ports and the database folder below both follow from this instance number, so it must be
    // chosen and set before either is worked out.
    const unsigned instance = freeSyncInstance(firstInstance());
    tnUtils::Instancing::setInstance(instance);
    const fs::path root = halvex::test::freshDir("browse-folders");
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              tnUtils::Strings::ToWide((root / "Halvex.db").string()));
    // The file lies one folder below the configured path: with instance 7, DBPath names
    // root/Halvex.db and the catalogue is root/Instance7/Halvex.db.
    const fs::path file = root / ("Instance" + std::to_string(instance)) / "Halvex.db";
    fs::create_directories(file.parent_path());
    sqlite(file, halvex::test::catalogueSql());
    const fs::path folderA = root / "A";
    const fs::path folderB = root / "B";
    fs::create_directories(folderA);
    fs::create_directories(folderB);
    std::vector<std::string> dv = halvex::test::ffmpegPattern("720x576", "25", "1");
    dv.insert(dv.end(), {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"});
    // Each movie is made outside the browsed folder and then copied in, so ffmpeg never writes
    // where a browser looks.
    fs::copy_file(halvex::test::ffmpegMake(dv, root / "news.mov"), folderA / "news.mov");
    fs::copy_file(halvex::test::ffmpegMake(dv, root / "sport.mov"), folderB / "sport.mov");
    // The sync server row must carry this host and the instance's own peer port. Server 1 owns
    // volume 1 (folder A) and server 2 owns volume 2 (folder B), which is why the final query
    // expects news under 1 and sport under 2.
    sqlite(file, "INSERT INTO tSyncServers (Server) VALUES ('" +
                     tnUtils::Strings::ToUtf8(tnUtils::Host::GetLocalHostName()) + ":" +
                     std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance)) +
                     "');"
                     "INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
                     "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
                     " ServerAttributes) VALUES (1, 1, 1, 1, 1, 'Folder A', 'BROWSE_TYPE=RECURSIVE_FILE;'),"
                     " (2, 1, 1, 1, 1, 'Folder B', 'BROWSE_TYPE=RECURSIVE_FILE;');"
                     "INSERT INTO tVolumes VALUES (1, 1, 'A', '" +
                     folderA.string() + "', NULL), (2, 2, 'B', '" + folderB.string() + "', NULL);");

    // The child is a process of its own, so setScale further down does not reach it; its delays
    // are shortened through the environment.
    halvex::test::Child sync(
        std::vector<std::string>{(halvex::test::buildBin() / "HalvexSync").string(), "-notservice",
                                 "-notspawncontrolserver", "-nologservice", "-instance", std::to_string(instance)},
        std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"});
    // The database port stops being free once the service has bound it. Going on earlier would let
    // the browse threads write to a service that is not listening yet.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (portFree(tnUtils::Instancing::instancePort(tnCom::kDatabasePort, instance))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sync service did not start";
        std::this_thread::sleep_for(5ms);
    }

    // State left by an earlier test in this process must go first, or the new catalogue would not
    // be read. The maker has to be set before _init, because the dynamic_cast below relies on the
    // source servers being CBrowseServer objects.
    CHalvexDB::_forgetProcessState();
    CHalvexDBMovieCache::_forgetInstance();
    CHalvexDB::setSourceServerMaker([] { return std::make_shared<CBrowseServer>(); });
    {
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 20, nullptr);
    }
    const auto configuration = CHalvexCfg::Instance();
    ASSERT_TRUE(configuration);
    ASSERT_EQ(configuration->sourceServers().size(), 2u);

    CBrowseCfg registry;
    halvex::platform::Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kObserverCBPort);
    ASSERT_TRUE(port);
    halvex::test::Child peer(
        std::vector<std::string>{"python3", peerScript(), "callback-client", std::to_string(*port)},
        std::vector<std::string>{}, true);
    auto channel = std::make_shared<tnObserverCBClient>();
    ASSERT_EQ(channel->accept(listening, 30, false), 0);
    ASSERT_EQ(peer.readLine(), "CONNECTED");
    registry.AddObserverCallback(L"client", channel);

    // The plug-in watches a new file for growth before it reports it.
    tnUtils::Delays::setScale(0.01);
    // One manual-reset event serves both browse threads: it stays set, so the first thread to see
    // it does not use it up for the other.
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    std::vector<CBrowseServer*> servers;
    for (const auto& server : configuration->sourceServers()) {
        auto* browsing = dynamic_cast<CBrowseServer*>(server.get());
        ASSERT_NE(browsing, nullptr);
        ASSERT_TRUE(browsing->StartBrowseThread(&stop, &registry));
        servers.push_back(browsing);
    }
    std::string told;
    // One callback is expected for each server, but the two threads may finish in either order, so
    // the lines are gathered and then searched for both names.
    for (int i = 0; i < 2; ++i) {
        const std::string line = peer.readLine();
        EXPECT_EQ(line.rfind("CB 202 ", 0), 0u) << line;
        told += line + "\n";
    }
    EXPECT_NE(told.find(":news"), std::string::npos) << told;
    EXPECT_NE(told.find(":sport"), std::string::npos) << told;
    stop.set();
    // The exit code 0 is that of a thread ended by the stop event, unlike the 255 of the test
    // below.
    for (auto* server : servers) EXPECT_EQ(server->WaitBrowseThread(), 0);
    peer.writeLine("quit");
    // The scale holds for the whole process, so it is put back for the tests that follow.
    tnUtils::Delays::setScale(1.0);

    // The catalogue is judged by the sqlite3 shell rather than through the movie cache, so this
    // shows what was really written.
    EXPECT_EQ(sqlite(file, "SELECT volumeid, name FROM tMovies ORDER BY volumeid"), "1|news\n2|sport\n");
    EXPECT_EQ(sqlite(file, "SELECT COUNT(*) FROM tMovieClips"), "2\n");
    sync.signal(SIGTERM);
    sync.wait();
    CHalvexDB::setSourceServerMaker(nullptr);
    CHalvexDB::_forgetProcessState();
    CHalvexDBMovieCache::_forgetInstance();
    tnUtils::Instancing::setInstance(0);
}

TEST(BrowseFolders, AVolumeWithoutABrowserStopsTheBrowsersOfTheVolumesBeforeIt) {
    // The first volume's folder is there, so its browser watches it from a
    // thread of the plug-in; the second's is not. The thread gives up, and
    // the first browser must not go on watching from a plug-in let go.
    const fs::path root = halvex::test::freshDir("browse-lost-volume");
    fs::create_directories(root / "here");
    CBrowseServer server;
    server.SetId(4);
    server.displayName = L"Folders";
    server.serverNameType = L"GenericFileServer";
    for (const auto& [id, folder] : {std::pair{1, root / "here"}, std::pair{2, root / "gone"}}) {
        auto volume = std::make_unique<CVolume>();
        volume->SetId(id);
        volume->serverId = 4;
        volume->rootPath = tnUtils::Strings::ToWide(folder.string());
        server.volumes.push_back(std::move(volume));
    }
    // On Linux /proc/self/task has one entry for each thread of the process. The count is taken
    // before the browse thread starts and compared after it has been waited for, so any difference
    // would be a thread the plug-in left behind.
    const auto threadsBefore = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CBrowseCfg registry;
    ASSERT_TRUE(server.StartBrowseThread(&stop, &registry));
    EXPECT_EQ(server.WaitBrowseThread(), 255);
    EXPECT_TRUE(server.isOffline());
    // Every browser of the plug-in stopped: no thread of it is left, and
    // the library could go.
    EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()), threadsBefore);
}
