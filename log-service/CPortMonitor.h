#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Socket.h"

class CLogFile;

// The UDP port the log lines arrive on. Each datagram is one line of the log
// file, its control characters escaped (lineOfDatagram).
class CPortMonitor {
public:
    static constexpr std::size_t kMaxLine = 4096;

    // The log file is not owned; it outlives the monitor. Port 0 takes a free
    // port, which port() tells once open.
    CPortMonitor(CLogFile& logFile, std::uint16_t port);
    virtual ~CPortMonitor();
    CPortMonitor(const CPortMonitor&) = delete;
    CPortMonitor& operator=(const CPortMonitor&) = delete;

    // Binds the port on the loopback interface only: log lines come from the
    // programs of this host, and nobody else may write into or flood the log.
    bool open();
    // Writes every datagram waiting now; false when a receive failed.
    bool drain();
    // What one datagram puts in the log file: the received bytes (at most
    // kMaxLine) and the datagram's whole size, which tells a cut one.
    void writeDatagram(std::string_view received, std::size_t wholeSize);

    // For waiting on the port; no socket until opened.
    const halvex::platform::Socket& socket() const { return m_socket; }
    // The port listened on; 0 until opened.
    std::uint16_t port() const;

private:
    bool receiveOne(bool& failed);

    CLogFile& m_logFile;
    std::uint16_t m_port;
    halvex::platform::Socket m_socket;
};
