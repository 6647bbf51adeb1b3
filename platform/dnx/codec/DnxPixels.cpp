/*
 * Moves single rows of 4:2:2 samples between packed "uyvy" or "v210" bytes and separate luma, Cb
 * and Cr planes. The general path has two steps with the caller's Row10 between them: unpackRow
 * then row10ToPlane towards planes, planeToRow10 then packRow towards packed bytes. Two shortcuts
 * join 8-bit planes and "uyvy" directly and must give the same bytes as the two steps. The
 * functions keep no state; the caller's spans and buffers must cover the width, with chroma
 * rounded up to (width + 1) / 2 samples.
 */
#include "DnxPixels.h"

#include <algorithm>
#include <cstring>

namespace halvex::platform::dnx {

namespace {

constexpr std::uint32_t kV210GroupPixels = 6;
constexpr std::uint32_t kV210GroupBytes = 16;
constexpr std::uint32_t kV210RowAlignment = 128;

// Adding 2 before the shift rounds to the nearest 8-bit value; the cap is needed because 1022 and
// 1023 would round to 256 and wrap to 0. A sample that came from 8 bits returns unchanged: 200
// becomes 800, and (800 + 2) >> 2 is 200.
std::uint16_t to8(std::uint16_t sample10) { return static_cast<std::uint16_t>(std::min(255, (sample10 + 2) >> 2)); }

// Built byte by byte, so neither the host's byte order nor the alignment of the row matters.
std::uint32_t readLE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

void writeLE32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

// The order of the samples in the twelve places of a v210 group: Cb0 Y0 Cr0,
// Y1 Cb1 Y2, Cr1 Y3 Cb2, Y4 Cr2 Y5 (0 luma, 1 Cb, 2 Cr; and which of them).
struct GroupPlace {
    std::uint8_t component;
    std::uint8_t index;
};
constexpr GroupPlace kV210Places[12] = {{1, 0}, {0, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2},
                                        {2, 1}, {0, 3}, {1, 2}, {0, 4}, {2, 2}, {0, 5}};

// Null marks a place past the row's end, which both part-group loops skip. With width 8 and
// firstPixel 6, luma indexes 0 and 1 give samples 6 and 7, while chroma index 0 gives sample 3 and
// index 1 would be 4, past the (8 + 1) / 2 = 4 samples there are. firstPixel is a multiple of 6,
// so halving it is exact.
std::uint16_t* sampleOf(const Row10& row, const GroupPlace& place, std::uint32_t firstPixel, std::uint32_t width) {
    if (place.component == 0) {
        const std::uint32_t x = firstPixel + place.index;
        return x < width ? &row.luma[x] : nullptr;
    }
    const std::uint32_t x = firstPixel / 2 + place.index;
    if (x >= (width + 1) / 2) return nullptr;
    return place.component == 1 ? &row.cb[x] : &row.cr[x];
}

}  // namespace

std::uint32_t packedRowBytes(PackedLayout layout, std::uint32_t width) {
    // "uyvy" holds pixels in pairs: an odd last pixel takes a whole pair.
    if (layout == PackedLayout::Uyvy8) return (width + 1) / 2 * 4;
    // For 1280 pixels, 214 groups, the last with only 2 pixels, make 3424 bytes, padded to 27 *
    // 128 = 3456.
    const std::uint32_t groups = (width + kV210GroupPixels - 1) / kV210GroupPixels;
    const std::uint32_t bytes = groups * kV210GroupBytes;
    return (bytes + kV210RowAlignment - 1) / kV210RowAlignment * kV210RowAlignment;
}

void unpackRow(PackedLayout layout, const std::uint8_t* packed, std::uint32_t width, const Row10& row) {
    if (layout == PackedLayout::Uyvy8) {
        for (std::uint32_t x = 0; x < width; x += 2, packed += 4) {
            row.cb[x / 2] = static_cast<std::uint16_t>(packed[0] << 2);
            row.luma[x] = static_cast<std::uint16_t>(packed[1] << 2);
            row.cr[x / 2] = static_cast<std::uint16_t>(packed[2] << 2);
            // In an odd width the pair's second luma byte has no pixel; storing it would run past
            // the width.
            if (x + 1 < width) row.luma[x + 1] = static_cast<std::uint16_t>(packed[3] << 2);
        }
        return;
    }
    std::uint32_t first = 0;
    // Whole groups straight; a part group at the end place by place.
    for (; first + kV210GroupPixels <= width; first += kV210GroupPixels, packed += kV210GroupBytes) {
        std::uint16_t* luma = &row.luma[first];
        std::uint16_t* cb = &row.cb[first / 2];
        std::uint16_t* cr = &row.cr[first / 2];
        const std::uint32_t w0 = readLE32(packed);
        const std::uint32_t w1 = readLE32(packed + 4);
        const std::uint32_t w2 = readLE32(packed + 8);
        const std::uint32_t w3 = readLE32(packed + 12);
        cb[0] = static_cast<std::uint16_t>(w0 & 0x3FF);
        luma[0] = static_cast<std::uint16_t>((w0 >> 10) & 0x3FF);
        cr[0] = static_cast<std::uint16_t>((w0 >> 20) & 0x3FF);
        luma[1] = static_cast<std::uint16_t>(w1 & 0x3FF);
        cb[1] = static_cast<std::uint16_t>((w1 >> 10) & 0x3FF);
        luma[2] = static_cast<std::uint16_t>((w1 >> 20) & 0x3FF);
        cr[1] = static_cast<std::uint16_t>(w2 & 0x3FF);
        luma[3] = static_cast<std::uint16_t>((w2 >> 10) & 0x3FF);
        cb[2] = static_cast<std::uint16_t>((w2 >> 20) & 0x3FF);
        luma[4] = static_cast<std::uint16_t>(w3 & 0x3FF);
        cr[2] = static_cast<std::uint16_t>((w3 >> 10) & 0x3FF);
        luma[5] = static_cast<std::uint16_t>((w3 >> 20) & 0x3FF);
    }
    // Fewer than 6 pixels are left, so this runs at most once.
    for (; first < width; first += kV210GroupPixels, packed += kV210GroupBytes) {
        for (std::uint32_t place = 0; place < 12; ++place) {
            std::uint16_t* sample = sampleOf(row, kV210Places[place], first, width);
            if (sample == nullptr) continue;
            // Each word holds three places from its low bits up: place 7 is word 2 shifted by 10,
            // which is Y3 as in the whole-group path.
            const std::uint32_t word = readLE32(packed + (place / 3) * 4);
            *sample = static_cast<std::uint16_t>((word >> ((place % 3) * 10)) & 0x3FF);
        }
    }
}

void packRow(PackedLayout layout, const Row10& row, std::uint32_t width, std::uint8_t* packed) {
    if (layout == PackedLayout::Uyvy8) {
        for (std::uint32_t x = 0; x < width; x += 2, packed += 4) {
            packed[0] = static_cast<std::uint8_t>(to8(row.cb[x / 2]));
            packed[1] = static_cast<std::uint8_t>(to8(row.luma[x]));
            packed[2] = static_cast<std::uint8_t>(to8(row.cr[x / 2]));
            packed[3] = static_cast<std::uint8_t>(to8(x + 1 < width ? row.luma[x + 1] : row.luma[x]));
        }
        return;
    }
    const std::uint32_t rowBytes = packedRowBytes(layout, width);
    // Done before packed moves on, so it reaches the padding after the last group; the loops then
    // overwrite the groups.
    std::memset(packed, 0, rowBytes);
    std::uint32_t first = 0;
    for (; first + kV210GroupPixels <= width; first += kV210GroupPixels, packed += kV210GroupBytes) {
        const std::uint16_t* luma = &row.luma[first];
        const std::uint16_t* cb = &row.cb[first / 2];
        const std::uint16_t* cr = &row.cr[first / 2];
        // The masks keep a sample above 1023 from spilling into its neighbour's bits.
        auto word = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            return (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
        };
        writeLE32(packed, word(cb[0], luma[0], cr[0]));
        writeLE32(packed + 4, word(luma[1], cb[1], luma[2]));
        writeLE32(packed + 8, word(cr[1], luma[3], cb[2]));
        writeLE32(packed + 12, word(luma[4], cr[2], luma[5]));
    }
    for (; first < width; first += kV210GroupPixels, packed += kV210GroupBytes) {
        // Starting from zero leaves the places beyond the width at 0.
        std::uint32_t words[4] = {};
        for (std::uint32_t place = 0; place < 12; ++place) {
            const std::uint16_t* sample = sampleOf(row, kV210Places[place], first, width);
            if (sample != nullptr) words[place / 3] |= std::uint32_t{*sample & 0x3FFu} << ((place % 3) * 10);
        }
        for (std::uint32_t w = 0; w < 4; ++w) writeLE32(packed + w * 4, words[w]);
    }
}

void planeToRow10(const std::uint8_t* plane, int depth, std::uint32_t count, std::uint32_t step,
                  std::span<std::uint16_t> out) {
    if (depth == 8) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(plane[i * step] << 2);
        return;
    }
    // 12-bit samples lose two bits with rounding, and 4095 would round to 1024, hence the cap at
    // 1023; 10-bit samples have shift 0 and pass unchanged.
    const int shift = depth - 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* at = plane + 2 * i * step;
        const int sample = at[0] | at[1] << 8;
        out[i] = static_cast<std::uint16_t>(shift > 0 ? std::min(1023, (sample + (1 << (shift - 1))) >> shift)
                                                      : sample << -shift);
    }
}

