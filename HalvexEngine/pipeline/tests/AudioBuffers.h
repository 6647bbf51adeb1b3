/*
 * Builds small audio buffers from plain integers and reads them back, so that a test can state
 * samples as numbers and leave depth and byte order to these helpers. entry() describes a group of
 * channels, buffer() packs samples under such entries, and channels() does both for separate
 * channels. samplesOf() undoes the packing of buffer() if given the same depth and byte order,
 * since it does not look at the entries.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioTransferBuffer.h"
#include "tnAudioTimeline.h"

// Audio buffers of known samples for the processors' tests.
namespace test_audio {

constexpr std::uint32_t LE = kAudioLittleEndian;
constexpr std::uint32_t BE = kAudioBigEndian;

// The join timeline starts afresh and then gets its length, the buffer's frame count: without one
// the matrix throws tnUnsetValueException.
inline tnAudioTimeline entry(std::uint32_t channels, std::uint32_t layout, std::uint32_t bits,
                             std::uint32_t order = kAudioLittleEndian, std::uint32_t frames = 1) {
    tnAudioTimeline made;
    made.joins() = tnAudioJoinTimeline();
    made.joins().length().set(frames);
    made.format().channels = channels;
    made.format().audioCoding = layout;
    made.format().bitsPerSample = bits;
    made.format().byteOrder = order;
    made.format().sampleRate = 48000;
    made.format().frameRate = TN_FR_25;
    return made;
}

// The samples written at the bits' width in the entries' first byte order,
// in the order given.
inline std::shared_ptr<AudioTransferBuffer> buffer(const std::vector<std::int32_t>& samples,
                                                   std::vector<tnAudioTimeline> entries, std::uint32_t frame = 0) {
    // The first entry settles width and byte order for the whole buffer, so the entries must not
    // be empty and have to agree; a depth other than 24 takes two bytes.
    const std::uint32_t bytes = entries.front().format().bitsPerSample == 24 ? 3 : 2;
    const bool big = entries.front().format().byteOrder == kAudioBigEndian;
    auto made = std::make_shared<AudioTransferBuffer>(static_cast<std::uint32_t>(samples.size() * bytes),
                                                      static_cast<std::uint32_t>(samples.size() * bytes));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (std::uint32_t b = 0; b < bytes; ++b) {
            // Byte b of the value is bits 8b to 8b + 7: 0x123456 is stored as 56 34 12, or as 12
            // 34 56 in big-endian order.
            made->data()[i * bytes + (big ? bytes - 1 - b : b)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(samples[i]) >> (8 * b));
        }
    }
    made->chunkInformation().entries() = std::move(entries);
    made->setFrameNumber(frame);
    return made;
}

// The buffer's samples, read as buffer() writes them.
inline std::vector<std::int32_t> samplesOf(const TransferBuffer& buffer, std::uint32_t bits,
                                           std::uint32_t order = kAudioLittleEndian) {
    const std::uint32_t bytes = bits == 24 ? 3 : 2;
    const bool big = order == kAudioBigEndian;
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i + bytes <= buffer.length(); i += bytes) {
        std::uint32_t value = 0;
        for (std::uint32_t b = 0; b < bytes; ++b)
            value |= std::uint32_t{buffer.data()[i + (big ? bytes - 1 - b : b)]} << (8 * b);
        // Moves the sample's sign bit up to bit 31 so that the shift back extends it: FFFFFE in 24
        // bits becomes FFFFFE00 and then -2.
        const unsigned unused = 32 - 8 * bytes;
        out.push_back(static_cast<std::int32_t>(value << unused) >> unused);
    }
    return out;
}

// One channel per entry, each of frames video frames.
inline std::shared_ptr<AudioTransferBuffer> channels(const std::vector<std::vector<std::int32_t>>& blocks,
                                                     std::uint32_t frame = 0, std::uint32_t frames = 1,
                                                     std::uint32_t bits = 16) {
    std::vector<std::int32_t> samples;
    for (const auto& block : blocks) samples.insert(samples.end(), block.begin(), block.end());
    return buffer(samples,
                  std::vector<tnAudioTimeline>(blocks.size(),
                                               entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, bits, kAudioLittleEndian, frames)),
                  frame);
}

// Throws std::bad_cast for another type of buffer; the pointer must not be null.
inline const AudioTransferBuffer& audio(const std::shared_ptr<TransferBuffer>& buffer) {
    return dynamic_cast<const AudioTransferBuffer&>(*buffer);
}

}  // namespace test_audio
