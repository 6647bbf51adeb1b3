/*
 * Turns a graphic's raster kind into a frame size and scan, and these into a sampling; the rate
 * matters only in the default branch.
 */
#include "tnGraphicRaster.h"

#include "tnVideoSampling2YUV.h"

namespace tnGraphicRaster {

Raster of(std::uint32_t kind, EFrameRate rate) {
    switch (kind) {
        case 2:
            return {1280, 720, L"progressive"};
        case 3:
            return {1920, 1080, L"interlace"};
        case 4:
            return {1920, 1080, L"progressive"};
        default:
            return {720, rate == TN_FR_25 ? 576 : 480, L"interlace"};
    }
}

tnVS sampling(std::uint32_t kind, EFrameRate rate) {
    const Raster raster = of(kind, rate);
    // The raster width is passed twice, so stored and display width agree.
    return tnVideoSampling2::makeYUV8(L"uyvy", raster.scan, raster.width, raster.height, raster.width);
}

}  // namespace tnGraphicRaster
