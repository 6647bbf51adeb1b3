#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnVS.h"

namespace tnVideoSamplingHelper {

// The first of the requested output samplings; an empty list first gets one
// empty sampling, so callers can always read and fill the first.
tnVS& frontOrDefault(std::vector<tnVS>& samplings);

// Bytes of one stored row of uncompressed video. 10-bit rows depend on the
// packing ("v210" or "10_2_8"; 0 for any other); depths other than 8, 10 and
// 16, and widths whose row does not fit 32 bits, throw tnException 0x80E06007.
std::int32_t yuvBytesPerRow(std::int32_t width, std::int32_t bitDepth, const std::wstring& yuvType);

}  // namespace tnVideoSamplingHelper
