/*
 * Reads the port setting from the environment on each call.
 */
#include "LogServiceSettings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace logservice {

std::uint16_t listenPort() {
    const char* text = std::getenv("HALVEX_LOG_SERVICE_PORT");
    if (!text || !*text) return kDefaultPort;
    unsigned port = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, port);
    // from_chars skips no blanks or signs, so "80x", "-1" and "65536" all give the default.
    if (error != std::errc() || stop != end || port > 65535) return kDefaultPort;
    return static_cast<std::uint16_t>(port);
}

}  // namespace logservice
