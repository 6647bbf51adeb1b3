/*
 * Works out the size of one uncompressed YUV frame as stored lines times the bytes of a row, which
 * follow from stored width, bit depth and YUV type.
 */
#include <string>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"
#include "tnVideoSamplingHelper.h"

// Raster classes 1 to 4 and 6 answer with the stored height; class 5 and any other number throw.
std::int32_t tnVS::yuvStoredHeight() const {
    namespace keys = tnAttributeKeys;
    const int rasterClass = tnVideoSamplingHelper::videoFormat(*this);
    switch (rasterClass) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
            return get(keys::kStoredHeight).asInt();
        default:
            TN_THROW(tnException, L"Unsupported codec res " + std::to_wstring(rasterClass) + L" for yuv", TN_E_FAIL);
    }
}

std::wstring tnVS::uncompressedYuvType() const {
    namespace keys = tnAttributeKeys;
    if (isEqual(keys::kFamily, L"uncompressed")) return get(keys::kYuvType).asString();
    // For other families the depth decides: 10 bits give v210, any other depth uyvy.
    return get(keys::kBitDepth).asInt() == 10 ? L"v210" : L"uyvy";
}

std::uint32_t tnVS::uncompressedFrameBytes() const {
    namespace keys = tnAttributeKeys;
    const std::int32_t row = tnVideoSamplingHelper::yuvBytesPerRow(get(keys::kStoredWidth).asInt(),
                                                                   get(keys::kBitDepth).asInt(), uncompressedYuvType());
    return tnVideoSamplingHelper::FrameBytes(yuvStoredHeight(), L"uncompressed frame").times(row).bytes();
}
