/*
 * Copies selected channels out of interleaved PCM and prepares what an audio file needs before its
 * first sample. headerGeometry works out the sizes from a write composition in 64 bits,
 * headerField narrows such a size to a 32-bit field, and writeFileHeader creates the output and
 * puts finished header bytes at its start. The functions keep no state between calls.
 */
#include "tnAudio.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tnEssenceFile.h"
#include "tnWrapper.h"
#include "tnWriteComposition.h"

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
    // The source must already point at the first wanted channel, since the copy takes consecutive
    // channels from there and packs them without gaps. Two channels of 3 bytes out of 8 give
    // copied 6 and stride 24. The buffers must not overlap, because memcpy moves the bytes.
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(source);
    const std::size_t copied = std::size_t{channelsToCopy} * bytesPerSample;
    const std::size_t stride = std::size_t{sourceChannels} * bytesPerSample;
    // These widths only select a faster copy; any other width goes through the loop below with the
    // same result.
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

tnEssenceAttr essenceAttr(const PcmFormat& format) {
    tnEssenceAttr attr;
    attr.m_Valid = format.valid;
    attr.m_SampleRate = format.sampleRate;
    attr.m_Channels = format.channels;
    attr.m_BitsPerSample = format.bitsPerSample;
    attr.m_AudioLayout = format.layout;
    attr.m_ByteOrder = format.byteOrder;
    attr.m_BlockAlign = format.blockAlign;
    return attr;
}

HeaderGeometry headerGeometry(const tnWriteComposition& composition, std::uint32_t channels) {
    HeaderGeometry geometry;
    // A channel count of 0 stands for all the composition's audio channels.
    geometry.channels = channels != 0 ? channels : composition.audioChannels();
    geometry.bitsPerSample = composition.audioBitsPerSample();
    geometry.bytesPerSample = composition.audioBytesPerSample();
    // In 64 bits: long programmes at 29.97 overflow the 32-bit sample count.
    geometry.sampleFrames = composition.samplesUpTo64(composition.durationFrames());
    // Widening the first factor makes the whole product 64-bit; a 32-bit product would wrap for
    // long programmes.
    geometry.dataBytes = std::uint64_t{geometry.bytesPerSample} * geometry.channels * geometry.sampleFrames;
    return geometry;
}

// Values too large for the field stick at 4294967295. A plain cast would turn 4294967296 into 0.
std::uint32_t headerField(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

tnResult writeFileHeader(tnWrapper& wrapper, std::span<const std::uint8_t> header) {
    // Any failure to create becomes kNotCreated, whereas a failed write below returns its own
    // code.
    if (tnFailed(wrapper.create())) return tnEssenceFile::kNotCreated;
    if (const tnResult written = wrapper.write(header.data(), static_cast<std::uint32_t>(header.size()));
        tnFailed(written)) {
        return written;
    }
    // The position is taken after the header is written, so it marks where the audio data starts.
    wrapper.setDataOffset(wrapper.getPosition());
    return TN_S_OK;
}

}  // namespace tnAudio
