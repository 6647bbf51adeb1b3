/*
 * Checks a server's catalogued movies against its storage through the server's plug-in and removes
 * those reported missing. run sleeps on a timer, a rescan-now event and the stop event, and calls
 * RescanServer when one of the first two fires. RescanServer loads the plug-in, proves that it can
 * browse and then passes the volumes one by one to rescanVolume, which compares, deletes and
 * releases the browser. The off-line flag is shared with the configuration and the clients, so it
 * is changed only through setOffline. A nonzero result from RescanServer ends the thread.
 */
#include "ServerRescan.h"

#include <chrono>
#include <list>
#include <string>
#include <utility>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "MediaFileLists.h"
#include "Module.h"
#include "ServerPluginEntries.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "Timer.h"
#include "Waitable.h"
#include "tnEPIBase.h"
#include "tnException.h"
#include "tnMAMLoader.h"

using namespace halvexServer;

namespace {

// Storage kinds whose essence lies apart from the movie.
constexpr EServerType kSeparateEssenceStorage[] = {SRVR_UNITY, static_cast<EServerType>(8), SRVR_PORTSERVER,
                                                   SRVR_ISIS,  SRVR_ISIS_INTERPLAY,         SRVR_EDITSHARE};
constexpr std::int32_t kStatusComplete = 4;
constexpr std::int32_t kStatusCompleteIntelligent = 11;

// The observer's list of where a movie's essence files lie on the server;
// empty when it cannot be read.
std::vector<std::wstring> observerEssencePaths(const CTNMovie& movie, const CServer& server) {
    // The movie arrives const, so the observer's call is given a copy to work on and the caller's
    // movie keeps its state.
    CTNMovie copy(movie);
    std::vector<std::wstring> files;
    try {
        halvexObserver::PrePrepareMovie(copy, 0, server, files, false, false);
    } catch (const tnException&) {
        serverLog(kLogError, L"Rescan : the essence files of movie %s cannot be listed", movie.m_name);
        // A list filled halfway before the exception would pass for the whole one, so it is
        // emptied.
        files.clear();
    }
    return files;
}

}  // namespace

// The two entry points lie inside the loaded module and are valid only while it stays loaded,
// which is why they travel together with it.
struct RescanThread::Plugin {
    halvex::platform::Module module;
    serverPlugin::InitFn init = nullptr;
    serverPlugin::UnInitFn unInit = nullptr;
};

RescanThread::RescanThread(std::shared_ptr<CServer> server, halvex::platform::Waitable& stopEvent, CBrowseCfg& clients,
                           maintenance::Clock clock)
    : m_server(std::move(server)),
      m_stopEvent(stopEvent),
      m_clients(clients),
      m_clock(std::move(clock)),
      m_essencePaths(observerEssencePaths) {}

bool RescanThread::wanted(const CServer& server) { return server.rescanInterval > 0 || server.rescanOnStartup != 0; }

std::int64_t RescanThread::nextRescanTime(std::int64_t lastRescan, std::int64_t now) {
    // An anchor still ahead is taken as it stands. Otherwise whole days are added until the time
    // is past now: an anchor 2.5 days old gives 2 + 1 = 3 days after it, and one equal to now
    // gives the next day. The time of day of the anchor is thus kept.
    if (lastRescan > now) return lastRescan;
    return lastRescan + ((now - lastRescan) / maintenance::kFileTimeDay + 1) * maintenance::kFileTimeDay;
}

// The state is kept in three places: this server object, the configuration if there is one, and
// the clients' view. Changing one without the others would let them disagree.
void RescanThread::setOffline(bool offline) {
    m_server->setOffline(offline);
    if (const auto config = CHalvexCfg::Instance()) config->SetServerOffline(m_server->GetId(), offline);
    m_clients.ServerUpdate(m_server->GetId(), offline ? 1 : 0);
}

