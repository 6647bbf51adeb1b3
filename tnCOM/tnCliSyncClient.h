#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnMarshalClientSync.h"
#include "tnSocketBase.h"

// The client's end of the client-sync conversation: asks one sync service
// for its interface version, the primary control server's host and the sync
// servers. Lives for one attempt: connected once, then destroyed with its
// connection. Socket failures are logged and returned (never thrown); a
// request that gets no reply body at all fails with 0x81407006.
class tnCliSyncClient : public tnMarshalClientSync, public tnSocketBase {
public:
    // A request the sync service has no answer for; the client never sends it.
    static constexpr std::uint16_t kUnnamedRequest = 126;

    // Port 60779 of the current instance.
    tnCliSyncClient();
    ~tnCliSyncClient() override;

    // The sync server locations, "|" ending each but the last.
    tnResult getSyncServerLocations(std::wstring& locations) override;
    tnResult getSyncVersion(std::int32_t& version) override;
    // The primary control server's host, with a port for an instance above 0.
    virtual tnResult getPrimaryServer(std::wstring& host);
    // The address texts are the sync service's; passed on unchanged.
    virtual tnResult getPrimaryServerAddresses(std::wstring& addresses);
    virtual tnResult getSyncServerAddresses(std::wstring& addresses);
    virtual tnResult sendUnnamedRequest();

private:
    tnResult transact(std::uint16_t methodId);
    // One request under the lock; the reply's text copied out.
    tnResult textRequest(std::uint16_t methodId, const std::wstring& member, std::wstring& text);

    std::mutex m_lock;
};
