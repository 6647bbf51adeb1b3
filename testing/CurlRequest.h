#pragma once

#include <json/json.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace halvex::test {

// One HTTP request through curl to 127.0.0.1 at the port, with the body when
// one is given: the status (0 when no answer came) and the body of the answer.
// For the tests of components that link jsoncpp (their replies are JSON).
struct HttpResult {
    int status = 0;
    std::string body;
    // The body read as JSON; null when it is none.
    Json::Value json() const {
        Json::Value value;
        Json::Reader().parse(body, value);
        return value;
    }
};

inline HttpResult curl(const std::string& method, unsigned port, const std::string& path,
                       const std::optional<std::string>& body = std::nullopt) {
    std::vector<std::string> argv{"curl", "-s", "-X", method, "--max-time", "10", "-w", "\n%{http_code}"};
    if (body) argv.insert(argv.end(), {"--data-binary", *body});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    const RunResult result = run(argv);
    HttpResult reply;
    const auto cut = result.out.rfind('\n');
    if (cut == std::string::npos) return reply;
    reply.body = result.out.substr(0, cut);
    reply.status = std::atoi(result.out.c_str() + cut + 1);
    return reply;
}

}  // namespace halvex::test
