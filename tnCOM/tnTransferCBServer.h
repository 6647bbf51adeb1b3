#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnActivityTime.h"
#include "tnSocketServer.h"
#include "tnTransferCB.h"

// The control server's end of an engine's callback conversation (interface
// 0x4000): the transfer connects to the engine's callback port (the request
// port plus one) and starts the receiver, which reads each callback into the
// callback record, hands it to its operation, answers with the id plus one
// (the operation's result last) and stamps the last-activity time the request
// client's silence watch reads. The record lives as long as the object: a
// callback changes only the values its body carries.
//
// An id without an operation is logged and ends the receiver with the bare
// code 0x81407009 ("HRESULT 0x81407009 in socket receiver"); so does a body
// that does not read (its marshalling code) and a reply that cannot be sent.
//
// The operations are the control server's, given in a derived class.
class tnTransferCBServer : public tnTransferCB, public tnSocketServer {
public:
    // Port 0 makes an endpoint that never connects: its operations are
    // called directly.
    tnTransferCBServer(std::uint16_t port, std::wstring engineText);
    ~tnTransferCBServer() override;

    // Whether the id is a callback with an operation.
    static bool isServed(std::uint16_t methodId);

    // The engine slot's host text, which names the engine in what this
    // endpoint records.
    const std::wstring& engineText() const { return m_engineText; }
    // Set at construction and after every handled callback.
    std::shared_ptr<const tnCom::ActivityTime> lastActivity() const { return m_lastActivity; }

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    struct Route;
    static const Route* routeOf(std::uint16_t methodId);

    const std::wstring m_engineText;
    std::shared_ptr<tnCom::ActivityTime> m_lastActivity;
};
