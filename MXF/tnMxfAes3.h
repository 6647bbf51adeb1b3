#pragma once

#include <cstdint>
#include <span>

#include "tnFrameRateHelper.h"

// The eight-channel AES3 sound element of D-10 style content packages, built
// from interleaved PCM: a 4-byte header (the frame's place in the audio
// cadence, the sample count, the valid channels), then for every sample one
// 32-bit little-endian word per channel, its 24 audio bits above the 4 bits of
// the channel number. The D-10 writer and the spine-file writers share it.
namespace tnMxfAes3 {

inline constexpr std::uint32_t kChannels = 8;
inline constexpr std::uint32_t kHeaderBytes = 4;
inline constexpr std::uint32_t kWordBytes = 4;

// Bytes of an element's value for the samples of one frame.
constexpr std::uint64_t valueBytes(std::uint64_t samples) { return kHeaderBytes + samples * kChannels * kWordBytes; }

// The header's first byte: 0 where every frame has the same samples (25 fps),
// else the frame's place in its cadence group counted from 1.
std::uint8_t sequenceByte(EFrameRate rate, std::uint32_t position);

// Interleaved PCM of some channels, each sample of bytesPerSample bytes,
// least significant first.
struct PcmSource {
    std::span<const std::uint8_t> audio;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
};

// Writes valueBytes(samples) bytes at out: the element of the source's
// channels firstChannel to firstChannel + 7, for samples from firstSample.
// Channels the source lacks, and samples beyond its bytes, are silent words.
// Samples wider than 24 bits keep their 24 most significant bits.
void pack(std::uint8_t* out, std::uint8_t sequence, const PcmSource& source, std::uint64_t firstSample,
          std::uint32_t samples, std::uint32_t firstChannel);

}  // namespace tnMxfAes3
