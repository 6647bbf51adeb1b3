#pragma once

#include <cstdint>
#include <memory>

#include "TransferBuffer.h"
#include "tnAudioTimeline.h"

// A block of audio samples moving through the engine, with the description of
// what it holds. Its producer fills the description after making it.
class AudioTransferBuffer : public TransferBuffer {
public:
    // A block of at least capacity bytes (as TransferBuffer), nothing described.
    AudioTransferBuffer(std::uint32_t capacity, std::uint32_t length) : TransferBuffer(capacity, length) {}
    AudioTransferBuffer(const AudioTransferBuffer&) = default;
    // A block of its own of the other's capacity (see TransferBuffer); the
    // description copied whole.
    AudioTransferBuffer(const AudioTransferBuffer& other, bool withContents)
        : TransferBuffer(other, withContents), m_chunkInformation(other.m_chunkInformation) {}

    std::unique_ptr<TransferBuffer> cloneEmpty() const override {
        return std::make_unique<AudioTransferBuffer>(*this, false);
    }
    std::unique_ptr<TransferBuffer> clone() const override {
        return std::make_unique<AudioTransferBuffer>(*this, true);
    }

    tnAudioChunkInformation& chunkInformation() { return m_chunkInformation; }
    const tnAudioChunkInformation& chunkInformation() const { return m_chunkInformation; }

private:
    tnAudioChunkInformation m_chunkInformation;
};
