#pragma once

#include <cstdint>
#include <memory>

#include "tnMovRef.h"

// The reference wrapper of a partial-restore index clip: it reads each frame
// from its byte range of the archived file, and the first video frame it
// delivers carries the codec configuration in front (the FFV1 'ffhd' bytes the
// parser handed over), so the decoder gets it in band: a 32-bit little-endian
// length, the bytes, then the frame. Later frames are plain. Clip copies share
// the wrapper and with it the pending block.
//
// A wrapper's frames are read one at a time by one thread.
class tnKXRMovRef : public tnMovRef {
public:
    tnKXRMovRef(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);
    ~tnKXRMovRef() override;

    static std::shared_ptr<tnKXRMovRef> create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);

    // The movie's frame read, behind the block while it is pending: the block
    // and the frame must both fit the capacity, else kBufferTooSmall and the
    // block stays pending for the next read. Any other outcome, the read's
    // failures included, ends the pending state. Only video frames carry it.
    tnResult readVideoFrame(std::uint32_t kind, std::uint32_t unitIndex, std::uint64_t byteOffset,
                            std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                            std::uint32_t divisor, void* data, std::uint32_t capacity, std::uint32_t* unitCount,
                            std::uint32_t* lengthRead) override;

    bool headerPending() const { return m_headerPending; }

private:
    bool m_headerPending = true;
};
