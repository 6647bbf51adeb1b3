#pragma once

#include <cstdint>

// The parameter record of DNX_GetCompressedBufferSize: seven 32-bit words.
// Callers fill structSize with sizeof the record (28) and the two fixed words
// with 0 and 1; this library reads neither fixed word.
struct DnxCompressionParams {
    std::uint32_t structSize = sizeof(DnxCompressionParams);
    std::uint32_t reserved0 = 0;
    std::uint32_t compressionId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t reserved1 = 1;
    std::uint32_t bitDepth = 0;
};
static_assert(sizeof(DnxCompressionParams) == 28);

// Bytes of one compressed frame of the compression id: the fixed size of a
// DNxHD (VC-3) id, or for a DNxHR id (1270 to 1274) the size its profile
// gives the raster. 0 for a null or short record, an unknown id, or a DNxHR
// raster outside 1 to 65535 in either direction.
std::uint32_t DNX_GetCompressedBufferSize(const DnxCompressionParams* params);
