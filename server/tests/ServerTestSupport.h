#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "CatalogueTestSupport.h"

// What the control server's tests share: a catalogue the sqlite3 shell makes
// from the schema fixture at a free instance, and the real sync service
// (HalvexSync) running its writes.
namespace serverTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using catalogueTest::makeCatalogue;
using catalogueTest::sqlite;

// The sync service of the instance, alone and so primary, its delays
// shortened; false when it does not listen within 20 s.
inline bool startSync(unsigned instance, std::optional<catalogueTest::SyncService>& sync) {
    sync.emplace(instance);
    return sync->ready();
}

}  // namespace serverTest
