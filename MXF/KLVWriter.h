#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tnKlvCoding.h"
#include "tnResult.h"

class tnEssence;

// One item writer for a file and for memory: items and sets write their
// values through a KLVWriter, which is an essence (KLVWriterStream) or a
// memory buffer of a given capacity (KLVWriterBuffer).
class KLVWriter {
public:
    virtual ~KLVWriter() = default;
    // 0, or a negative code: nothing more should be written then.
    virtual std::int32_t write(const void* bytes, std::uint32_t length) = 0;
};

// Writes at a caller's cursor, which it advances, inside a capacity counted
// from where the cursor stood when the writer was made; a write that does not
// fit copies nothing and returns kNoRoom.
class KLVWriterBuffer : public KLVWriter {
public:
    static constexpr tnResult kNoRoom = TN_E_INSUFFICIENT_BUFFER;

    KLVWriterBuffer(std::uint8_t*& cursor, std::size_t capacity) : m_cursor(cursor), m_end(cursor + capacity) {}
    std::int32_t write(const void* bytes, std::uint32_t length) override;
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_cursor); }

private:
    std::uint8_t*& m_cursor;
    std::uint8_t* m_end;
};

// Writes through an output essence's write operation.
class KLVWriterStream : public KLVWriter {
public:
    explicit KLVWriterStream(tnEssence& out) : m_out(out) {}
    std::int32_t write(const void* bytes, std::uint32_t length) override;

private:
    tnEssence& m_out;
};

// ---- BER lengths ------------------------------------------------------------

// The 4-byte form (0x83 and three bytes); TN_E_BER_LENGTH_ENCODE and nothing written for
// a length of 0xFFFFFF or more.
tnResult writeBerLengthToBuffer(KLVWriter& out, std::uint64_t length);
// The 9-byte form (0x88 and eight bytes).
tnResult writeBerLength8ToBuffer(KLVWriter& out, std::uint64_t length);
// The size of the form tnEssence::writeBerLengthAuto writes: 4, 8 or 9.
std::uint32_t berLengthSizeFor(std::uint64_t length);
// The bytes of a BER length field from its first byte: 1 below 0x80, else the
// low four bits plus one.
std::uint32_t berFieldSize(std::uint8_t first);
// A BER length in memory (short form, or 0x81 to 0x88 and that many bytes);
// 0 for 0x80, first bytes above 0x88 and fields cut short. Never throws.
std::uint64_t decodeBerLength(std::span<const std::uint8_t> bytes);

// ---- fill and the KLV alignment grid -------------------------------------------

// The size after the padding that the KAG fills add: unchanged without a grid
// or on a boundary, else up to the next boundary that leaves room for a fill item.
std::uint64_t kagAlignedSize(std::uint32_t kag, std::uint64_t size);
// The bytes of the fill item that brings the essence's position to the next
// KAG boundary (0 on a boundary).
std::uint64_t kagFillLength(std::uint32_t kag, const tnEssence& essence);
// The fill item that brings position + offset to a KAG boundary, its zeros
// written in pieces of at most chunk bytes from the caller's zero buffer;
// the first failing write ends it with its code.
tnResult writeKagFillAfter(std::uint32_t kag, std::uint64_t offset, tnEssence& essence, std::uint32_t chunk,
                           std::span<const std::uint8_t> zeros);
// The fill item that brings offset to a KAG boundary, written to memory.
tnResult writeKagFillToBuffer(std::uint32_t kag, KLVWriter& out, std::uint64_t offset);
