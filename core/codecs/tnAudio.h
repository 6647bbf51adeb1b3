#pragma once

#include <cstdint>
#include <span>

#include "tnAudioChannels.h"
#include "tnEssenceAttr.h"
#include "tnResult.h"

class tnWrapper;
class tnWriteComposition;

namespace tnAudio {

// The format of uncompressed audio as a codec reports it.
struct PcmFormat {
    bool valid = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    // 1 one channel, 2 interleaved channels.
    std::uint32_t layout = 1;
    // 1 big-endian, 2 little-endian.
    std::uint32_t byteOrder = 0;
    std::uint32_t blockAlign = 0;
};

// A new essence attribute set with the format's audio fields.
tnEssenceAttr essenceAttr(const PcmFormat& format);

// 1 for one channel, else 2: the samples of the channels are interleaved.
constexpr std::uint32_t layoutFor(std::int32_t channels) { return channels == 1 ? 1 : 2; }

// What the header of an audio file written for a write composition states.
struct HeaderGeometry {
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t bytesPerSample = 0;
    // Sample frames of the composition's whole duration.
    std::uint64_t sampleFrames = 0;
    std::uint64_t dataBytes = 0;
};

// The header every audio file we write states: 48000 samples per second.
constexpr std::uint32_t kHeaderSampleRate = 48000;

// The channels given, or the composition's when 0, and the composition's
// audio over its duration.
HeaderGeometry headerGeometry(const tnWriteComposition& composition, std::uint32_t channels);

// A size for a 32-bit header field: one that does not fit states the most the
// field can.
std::uint32_t headerField(std::uint64_t value);

// Creates the wrapper's file, writes the header at its start and makes the
// first byte after it the data offset. 0x80E06019 when the file cannot be
// created, or the failure of the write.
tnResult writeFileHeader(tnWrapper& wrapper, std::span<const std::uint8_t> header);

// The bytes written after the data offset of a file being written.
std::uint64_t bytesWritten(tnWrapper& wrapper);

// Overwrites the 4 bytes at the offset of a file being written; the next
// write still goes to its end.
tnResult patchField(tnWrapper& wrapper, std::uint64_t offset, std::span<const std::uint8_t, 4> field);

}  // namespace tnAudio
