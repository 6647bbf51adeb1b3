#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "tnAudioTimeline.h"

// Sample access shared by the audio processors: signed PCM samples of 2 or 3
// bytes in either byte order, and AES3 subframes (32-bit little-endian words:
// the slot in bits 0-3, a 24-bit sample in bits 4-27, a 16-bit one in 12-27).
namespace audio_samples {

// Bytes of a sample of that depth: 3 at 24 bits, 2 at any other.
inline unsigned bytesPerSample(std::uint32_t bitDepth) { return bitDepth == 24 ? 3 : 2; }

// A byte order not known reads as little-endian, the engine's own.
inline bool isBigEndian(std::uint32_t byteOrder) { return byteOrder == kAudioBigEndian; }

inline std::int32_t read(const std::uint8_t* p, unsigned bytes, bool bigEndian) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= std::uint32_t{p[bigEndian ? bytes - 1 - i : i]} << (8 * i);
    const unsigned unused = 32 - 8 * bytes;
    return static_cast<std::int32_t>(value << unused) >> unused;
}

// The low bytes of the value.
inline void write(std::uint8_t* p, std::int32_t value, unsigned bytes, bool bigEndian) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (unsigned i = 0; i < bytes; ++i) p[bigEndian ? bytes - 1 - i : i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline std::int32_t clampToDepth(std::int64_t value, unsigned bytes) {
    const std::int64_t high = bytes == 3 ? 8388607 : 32767;
    return static_cast<std::int32_t>(value > high ? high : value < -high - 1 ? -high - 1 : value);
}

// trunc(x) of a level computed in double precision, clamped to the sample
// width (a level that is not a number gives 0).
inline std::int32_t clampToDepth(double value, unsigned bytes) {
    const double high = bytes == 3 ? 8388607.0 : 32767.0;
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    return static_cast<std::int32_t>(value > high ? high : value < -high - 1 ? -high - 1 : value);
}

inline std::uint32_t aes3Word(std::int32_t sample, unsigned bytes, unsigned slot) {
    const auto bits = static_cast<std::uint32_t>(sample);
    return (bytes == 3 ? (bits & 0xFFFFFF) << 4 : (bits & 0xFFFF) << 12) | (slot & 0xF);
}

inline std::int32_t aes3Sample(std::uint32_t word, unsigned bytes) {
    return bytes == 3 ? static_cast<std::int32_t>(word << 4) >> 8 : static_cast<std::int32_t>(word << 4) >> 16;
}

inline std::uint32_t readLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A new audio buffer of length bytes, for the same frame and status as the
// one it is made from, with the description given.
inline std::shared_ptr<AudioTransferBuffer> madeFrom(const TransferBuffer& from, std::uint32_t length,
                                                     tnAudioChunkInformation description) {
    auto made = std::make_shared<AudioTransferBuffer>(length, length);
    made->setFrameNumber(from.frameNumber());
    made->setFrameStatus(from.frameStatus());
    made->chunkInformation() = std::move(description);
    return made;
}

}  // namespace audio_samples
