#pragma once

#include <cstdint>

// Where the log service listens: a setting of the process environment, so a
// test or a second installation can move it:
//   HALVEX_LOG_SERVICE_PORT  the UDP port (the log client reads the same
//                            setting, so both ends agree); default 514; 0
//                            takes a free port and prints
//                            "Listening on 127.0.0.1:<port>" on standard output
// The folder of the daily log files is the log client's
// (tolvernlog::logsFolder: HALVEX_LOG_DIR, else the Logs folder), so the file
// the client names is the file the service writes.
namespace logservice {

constexpr std::uint16_t kDefaultPort = 514;

std::uint16_t listenPort();

}  // namespace logservice
