/*
 * A blocking TCP client over the platform socket that turns each std::system_error into a
 * tnSocketException or, for a failed lookup, into a missing address that the constructor reports.
 * The constructor resolves the server once and keeps the address, so a later Connect makes no new
 * lookup. Send and Receive work on the socket Connect opened, and the destructor closes it through
 * Disconnect.
 */
#include "TcpCommsSocket.h"

#include <cctype>
#include <chrono>
#include <span>
#include <system_error>

#include "StringUtilities.h"

using halvex::platform::Ipv4Address;

namespace tnUtils::TcpComms {

namespace {

[[noreturn]] void fail(const std::wstring& text, tnResult code, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnSocketException, text, code);
}

// A name that starts with a letter is looked up; anything else must be a
// dotted address, used as the number it is: it needs no name service, and one
// without a reverse entry still reaches its host.
std::optional<Ipv4Address> addressOf(const std::string& server) {
    // The empty test comes first because front() needs a character; the cast is needed because
    // isalpha is undefined for negative char values.
    if (server.empty() || !std::isalpha(static_cast<unsigned char>(server.front()))) return Ipv4Address::parse(server);
    try {
        // Only the first address of the name is kept; others are not tried.
        return halvex::platform::resolveIpv4(server).front();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

Socket::Socket(const std::wstring& server, std::uint16_t port) {
    const auto address = addressOf(Strings::ToNarrow(server));
    if (!address) fail(L"Failed to get inet address for server [" + server + L"]", TN_E_SOCKET_OPEN);
    m_Address = {*address, port};
}

Socket::~Socket() { Disconnect(); }

void Socket::Connect() {
    if (m_Socket) return;
    try {
        m_Socket = halvex::platform::Socket::tcp();
    } catch (const std::system_error&) {
        fail(L"Error creating socket", TN_E_SOCKET_CONNECTION);
    }
    try {
        m_Socket.connect(m_Address);
    } catch (const std::system_error&) {
        // Without the close, the next Connect would take the socket for a connected one and return
        // at once.
        m_Socket.close();
        fail(L"Failed to connect to server (" + Strings::ToWide(m_Address.address.toString()) + L")",
             TN_E_SOCKET_CONNECTION);
    }
}

void Socket::Disconnect() {
    if (!m_Socket) return;
    m_Socket.shutdown();
    m_Socket.close();
}

std::uint32_t Socket::Send(const std::vector<char>& bytes, std::uint32_t count) {
    // first(count) is undefined beyond the end of the span, so the count is refused here.
    if (count > bytes.size()) fail(L"Error sending to socket", TN_E_FAIL);
    try {
        return static_cast<std::uint32_t>(m_Socket.sendSome(std::as_bytes(std::span(bytes).first(count))));
    } catch (const std::system_error&) {
        fail(L"Error sending to socket", TN_E_FAIL);
    }
}

std::uint32_t Socket::Receive(std::vector<char>& buffer, std::uint32_t timeoutMs) {
    if (!m_Socket) return 0;
    try {
        if (!m_Socket.waitReadable(std::chrono::milliseconds(timeoutMs))) return 0;
    } catch (const std::system_error&) {
        fail(L"Socket error waiting for data", TN_E_READ);
    }
    try {
        // The waiting is already done, so this receive gets a zero time-out; a result without a
        // value counts as 0 bytes.
        return static_cast<std::uint32_t>(
            m_Socket.receive(std::as_writable_bytes(std::span(buffer)), std::chrono::milliseconds(0)).value_or(0));
    } catch (const std::system_error&) {
        fail(L"Error receiving from socket", TN_E_FAIL);
    }
}

}  // namespace tnUtils::TcpComms
