#pragma once

#include "ConfigSet.h"
#include "PartialRestore.h"
#include "ServerStore.h"

// A configuration set on a host without the system's services: nothing is
// loaded, and its store names a file never made.
struct OfflineConfig {
    struct NoStore : ConfigurationWizard::ServerStore {
        tn::Path databasePath() const override { return tn::Path::file(L"/none.db"); }
    } store;
    ConfigurationWizard::KxrServerTypes types;
    ConfigSet config{store, types};
};
