#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnMarshalClientSync.h"
#include "tnSocketServer.h"

struct SyncService;

// The serving end of the client-sync conversation (interface 0x8000) for one
// client connection: tells a client which host runs the primary control
// server, and the cluster's sync services. Every answer comes from this
// service's own state; nothing is written. An id outside the table is
// answered with the id plus one and an empty body.
class tnCliSyncServer : public tnMarshalClientSync, public tnSocketServer {
public:
    enum : std::uint16_t { MSHL_METHOD_GET_SYSTEM_NAME = 120 };

    // Port 60779 of this instance.
    explicit tnCliSyncServer(SyncService& service);
    ~tnCliSyncServer() override;

    // The client's host as it was at its last request (or its accept).
    std::wstring clientHost() const;

    virtual tnResult GetSyncVersion(std::int32_t& version);
    // The primary's host, with this instance's observer port above instance 0.
    virtual tnResult GetPrimaryServer(std::wstring& primary);
    // Each address of the primary's host with the observer port of its
    // instance (this one's for a name without a port), joined by commas;
    // empty when the name does not resolve.
    virtual tnResult GetPrimaryServerAddresses(std::wstring& addresses);
    virtual tnResult GetSystemName(std::wstring& name);
    virtual tnResult GetSyncServerLocations(std::wstring& locations);
    virtual tnResult GetSyncServerAddresses(std::wstring& addresses);

    tnResult getSyncServerLocations(std::wstring& locations) override { return GetSyncServerLocations(locations); }
    tnResult getSyncVersion(std::int32_t& version) override { return GetSyncVersion(version); }

    void handle(std::uint16_t methodId, tnMarshalBuffer& body) { dispatch(methodId, body); }
    void setClientHost(const std::wstring& host);

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    SyncService& m_service;
    mutable std::mutex m_lock;
    std::wstring m_clientHost;
};
