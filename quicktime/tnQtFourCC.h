#pragma once

#include <cstdint>

// Four-character codes of QuickTime atoms and sample descriptions, held as
// the big-endian value of their four bytes ('moov' is 0x6D6F6F76).
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}
