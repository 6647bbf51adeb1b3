#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

// AAF files made at test time by the tests' python3 writer (tests/aaf_writer.py),
// one of each kind per test process.
namespace aaf::test {

inline std::filesystem::path fixture(const std::string& kind) {
    static std::map<std::string, std::filesystem::path> made;
    auto& path = made[kind];
    if (path.empty()) {
        path = halvex::test::freshDir("aaf") / (kind + ".aaf");
        const auto result = halvex::test::run({"python3", AAF_TEST_WRITER, kind, path.string()});
        if (result.exitCode != 0) throw std::runtime_error("aaf_writer.py " + kind + ": " + result.err);
    }
    return path;
}

inline std::vector<std::uint8_t> fixtureBytes(const std::string& kind) {
    const std::string bytes = halvex::test::readFile(fixture(kind));
    return {bytes.begin(), bytes.end()};
}

}  // namespace aaf::test
