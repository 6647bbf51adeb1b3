#pragma once

#include <cstdint>

class CLogFile;

// The UDP port the log lines arrive on. Each datagram is one line, written to
// the log file as it arrived.
class CPortMonitor {
public:
    static constexpr std::size_t kMaxLine = 4096;

    // The log file is not owned; it outlives the monitor.
    CPortMonitor(CLogFile& logFile, std::uint16_t port);
    virtual ~CPortMonitor();
    CPortMonitor(const CPortMonitor&) = delete;
    CPortMonitor& operator=(const CPortMonitor&) = delete;

    // Binds the port on the loopback interface only: log lines come from the
    // programs of this host, and nobody else may write into or flood the log.
    bool open();
    // Writes every datagram waiting now; false when a receive failed.
    bool drain();
    // For waiting on the port; -1 until opened.
    int socket() const { return m_socket; }

private:
    bool receiveOne(bool& failed);

    CLogFile& m_logFile;
    std::uint16_t m_port;
    int m_socket = -1;
};
