#pragma once

#include <cstdint>

// The row kernels of the picture conversions. A row is handled as its samples
// in "uyvy" order (Cb0 Y0 Cr0 Y1 Cb2 Y2 ..., two a pixel), each in its own
// 16-bit value whatever its depth; readers and writers move them between that
// form and the layouts of UncompressedVideoFrame, and the filters work on it.
// Pixel counts are even. Values in the pictures are little-endian.
namespace pictureRows {

// Samples of one row.
void readUyvy8(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples);
void readUyvy16(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples);
// A last partial group gives its first 2 or 4 pixels.
void readV210(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples);

void writeUyvy8(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row);
void writeUyvy16(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row);
// Whole groups while 6 pixels and 16 bytes remain; then, with at least 2
// pixels and 8 bytes left, a partial group over black of its first 2 pixels
// (or 4, with 4 pixels and 12 bytes left); black up to rowBytes in whole
// groups of 16 bytes.
void writeV210(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row, std::uint32_t rowBytes);
// Luma, Cr and Cb into three planes, 16 bits a sample.
void writePlanar(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* luma, std::uint8_t* cr,
                 std::uint8_t* cb);

// 8-bit "uyvy" rows straight into 8-bit plane rows (no 16-bit samples
// between), pairs of pixels at a time: a row's luma and, where cb and cr are
// given, its chroma; and the chroma of two rows, each sample the mean of the
// two rounded up at a half, as a 4:2:0 plane row takes it.
void uyvy8ToPlanes(const std::uint8_t* row, std::uint32_t pairs, std::uint8_t* luma, std::uint8_t* cb,
                   std::uint8_t* cr);
void uyvy8ChromaOfTwo(const std::uint8_t* first, const std::uint8_t* second, std::uint32_t pairs, std::uint8_t* cb,
                      std::uint8_t* cr);
// And the other way: the rows of 8-bit planes (chroma at half the width)
// into an 8-bit "uyvy" row.
void planes8ToUyvy(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint32_t pairs,
                   std::uint8_t* row);

// The rows of 4:2:0 chroma and of luma that go together: an interlaced
// picture subsamples each field on its own. The chroma row that serves a luma
// row; and the two luma rows of a picture rows tall whose chroma makes up a
// chroma row (the last row standing in for those past the picture).
int chroma420Row(int lumaRow, bool interlaced);
struct LumaRowPair {
    int first;
    int second;
};
LumaRowPair lumaRowsOfChroma420(int chromaRow, int rows, bool interlaced);

// Samples of one depth to another: 8 to 10 bits and 10 to 16 shift left (by
// 2 and 6); 10 to 8 and 16 to 10 round to the nearest sample of the smaller
// depth (the top one where rounding up would overflow it), as the codecs'
// own converters do: dropping the low bits would darken every picture by
// half a step.
void changeDepth(std::uint16_t* samples, std::uint32_t count, std::int32_t fromDepth, std::int32_t toDepth);

// Width filters over one row of inputPixels, a whole number of their steps.
// 8 pixels to 6.
void filter8To6(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out);
// 6 pixels to 8.
void filter6To8(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out);
// 4 pixels to 6: the first pair, the mean of both pairs, the second pair.
void filter4To6(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out);

}  // namespace pictureRows
