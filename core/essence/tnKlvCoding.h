#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tnResult.h"

class tnEssence;

// The byte forms of the KLV layer that essences and memory writers share: BER
// lengths, fill items and the padding to the KLV alignment grid (KAG). The
// essence's own writing operations (tnEssence.h) and the MXF code's buffer
// writers both take their bytes from here, so the forms exist once.
namespace tnKlv {

// A BER length that the form asked for cannot hold, or a value too long for
// its length field: nothing is written.
inline constexpr tnResult kBerLengthRefused = TN_E_BER_LENGTH_ENCODE;
// Lengths below this take the 4-byte form (0x83 and three bytes).
inline constexpr std::uint64_t kBer4Limit = 0xFFFFFF;
// Lengths below this take the 8-byte form (0x87 and seven bytes).
inline constexpr std::uint64_t kBer8Limit = 0xFFFFFFFFFFFFFFULL;
// The smallest fill item: a key and a 4-byte length.
inline constexpr std::uint32_t kFillItemMinimum = 20;

// 0x80 + (size - 1) followed by the length in size - 1 bytes, most
// significant first; size is 4, 8 or 9 and the caller has checked that the
// length fits. Returns size.
std::size_t encodeBer(std::uint64_t length, std::size_t size, std::uint8_t* out);

// The bytes of a fill item from a position up to the next KAG boundary: 0 on
// a boundary or without a grid (KAG 0 or 1), else at least kFillItemMinimum
// bytes ending on a boundary (one or more KAGs more when the gap is smaller).
std::uint64_t kagFillSize(std::uint32_t kag, std::uint64_t position);

// The 16 bytes of the version-2 fill key.
const std::uint8_t* fillKey();

// A block of zeros to write fill values from.
std::span<const std::uint8_t> zeroBlock();

// A fill item whose value is valueLength zero bytes, through write(bytes,
// length) -> code, the zeros in pieces of at most chunk bytes taken from zeros
// (the zero block when empty). A length the 4-byte BER form cannot hold is
// refused before anything is written; otherwise the first failing write ends
// it with its code.
template <typename Write>
tnResult writeFillItem(Write&& write, std::uint64_t valueLength, std::span<const std::uint8_t> zeros = {},
                       std::uint32_t chunk = 0) {
    if (valueLength >= kBer4Limit) return kBerLengthRefused;
    std::uint8_t head[kFillItemMinimum];
    for (std::size_t i = 0; i < 16; ++i) head[i] = fillKey()[i];
    encodeBer(valueLength, 4, head + 16);
    if (const tnResult result = write(head, kFillItemMinimum); result != TN_S_OK) return result;
    if (zeros.empty()) zeros = zeroBlock();
    const std::uint64_t piece = chunk && chunk < zeros.size() ? chunk : zeros.size();
    for (std::uint64_t done = 0; done < valueLength;) {
        const auto count = static_cast<std::uint32_t>(valueLength - done < piece ? valueLength - done : piece);
        if (const tnResult result = write(zeros.data(), count); result != TN_S_OK) return result;
        done += count;
    }
    return TN_S_OK;
}

// The same through an essence's write.
tnResult writeFillItem(tnEssence& out, std::uint64_t valueLength, std::span<const std::uint8_t> zeros = {},
                       std::uint32_t chunk = 0);

}  // namespace tnKlv
