#pragma once

#include <cstdint>
#include <filesystem>

// Where the log service listens and writes. Both are settings of the process
// environment, so a test or a second installation can move them:
//   HALVEX_LOG_SERVICE_PORT  the UDP port (the log client reads the same
//                            setting, so both ends agree); default 514; 0
//                            takes a free port and prints
//                            "Listening on 127.0.0.1:<port>" on standard output
//   HALVEX_LOG_DIR           the folder of the daily log files; default the
//                            Logs folder the log client names
namespace logservice {

constexpr std::uint16_t kDefaultPort = 514;

std::uint16_t listenPort();
// Empty: the log client's Logs folder.
std::filesystem::path logsFolder();

}  // namespace logservice
