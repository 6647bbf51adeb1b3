/*
 * Builds the sampling descriptions of the DV family in layers. A common base sets rate, bit depth
 * and chroma, the SD base adds an open scan and a width of 720, and the format makers then
 * overwrite what they know better. SD formats keep their stored width and vary only the display
 * width, while DVCPRO HD takes its sizes from a small table. Since later settings replace earlier
 * ones, the base has to be made before the raster is set.
 */
#include "tnVideoSampling2DV.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

// A null chroma leaves the attribute unset. DV25 needs this because its 625 and 525 line forms
// differ in chroma.
tnVS makeDVBase(const wchar_t* codec, std::int32_t bitRate, const wchar_t* chroma) {
    tnVS vs(L"dv", codec);
    vs.set(keys::kBitRate, bitRate);
    vs.set(keys::kBitDepth, 8);
    if (chroma) vs.set(keys::kChromaSampling, chroma);
    return vs;
}

// The SD DV bases: any scan, 720 pixels stored and displayed.
tnVS makeDVSDBase(const wchar_t* codec, std::int32_t bitRate, const wchar_t* chroma) {
    // No height is set here: makeDV25Base leaves the heights open with W, and the DVCPRO bases
    // leave them unset.
    tnVS vs = makeDVBase(codec, bitRate, chroma);
    vs.set(keys::kScan, tnAttributes::kWildcardText);
    vs.set(keys::kStoredWidth, 720);
    vs.set(keys::kDisplayWidth, 720);
    return vs;
}

// The stored width is not touched and stays at the base's 720, so a wide picture differs in its
// display width alone.
void setSDRaster(tnVS& vs, const std::wstring& scan, std::int32_t displayWidth, std::int32_t height) {
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kScan, scan);
}

// DVCPRO25 and DVCPRO50 share their rasters: 480, 486 or 576 lines, the wide
// display width by the line count.
tnVS withDVCPRORaster(tnVS vs, const std::wstring& scan, bool wide, std::int32_t height, const wchar_t* name) {
    if (height != 486) checkSDHeight(height, name);
    const std::int32_t wideWidth = height == 576 ? 1024 : 864;
    setSDRaster(vs, scan, wide ? wideWidth : 720, height);
    return vs;
}

// One accepted stored height with the stored widths it may have and the size it is displayed at.
struct DVCPROHDRaster {
    std::int32_t storedHeight;
    std::array<std::int32_t, 3> storedWidths;  // W: the stored width may be left open
    std::int32_t displayWidth;
    std::int32_t displayHeight;
};

// The array holds three widths per row, so the 720 row, which has just one real width, repeats W
// to fill it.
constexpr std::array<DVCPROHDRaster, 2> kDVCPROHDRasters{{
    {720, {960, W, W}, 1280, 720},
    {1080, {1280, 1440, W}, 1920, 1080},
}};

}  // namespace

tnVS makeDV25Base() {
    tnVS vs = makeDVSDBase(L"dv25", 25000000, nullptr);
    vs.set(keys::kStoredHeight, W);
    vs.set(keys::kDisplayHeight, W);
    return vs;
}

tnVS makeDV25_625(const std::wstring& scan, bool wide) {
    tnVS vs = makeDV25Base();
    // The base left the chroma unset: 576 lines take 4:2:0 here, 480 lines take 4:1:1 in
    // makeDV25_525.
    vs.set(keys::kChromaSampling, L"420");
    setSDRaster(vs, scan, wide ? 1024 : 720, 576);
    return vs;
}

tnVS makeDV25_525(const std::wstring& scan, bool wide) {
    tnVS vs = makeDV25Base();
    vs.set(keys::kChromaSampling, L"411");
    setSDRaster(vs, scan, wide ? 864 : 720, 480);
    return vs;
}

tnVS makeDVCPRO25Base() { return makeDVSDBase(L"dvcpro25", 25000000, L"411"); }

tnVS makeDVCPRO25(const std::wstring& scan, bool wide, std::int32_t height) {
    return withDVCPRORaster(makeDVCPRO25Base(), scan, wide, height, L"DVCPRO25");
}

tnVS makeDVCPRO50Base() { return makeDVSDBase(L"dvcpro50", 50000000, L"422"); }

tnVS makeDVCPRO50(const std::wstring& scan, bool wide, std::int32_t height) {
    return withDVCPRORaster(makeDVCPRO50Base(), scan, wide, height, L"DVCPRO50");
}

tnVS makeDVCPROHDBase() { return makeDVBase(L"dvcprohd", 100000000, L"422"); }

tnVS makeDVCPROHDAllowingWildcards(const std::wstring& scan, std::int32_t storedWidth, std::int32_t storedHeight) {
    const auto raster = std::find_if(kDVCPROHDRasters.begin(), kDVCPROHDRasters.end(),
                                     [&](const DVCPROHDRaster& r) { return r.storedHeight == storedHeight; });
    // The test for a missing row has to come first, since the second search dereferences raster.
    // The height must equal 720 or 1080, so just the width can be left open: 1440 x 1080 passes,
    // 1440 x 720 fails.
    if (raster == kDVCPROHDRasters.end() || std::find(raster->storedWidths.begin(), raster->storedWidths.end(),
                                                      storedWidth) == raster->storedWidths.end()) {
        fail(L"Stored width " + std::to_wstring(storedWidth) + L" with stored height " + std::to_wstring(storedHeight) +
             L" invalid for DVCPROHD");
    }
    tnVS vs = makeDVCPROHDBase();
    vs.set(keys::kStoredHeight, storedHeight);
    vs.set(keys::kDisplayHeight, raster->displayHeight);
    vs.set(keys::kStoredWidth, storedWidth);
    vs.set(keys::kDisplayWidth, raster->displayWidth);
    vs.set(keys::kScan, scan);
    return vs;
}

tnVS makeDVCPROHD(const std::wstring& scan, std::int32_t storedWidth, std::int32_t storedHeight) {
    // This must run before the call below, which would accept W as a stored width.
    if (storedWidth == W || storedHeight == W) {
        fail(L"Stored width " + std::to_wstring(storedWidth) + L" or stored height " + std::to_wstring(storedHeight) +
             L" cannot be wildcards for DVCPROHD");
    }
    return makeDVCPROHDAllowingWildcards(scan, storedWidth, storedHeight);
}

tnVS makeDVCPROHDForRate(const std::wstring& scan, EFrameRate rate, std::int32_t storedHeight) {
    switch (storedHeight) {
        case 720:
            return makeDVCPROHD(scan, 960, 720);
        case 1080:
            // Any rate other than 29.97 gets 1440, so 1080 lines at 25 frames/s are stored as 1440
            // x 1080.
            return makeDVCPROHD(scan, rate == TN_FR_29_97 ? 1280 : 1440, 1080);
        default:
            // No value is returned after this call, so fail must not return.
            fail(L"Stored height " + std::to_wstring(storedHeight) + L" invalid for DVCPROHD");
    }
}

}  // namespace tnVideoSampling2
