#include "TcpCommsSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "FdWait.h"
#include "Ipv4Address.h"
#include "StringUtilities.h"

namespace tnUtils::TcpComms {

namespace {

constexpr tnResult kResolveFailed = tnCode(0x80E0605C);
constexpr tnResult kConnectFailed = tnCode(0x80E0600B);
constexpr tnResult kWaitFailed = tnCode(0x80E06034);

[[noreturn]] void fail(int line, const std::wstring& text, tnResult code) {
    throw tnSocketException(__FILE__, line, text, code);
}

// The first IPv4 address of a host name.
bool lookUp(const std::string& name, in_addr& address) {
    const auto found = detail::ipv4Addresses(name);
    if (found.empty()) return false;
    address = found.front();
    return true;
}

}  // namespace

// A dotted address is used as the number it is: it needs no name service,
// and one without a reverse entry still reaches its host.
Socket::Socket(const std::wstring& server, std::uint16_t port) {
    const std::string name = Strings::ToNarrow(server);
    m_Address.sin_family = AF_INET;
    m_Address.sin_port = htons(port);
    const bool isName = !name.empty() && std::isalpha(static_cast<unsigned char>(name.front()));
    const bool resolved =
        isName ? lookUp(name, m_Address.sin_addr) : ::inet_pton(AF_INET, name.c_str(), &m_Address.sin_addr) == 1;
    if (!resolved) fail(__LINE__, L"Failed to get inet address for server [" + server + L"]", kResolveFailed);
}

Socket::~Socket() { Disconnect(); }

void Socket::Connect() {
    if (m_Socket >= 0) return;
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) fail(__LINE__, L"Error creating socket", kConnectFailed);
    int rc;
    while ((rc = ::connect(m_Socket, reinterpret_cast<const sockaddr*>(&m_Address), sizeof m_Address)) < 0 &&
           errno == EINTR) {
    }
    if (rc != 0) {
        ::close(m_Socket);
        m_Socket = -1;
        fail(__LINE__, L"Failed to connect to server (" + detail::dotted(m_Address.sin_addr) + L")", kConnectFailed);
    }
}

void Socket::Disconnect() {
    if (m_Socket < 0) return;
    ::shutdown(m_Socket, SHUT_RDWR);
    ::close(m_Socket);
    m_Socket = -1;
}

std::uint32_t Socket::Send(const std::vector<char>& bytes, std::uint32_t count) {
    if (count > bytes.size()) fail(__LINE__, L"Error sending to socket", TN_E_FAIL);
    ssize_t sent;
    while ((sent = ::send(m_Socket, bytes.data(), count, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0) fail(__LINE__, L"Error sending to socket", TN_E_FAIL);
    return static_cast<std::uint32_t>(sent);
}

std::uint32_t Socket::Receive(std::vector<char>& buffer, std::uint32_t timeoutMs) {
    if (!WaitForData(timeoutMs)) return 0;
    ssize_t received;
    while ((received = ::recv(m_Socket, buffer.data(), buffer.size(), 0)) < 0 && errno == EINTR) {
    }
    if (received < 0) fail(__LINE__, L"Error receiving from socket", TN_E_FAIL);
    return static_cast<std::uint32_t>(received);
}

bool Socket::WaitForData(std::uint32_t timeoutMs) {
    pollfd entry{m_Socket, POLLIN | POLLPRI, 0};
    // A signal handled meanwhile ends the poll early; the wait goes on for what is left.
    const halvex::platform::PollDeadline deadline{std::chrono::milliseconds(timeoutMs)};
    int rc;
    while ((rc = ::poll(&entry, 1, deadline.remainingMs())) < 0 && errno == EINTR) {
    }
    if (rc <= 0) return false;
    if (entry.revents & (POLLERR | POLLNVAL)) fail(__LINE__, L"Socket error waiting for data", kWaitFailed);
    return true;
}

}  // namespace tnUtils::TcpComms
