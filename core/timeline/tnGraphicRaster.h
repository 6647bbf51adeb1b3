#pragma once

#include <cstdint>

#include "tnFrameRateHelper.h"
#include "tnVS.h"

// The rasters a graphic is shown on, by raster kind: 0 and 1 SD (576 lines at
// 25 frames per second, else 480), 2 1280 x 720, 3 and 4 1920 x 1080; 0, 1
// and 3 interlaced, 2 and 4 progressive. Kinds above 4 are taken as SD. Both
// the graphics that render pictures and those that only describe them in an
// EDL's composition answer from this table.
namespace tnGraphicRaster {

struct Raster {
    std::int32_t width;
    std::int32_t height;
    const wchar_t* scan;
};

Raster of(std::uint32_t kind, EFrameRate rate);
// The 8-bit 4:2:2 "uyvy" sampling of that raster.
tnVS sampling(std::uint32_t kind, EFrameRate rate);

}  // namespace tnGraphicRaster
