#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tnException.h"
#include "tnResult.h"

namespace tn {

// Reads bytes from outside (file headers, datagrams, dumps) strictly inside
// the bytes it was given: integers of either byte order, runs of bytes, skips
// and cursors over a part. A read or skip past the end moves nothing and
// throws tnException with the code the cursor was made with, so a parser
// states only what it reads and cannot step outside its input.
class ByteCursor {
public:
    // The message, when given, is the text of every failure (a static text:
    // it is not copied); otherwise the text says which read failed.
    ByteCursor(std::span<const std::uint8_t> bytes, tnResult failure, const wchar_t* message = nullptr)
        : m_bytes(bytes), m_failure(failure), m_message(message) {}
    ByteCursor(const void* data, std::size_t size, tnResult failure, const wchar_t* message = nullptr)
        : ByteCursor(std::span(static_cast<const std::uint8_t*>(data), data ? size : 0), failure, message) {}

    std::size_t size() const { return m_bytes.size(); }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_bytes.size() - m_position; }
    bool atEnd() const { return remaining() == 0; }
    bool has(std::uint64_t count) const { return count <= remaining(); }
    tnResult failure() const { return m_failure; }

    std::uint8_t u8() { return *take(1); }
    std::uint16_t be16() { return static_cast<std::uint16_t>(be<2>()); }
    std::uint32_t be24() { return static_cast<std::uint32_t>(be<3>()); }
    std::uint32_t be32() { return static_cast<std::uint32_t>(be<4>()); }
    std::uint64_t be64() { return be<8>(); }
    std::uint16_t le16() { return static_cast<std::uint16_t>(le<2>()); }
    std::uint32_t le24() { return static_cast<std::uint32_t>(le<3>()); }
    std::uint32_t le32() { return static_cast<std::uint32_t>(le<4>()); }
    std::uint64_t le64() { return le<8>(); }

    // An unsigned integer of N bytes, most or least significant first.
    template <unsigned N>
    std::uint64_t be() {
        static_assert(N >= 1 && N <= 8);
        const std::uint8_t* p = take(N);
        std::uint64_t value = 0;
        for (unsigned i = 0; i < N; ++i) value = value << 8 | p[i];
        return value;
    }
    template <unsigned N>
    std::uint64_t le() {
        static_assert(N >= 1 && N <= 8);
        const std::uint8_t* p = take(N);
        std::uint64_t value = 0;
        for (unsigned i = N; i-- > 0;) value = value << 8 | p[i];
        return value;
    }

    // The byte at a position from the start, the cursor left where it is.
    std::uint8_t byteAt(std::uint64_t position) const {
        if (position >= size()) fail(position, 1);
        return m_bytes[static_cast<std::size_t>(position)];
    }

    // The next count bytes, still the caller's memory.
    std::span<const std::uint8_t> bytes(std::uint64_t count) {
        const std::uint8_t* p = take(count);
        return {p, static_cast<std::size_t>(count)};
    }
    void skip(std::uint64_t count) { take(count); }
    // Moves to a position inside the bytes (their end included).
    void seek(std::uint64_t position) {
        if (position > size()) fail(position, 0);
        m_position = static_cast<std::size_t>(position);
    }
    // The next count bytes as a cursor of their own, with the same failure
    // code; this cursor moves past them.
    ByteCursor sub(std::uint64_t count) { return ByteCursor(bytes(count), m_failure, m_message); }
    // A cursor from the position to the end, this one left where it is.
    ByteCursor at(std::uint64_t position) const {
        ByteCursor copy(*this);
        copy.seek(position);
        return copy;
    }

private:
    const std::uint8_t* take(std::uint64_t count) {
        if (count > remaining()) fail(m_position, count);
        const std::uint8_t* p = m_bytes.data() + m_position;
        m_position += static_cast<std::size_t>(count);
        return p;
    }
    [[noreturn]] void fail(std::uint64_t position, std::uint64_t count) const {
        if (m_message) TN_THROW(tnException, m_message, m_failure);
        TN_THROW(tnException,
                 L"read of " + std::to_wstring(count) + L" bytes at " + std::to_wstring(position) +
                     L" past the end of " + std::to_wstring(size()) + L" bytes",
                 m_failure);
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    tnResult m_failure;
    const wchar_t* m_message;
};

}  // namespace tn
