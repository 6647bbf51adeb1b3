#pragma once

#include <cstdint>
#include <memory>

#include "TransferBufferPool.h"
#include "tnFrameSourceRange.h"
#include "tnResult.h"

// A unit of media (a video frame, a chunk of audio, ancillary packets) moving
// between a reader, the engine's threads and a writer. Its memory is a block
// lent by the module's TransferBufferPool and given back when the last buffer
// using it goes. Always owned by a shared pointer, so it can hand out more of
// itself. One thread at a time fills or reads a buffer; nothing here locks.
//
// The engine's readers tag each buffer with the frame it holds and a status
// for it (for example a post-charge frame of MPEG video); both are 0 in a new
// buffer and travel with every copy.
//
// A straight frame may instead carry the range of its source file that holds
// its bytes (sourceRange) after the first heldLength of them, which the block
// holds (none, or the headers a writer reads), the rest not read: only for a
// writer that asked for such frames, which copies the range file to file.
// Whatever else needs the bytes reads them in first (loadSourceBytes). The
// range travels with every copy; such a frame's length is not changed.
class TransferBuffer : public std::enable_shared_from_this<TransferBuffer> {
public:
    // A block of at least capacity bytes, then setLength(length). The bytes are
    // not cleared.
    TransferBuffer(std::uint32_t capacity, std::uint32_t length);
    // A block of at least capacity bytes holding a copy of the length bytes at
    // source (the block grows when the length is the larger).
    TransferBuffer(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length);
    // A buffer with its own block of the source block's capacity, the source's
    // frame number and status. With contents it takes the source's length and
    // every byte of its block; without, its length is 0.
    TransferBuffer(const TransferBuffer& source, bool withContents);
    // A plain copy shares the source's block; the block goes back to the pool
    // when the last buffer sharing it goes.
    TransferBuffer(const TransferBuffer&) = default;
    TransferBuffer& operator=(const TransferBuffer&) = delete;
    virtual ~TransferBuffer() = default;

    // Copies owned by the caller; buffers of derived kinds replace both to copy
    // their own kind.
    virtual std::unique_ptr<TransferBuffer> cloneEmpty() const;
    virtual std::unique_ptr<TransferBuffer> clone() const;

    // Makes the buffer hold length valid bytes. A block too small is replaced by
    // a larger one holding the current bytes; a shorter length keeps the block.
    void setLength(std::uint32_t length);
    // The writers' name for setLength.
    void resize(std::uint32_t length) { setLength(length); }

    std::uint8_t* data() { return m_block->data; }
    const std::uint8_t* data() const { return m_block->data; }
    std::uint32_t capacity() const { return m_block->capacity; }
    std::uint32_t length() const { return m_length; }

    std::uint32_t frameNumber() const { return m_frameNumber; }
    void setFrameNumber(std::uint32_t frame) { m_frameNumber = frame; }
    tnResult frameStatus() const { return m_frameStatus; }
    void setFrameStatus(tnResult status) { m_frameStatus = status; }

    // The source file's range holding the frame's bytes, null for a frame
    // whose bytes are in the block.
    const tnFrameSourceRange* sourceRange() const { return m_sourceRange.get(); }
    const std::shared_ptr<const tnFrameSourceRange>& sharedSourceRange() const { return m_sourceRange; }
    // The range's bytes, not read, follow those the block holds: the length
    // becomes theirs and the range's.
    void setSourceRange(std::shared_ptr<const tnFrameSourceRange> range);
    // The frame's bytes in the block: all of them without a range.
    std::uint32_t heldLength() const { return m_sourceRange ? m_length - m_sourceRange->length : m_length; }
    // Reads the range's bytes into the block and forgets the range; false
    // (the length then 0) when the source no longer holds them all.
    bool loadSourceBytes();

private:
    std::shared_ptr<TransferByteVec> m_block;
    std::shared_ptr<const tnFrameSourceRange> m_sourceRange;
    std::uint32_t m_length = 0;
    std::uint32_t m_frameNumber = 0;
    tnResult m_frameStatus = 0;
};
