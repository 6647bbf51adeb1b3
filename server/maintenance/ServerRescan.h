#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Event.h"
#include "MaintenanceTime.h"

class CBrowseCfg;
class CServer;
class CTNMovie;
namespace halvex::platform {
class Waitable;
}

// The complete check of a server's movies, slower than its browse thread's
// file events: on a schedule, or at once when asked, the server's plug-in is
// handed the movies the catalogue holds for each volume and every movie it
// reports missing leaves the catalogue. One RescanThread per server that has
// a rescan interval or asks for a rescan at start-up.
class RescanThread {
public:
    // The full paths of a movie's essence files on the server, for servers
    // whose media lies apart from the movie (the Avid kinds).
    using EssencePaths = std::function<std::vector<std::wstring>(const CTNMovie&, const CServer&)>;

    // Results of RescanServer besides the browser's own.
    static constexpr int kPluginUnusable = 1;
    static constexpr int kNoBrowserEntries = 2;
    static constexpr int kNoBrowser = 100;

    RescanThread(std::shared_ptr<CServer> server, halvex::platform::Waitable& stopEvent, CBrowseCfg& clients,
                 maintenance::Clock clock = maintenance::systemClock());
    RescanThread(const RescanThread&) = delete;
    RescanThread& operator=(const RescanThread&) = delete;

    // The server has a rescan interval or asks for a rescan at start-up.
    static bool wanted(const CServer& server);
    // The first whole-day step after the anchor that is later than now (UTC
    // FILETIMEs).
    static std::int64_t nextRescanTime(std::int64_t lastRescan, std::int64_t now);

    // Set, it asks for a rescan now (auto reset).
    halvex::platform::Event& rescanEvent() { return m_rescanNow; }
    // The observer's media file lists (PrePrepareMovie) unless set.
    void setEssencePaths(EssencePaths essencePaths) { m_essencePaths = std::move(essencePaths); }

    // The thread body: 0. Ends on the stop event or a failed rescan.
    int run();
    // One rescan of every volume: the last volume's browser result (0 for a
    // server without volumes), or one of the codes above.
    int RescanServer();

private:
    struct Plugin;
    void setOffline(bool offline);
    int rescanVolume(const Plugin& plugin, std::int32_t volumeId);
    bool needsEssencePaths() const;

    std::shared_ptr<CServer> m_server;
    halvex::platform::Waitable& m_stopEvent;
    halvex::platform::Event m_rescanNow{halvex::platform::ResetMode::Auto};
    CBrowseCfg& m_clients;
    maintenance::Clock m_clock;
    EssencePaths m_essencePaths;
};
