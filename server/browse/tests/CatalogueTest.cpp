/*
 * Checks that a CBrowseCfg takes its plug-ins from a SQLite catalogue and that
 * buildMAMTransferRecord fills in server and volume names from it. The fixture makes a fresh
 * database for the test instance, stores its path in the machine registry and resets the
 * process-wide database state before a test body runs. The plug-ins append their calls to a text
 * file named by an environment variable, and a test compares that file with the calls and the
 * order it expects.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CapturedLog.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// What the registry reads from the catalogue: the configured asset-management
// plug-ins and the names a transfer record carries. Catalogues are made by the
// sqlite3 shell from the schema fixture (testing/catalogue.sql); only reads
// happen here, so no sync service runs.

namespace {

namespace fs = std::filesystem;

class RegistryCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_instance = tnComTest::firstInstance();
        tnUtils::Instancing::setInstance(m_instance);
        const fs::path folder = halvex::test::freshDir("catalogue");
        // DBPath leaves out the instance folder that m_file adds: with instance 7 the file used is
        // Instance7/Halvex.db beside the path stored here.
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  tnUtils::Strings::ToWide((folder / "Halvex.db").string()));
        m_file = folder / ("Instance" + std::to_string(m_instance)) / "Halvex.db";
        fs::create_directories(m_file.parent_path());
        sql(halvex::test::catalogueSql());
        // The rows form a chain: movie 50 is on volume 5, which belongs to server 3, so one movie
        // id yields both names. The doubled quotes are SQL escapes; the stored name is Media 'A'.
        // Recorder is inserted first but has 2 where Failing has 1, so insertion order and
        // priority order differ.
        sql("INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname)"
            " VALUES (3, 1, 2, 1, 0, 'Dest server');"
            "INSERT INTO tServerType VALUES (1, 'Generic');"
            "INSERT INTO tVolumes VALUES (5, 3, 'Media ''A''', 'media', NULL);"
            "INSERT INTO tMovies VALUES (50, 5, 'News', 'news.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);"
            "INSERT INTO tServerMAMPlugins VALUES (1, 'Recorder', 2, 0), (2, 'Failing', 1, 1);");
        CHalvexDB::_forgetProcessState();
        m_record = halvex::test::freshDir("mam") / "calls.txt";
        ::setenv("HALVEX_MAM_TEST_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_MAM_TEST_RECORD");
        CHalvexDB::_forgetProcessState();
        tnUtils::Instancing::setInstance(0);
    }

    // Returns void because ASSERT_EQ needs that; a failed statement ends this helper, not its
    // caller.
    void sql(const std::string& statement) const {
        const auto result = halvex::test::run({"sqlite3", "-batch", m_file.string(), statement});
        ASSERT_EQ(result.exitCode, 0) << statement << "\n" << result.err;
    }
    // A file that was never written gives an empty list, since the first getline fails.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    unsigned m_instance = 0;
    fs::path m_file;
    fs::path m_record;
};

}  // namespace

TEST_F(RegistryCatalogue, TheConfiguredPluginsLoadInPriorityOrderWithTheLastRowsWarnFlag) {
    halvex::test::CapturedLog log;
    CBrowseCfg registry;
    registry.LoadMAMPlugins();
    // The default plug-in comes first; with no metadata output configured it
    // delivers nothing and answers nothing that fails.
    EXPECT_TRUE(log.linesWith("Failed to load \"tnMetadata\" ").empty());
    // Both warn: the failing one (first by priority) is logged, not returned.
    TransferParams params;
    params.movieID = 50;
    EXPECT_EQ(registry.PendingTransfer(buildMAMTransferRecord(params)), 0);
    EXPECT_EQ(log.linesWith("Failed to send \"Pending Transfer\" message using mamFailing MAM Plugin").size(), 1u);
    // Both configure calls come from loading, before a transfer is announced. The last line shows
    // that the failure of mamFailing does not keep the next plug-in from being called.
    EXPECT_EQ(calls(), (std::vector<std::string>{"mamFailing configure", "mamRecorder configure",
                                                 "mamFailing pendingTransfer 50 Dest server|Media 'A'|",
                                                 "mamRecorder pendingTransfer 50 Dest server|Media 'A'|"}));
}

TEST_F(RegistryCatalogue, ARecordOfAMovieTheCacheLacksHasNoNames) {
    TransferParams params;
    // Names are looked up by movieID. Movie 50 is in the catalogue, but as the source it only
    // passes through unchanged and lends no names.
    params.movieID = 51;
    params.srcMovieID = 50;
    const MAMTransferRecord record = buildMAMTransferRecord(params);
    EXPECT_EQ(record.params.srcMovieID, 50);
    EXPECT_EQ(record.serverName, L"");
    EXPECT_EQ(record.volumeName, L"");
    EXPECT_EQ(record.errorText, L"");
}
