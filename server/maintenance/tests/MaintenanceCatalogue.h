#pragma once

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace maintenanceTest {

namespace fs = std::filesystem;

// The python3 peer as the sync service's database-write end that also runs
// what it is sent on the catalogue file, as the sync service does. The
// catalogue is made by the sqlite3 shell from the schema fixture at the
// instance of the port the peer took, with volume 1 of server 1, seeded by
// the test; the catalogue layer and the movie cache start afresh with it.
class CatalogueWithPeer : public ::testing::Test {
protected:
    virtual std::string seed() const { return {}; }

    void SetUp() override {
        HALVEX_NEED_TOOLS("python3", "sqlite3");
        m_peer.emplace(std::vector<std::string>{"python3", tnComTest::peerScript(), "sync-database",
                                                std::to_string(tnComTest::firstInstance())},
                       std::vector<std::string>{}, true);
        std::istringstream line(m_peer->readLine());
        std::string word;
        unsigned port = 0;
        line >> word >> port;
        ASSERT_EQ(word, "PORT");
        const unsigned instance = tnUtils::Instancing::instanceFromPort(port);
        tnUtils::Instancing::setInstance(instance);
        const fs::path folder = halvex::test::freshDir("maintenance");
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  tnUtils::Strings::ToWide((folder / "Halvex.db").string()));
        m_file = folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
        fs::create_directories(m_file.parent_path());
        sql(halvex::test::catalogueSql());
        sql("INSERT INTO tVolumes VALUES (1, 1, 'v1', 'media', NULL);"
            "INSERT INTO tVideoTypes VALUES (7, 'XDCAM HD 50');" +
            seed());
        command("apply " + m_file.string());
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
    }
    void TearDown() override {
        if (m_peer) m_peer->writeLine("quit");
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        tnUtils::Instancing::setInstance(0);
    }

    void command(const std::string& line) {
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), "OK") << line;
    }
    // The statements of the next batch the peer was sent (single statements
    // and the peer's own lines skipped); empty after its time-out.
    std::vector<std::string> nextBatch() {
        for (;;) {
            const std::string line = m_peer->readLine(10000);
            if (line.empty()) return {};
            std::istringstream words(line);
            std::string kind, item, count, rest;
            words >> kind >> item >> count;
            if (kind != "BATCH") continue;
            std::getline(words, rest);
            std::vector<std::string> statements;
            std::istringstream parts(rest.empty() ? rest : rest.substr(1));
            for (std::string statement; std::getline(parts, statement, '|');) statements.push_back(statement);
            return statements;
        }
    }
    // What the sqlite3 shell prints for the SQL on the catalogue; it waits
    // while the peer writes.
    std::string sql(const std::string& statement) const {
        const auto result =
            halvex::test::run({"sqlite3", "-batch", "-cmd", ".timeout 5000", m_file.string(), statement});
        EXPECT_EQ(result.exitCode, 0) << statement << "\n" << result.err;
        return result.out;
    }

    std::optional<halvex::test::Child> m_peer;
    fs::path m_file;
};

}  // namespace maintenanceTest
