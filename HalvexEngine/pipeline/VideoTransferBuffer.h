#pragma once

#include <cstdint>
#include <memory>

#include "TransferBuffer.h"
#include "tnVS.h"

// One video frame moving through the engine, coded or uncompressed, with the
// sampling that describes it. Blocks are asked of the pool in whole MiB, so
// that frames of one kind get blocks of one capacity, which the pool reuses.
class VideoTransferBuffer : public TransferBuffer {
public:
    // capacity rounded up to a whole MiB; length bytes not cleared; an empty
    // sampling.
    VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length);
    // A copy of the length bytes at source, with the sampling (its change mark
    // too).
    VideoTransferBuffer(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length, const tnVS& sampling);
    // Bytes not cleared; the sampling without its change mark.
    VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length, const tnVS& sampling);
    // Shares the other's block (TransferBuffer's plain copy).
    VideoTransferBuffer(const VideoTransferBuffer&) = default;
    // A block of its own of the other's capacity (see TransferBuffer).
    VideoTransferBuffer(const VideoTransferBuffer& other, bool withContents);

    std::unique_ptr<TransferBuffer> cloneEmpty() const override;
    std::unique_ptr<TransferBuffer> clone() const override;

    const tnVS& sampling() const { return *m_vs; }
    // The sampling to change: a sampling shared with other frames is copied
    // first, so the change is this frame's alone.
    tnVS& editSampling();
    // Frames of one clip carry one sampling: sharing it spares a copy of its
    // map of texts every frame. The frame's own change mark goes with it.
    void shareSampling(std::shared_ptr<const tnVS> sampling);
    const std::shared_ptr<const tnVS>& sharedSampling() const { return m_vs; }

    // The capacity asked of the pool for a frame of that many bytes: the next
    // whole MiB. Beyond 32 bits throws std::bad_alloc.
    static std::uint32_t roundedCapacity(std::uint32_t capacity);

private:
    // Never null; copied before a change while anything else holds it.
    std::shared_ptr<const tnVS> m_vs;
    // m_vs where this frame made it itself (so it may change it in place).
    tnVS* m_ownVs = nullptr;
};
