#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "StringUtilities.h"

// What the libFuzzer targets share: the input as bytes or as text, and a check
// of a property that aborts, so that the fuzzer keeps the input that broke it.
namespace halvex::fuzz {

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as UTF-8 text (malformed bytes read as U+FFFD).
inline std::wstring wideOf(const std::uint8_t* data, std::size_t size) {
    return tnUtils::Strings::ToWide(bytesOf(data, size));
}

// The input's first byte chooses among variants of a target; the rest is the input.
struct Selected {
    std::uint8_t selector = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline Selected select(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], data + 1, size - 1};
}

// A folder of this run's own (in memory when /dev/shm is there), removed when
// the fuzzer exits; made on the first call.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "halvex-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace halvex::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::halvex::fuzz::checkFailed(#condition, __FILE__, __LINE__))
