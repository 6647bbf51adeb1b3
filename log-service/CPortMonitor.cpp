#include "CPortMonitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "CLogFile.h"
#include "DatagramLine.h"
#include "StringUtilities.h"
#include "tnFormat.h"

using halvex::platform::Ipv4Address;
using halvex::platform::Socket;

namespace {
constexpr int kCritical = 2;
}

CPortMonitor::CPortMonitor(CLogFile& logFile, std::uint16_t port) : m_logFile(logFile), m_port(port) {}

CPortMonitor::~CPortMonitor() = default;

bool CPortMonitor::open() {
    try {
        m_socket = Socket::udp();
    } catch (const std::system_error&) {
        m_logFile.logMessage(kCritical, "Unable to open socket.");
        return false;
    }
    try {
        m_socket.bind({Ipv4Address::loopback(), m_port});
    } catch (const std::system_error& e) {
        m_logFile.logMessage(kCritical, "Unable to bind socket.");
        // Which port, and why: another service may hold it.
        m_logFile.logMessage(kCritical, "Port " + std::to_string(m_port) + " on 127.0.0.1: " + e.code().message());
        m_socket.close();
        return false;
    }
    return true;
}

std::uint16_t CPortMonitor::port() const { return m_socket ? m_socket.localEndpoint().port : 0; }

bool CPortMonitor::drain() {
    bool failed = false;
    while (receiveOne(failed)) {}
    return !failed;
}

// One datagram; false when nothing more is waiting or the receive failed.
bool CPortMonitor::receiveOne(bool& failed) {
    std::array<char, kMaxLine> buffer;
    std::optional<Socket::Datagram> datagram;
    try {
        datagram = m_socket.receiveFrom(std::as_writable_bytes(std::span(buffer)), std::chrono::milliseconds(0));
    } catch (const std::system_error& e) {
        // The pass ends here; the service goes on with the next datagram later.
        m_logFile.logMessage(
            kCritical, tnUtils::Strings::ToNarrow(tn::wformat(
                           L"Error reading from port, recv returned %d (WSAGetLastError = %d)", -1, e.code().value())));
        failed = true;
        return false;
    }
    if (!datagram) return false;
    writeDatagram(std::string_view(buffer.data(), std::min(datagram->size, buffer.size())), datagram->size);
    return true;
}

void CPortMonitor::writeDatagram(std::string_view received, std::size_t wholeSize) {
    if (wholeSize > kMaxLine || received.size() > kMaxLine) {
        m_logFile.logMessage(kCritical, "Ignored msg that was too long (>4K)");
        return;
    }
    // An empty datagram (the log client's level 8) writes nothing.
    if (received.empty()) return;
    // One datagram, one line, whatever bytes it holds.
    m_logFile.writeLine(lineOfDatagram(received));
}
