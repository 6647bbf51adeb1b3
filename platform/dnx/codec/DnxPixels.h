#pragma once

#include <cstdint>
#include <span>

// Rows of 4:2:2 pictures between the caller's packed layouts and the planes
// FFmpeg's VC-3 codec takes and gives. A row passes through 10-bit samples:
// luma, then Cb and Cr at half the width.
namespace halvex::platform::dnx {

enum class PackedLayout { Uyvy8, V210 };

// Bytes of a packed row of that many pixels: 2 a pixel in "uyvy"; 16 bytes
// for every 6 pixels begun in "v210", padded to a multiple of 128.
std::uint32_t packedRowBytes(PackedLayout layout, std::uint32_t width);

// A row of 10-bit samples; widths are in pixels (an odd last pixel keeps the
// chroma of its pair).
struct Row10 {
    std::span<std::uint16_t> luma;
    std::span<std::uint16_t> cb;
    std::span<std::uint16_t> cr;
};

// From a packed row of at least packedRowBytes(layout, width) bytes; 8-bit
// samples are moved up two bits.
void unpackRow(PackedLayout layout, const std::uint8_t* packed, std::uint32_t width, const Row10& row);
// Into a packed row; 8-bit samples are rounded from 10 bits. The rest of the
// row's packedRowBytes is zero in "v210", untouched in "uyvy".
void packRow(PackedLayout layout, const Row10& row, std::uint32_t width, std::uint8_t* packed);

// One plane row of a codec picture: 8-bit samples, or 16-bit little-endian
// samples of depth bits (10 or 12); every step-th sample of the plane is
// taken (2 for the chroma of a 4:4:4 plane).
void planeToRow10(const std::uint8_t* plane, int depth, std::uint32_t count, std::uint32_t step,
                  std::span<std::uint16_t> out);
// And back: 10-bit samples into a plane row of depth 8 or 10.
void row10ToPlane(std::span<const std::uint16_t> in, int depth, std::uint8_t* plane);

// A "uyvy" row straight from the rows of 8-bit 4:2:2 planes (chroma at half
// the width): the bytes planeToRow10 and packRow make of them, without the
// 10-bit row between, which costs several times the move itself.
void packUyvyFromPlanes(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint32_t width,
                        std::uint8_t* packed);
// And the other way: a "uyvy" row straight into the rows of 8-bit planes, the
// bytes unpackRow and row10ToPlane make of it.
void unpackUyvyToPlanes(const std::uint8_t* packed, std::uint32_t width, std::uint8_t* luma, std::uint8_t* cb,
                        std::uint8_t* cr);

}  // namespace halvex::platform::dnx
