#pragma once

#include <cstdint>

namespace tnAudio {

// Copies a run of adjacent channels out of interleaved samples: for each of
// the sample frames, channelsToCopy × bytesPerSample bytes, the source
// advancing by a whole source frame. The source points at the first channel
// to copy.
void extractChannels(void* destination, const void* source, std::uint32_t bytesPerSample, std::uint32_t sourceChannels,
                     std::uint32_t channelsToCopy, std::uint32_t sampleFrames);

}  // namespace tnAudio
