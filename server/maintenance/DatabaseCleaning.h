#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MaintenanceTime.h"

class CBrowseCfg;
class CServer;
namespace halvex::platform {
class Waitable;
}

// The scheduled procedures that keep the catalogue from growing without end.
// Neither deletes media: they remove catalogue rows only.
namespace DatabaseCleaning {

// Once a day: deletes every essence-file row no clip links to any more.
class OrphanedEssenceProcedure {
public:
    static constexpr std::int64_t kIntervalMs = 86400000;

    explicit OrphanedEssenceProcedure(halvex::platform::Waitable& stopEvent);
    // The thread body: the first cleanup one interval after start-up.
    void run();
    const std::wstring& name() const { return m_name; }

private:
    halvex::platform::Waitable& m_stopEvent;
    std::wstring m_name = L"Database Essence Files Cleanup Procedure";
};

// Once a day, at a local hour and for at most an hour: deletes from the
// catalogue the complete movies of one destination server created more than
// a number of days ago, and tells the clients of those whose deletion was
// committed.
class DatabasePurgeStaleMovies {
public:
    struct Counts {
        std::int64_t skipped = 0;
        std::int64_t purged = 0;
    };

    // Days and hour from the server's attributes PURGE_STALE_DEST_MOVIES and
    // PURGE_STALE_MOVIES_TIME (2 when absent or not an hour of the day).
    DatabasePurgeStaleMovies(std::shared_ptr<CServer> server, halvex::platform::Waitable& stopEvent,
                             CBrowseCfg& clients, maintenance::Clock clock = maintenance::systemClock());

    // The server asks for a purge (PURGE_STALE_DEST_MOVIES not 0).
    static bool wanted(const CServer& server);

    // The thread body: waits for the hour, runs, and again tomorrow, until
    // the stop event.
    void PurgingProc();
    // Tomorrow at the hour (local time), as a UTC FILETIME: never later today.
    std::int64_t nextRunTime() const;
    // One run, cut short by the stop event or the run limit.
    Counts purge();

    const std::wstring& name() const { return m_name; }
    std::int32_t days() const { return m_days; }
    std::int32_t hour() const { return m_hour; }

private:
    std::shared_ptr<CServer> m_server;
    halvex::platform::Waitable& m_stopEvent;
    std::int32_t m_days = 0;
    std::int32_t m_hour = 2;
    std::wstring m_name;
    CBrowseCfg& m_clients;
    maintenance::Clock m_clock;
};

}  // namespace DatabaseCleaning
