/*
 * Holds the bytes of one message body and moves data in or out at the current position. m_data is
 * null, the inline store or an owned heap block, and release tells them apart by comparing
 * pointers. Measuring only advances the position, which allocateMeasured then turns into the
 * capacity for the write pass.
 */
#include "tnMarshalBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tnByteCursor.h"
#include "tnComResults.h"
#include "tnMarshalFailure.h"

tnMarshalBuffer::tnMarshalBuffer(std::uint32_t size, const void* source) {
    if (size != 0) assign(size, source);
}

// Frees nothing, so callers release the old store first. Size 0 selects the inline store with
// capacity 0.
void tnMarshalBuffer::takeStore(std::uint32_t size) {
    m_capacity = size;
    m_position = 0;
    m_data = size <= kInlineBytes ? m_inline : new std::uint8_t[size];
}

// The source must not lie in this buffer's own heap block, which is freed before the copy.
void tnMarshalBuffer::assign(std::uint32_t size, const void* source) {
    release();
    takeStore(size);
    if (source != nullptr && size != 0) std::memcpy(m_data, source, size);
}

void tnMarshalBuffer::grow(std::uint32_t size) {
    if (size <= m_capacity) return;
    if (size <= kInlineBytes) {
        // Only the inline store (or none) can be below the inline size.
        m_data = m_inline;
    } else {
        // The new block is allocated before the old one is freed, so a failed allocation leaves
        // the body intact.
        auto* bigger = new std::uint8_t[size];
        if (m_capacity != 0) std::memcpy(bigger, m_data, m_capacity);
        if (m_data != m_inline) delete[] m_data;
        m_data = bigger;
    }
    m_capacity = size;
}

void tnMarshalBuffer::allocateMeasured() {
    // Saved first because release sets the position to zero.
    const std::uint32_t measured = m_position;
    release();
    takeStore(measured);
}

void tnMarshalBuffer::release() {
    if (m_data != nullptr && m_data != m_inline) delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_position = 0;
}

void tnMarshalBuffer::transferBytes(void* address, std::uint32_t n, bool raw) {
    auto* bytes = static_cast<std::uint8_t*>(address);
    const bool reverse = m_swap && !raw;
    switch (m_mode) {
        case kWrite:
            // Subtracting avoids the 32-bit wrap that adding n to the position could cause. At
            // position 1022 of 1024, 2 bytes fit and 4 fail.
            if (m_position > m_capacity || n > m_capacity - m_position) TNCOM_FAIL(tnCom::kWritePastEnd);
            if (reverse) {
                std::reverse_copy(bytes, bytes + n, m_data + m_position);
            } else if (n != 0) {
                std::memcpy(m_data + m_position, bytes, n);
            }
            break;
        case kRead: {
            const auto from = readSpan(n);
            if (reverse) {
                std::reverse_copy(from.begin(), from.end(), bytes);
            } else if (n != 0) {
                std::memcpy(bytes, from.data(), n);
            }
            return;  // readSpan moved the position
        }
        // Measuring does not touch the address, so callers may pass null.
        default:
            // A body beyond 32 bits could never be framed.
            if (n > std::numeric_limits<std::uint32_t>::max() - m_position) TNCOM_FAIL(tnCom::kWritePastEnd);
            break;
    }
    m_position += n;
}

std::span<const std::uint8_t> tnMarshalBuffer::readSpan(std::uint32_t n) {
    tn::ByteCursor cursor(m_data, m_capacity, tnCom::kReadPastEnd, tnCom::resultText(tnCom::kReadPastEnd));
    // setPosition accepts any value, so the position is checked before the cursor seeks to it.
    if (m_position > m_capacity) TNCOM_FAIL(tnCom::kReadPastEnd);
    cursor.seek(m_position);
    const auto span = cursor.bytes(n);
    m_position += n;
    return span;
}

void tnMarshalBuffer::requireReadable(std::uint64_t count, std::uint64_t itemBytes) const {
    const std::uint64_t left = m_position <= m_capacity ? m_capacity - m_position : 0;
    // Dividing avoids overflow in count times itemBytes. With 10 bytes left and 6-byte items, 10 /
    // 6 is 1, so a count of 2 fails.
    if (itemBytes != 0 && count > left / itemBytes) TNCOM_FAIL(tnCom::kReadPastEnd);
}
