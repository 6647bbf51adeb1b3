#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Socket.h"
#include "tnException.h"
#include "tnExport.h"

namespace tnUtils::TcpComms {

// A failure of the client socket: the code and text say which step failed.
class TN_EXPORT tnSocketException : public tnException {
public:
    using tnException::tnException;
};

// A small blocking TCP client: the server is resolved once, then the socket
// connects, sends blocks and receives with a time-out.
class TN_EXPORT Socket {
public:
    // A name that starts with a letter is looked up; anything else must be a
    // dotted IPv4 address, which is taken as it is. Throws tnSocketException
    // (0x80E0605C) when neither gives an address.
    Socket(const std::wstring& server, std::uint16_t port);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects unless connected; on failure the socket stays unconnected and
    // tnSocketException (0x80E0600B) is thrown.
    void Connect();
    void Disconnect();
    // One send of the first count bytes; returns how many went (may be fewer).
    std::uint32_t Send(const std::vector<char>& bytes, std::uint32_t count);
    // Waits up to the time-out for data, then one receive into the whole
    // buffer; 0 when nothing came in time, the peer closed, or there is no
    // connection. A signal handled meanwhile does not shorten the wait.
    std::uint32_t Receive(std::vector<char>& buffer, std::uint32_t timeoutMs);

private:
    halvex::platform::Endpoint m_Address;
    halvex::platform::Socket m_Socket;
};

}  // namespace tnUtils::TcpComms
