#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CatalogueTestSupport.h"

// The python3 peer as the sync service's database-write end that also runs
// what it is sent on the catalogue file (its "apply" command), as the sync
// service does: the statements that travel are compared with their formats,
// and the sqlite3 shell judges the rows they left. The catalogue is made at
// the instance of the port the peer took, seeded by the test, and the movie
// cache is filled from it on first use.
namespace catalogueTest {

// One request the peer was sent: a statement (100) or a batch (132).
struct SentRequest {
    bool batch = false;
    std::vector<std::string> statements;
};

class CatalogueWritePeer : public ::testing::Test {
protected:
    // The rows the test starts from, written before the layer reads anything.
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
        const fs::path folder = halvex::test::freshDir("catalogue-writes");
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  wide((folder / "Halvex.db").string()));
        m_file = folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
        fs::create_directories(m_file.parent_path());
        sqlite(m_file, halvex::test::catalogueSql());
        sqlite(m_file,
               "INSERT INTO tVolumes VALUES (1, 1, 'v1', 'media', NULL);"
               "INSERT INTO tVideoTypes VALUES (7, 'XDCAM HD 50'), (9, 'DV25');" +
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
    // The next request, its own lines ("REQ ...", "APPLY-FAILED ...")
    // skipped; nothing after the peer's time-out.
    SentRequest next() {
        SentRequest sent;
        for (;;) {
            const std::string line = m_peer->readLine(10000);
            if (line.empty()) {
                ADD_FAILURE() << "no request";
                return sent;
            }
            std::istringstream words(line);
            std::string kind, item, count;
            words >> kind >> item >> count;
            if (kind != "SQL" && kind != "BATCH") continue;
            std::string rest;
            std::getline(words, rest);
            rest = rest.empty() ? rest : rest.substr(1);
            sent.batch = kind == "BATCH";
            if (!sent.batch) {
                sent.statements.push_back(rest);
                return sent;
            }
            std::size_t from = 0;
            for (std::size_t bar; (bar = rest.find('|', from)) != std::string::npos; from = bar + 1) {
                sent.statements.push_back(rest.substr(from, bar - from));
            }
            if (std::stoul(count) > 0) sent.statements.push_back(rest.substr(from));
            return sent;
        }
    }
    // The statements sent one by one until the marker, which a test sends to
    // show where its operation's requests end.
    std::vector<std::string> sentUntilMarker() {
        EXPECT_EQ(CHalvexDB::_executeSQL(L"select 'marker'"), 0);
        std::vector<std::string> statements;
        for (;;) {
            const SentRequest sent = next();
            if (sent.statements.empty()) return statements;
            EXPECT_FALSE(sent.batch) << sent.statements.front();
            if (sent.statements == std::vector<std::string>{"select 'marker'"}) return statements;
            statements.insert(statements.end(), sent.statements.begin(), sent.statements.end());
        }
    }
    std::string sql(const std::string& statement) const { return sqlite(m_file, statement); }
    // The INSERT lines of the table in the shell's dump.
    std::vector<std::string> dumped(const std::string& table) const {
        std::vector<std::string> rows;
        std::istringstream lines(sql(".dump " + table));
        const std::string prefix = "INSERT INTO " + table + " VALUES(";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) == 0) rows.push_back(line);
        }
        return rows;
    }

    std::optional<halvex::test::Child> m_peer;
    fs::path m_file;
};

}  // namespace catalogueTest
