// Channels taken out of interleaved audio, for the files that keep a track's
// channels apart.
#include "tnAudioChannels.h"

#include <cstddef>
#include <cstring>

namespace tnAudio {

namespace {

// With the bytes per sample frame known when compiling, each frame's copy is a
// register move, not a call: de-interleaving a channel at a time runs many
// times faster.
template <std::size_t Copied>
void extractFixed(std::uint8_t* out, const std::uint8_t* in, std::size_t stride, std::uint32_t sampleFrames) {
    for (std::uint32_t frame = 0; frame < sampleFrames; ++frame) {
        std::memcpy(out, in, Copied);
        out += Copied;
        in += stride;
    }
}

}  // namespace

void extractChannels(void* destination, const void* source, std::uint32_t bytesPerSample, std::uint32_t sourceChannels,
                     std::uint32_t channelsToCopy, std::uint32_t sampleFrames) {
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(source);
    const std::size_t copied = std::size_t{channelsToCopy} * bytesPerSample;
    const std::size_t stride = std::size_t{sourceChannels} * bytesPerSample;
    switch (copied) {
        case 2:
            return extractFixed<2>(out, in, stride, sampleFrames);
        case 3:
            return extractFixed<3>(out, in, stride, sampleFrames);
        case 4:
            return extractFixed<4>(out, in, stride, sampleFrames);
        case 6:
            return extractFixed<6>(out, in, stride, sampleFrames);
        case 8:
            return extractFixed<8>(out, in, stride, sampleFrames);
        default:
            break;
    }
    for (std::uint32_t frame = 0; frame < sampleFrames; ++frame) {
        std::memcpy(out, in, copied);
        out += copied;
        in += stride;
    }
}

}  // namespace tnAudio
