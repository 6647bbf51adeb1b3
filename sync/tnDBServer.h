#pragma once

#include <cstdint>

#include "tnMarshalDatabase.h"
#include "tnSocketServer.h"

struct SyncService;

// The serving end of the database-write conversation (interface 0x6000) for
// one connection of the local control server: each statement (100) or
// transaction (132) runs on the service's database, which forwards it to the
// peers once it succeeded here; only then is the result answered. The
// listener binds to 127.0.0.1 only. The service's role plays no part.
class tnDBServer : public tnMarshalDatabase, public tnSocketServer {
public:
    // Port 60777 of this instance.
    explicit tnDBServer(SyncService& service);
    ~tnDBServer() override;

    // One request, as the receiver hands it over; public for the tests.
    void handle(std::uint16_t methodId, tnMarshalBuffer& body) { dispatch(methodId, body); }

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    SyncService& m_service;
};
