#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnObserver.h"
#include "tnSocketServer.h"

// The control server's end of one client's observer request connection
// (interface 0x1000, port 60772 of the instance). The observer receiver
// accepts the connection into it and starts its receiver; each request is then
// read into the parameter block, handed to its operation and answered under
// its id plus one, the operation's result ending the reply, all on the
// receiver thread.
//
// The parameter block lives as long as the connection: a request fills only
// the members it carries, and a reply carries what its members hold, which a
// handler that sets none leaves as earlier requests left them. File contents
// are the exception: the byte blocks and the publish items hold only the
// current message's. The movie lists of 202, 204, 206 and 212 and the paths
// of 238 are emptied before their handler runs, the movie ids of 238 after.
//
// An id outside the request table (the first movie forms 110 to 126 among
// them) is logged and ends the connection: the receiver's last error is
// "HRESULT 0x81407009 in socket receiver" and nothing is sent. So does a body
// that does not read (its marshalling code) and a reply that cannot be sent.
//
// Every request but 100 and 102 is answered by a handler that the control
// server gives in a derived class.
class tnObserverServer : public tnObserver, public tnSocketServer {
public:
    // Port 60772 of the current instance; not yet connected.
    tnObserverServer();
    ~tnObserverServer() override;

    // Whether the request table has a row for the id.
    static bool isServed(std::uint16_t methodId);

    // The client instance id the last MSHL_METHOD_REGISTER2 carried, kept
    // as the request is read, before its handler runs; empty until one came.
    // Safe from any thread: the observer receiver pairs the connection with
    // the client's callback sender by it.
    std::wstring clientInstanceUuid() const;

    // 69, with result 0.
    tnResult getObserverVersion(std::int32_t& version) override;

    // The endpoint's own requests besides the interface's.
    virtual tnResult getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name) = 0;
    virtual tnResult validateMxfMovie(std::int32_t movieId, std::int32_t option, const std::wstring& text) = 0;
    virtual tnResult deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool sourceSide, bool deleteMedia) = 0;

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    struct Route;
    static const Route* routeOf(std::uint16_t methodId);
    void releaseBlocks();

    mutable std::mutex m_uuidLock;
    std::wstring m_clientInstanceUuid;
};
