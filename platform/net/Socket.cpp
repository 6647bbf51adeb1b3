/*
 * Wraps non-blocking IPv4 sockets in calls that wait up to a time limit. Transfers and accept go
 * through whenReady, which tries the system call first and polls only when it would block; connect
 * and waitReadable poll directly. A PollDeadline is made once per public call, so retries share
 * the same time. Errors leave as std::system_error through fail, while a wait that runs out is
 * nullopt, 0, false or ETIMEDOUT, depending on the call.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <system_error>

namespace halvex::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

sockaddr_in toSockaddr(Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr = endpoint.address.toInAddr();
    return address;
}

Endpoint toEndpoint(const sockaddr_in& address) { return {Ipv4Address(address.sin_addr), ntohs(address.sin_port)}; }

template <class Query>
Endpoint endpointOf(int fd, Query query, const char* what) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail(errno, what);
    return toEndpoint(address);
}

int pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the caller has to use the value it gets.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

Socket Socket::tcp() { return open(SOCK_STREAM); }
Socket Socket::udp() { return open(SOCK_DGRAM); }

// Non-blocking underneath: every wait goes through poll with the time left.
Socket Socket::open(int type) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) fail(errno, "socket");
    return Socket(std::move(fd), type);
}

// The call again after EINTR; after EAGAIN, again once the socket reports
// the events, until the deadline passes (nullopt then).
template <class Call>
std::optional<std::size_t> Socket::whenReady(short events, const PollDeadline& deadline, const char* what, Call call) {
    for (;;) {
        // Calling before polling means that even a limit of zero gets one try, and that data
        // already there costs no poll.
        const ssize_t n = call();
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno, what);
        // An error or hang-up ends the poll as well; the next call() then yields the actual errno
        // or result.
        if (waitForFdEvents(m_fd.get(), events, deadline) == 0) return std::nullopt;
    }
}

void Socket::bind(Endpoint local) {
    if (m_type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in address = toSockaddr(local);
    if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(errno, "bind");
}

void Socket::listen(int backlog) {
    if (::listen(m_fd.get(), backlog) != 0) fail(errno, "listen");
}

std::optional<Socket> Socket::accept(WaitTimeout timeout) {
    int accepted = -1;
    const auto ready = whenReady(POLLIN, PollDeadline(timeout), "accept", [&]() -> ssize_t {
        accepted = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // A connection its client gave up before it was taken: wait for the next.
        if (accepted < 0 && errno == ECONNABORTED) errno = EAGAIN;
        return accepted < 0 ? -1 : 0;
    });
    if (!ready) return std::nullopt;
    return Socket(UniqueFd(accepted), SOCK_STREAM);
}

void Socket::connect(Endpoint peer, WaitTimeout timeout) {
    const sockaddr_in address = toSockaddr(peer);
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    // The connection goes on in the background, also after a signal.
    if (errno != EINPROGRESS && errno != EINTR) fail(errno, "connect");
    // Calling connect again would give EALREADY, so the outcome is awaited as writability.
    if (waitForFdEvents(m_fd.get(), POLLOUT, PollDeadline(timeout)) == 0) fail(ETIMEDOUT, "connect");
    // A refused connection makes the socket writable too; only SO_ERROR tells it from a made one.
    if (const int error = pendingError(m_fd.get()); error != 0) fail(error, "connect");
}

void Socket::setNoDelay(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) fail(errno, "setsockopt");
}

void Socket::shutdown(int how) noexcept { ::shutdown(m_fd.get(), how); }

void Socket::abort() noexcept {
    if (!m_fd) return;
    // Lingering on with a time of zero makes the close drop unsent data and send a reset instead
    // of the usual FIN.
    const linger now{1, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    m_fd.reset();
}

Endpoint Socket::localEndpoint() const { return endpointOf(m_fd.get(), ::getsockname, "getsockname"); }
Endpoint Socket::peerEndpoint() const { return endpointOf(m_fd.get(), ::getpeername, "getpeername"); }

bool Socket::waitReadable(WaitTimeout timeout) const {
    // poll skips negative descriptors, so without this check an empty Socket would wait out the
    // time instead of failing.
    if (!m_fd) fail(EBADF, "wait");
    const short events = waitForFdEvents(m_fd.get(), POLLIN | POLLPRI, PollDeadline(timeout));
    if (events & POLLNVAL) fail(EBADF, "wait");
    if (events & POLLERR) {
        if (const int error = pendingError(m_fd.get()); error != 0) fail(error, "wait");
    }
    return events != 0;
}

std::size_t Socket::sendSome(std::span<const std::byte> bytes, WaitTimeout timeout) {
    const auto sent = whenReady(POLLOUT, PollDeadline(timeout), "send",
                                [&] { return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    return sent.value_or(0);
}

void Socket::sendAll(std::span<const std::byte> bytes, WaitTimeout timeout) {
    // One deadline for the whole span: pieces do not restart the time. Of 10000 bytes a send may
    // take 4000, and the loop goes on with the other 6000. When the time runs out, part may have
    // gone already, and the exception does not say how much.
    const PollDeadline deadline(timeout);
    while (!bytes.empty()) {
        const auto sent = whenReady(POLLOUT, deadline, "send",
                                    [&] { return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (!sent) fail(ETIMEDOUT, "send");
        bytes = bytes.subspan(*sent);
    }
}

std::optional<std::size_t> Socket::receive(std::span<std::byte> buffer, WaitTimeout timeout) {
    return whenReady(POLLIN, PollDeadline(timeout), "recv",
                     [&] { return ::recv(m_fd.get(), buffer.data(), buffer.size(), 0); });
}

void Socket::sendTo(std::span<const std::byte> datagram, Endpoint to, WaitTimeout timeout) {
    const sockaddr_in address = toSockaddr(to);
    const auto sent = whenReady(POLLOUT, PollDeadline(timeout), "sendto", [&] {
        return ::sendto(m_fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    });
    // A datagram goes whole or not at all, so the count in sent is not compared with the size.
    if (!sent) fail(ETIMEDOUT, "sendto");
}

std::optional<Socket::Datagram> Socket::receiveFrom(std::span<std::byte> buffer, WaitTimeout timeout) {
    sockaddr_in from{};
    // MSG_TRUNC: the result is the datagram's whole size, so a cut one is known.
    const auto size = whenReady(POLLIN, PollDeadline(timeout), "recvfrom", [&] {
        // Set anew for each try, because recvfrom overwrites it with the length of the sender's
        // address.
        socklen_t length = sizeof from;
        return ::recvfrom(m_fd.get(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                          &length);
    });
    if (!size) return std::nullopt;
    // With a 512-byte buffer and a 1400-byte datagram, size is 1400 while only 512 bytes were
    // written, so callers compare size with the buffer before reading that far.
    return Datagram{*size, toEndpoint(from)};
}

}  // namespace halvex::platform