int RescanThread::run() {
    const std::int32_t id = m_server->GetId();
    const std::wstring& name = m_server->displayName;
    serverLog(kLogDebug, L"Starting RESCAN thread for server %d [%s]", id, name);
    const std::int32_t interval = m_server->rescanInterval;
    // Without an interval there is no timer. The server is put on line, and the thread goes on
    // only if a start-up rescan is asked for; after that rescan it keeps waiting for requests and
    // the stop.
    if (interval == 0) {
        setOffline(false);
        if (m_server->rescanOnStartup == 0) return 0;
    }
    // The event stays set until a wait takes it, so setting it before the loop makes the first
    // wait return at once and the start-up rescan follows the same path as a requested one.
    if (m_server->rescanOnStartup != 0) m_rescanNow.set();

    const std::int64_t now = maintenance::toFileTime(m_clock());
    serverLog(kLogDebug, L"RESCAN thread : Current Time: %s UTC", maintenance::formatUtc(now));
    std::int64_t next = nextRescanTime(m_server->lastRescan, now);
    serverLog(kLogDebug, L"Next RESCAN at: %s UTC", maintenance::formatUtc(next));
    serverLog(kLogDebug, L"RESCAN Interval = %d", interval);

    halvex::platform::Timer schedule(halvex::platform::ResetMode::Auto);
    std::vector<halvex::platform::Waitable*> waitSet;
    if (interval > 0) {
        try {
            schedule.startAt(maintenance::fromFileTime(next), std::chrono::hours(interval));
        } catch (const std::exception&) {
            // Without the timer only the rescan-now and stop events work.
        }
        waitSet.push_back(&schedule);
    }
    waitSet.push_back(&m_rescanNow);
    waitSet.push_back(&m_stopEvent);

    for (;;) {
        serverLog(kLogDebug, L"RESCAN thread for server %d [%s] Waiting for an event ... ...", id, name);
        const auto waited = halvex::platform::waitForAny(waitSet, std::nullopt);
        if (!waited.signalled()) {
            // A wait that failed fails again at once: going on would spin.
            serverLog(kLogError, L"RESCAN thread for server %d [%s] : waiting failed (%d), the thread ends", id, name,
                      waited.error);
            break;
        }
        // The index refers to the order in which waitSet was filled, so the woken object is looked
        // up there rather than assumed from a fixed position.
        halvex::platform::Waitable* woken = waitSet[waited.index];
        if (woken == &m_stopEvent) break;
        serverLog(kLogDebug, L"RESCAN thread for server %d [%s] Calling RescanServer", id, name);
        if (RescanServer() != 0) {
            serverLog(kLogDebug, L"Failed to rescan server <%s>", name);
            break;
        }
        // The request is cleared in the catalogue only after a rescan that succeeded; a failed one
        // leaves the loop before this line.
        if (woken == &m_rescanNow) CHalvexDB::UpdateRescanNow(id, 0);
        if (waited.index == 0) {
            serverLog(kLogDebug, L"RESCAN COMPLETE [Server : %s]  Last Rescan Time: %s UTC", name,
                      maintenance::formatUtc(next));
            // The next time is counted from the scheduled one, not from the clock, so long rescans
            // do not shift the schedule: 02:00 with an interval of 24 stays 02:00 even if the work
            // took forty minutes.
            next += static_cast<std::int64_t>(interval) * maintenance::kFileTimeHour;
            serverLog(kLogDebug, L"RESCAN COMPLETE [Server : %s]  Next Rescan Time: %s UTC", name,
                      maintenance::formatUtc(next));
            // The column holds the next scheduled rescan: the anchor after a
            // restart.
            CHalvexDB::UpdateLastRescan(id, next);
        }
    }
    return 0;
}

bool RescanThread::needsEssencePaths() const {
    if (m_server->serverType == SRVR_AVID) return true;
    for (const EServerType kind : kSeparateEssenceStorage) {
        if (m_server->storageType == kind) return true;
    }
    return false;
}