// The length of the span sets how many samples are written. Depths other than 8 take the 10-bit
// value as it stands, low byte first, with no scaling.
void row10ToPlane(std::span<const std::uint16_t> in, int depth, std::uint8_t* plane) {
    if (depth == 8) {
        for (std::size_t i = 0; i < in.size(); ++i) plane[i] = static_cast<std::uint8_t>(to8(in[i]));
        return;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        plane[2 * i] = static_cast<std::uint8_t>(in[i]);
        plane[2 * i + 1] = static_cast<std::uint8_t>(in[i] >> 8);
    }
}

void packUyvyFromPlanes(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint32_t width,
                        std::uint8_t* packed) {
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t p = 0; p < pairs; ++p, packed += 4) {
        packed[0] = cb[p];
        packed[1] = luma[2 * p];
        packed[2] = cr[p];
        packed[3] = luma[2 * p + 1];
    }
    // For width 5, pairs is 2: the last chroma sample is index 2, and luma 4 fills both luma
    // bytes.
    if (width % 2 == 0) return;
    // An odd last pixel keeps the chroma of its pair and stands for both.
    packed[0] = cb[pairs];
    packed[1] = luma[width - 1];
    packed[2] = cr[pairs];
    packed[3] = luma[width - 1];
}

void unpackUyvyToPlanes(const std::uint8_t* packed, std::uint32_t width, std::uint8_t* luma, std::uint8_t* cb,
                        std::uint8_t* cr) {
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t p = 0; p < pairs; ++p, packed += 4) {
        cb[p] = packed[0];
        luma[2 * p] = packed[1];
        cr[p] = packed[2];
        luma[2 * p + 1] = packed[3];
    }
    if (width % 2 == 0) return;
    // packed now points at the last pair; its fourth byte is dropped, as unpackRow drops it.
    cb[pairs] = packed[0];
    luma[width - 1] = packed[1];
    cr[pairs] = packed[2];
}

}  // namespace halvex::platform::dnx
