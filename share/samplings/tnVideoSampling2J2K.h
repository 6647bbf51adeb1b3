#pragma once

#include <cstdint>
#include <string>

#include "tnFrameRateHelper.h"
#include "tnVS.h"

// JPEG 2000 profiles of "j2k profile".
enum tnJ2kProfile : std::int32_t {
    kJ2kUnspecified = 0,
    kJ2kDefault = 1,
    kJ2kLossless = 2,
    kJ2kDci2K = 3,
    kJ2kDci4K = 4,
    kJ2kDCinema = 5,
};

namespace tnVideoSampling2 {

// A stored size of 0 or the wildcard takes the display size; a lossless
// sampling has no bit rate; the bit depth is left open.
tnVS makeJ2K(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t profile, std::int32_t bitRate);

}  // namespace tnVideoSampling2

// One row of the JPEG 2000 Avid table.
struct J2kAtomRow {
    std::int32_t width;
    std::int32_t height;
    bool interlaced;
    EFrameRate rate;
    std::int32_t id;
    // Bytes of one frame: the rows are coded at 200 Mb/s, the bit rate of
    // the JPEG 2000 preset, so a frame takes 25,000,000 bytes a second
    // divided by the rate.
    std::uint32_t frameBytes() const;
};
// The row of the sampling's scan and display height at the rate, or for
// pictures at most 720 wide the 720-wide row of the scan and rate; null when
// none fits. The JPEG 2000 encoder takes its frame size from the row, the MXF
// writer its Avid id.
const J2kAtomRow* j2kFrameSizeRow(const tnVS& sampling, EFrameRate rate);
// The JPEG 2000 Avid resolution id of the sampling at the rate, or 0.
std::int32_t findJ2kAtomFormat(const tnVS& sampling, EFrameRate rate);
