#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "HostName.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// What the control server's tests share: a catalogue the sqlite3 shell makes
// from the schema fixture at a free instance, and the real sync service
// (HalvexSync) running its writes.
namespace serverTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string sqlite(const fs::path& file, const std::string& sql) {
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

// A fresh catalogue of the schema at the instance (which the process takes
// on), found through the machine setting "DBPath", listing this host's sync
// service as its one peer: the catalogue file.
inline fs::path makeCatalogue(unsigned instance, const std::string& name) {
    tnUtils::Instancing::setInstance(instance);
    const fs::path root = halvex::test::freshDir(name);
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              tnUtils::Strings::ToWide((root / "Halvex.db").string()));
    const fs::path file = root / ("Instance" + std::to_string(instance)) / "Halvex.db";
    fs::create_directories(file.parent_path());
    sqlite(file, ".read " + (halvex::test::buildBin() / "catalogue.sql").string());
    sqlite(file, "INSERT INTO tSyncServers VALUES ('" + tnUtils::Strings::ToUtf8(tnUtils::Host::GetLocalHostName()) +
                     ":" + std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance)) + "');");
    return file;
}

// The sync service of the instance, alone and so primary, its delays
// shortened; false when it does not listen within 20 s.
inline bool startSync(unsigned instance, std::optional<catalogueTest::SyncService>& sync) {
    sync.emplace(instance);
    return sync->ready();
}

}  // namespace serverTest
