#include "CPortMonitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CLogFile.h"
#include "DatagramLine.h"
#include "StringUtilities.h"
#include "tnFormat.h"

namespace {
constexpr int kCritical = 2;
}

CPortMonitor::CPortMonitor(CLogFile& logFile, std::uint16_t port) : m_logFile(logFile), m_port(port) {}

CPortMonitor::~CPortMonitor() {
    if (m_socket >= 0) ::close(m_socket);
}

bool CPortMonitor::open() {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_logFile.logMessage(kCritical, "Unable to open socket.");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        m_logFile.logMessage(kCritical, "Unable to bind socket.");
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    return true;
}

bool CPortMonitor::drain() {
    bool failed = false;
    while (receiveOne(failed)) {
    }
    return !failed;
}

// One datagram; false when nothing more is waiting or the receive failed.
bool CPortMonitor::receiveOne(bool& failed) {
    char buffer[kMaxLine + 1];
    // MSG_TRUNC reports a datagram's whole length, so one that did not fit is known.
    const ssize_t length = ::recv(m_socket, buffer, kMaxLine, MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) {
        const int error = errno;
        if (error == EINTR) return true;
        if (error == EAGAIN || error == EWOULDBLOCK) return false;
        // The pass ends here; the service goes on with the next datagram later.
        m_logFile.logMessage(kCritical, tnUtils::Strings::ToNarrow(tn::wformat(
                                            L"Error reading from port, recv returned %d (WSAGetLastError = %d)",
                                            static_cast<int>(length), error)));
        failed = true;
        return false;
    }
    if (static_cast<std::size_t>(length) > kMaxLine) {
        m_logFile.logMessage(kCritical, "Ignored msg that was too long (>4K)");
    } else if (length > 0) {
        m_logFile.writeLine(lineOfDatagram(std::string_view(buffer, static_cast<std::size_t>(length))));
    }
    return true;
}
