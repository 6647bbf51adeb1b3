#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Hand-made WAV and AIFF headers for the tests of the audio header readers.
namespace audio_chunks {

inline std::string le32(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
inline std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// One chunk with its pad byte when the payload is odd-sized; the length field
// may be given to make it lie.
inline std::string chunk(const std::string& name, const std::string& payload, bool bigEndian, long length = -1) {
    const auto n = static_cast<std::uint32_t>(length < 0 ? payload.size() : static_cast<std::size_t>(length));
    std::string out = name + (bigEndian ? be32(n) : le32(n)) + payload;
    if (payload.size() % 2 != 0) out += '\0';
    return out;
}

// A canonical "fmt " payload: PCM, channels, rate, byte rate, block align, bits.
inline std::string fmtPayload(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    return le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

inline std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

}  // namespace audio_chunks
