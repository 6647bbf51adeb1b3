#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <span>

#include "FdWait.h"
#include "Ipv4.h"
#include "UniqueFd.h"

namespace halvex::platform {

// An IPv4 TCP or UDP socket. Every call that can wait takes a time limit
// (nullopt: no limit) and waits for all of it: a signal handled meanwhile
// never ends a wait early. Sending to a closed connection fails with EPIPE
// instead of raising SIGPIPE. Failures throw std::system_error with the errno;
// after a failed connect the socket is of no further use.
class Socket {
public:
    static Socket tcp();
    static Socket udp();
    // No socket; every call on it fails with EBADF.
    Socket() = default;

    explicit operator bool() const { return static_cast<bool>(m_fd); }
    // For waits over several objects (DescriptorWait); -1 without a socket.
    int fd() const { return m_fd.get(); }
    void close() { m_fd.reset(); }
    // Closes a TCP connection with a reset: a peer still sending learns at
    // once that nothing more is read, instead of waiting on a closed window.
    void abort() noexcept;

    // Port 0 takes a free port; localEndpoint() tells which. A TCP socket may
    // take a port whose previous owner closed a moment ago (SO_REUSEADDR: no
    // two listeners share a port even so); a UDP port is never shared.
    void bind(Endpoint local);
    void listen(int backlog = SOMAXCONN);
    // The next connection; nullopt when none came in time.
    std::optional<Socket> accept(WaitTimeout timeout = std::nullopt);
    // ETIMEDOUT when the connection is not made in time. A UDP socket only
    // fixes its peer.
    void connect(Endpoint peer, WaitTimeout timeout = std::nullopt);
    // Ends sending, receiving or both (SHUT_WR, SHUT_RD, SHUT_RDWR); a socket
    // that is not connected is no failure.
    void shutdown(int how = SHUT_RDWR) noexcept;
    // TCP: each send goes out at once rather than waiting to fill a segment,
    // so small requests and replies are not held back.
    void setNoDelay(bool on);
    Endpoint localEndpoint() const;
    Endpoint peerEndpoint() const;

    // True once a receive would not wait (data, or the peer's close); false
    // when the time ran out. An error the socket reports is thrown.
    bool waitReadable(WaitTimeout timeout) const;

    // One send after waiting for room: how many bytes went (a datagram goes
    // whole), 0 when there was no room in time.
    std::size_t sendSome(std::span<const std::byte> bytes, WaitTimeout timeout = std::nullopt);
    // Every byte, within the time; ETIMEDOUT when it ran out first.
    void sendAll(std::span<const std::byte> bytes, WaitTimeout timeout = std::nullopt);
    // One receive after waiting for data: how many bytes came, 0 when the peer
    // closed; nullopt when nothing came in time.
    std::optional<std::size_t> receive(std::span<std::byte> buffer, WaitTimeout timeout = std::nullopt);

    // One datagram to the endpoint; ETIMEDOUT when there was no room in time.
    void sendTo(std::span<const std::byte> datagram, Endpoint to, WaitTimeout timeout = std::nullopt);
    struct Datagram {
        // The whole datagram's size: larger than the buffer when its end was cut off.
        std::size_t size = 0;
        Endpoint from;
    };
    // One datagram into the buffer; nullopt when none came in time.
    std::optional<Datagram> receiveFrom(std::span<std::byte> buffer, WaitTimeout timeout = std::nullopt);

private:
    Socket(UniqueFd fd, int type) : m_fd(std::move(fd)), m_type(type) {}
    static Socket open(int type);
    template <class Call>
    std::optional<std::size_t> whenReady(short events, const PollDeadline& deadline, const char* what, Call call);

    UniqueFd m_fd;
    int m_type = 0;
};

}  // namespace halvex::platform
