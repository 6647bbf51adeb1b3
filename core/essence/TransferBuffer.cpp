/*
 * Moves media bytes in blocks borrowed from the pool, and lets a frame stand for a range of its
 * source file until someone needs the bytes. Constructors borrow a block and go through setLength,
 * which swaps in a larger one when needed. A frame with a range counts its unread bytes in
 * m_length, so the length may exceed the block until loadSourceBytes has run.
 */
#include "TransferBuffer.h"

#include <cstring>

TransferBuffer::TransferBuffer(std::uint32_t capacity, std::uint32_t length)
    : m_block(TransferBufferPool::instance()->acquire(capacity)) {
    setLength(length);
}

TransferBuffer::TransferBuffer(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length)
    : TransferBuffer(capacity, length) {
    // With a length of 0 the source is not touched, so it may be null.
    if (length != 0) std::memcpy(m_block->data, source, length);
}

TransferBuffer::TransferBuffer(const TransferBuffer& source, bool withContents)
    : std::enable_shared_from_this<TransferBuffer>(),
      m_block(TransferBufferPool::instance()->acquire(source.capacity())),
      m_frameNumber(source.m_frameNumber),
      m_frameStatus(source.m_frameStatus) {
    if (withContents) {
        // The whole block, not just the valid bytes: a filler may have written
        // past the length it has set so far.
        std::memcpy(m_block->data, source.data(), source.capacity());
        m_length = source.m_length;
        m_sourceRange = source.m_sourceRange;
    }
}

std::unique_ptr<TransferBuffer> TransferBuffer::cloneEmpty() const {
    return std::make_unique<TransferBuffer>(*this, false);
}

std::unique_ptr<TransferBuffer> TransferBuffer::clone() const { return std::make_unique<TransferBuffer>(*this, true); }

void TransferBuffer::setLength(std::uint32_t length) {
    if (m_block->capacity < length) {
        // Plain copies that share the old block keep it, and from here on no longer see this
        // buffer's writes.
        auto larger = TransferBufferPool::instance()->acquire(length);
        std::memcpy(larger->data, m_block->data, m_length);
        m_block = std::move(larger);
    }
    m_length = length;
}

void TransferBuffer::setSourceRange(std::shared_ptr<const tnFrameSourceRange> range) {
    m_sourceRange = std::move(range);
    if (m_sourceRange) m_length += m_sourceRange->length;
}

bool TransferBuffer::loadSourceBytes() {
    if (!m_sourceRange) return true;
    // Taken before the range is moved out, because heldLength subtracts the range's length.
    const std::uint32_t head = heldLength();
    const std::shared_ptr<const tnFrameSourceRange> range = std::move(m_sourceRange);
    // Back to the held bytes, so that growing copies only those: with 16 held and a range of
    // 200000, setLength(200016) replaces a 131072-byte block by one of 262144 and copies 16 bytes.
    m_length = head;
    setLength(head + range->length);
    std::error_code error;
    const std::size_t got = range->file().readAt(range->offset, data() + head, range->length, error);
    if (error || got != range->length) {
        // The range is already gone, so a failed load leaves an empty buffer that cannot try
        // again.
        m_length = 0;
        return false;
    }
    return true;
}
