/*
 * Produces the byte forms of BER lengths and KLV fill items and writes them through an essence.
 * The tnEssence methods choose a length form or a fill size, let the tnKlv functions build the
 * bytes, and pass them to write, whose result they return. The KAG methods measure from
 * m_position, so they must be called exactly where the fill is to start.
 */
#include "tnKlvCoding.h"

#include <algorithm>
#include <array>

#include "tnEssence.h"
#include "tnUL.h"

namespace tnKlv {

std::size_t encodeBer(std::uint64_t length, std::size_t size, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(0x80 + (size - 1));
    // Fills from the last byte backwards: 1000 with size 4 becomes 83 00 03 E8.
    for (std::size_t i = size - 1; i >= 1; --i) {
        out[i] = static_cast<std::uint8_t>(length);
        length >>= 8;
    }
    return size;
}

std::uint64_t kagFillSize(std::uint32_t kag, std::uint64_t position) {
    if (kag <= 1) return 0;
    const std::uint64_t gap = (kag - position % kag) % kag;
    if (gap == 0) return 0;
    // Grids finer than a fill item take as many whole KAGs as a fill needs.
    const std::uint64_t shortBy = gap < kFillItemMinimum ? kFillItemMinimum - gap : 0;
    // With a KAG of 512, position 1000 leaves a gap of 24, which is enough. Position 1010 leaves
    // 14, which is 6 short, so one more KAG makes 526.
    return gap + (shortBy + kag - 1) / kag * kag;
}

const std::uint8_t* fillKey() { return tnULDictionary::entry(ul::FillV2).bytes().data(); }

std::span<const std::uint8_t> zeroBlock() {
    static const std::array<std::uint8_t, 64 * 1024> zeros{};
    return zeros;
}

tnResult writeFillItem(tnEssence& out, std::uint64_t valueLength, std::span<const std::uint8_t> zeros,
                       std::uint32_t chunk) {
    // The lambda is not a tnEssence, so this call picks the template rather than this overload
    // again.
    return writeFillItem([&out](const void* bytes, std::uint32_t length) { return out.write(bytes, length); },
                         valueLength, zeros, chunk);
}

}  // namespace tnKlv

// ---- tnEssence's KLV writing ------------------------------------------------

tnResult tnEssence::writeBerLength(std::uint64_t length) {
    if (length >= tnKlv::kBer4Limit) return tnKlv::kBerLengthRefused;
    std::uint8_t bytes[4];
    return write(bytes, static_cast<std::uint32_t>(tnKlv::encodeBer(length, 4, bytes)));
}

tnResult tnEssence::writeBerLength8(std::uint64_t length) {
    std::uint8_t bytes[9];
    return write(bytes, static_cast<std::uint32_t>(tnKlv::encodeBer(length, 9, bytes)));
}

tnResult tnEssence::writeBerLengthAuto(std::uint64_t length) {
    if (length < tnKlv::kBer4Limit) return writeBerLength(length);
    if (length >= tnKlv::kBer8Limit) return writeBerLength8(length);
    std::uint8_t bytes[8];
    return write(bytes, static_cast<std::uint32_t>(tnKlv::encodeBer(length, 8, bytes)));
}

tnResult tnEssence::writeFill(std::uint64_t length) { return tnKlv::writeFillItem(*this, length); }

tnResult tnEssence::writeKagFill(std::uint32_t kag) { return writeKagFillFrom(kag, {}); }

tnResult tnEssence::writeKagFillFrom(std::uint32_t kag, std::span<const std::uint8_t> zeros) {
    const std::uint64_t size = tnKlv::kagFillSize(kag, m_position);
    if (size == 0) return TN_S_OK;
    // A non-zero size is at least 20, so the subtraction cannot wrap; a size of 24 leaves a value
    // of 4 bytes.
    return tnKlv::writeFillItem(*this, size - tnKlv::kFillItemMinimum, zeros);
}

std::uint32_t tnEssence::readBerLengthTolerant() {
    std::uint8_t bytes[9]{};
    if (read(bytes, 1) != TN_S_OK) return 0;
    if (bytes[0] < 0x80) return bytes[0];
    // 0x80 gives no byte count, and counts above 8 would overrun both the array and the 64-bit
    // length. The answer 0 thus stands for a refusal, a failed read or a real zero length alike.
    if (bytes[0] == 0x80 || bytes[0] > 0x88) return 0;
    const unsigned count = bytes[0] - 0x80;
    if (read(bytes + 1, count) != TN_S_OK) return 0;
    std::uint64_t length = 0;
    for (unsigned i = 1; i <= count; ++i) length = length << 8 | bytes[i];
    return length <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(length) : 0;
}
