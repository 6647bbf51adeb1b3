#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "tnCacheProcessor.h"

// Smooths the audio where clips join, so that cuts do not click, and fades the
// last samples of the stream. To see both sides of a join it keeps each
// buffer back until the next one comes: the first write gives nothing, each
// later one the buffer before it, the end of the stream (an empty input) the
// last one, every buffer with its own status. A buffer with joins, and the
// one before it, go on as one little-endian channel per entry.
//
// A join moves the 8 samples on each side toward a common estimate of the
// level at the cut (by weights of 0.006 to 0.75 of the way); a side without
// audio (the start or the end of the stream) counts as silence, so those
// samples fade to 0.25 of their level at the edge.
class tnCacheProcessorAudioBlend : public tnCacheProcessor {
public:
    // Out of 65536: the 8 samples before a join, then the 8 after.
    static constexpr std::array<std::int64_t, 16> kWeights{384,   768,   1536,  3072, 6144, 12288, 24576, 49152,
                                                           49152, 24576, 12288, 6144, 3072, 1536,  768,   384};

    // samplesPerChannel: the audio samples of a buffer, for the splitting of
    // an entry that holds several channels.
    explicit tnCacheProcessorAudioBlend(std::int32_t samplesPerChannel) : m_samplesPerChannel(samplesPerChannel) {}

    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult& status) override;

private:
    // The buffer as one little-endian channel per entry at its own depth (the
    // very buffer when it is so already); null when it cannot be.
    std::shared_ptr<AudioTransferBuffer> perChannel(std::shared_ptr<AudioTransferBuffer> buffer) const;
    // Smooths next's joins with the held buffer as the side before its start.
    void smoothJoins(AudioTransferBuffer& next);

    std::shared_ptr<TransferBuffer> m_held;
    tnResult m_heldStatus = 0;
    std::int32_t m_samplesPerChannel;
};
