#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CHalvexDB.h"

class CServer;
namespace halvex::platform {
class Waitable;
}

// Cleaners of files that transfers and partial restores leave on the storage
// the control server looks after. Each wakes once an interval, walks the
// configured source servers and deletes the files of its kind in the folders
// it names that were last written longer ago than its age limit. Only the
// folder itself is looked at, never its sub-folders.
namespace ServerFileCleaning {

// The schedule line's interval: seconds up to 119, then minutes up to 119,
// then hours (whole numbers).
std::wstring formatInterval(std::int64_t milliseconds);

// The servers that own the volumes listed as the server's EDL essence
// volumes; ids that cannot be read are left out.
CHalvexDB::ServerList listEssenceServersOf(std::int32_t serverId);

class ServerFileCleaner {
public:
    // The one-hour schedule the cleaners announce.
    static constexpr std::int64_t kIntervalMs = 3600000;

    // The list is the configuration's, fixed after start-up; the stop event
    // is the service's (manual reset).
    ServerFileCleaner(const CHalvexDB::ServerList& servers, halvex::platform::Waitable& stopEvent, std::wstring name);
    virtual ~ServerFileCleaner() = default;
    ServerFileCleaner(const ServerFileCleaner&) = delete;
    ServerFileCleaner& operator=(const ServerFileCleaner&) = delete;

    // The thread body: waits an interval, cleans every server, and again,
    // until the stop event.
    void run();
    // One pass over the servers: the number of files deleted.
    std::int64_t cleanServers();
    // Deletes the folder's candidates older than the age limit: the number
    // deleted. A folder that cannot be listed gives 0.
    std::int64_t cleanFolder(const std::wstring& folder);

    virtual std::int64_t cleanServer(const std::shared_ptr<CServer>& server) = 0;
    virtual bool isCandidate(const std::wstring& path) const = 0;
    virtual int maxAgeHours() const = 0;

    const std::wstring& name() const { return m_name; }

private:
    const CHalvexDB::ServerList& m_servers;
    halvex::platform::Waitable& m_stopEvent;
    std::int64_t m_intervalMs = kIntervalMs;
    std::wstring m_name;
};

// Metadata side-car files ("..._tnmd.xml", "..._tn.xml") in a server's
// metadata temporary folder.
class ServerMetaDataFileCleaner : public ServerFileCleaner {
public:
    ServerMetaDataFileCleaner(const CHalvexDB::ServerList& servers, halvex::platform::Waitable& stopEvent);
    std::int64_t cleanServer(const std::shared_ptr<CServer>& server) override;
    bool isCandidate(const std::wstring& path) const override;
    int maxAgeHours() const override { return 24; }
};

// Partial-restore files in the ".KXRTemp" folder at the top of the share of
// every volume of the server's archive essence servers.
class ServerKXRFileCleaner : public ServerFileCleaner {
public:
    ServerKXRFileCleaner(const CHalvexDB::ServerList& servers, halvex::platform::Waitable& stopEvent);
    std::int64_t cleanServer(const std::shared_ptr<CServer>& server) override;
    bool isCandidate(const std::wstring&) const override { return true; }
    int maxAgeHours() const override { return 24; }

    // "\\host\share\.KXRTemp\" for a volume root "\share\..." of the host;
    // "\\host\.KXRTemp\" for a root without a folder. Empty when the root
    // or host would climb out of the share (a ".." part, a separator in the
    // host).
    static std::wstring kxrFolder(const std::wstring& host, const std::wstring& rootPath);
};

}  // namespace ServerFileCleaning
