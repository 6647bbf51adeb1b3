/*
 * Builds the sampling descriptions of DNxHD and DNxHR from one constant table keyed by resolution
 * id. Each maker goes through makeDNxHD, which looks up the row and copies its chroma, rate range,
 * scan, raster and bit depth. The other two then change that result: one adds a concrete bit rate,
 * the other replaces the raster. An id outside the table ends in fail before a sampling is built.
 */
#include "tnVideoSampling2DNxHD.h"

#include <algorithm>
#include <array>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"
#include "tnVideoSamplingHelper.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

struct DNxHDResolution {
    std::int32_t id;
    std::int32_t bitRateLo;  // Mb/s
    std::int32_t bitRateHi;  // Mb/s
    bool progressive;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitDepth;
};

// Rows with W for both sizes have no raster of their own: makeDNxHD passes W on, and
// makeDNxHDSized puts real sizes in its place.
constexpr std::array<DNxHDResolution, 15> kResolutions{{
    {1235, 175, 220, true, 1920, 1080, 10},
    {1237, 115, 145, true, 1920, 1080, 8},
    {1238, 175, 220, true, 1920, 1080, 8},
    {1241, 185, 220, false, 1920, 1080, 10},
    {1242, 120, 145, false, 1920, 1080, 8},
    {1243, 185, 220, false, 1920, 1080, 8},
    {1250, 90, 220, true, 1280, 720, 10},
    {1251, 90, 220, true, 1280, 720, 8},
    {1252, 60, 145, true, 1280, 720, 8},
    {1253, 36, 45, true, 1920, 1080, 8},
    {1270, 36, 45, true, W, W, 10},
    {1271, 36, 45, true, W, W, 10},
    {1272, 36, 45, true, W, W, 8},
    {1273, 36, 45, true, W, W, 8},
    {1274, 36, 45, true, W, W, 8},
}};

// These are bits per second, while the table's range is in Mb/s. The match is exact: 145000000
// passes, 145 does not.
constexpr std::array<std::int32_t, 10> kDNxHDBitRates{36000000,  45000000,  60000000,  90000000,  115000000,
                                                      120000000, 145000000, 175000000, 185000000, 220000000};

void setRaster(tnVS& vs, std::int32_t width, std::int32_t height) {
    vs.set(keys::kStoredWidth, width);
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kDisplayWidth, width);
    vs.set(keys::kDisplayHeight, height);
}

}  // namespace

tnVS makeDNxHD(std::int32_t resolutionId) {
    const auto row = std::find_if(kResolutions.begin(), kResolutions.end(),
                                  [&](const DNxHDResolution& r) { return r.id == resolutionId; });
    // The lines below dereference row, so they rely on fail not returning.
    if (row == kResolutions.end()) fail(L"Resolution ID " + std::to_wstring(resolutionId) + L" invalid for DNxHD");
    tnVS vs(L"dnxhd", L"dnxhd");
    // The first DNxHR id is the 4:4:4 one.
    vs.set(keys::kChromaSampling, row->id == 1270 ? L"444" : L"422");
    vs.set(keys::kBitRateLo, row->bitRateLo);
    vs.set(keys::kBitRateHi, row->bitRateHi);
    vs.set(keys::kScan, row->progressive ? keys::kScanProgressive : keys::kScanInterlace);
    setRaster(vs, row->width, row->height);
    vs.set(keys::kBitDepth, row->bitDepth);
    vs.set(keys::kDnxhdResolutionId, resolutionId);
    return vs;
}

tnVS makeDNxHDWithBitRate(std::int32_t bitRate, std::int32_t resolutionId) {
    tnVS vs = makeDNxHD(resolutionId);
    // The id was looked up first, so an unknown id is reported before a bad rate. The rate is
    // compared with the whole list, not with the range of the id's row.
    if (!tnVideoSamplingHelper::isDNxHR(resolutionId) &&
        std::find(kDNxHDBitRates.begin(), kDNxHDBitRates.end(), bitRate) == kDNxHDBitRates.end()) {
        fail(L"Bit rate " + std::to_wstring(bitRate) + L" invalid for DNxHD");
    }
    vs.set(keys::kBitRate, bitRate);
    return vs;
}

tnVS makeDNxHDSized(std::int32_t resolutionId, std::int32_t width, std::int32_t height) {
    tnVS vs = makeDNxHD(resolutionId);
    // Replaces all four sizes from the row, so a fixed 1920 x 1080 gives way just as W does.
    setRaster(vs, width, height);
    return vs;
}

}  // namespace tnVideoSampling2
