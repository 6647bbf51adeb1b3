#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "SharedFile.h"
#include "StringUtilities.h"
#include "tnPath.h"

// Files for the essence tests: contents that differ at every byte and between
// seeds, so a byte from the wrong place or the wrong file shows.
namespace essence_test {

inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The bytes [offset, offset + length) of the pattern of a seed.
inline void fillPattern(std::uint64_t offset, unsigned char* out, std::size_t length, std::uint64_t seed) {
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        const std::uint64_t word = mix((at >> 3) ^ (seed << 40));
        const std::size_t inWord = at & 7;
        const std::size_t count = std::min<std::size_t>(8 - inWord, length - done);
        for (std::size_t i = 0; i < count; ++i) out[done + i] = static_cast<unsigned char>(word >> (8 * (inWord + i)));
        done += count;
    }
}

inline std::vector<unsigned char> pattern(std::uint64_t offset, std::size_t length, std::uint64_t seed) {
    std::vector<unsigned char> bytes(length);
    fillPattern(offset, bytes.data(), length, seed);
    return bytes;
}

// Writes the pattern of a seed over [offset, offset + length) of the file.
inline void writePattern(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
                         std::uint64_t seed) {
    using namespace halvex::platform;
    std::error_code error;
    const File out = openShared(file, OpenMode{false, true, true, true, Creation::OpenAlways}, error);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    std::vector<unsigned char> chunk(1 << 20);
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
        fillPattern(offset + done, chunk.data(), count, seed);
        if (out.writeAt(offset + done, chunk.data(), count, error) != count) {
            throw std::runtime_error("short write to " + file.string());
        }
        done += count;
    }
}

inline tn::Path pathOf(const std::filesystem::path& file) {
    return tn::Path::file(tnUtils::Strings::ToWide(file.string()));
}

}  // namespace essence_test