int RescanThread::RescanServer() {
    const std::wstring file = L"tnp" + m_server->serverNameType + L".so";
    Plugin plugin;
    // The name becomes part of a library's file name, so it is checked before loading. A refused
    // name leaves the module empty and ends in the same error as a failed load.
    if (tnMAMLoader::isLibraryName(m_server->serverNameType)) {
        plugin.module = serverPlugin::loadModule(tnUtils::Strings::ToUtf8(file));
    }
    if (!plugin.module) {
        serverLog(kLogError, L"Rescan : Failed to load browser for %s", file);
        return kPluginUnusable;
    }
    const auto factory = serverPlugin::entry<serverPlugin::FactoryFn>(plugin.module, "epiFactory");
    if (!factory) {
        serverLog(kLogError, L"Rescan : Failed to get Factory for %s", file);
        return kPluginUnusable;
    }
    // made is declared after plugin and so is destroyed first, while the code of its destructor is
    // still loaded. A factory that returns null is caught by the cast below, which then also gives
    // null.
    std::unique_ptr<tnEPIBase> made(factory(tnEPIBase::kCapabilities));
    const auto* capabilities = dynamic_cast<const tnEPICapabilities*>(made.get());
    if (!capabilities) {
        serverLog(kLogError, L"Rescan : %s did not yield its capabilities.", file);
        return kPluginUnusable;
    }
    const std::wstring displayName = capabilities->displayName();
    // Either of the two lowest bits is enough: 1, 2 and 3 pass, while 4 alone is refused.
    if ((capabilities->capabilities(1) & 0x3) == 0) {
        serverLog(kLogError, L"Rescan : %s does not support browsing.", displayName);
        return kPluginUnusable;
    }
    plugin.init = serverPlugin::entry<serverPlugin::InitFn>(plugin.module, "Init");
    plugin.unInit = serverPlugin::entry<serverPlugin::UnInitFn>(plugin.module, "UnInit");
    if (!plugin.init || !plugin.unInit) {
        serverLog(kLogError, L"Rescan : Failed to get browser entry points for %s", displayName);
        return kNoBrowserEntries;
    }

    // The server goes off line only once the plug-in has passed the checks above, so an unusable
    // plug-in leaves its shown state unchanged.
    setOffline(true);
    serverLog(kLogDebug, L"Rescan running through the volume list for server %s", m_server->displayName);
    // Without volumes nothing brings the server back on line below, and it
    // would stay shown off line until the service restarts.
    if (m_server->volumes.empty()) setOffline(false);
    int result = 0;
    for (const auto& volume : m_server->volumes) {
        result = rescanVolume(plugin, volume->GetId());
        if (result == kNoBrowser) {
            // The browser's module stays loaded: the plug-in may still hold
            // the block it was given.
            plugin.module.keepLoaded();
            return result;
        }
    }
    return result;
}

int RescanThread::rescanVolume(const Plugin& plugin, std::int32_t volumeId) {
    // The plug-in is handed the address of this block, so it has to live until unInit has been
    // called at the end of the method.
    CSrvrParam block(m_server.get(), volumeId);
    {
        // The inner scope ends the slot's life before the browser starts, so this method does not
        // hold it through a long rescan.
        CHalvexDB::Slot slot;
        CHalvexDB::GetRefMoviePath(slot, block.m_refMoviePath);
    }
    SrvrBrowse* browser = plugin.init(&block);
    if (!browser) {
        serverLog(kLogError, L"Failed to attach to browser interface");
        return kNoBrowser;
    }
    serverLog(kLogDebug, L"Rescan got browser interface");
    CHalvexDB::MovieList movies;
    CHalvexDBMovieCache::Instance().getVolumeDstMovies(volumeId, movies);
    if (needsEssencePaths()) {
        serverLog(kLogDebug, L"Rescan adjusting Avid essence file-paths");
        // Movies in other states are dropped before the browser sees them, so they are not among
        // those it is asked to check.
        std::erase_if(movies, [](const std::unique_ptr<CTNMovie>& movie) {
            const std::int32_t status = movie->GetStatus();
            return status != kStatusComplete && status != kStatusCompleteIntelligent;
        });
        for (auto& movie : movies) {
            for (const std::wstring& path : m_essencePaths(*movie, *m_server)) {
                auto* clip = new CTNMovieClip;
                clip->m_volumeID = volumeId;
                clip->m_name = path;
                movie->addClip(clip);
            }
        }
    }
    // known only borrows the movies; the movies list owns them and must outlive both the browser's
    // call and the deletions below.
    std::list<CTNMovie*> known;
    for (const auto& movie : movies) known.push_back(movie.get());
    std::list<CTNMovie*> missing;
    serverLog(kLogDebug, L"Rescan : CALLING RESCAN on the brower interface");
    int result = 0;
    // A standard exception from the plug-in becomes a result code here, so that the release and
    // the return to on line below still take place.
    try {
        result = browser->Rescan(known, missing);
    } catch (const std::exception&) {
        result = kPluginUnusable;
    }
    serverLog(kLogDebug, L"Rescan : Browser finished - passing deletions to Database");
    // Deletions are passed on only after a clean result. A browser that failed midway may report
    // movies missing that it merely did not reach, and those would be lost from the catalogue.
    if (result == 0) {
        for (const CTNMovie* movie : missing) {
            serverLog(kLogDebug, L"Rescan : Deleting movie %s", movie->m_name);
            CHalvexDB::Slot slot;
            CHalvexDB::DelMovie(slot, movie->GetId());
        }
    }
    plugin.unInit();
    serverLog(kLogDebug, L"Rescan : released the brower interface, this volume is now processed");
    setOffline(false);
    return result;
}
