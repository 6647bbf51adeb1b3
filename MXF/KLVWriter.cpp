/*
 * Sends item bytes to memory or to an essence through one interface, and builds the BER lengths
 * and fill items that go between them. The length and fill helpers compute a size with tnKlv and
 * pass the bytes to a KLVWriter or an essence, returning its result.
 */
#include "KLVWriter.h"

#include <algorithm>
#include <cstring>

#include "tnByteCursor.h"
#include "tnEssence.h"

std::int32_t KLVWriterBuffer::write(const void* bytes, std::uint32_t length) {
    // Checked before copying, so a refused write leaves the cursor where it was and a shorter one
    // may still fit.
    if (length > remaining()) return kNoRoom;
    if (length) std::memcpy(m_cursor, bytes, length);
    m_cursor += length;
    return TN_S_OK;
}

std::int32_t KLVWriterStream::write(const void* bytes, std::uint32_t length) { return m_out.write(bytes, length); }

tnResult writeBerLengthToBuffer(KLVWriter& out, std::uint64_t length) {
    if (length >= tnKlv::kBer4Limit) return tnKlv::kBerLengthRefused;
    std::uint8_t bytes[4];
    return out.write(bytes, static_cast<std::uint32_t>(tnKlv::encodeBer(length, 4, bytes)));
}

tnResult writeBerLength8ToBuffer(KLVWriter& out, std::uint64_t length) {
    std::uint8_t bytes[9];
    return out.write(bytes, static_cast<std::uint32_t>(tnKlv::encodeBer(length, 9, bytes)));
}

std::uint32_t berLengthSizeFor(std::uint64_t length) {
    if (length < tnKlv::kBer4Limit) return 4;
    return length < tnKlv::kBer8Limit ? 8 : 9;
}

// For example, 0x83 gives 3 + 1 = 4 bytes, the first byte included.
std::uint32_t berFieldSize(std::uint8_t first) { return first < 0x80 ? 1 : (first & 0x0F) + 1u; }

std::uint64_t decodeBerLength(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const std::uint8_t first = bytes[0];
    if (first < 0x80) return first;
    if (first == 0x80 || first > 0x88) return 0;
    const std::size_t count = first - 0x80u;
    if (bytes.size() < count + 1) return 0;
    std::uint64_t length = 0;
    // The most significant byte comes first: 0x82 0x01 0x02 gives 0x0102, or 258. At most eight
    // bytes are taken, so the shifts stay within 64 bits.
    for (std::size_t i = 1; i <= count; ++i) length = length << 8 | bytes[i];
    return length;
}

std::uint64_t kagAlignedSize(std::uint32_t kag, std::uint64_t size) { return size + tnKlv::kagFillSize(kag, size); }

std::uint64_t kagFillLength(std::uint32_t kag, const tnEssence& essence) {
    return tnKlv::kagFillSize(kag, essence.position());
}

tnResult writeKagFillAfter(std::uint32_t kag, std::uint64_t offset, tnEssence& essence, std::uint32_t chunk,
                           std::span<const std::uint8_t> zeros) {
    const std::uint64_t size = tnKlv::kagFillSize(kag, essence.position() + offset);
    if (size == 0) return TN_S_OK;
    // The size covers the whole fill item, so its smallest form is taken off to leave the number
    // of zeros. The subtraction relies on kagFillSize giving either 0 or at least that minimum.
    return tnKlv::writeFillItem(essence, size - tnKlv::kFillItemMinimum, zeros, chunk);
}

tnResult writeKagFillToBuffer(std::uint32_t kag, KLVWriter& out, std::uint64_t offset) {
    // A KLVWriter has no position to ask for, so the caller's offset alone decides the fill.
    const std::uint64_t size = tnKlv::kagFillSize(kag, offset);
    if (size == 0) return TN_S_OK;
    return tnKlv::writeFillItem([&out](const void* bytes, std::uint32_t length) { return out.write(bytes, length); },
                                size - tnKlv::kFillItemMinimum);
}
