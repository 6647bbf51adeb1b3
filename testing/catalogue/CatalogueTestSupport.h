#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "HostName.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"

// What the catalogue layer's tests share: catalogues made by the sqlite3
// shell from the schema fixture (testing/catalogue.sql) and judged by it, the
// machine setting that names the catalogue file, and the sync service itself
// (HalvexSync) run on the catalogue.
namespace catalogueTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define CATALOGUE_NEED_TOOLS() HALVEX_NEED_TOOLS("sqlite3")

inline std::string utf8(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }
inline std::wstring wide(const std::string& text) { return tnUtils::Strings::ToWide(text); }

// What the sqlite3 shell prints for the SQL on the file (the test fails when
// the shell does).
inline std::string sqlite(const fs::path& file, const std::string& sql) {
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

// A fresh catalogue at the instance, which the process takes on: the
// machine setting "DBPath" names FOLDER/Halvex.db (FOLDER a fresh folder of
// the name), so the instance's file is FOLDER/Instance<n>/Halvex.db, made
// from the schema fixture (version 3.31, this host its one sync service).
// The catalogue file.
inline fs::path makeCatalogue(unsigned instance, const std::string& name) {
    tnUtils::Instancing::setInstance(instance);
    const fs::path folder = halvex::test::freshDir(name);
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              wide((folder / "Halvex.db").string()));
    const fs::path file = folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    fs::create_directories(file.parent_path());
    sqlite(file, halvex::test::catalogueSql());
    sqlite(file, "INSERT INTO tSyncServers (Server) VALUES ('" + utf8(tnUtils::Host::GetLocalHostName()) + ":" +
                     std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance)) + "')");
    return file;
}

// A catalogue (makeCatalogue) at a free instance. The catalogue layer starts
// afresh with it and again after it.
class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CATALOGUE_NEED_TOOLS();
        m_instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
        m_file = makeCatalogue(m_instance, "catalogue");
        m_folder = m_file.parent_path().parent_path();
        CHalvexDB::_forgetProcessState();
    }
    void TearDown() override {
        CHalvexDB::_forgetProcessState();
        tnUtils::Instancing::setInstance(0);
    }

    std::string sql(const std::string& statement) const { return sqlite(m_file, statement); }

    unsigned m_instance = 0;
    fs::path m_folder;
    fs::path m_file;
};

// The sync service on the fixture's catalogue, alone in its cluster and so
// primary, with its delays shortened; stopped with SIGTERM at the end.
class SyncService {
public:
    explicit SyncService(unsigned instance)
        : m_child(std::vector<std::string>{(halvex::test::buildBin() / "HalvexSync").string(), "-notservice",
                                           "-notspawncontrolserver", "-nologservice", "-instance",
                                           std::to_string(instance)},
                  std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"}),
          m_port(tnUtils::Instancing::instancePort(tnCom::kDatabasePort, instance)) {}
    ~SyncService() {
        m_child.signal(SIGTERM);
        m_child.wait();
    }
    // True once its database-write endpoint listens.
    bool ready(std::chrono::milliseconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (tnComTest::portFree(m_port)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    halvex::test::Child m_child;
    unsigned m_port;
};

}  // namespace catalogueTest
