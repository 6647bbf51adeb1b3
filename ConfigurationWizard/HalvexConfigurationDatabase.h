#pragma once

#include <cstdint>
#include <string>

#include "ConfigurationExceptions.h"
#include "SchemaEntry.h"
#include "tnResult.h"

// The new number of a transfer status of a catalogue older than 3.3; 0 for a
// number that had no meaning.
std::int32_t RemapTransferStatus(std::int32_t oldStatus);

// The configurator's model of the configuration in one catalogue file: so far
// the file's schema version, how it is checked when the file is loaded, and
// the upgrade of an older file to the current schema before a save.
class HalvexConfigurationDatabase {
public:
    explicit HalvexConfigurationDatabase(std::wstring databasePath) : m_path(std::move(databasePath)) {}

    // The first step of loading: reads the file's version (a file whose
    // version cannot be read keeps the one held, at first 0.0) and checks it.
    // True when the file must be upgraded at the next save. Throws
    // tnDatabaseTooRecentException for a version above the current one and
    // tnDatabaseUnsupportedBranchException for 3.13 to 3.16.
    bool checkVersion();

    // Brings the file from the held version to the current one: every step
    // above the held version, then the version row, all in one transaction,
    // so a failure leaves the file as it was. Returns 0, or throws
    // tnDatabaseSaveException naming the failed step with its result; a
    // version of 2.0 or below is refused before anything is touched.
    tnResult UpgradeSchema();

    SchemaVersion version() const { return m_version; }
    std::wstring GetDBPath() const { return m_path; }

private:
    std::wstring m_path;
    SchemaVersion m_version;
};
