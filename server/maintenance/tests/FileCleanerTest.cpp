/*
 * Exercises the two file cleaners at three depths: tables check the pure functions that format an
 * interval and build a folder name, direct calls to cleanServers() check one sweep, and one test
 * lets run() repeat on a thread of its own. Each cleaner is built from a server list and a
 * manual-reset stop event, and the return value of a sweep is the number of files it deleted. The
 * tests assert that count as well as what is left on disk, so a file deleted but not counted shows
 * up too. Delay overrides and share mappings live outside the test objects and are undone at the
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "CHalvexDB.h"
#include "CServer.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "Event.h"
#include "MaintenanceCatalogue.h"
#include "NativePath.h"
#include "ServerFileCleaner.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// The file cleaners on folders of files whose ages `touch -d` set; the
// archive cleaner finds its folders through a catalogue made by the sqlite3
// shell and the share table.

using namespace ServerFileCleaning;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Rooted at the top, as the catalogue stores a folder of this host.
std::wstring systemForm(const fs::path& folder) {
    // A folder such as /tmp/x comes out as \tmp\x, with the leading separator kept.
    std::wstring text = tnUtils::Strings::ToWide(folder.string());
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

// The age is any text that `touch -d` reads, and the file is created if it is absent. An ASSERT in
// a helper leaves only the helper, so the calling test still runs on after a failure.
void makeFile(const fs::path& file, const std::string& age) {
    const auto made = halvex::test::run({"touch", "-d", age, file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

}  // namespace

TEST(FileCleanerSchedule, IntervalsReadInSecondsMinutesOrHours) {
    // The cases sit on both sides of each change of unit. A larger unit is used only from two of
    // it upwards, so 3600000 ms stays 60 minutes, and the remainder is dropped: 119999 ms is 119
    // whole seconds. There is no singular form.
    const struct {
        std::int64_t ms;
        const wchar_t* text;
    } cases[] = {{1000, L"1 seconds"},     {119999, L"119 seconds"},  {120000, L"2 minutes"},
                 {3600000, L"60 minutes"}, {7199999, L"119 minutes"}, {86400000, L"24 hours"}};
    for (const auto& c : cases) EXPECT_EQ(formatInterval(c.ms), c.text) << c.ms;
}

TEST(MetadataCleaner, DeletesOnlySideCarFilesOlderThanADay) {
    HALVEX_NEED_TOOLS("touch");
    const fs::path folder = halvex::test::freshDir("metadata-temp");
    // The first two names differ in suffix and in case, and both must match; Clip3 matches but is
    // an hour too young, and clip1.xml is old but lacks the suffix.
    makeFile(folder / "Clip1_TNMD.XML", "25 hours ago");
    makeFile(folder / "clip2_tn.xml", "26 hours ago");
    makeFile(folder / "Clip3_TNMD.XML", "23 hours ago");
    makeFile(folder / "clip1.xml", "30 days ago");
    // The directory must exist before touch runs, otherwise touch would create a plain file of
    // that name. It matches by name and age, so only its being a directory can spare it.
    fs::create_directory(folder / "old_tnmd.xml");
    makeFile(folder / "old_tnmd.xml", "30 days ago");

    auto server = std::make_shared<CServer>();
    server->metadataTempPath = systemForm(folder);
    // A server without a folder is passed over.
    auto without = std::make_shared<CServer>();
    // The server without a folder comes first, so a sweep that stopped there instead of going on
    // would delete nothing and fail the count.
    const CHalvexDB::ServerList servers{without, server};
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    ServerMetaDataFileCleaner cleaner(servers, stop);

    EXPECT_EQ(cleaner.cleanServers(), 2);
    EXPECT_FALSE(fs::exists(folder / "Clip1_TNMD.XML"));
    EXPECT_FALSE(fs::exists(folder / "clip2_tn.xml"));
    EXPECT_TRUE(fs::exists(folder / "Clip3_TNMD.XML"));
    EXPECT_TRUE(fs::exists(folder / "clip1.xml"));
    EXPECT_TRUE(fs::is_directory(folder / "old_tnmd.xml"));
    // A missing folder counts nothing.
    server->metadataTempPath = systemForm(folder / "gone");
    // The cleaner sees the new path because its list points to the same CServer object that the
    // test just changed.
    EXPECT_EQ(cleaner.cleanServers(), 0);
}

TEST(MetadataCleaner, AnnouncesItsHourAndCleansOnEachIntervalUntilStopped) {
    HALVEX_NEED_TOOLS("touch");
    const fs::path folder = halvex::test::freshDir("metadata-run");
    makeFile(folder / "a_tnmd.xml", "2 days ago");
    auto server = std::make_shared<CServer>();
    server->metadataTempPath = systemForm(folder);
    const CHalvexDB::ServerList servers{server};
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    ServerMetaDataFileCleaner cleaner(servers, stop);
    // Capturing starts before the thread does, so the announcement made at the start of run() is
    // not lost.
    halvex::test::CapturedLog log;
    // Only the wait between sweeps is shortened. The announced interval does not follow the
    // override, which is why the log is still expected to say 60 minutes.
    ASSERT_TRUE(tnUtils::Delays::set(L"HalvexServer.FileCleanerInterval", 20ms));
    std::thread thread([&] { cleaner.run(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waiting for the log line rather than for the file to vanish ensures that the sweep has also
    // reported its count. Only the sweep that finds the file can report 1; the deadline keeps a
    // broken cleaner from hanging the test.
    while (!log.contains("Metadata Cleanup Procedure : finished (deleted 1 files)") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The event ends the wait inside run(), and the join must come before anything the thread
    // refers to goes out of scope. The expectations follow the join, so none of them can leave a
    // running thread behind.
    stop.set();
    thread.join();
    tnUtils::Delays::reset(L"HalvexServer.FileCleanerInterval");
    EXPECT_TRUE(log.contains("Metadata Cleanup Procedure : Will run every 60 minutes ..."));
    EXPECT_TRUE(log.contains("Metadata Cleanup Procedure : starting ..."));
    EXPECT_TRUE(log.contains("Metadata Cleanup Procedure : finished (deleted 1 files)"));
    EXPECT_FALSE(fs::exists(folder / "a_tnmd.xml"));
}

TEST(KXRCleaner, TheFolderIsAtTheTopOfTheVolumesShare) {
    // Only the first component of the root counts as the share: \archive\vol1 gives archive, with
    // or without a leading backslash. An empty root puts the folder directly under the host, and
    // an empty result means that the input was refused.
    const struct {
        const wchar_t* host;
        const wchar_t* root;
        const wchar_t* folder;
    } cases[] = {
        {L"media01", L"\\archive\\vol1", L"\\\\media01\\archive\\.KXRTemp\\"},
        {L"\\\\media01", L"archive", L"\\\\media01\\archive\\.KXRTemp\\"},
        {L"media01", L"", L"\\\\media01\\.KXRTemp\\"},
        // Nothing that climbs out of the share or names another host.
        {L"media01", L"\\archive\\..\\..\\etc", L""},
        {L"media01\\other", L"\\archive", L""},
        {L"..", L"\\archive", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerKXRFileCleaner::kxrFolder(c.host, c.root), c.folder) << tnUtils::Strings::ToUtf8(c.root);
    }
}

namespace {

class KXRCleaning : public maintenanceTest::CatalogueWithPeer {};

}  // namespace

TEST_F(KXRCleaning, CleansThePartialRestoresOfArchiveEssenceServersOnly) {
    HALVEX_NEED_TOOLS("touch");
    // Servers 1 and 4 carry this host's name, and the shares are mapped under it below. The
    // archive servers are called arc, for which no share is mapped.
    const std::string host = tnUtils::Strings::ToUtf8(halvex::platform::localHostName());
    ASSERT_FALSE(host.empty());
    // Server 1 keeps its essence on volume 200 of the archive server 2; server
    // 4 on volume 300 of server 3, whose plug-in name differs in case only.
    sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (20, 'GENERICESSENCEARCHIVE'),"
        " (21, 'GenericEssenceArchive');"
        "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname,"
        " essencehandlertype) VALUES (1, 1, 1, 1, 1, '" +
        host +
        "', 'Edit', 0), (2, 20, 1, 1, 1, 'arc', 'Archive', 0), (3, 21, 1, 1, 1, 'arc', 'Other', 0), (4, 1, 1, 1, 1, '" +
        host +
        "', 'Edit2', 0);"
        "INSERT INTO tVolumes VALUES (200, 2, 'a', '\\kxrA\\media', NULL), (300, 3, 'b', '\\kxrB\\media', NULL);"
        "INSERT INTO tEDLEssenceVolumes VALUES (200, 1), (300, 4);");
    const fs::path shares = halvex::test::freshDir("kxr-shares");
    // Both shares get the same three files, so any difference in the outcome comes from the server
    // type alone. In each, only restore.part is both old enough and directly in the folder;
    // deep.part is older still but lies one level down.
    for (const char* share : {"kxrA", "kxrB"}) {
        fs::create_directories(shares / share / ".KXRTemp" / "sub");
        makeFile(shares / share / ".KXRTemp" / "restore.part", "25 hours ago");
        makeFile(shares / share / ".KXRTemp" / "fresh.part", "1 hour ago");
        makeFile(shares / share / ".KXRTemp" / "sub" / "deep.part", "3 days ago");
        ASSERT_TRUE(halvex::platform::setShareMapping(
            L"\\\\" + tnUtils::Strings::ToWide(host) + L"\\" + tnUtils::Strings::ToWide(share), shares / share));
    }
    CHalvexDB::ServerList servers;
    for (const std::int32_t id : {1, 4}) {
        CHalvexDB::Slot slot;
        std::shared_ptr<CServer> server;
        ASSERT_EQ(CHalvexDB::GetServer(slot, id, server), 0);
        servers.push_back(server);
    }
    // Confirms that the catalogue links server 1 to a single essence server before the sweep
    // relies on that link.
    ASSERT_EQ(listEssenceServersOf(1).size(), 1u);
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    ServerKXRFileCleaner cleaner(servers, stop);
    EXPECT_EQ(cleaner.name(), L"KXR Cleanup Procedure");

    // One file in all: restore.part of kxrA. The type name of server 3 is not the exact upper-case
    // spelling, so kxrB keeps its equally old file.
    EXPECT_EQ(cleaner.cleanServers(), 1);
    EXPECT_FALSE(fs::exists(shares / "kxrA" / ".KXRTemp" / "restore.part"));
    EXPECT_TRUE(fs::exists(shares / "kxrA" / ".KXRTemp" / "fresh.part"));
    EXPECT_TRUE(fs::exists(shares / "kxrA" / ".KXRTemp" / "sub" / "deep.part"));
    EXPECT_TRUE(fs::exists(shares / "kxrB" / ".KXRTemp" / "restore.part"));
    for (const char* share : {"kxrA", "kxrB"}) {
        halvex::platform::removeShareMapping(L"\\\\" + tnUtils::Strings::ToWide(host) + L"\\" +
                                             tnUtils::Strings::ToWide(share));
    }
}
