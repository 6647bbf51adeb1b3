#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "TransferBuffer.h"

// The MPEG-2 video encoder's delay queue: frames wait here so that they leave
// the encoder in groups of three. Its owner serialises every use; the queue
// has no lock of its own.
class tnTransferBufferCache {
public:
    // While streaming: only once three frames wait.
    static constexpr int kTakeWhenThree = 0;
    // At the end of a stream: until the frames taken are a multiple of three.
    static constexpr int kTakeToGroupOfThree = 1;
    // After the codec is flushed: whatever is left.
    static constexpr int kTakeAny = 2;

    void append(std::shared_ptr<TransferBuffer> buffer);
    // The oldest buffer when the mode allows a take, else an empty pointer
    // (and nothing changes). Any other mode never takes.
    std::shared_ptr<TransferBuffer> take(int mode);

    std::size_t size() const { return m_buffers.size(); }
    std::uint32_t taken() const { return m_taken; }

private:
    std::deque<std::shared_ptr<TransferBuffer>> m_buffers;
    std::uint32_t m_taken = 0;
};
