/*
 * Builds the samplings of uncompressed 4:2:2 video and measures their rows. Every sampling starts
 * in makeYUVBase, which refuses a bad bit depth before a row is measured, and then gains its sizes
 * and scan. makeYUV and makeYUV8 share makeYUVWithRules and differ by a RasterRules table,
 * makeYUVStrict takes a narrower set of rasters, and the anySize form skips the raster checks. Row
 * lengths come from yuvBytesPerRow, whose own limits matter wherever it runs before or without a
 * raster check.
 */
#include "tnVideoSampling2YUV.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"
#include "tnVideoSamplingHelper.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

const wchar_t* const kName = L"YUV";

// The general preset and the graphics' 8-bit one differ only in these rules.
struct RasterRules {
    // These heights pass without checkSDHeight being asked. The array has a fixed size, so spare
    // slots repeat W, which adds nothing to the match.
    std::array<std::int32_t, 5> extraSDHeights;  // besides 480, 486 and 576
    // Picks the side that tells UHD from HD. For 1920 x 2160, true takes the UHD width check
    // because of the height, while false takes the HD one because 1920 is below 2000.
    bool widthByHeight;                          // else by the width itself
    // When true, a height of W ends the check before the stored width is judged.
    bool openHeightLeavesWidthOpen;
};

constexpr RasterRules kGeneralRules{{W, 608, 512, 592, 496}, false, false};
constexpr RasterRules kGraphicsRules{{W, 608, 512, W, W}, true, true};

template <class Values>
bool isOneOf(std::int32_t value, const Values& values) {
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

void checkSDRaster(const RasterRules& rules, std::int32_t storedWidth, std::int32_t storedHeight) {
    if (!isOneOf(storedHeight, rules.extraSDHeights) && storedHeight != 486) checkSDHeight(storedHeight, kName);
    // Unlike checkHDRaster, this makes no exception for a width of W: it must be exactly 720.
    if (storedWidth != 720) failStoredWidth(storedWidth, kName);
}

void checkHDRaster(const RasterRules& rules, std::int32_t storedWidth, std::int32_t height) {
    // W is singled out before the numeric comparisons, which would judge it as a real height. Of
    // the rest, 2000 and up must be 2160, 720 passes, and other heights go to check1080Height.
    if (height != W) {
        if (height >= 2000) {
            if (height != 2160) failHeight(height, kName);
        } else if (height != 720) {
            check1080Height(height, kName);
        }
    }
    if (storedWidth == W || (rules.openHeightLeavesWidthOpen && height == W)) return;
    const bool uhd = rules.widthByHeight ? height >= 2000 : storedWidth >= 2000;
    if (uhd) {
        // 2048 here and 960 below pass in addition to the widths the shared checks accept.
        if (storedWidth != 2048) check4KStoredWidth(storedWidth, kName);
    } else if (storedWidth != 960) {
        checkHDStoredWidth(storedWidth, kName);
    }
}

// Family, codec, chroma, packing and a bit depth of 8, 10 or 16.
tnVS makeYUVBase(std::int32_t bitDepth, const std::wstring& yuvType) {
    tnVS vs(L"uncompressed", L"yuv");
    vs.set(keys::kChromaSampling, L"422");
    vs.set(keys::kYuvType, yuvType);
    // The row arithmetic knows just these three depths, so a wildcard depth is refused here too.
    if (!isOneOf(bitDepth, std::array{8, 10, 16})) {
        fail(L"Bit depth " + std::to_wstring(bitDepth) + L" invalid for YUV");
    }
    vs.set(keys::kBitDepth, bitDepth);
    return vs;
}

// An open width gives an open row. A known width with a wildcard packing leaves the key out, since
// the row cannot be known; otherwise the row is computed.
void setYUVRowBytes(tnVS& vs, std::int32_t bitDepth, const std::wstring& yuvType, std::int32_t storedWidth) {
    if (storedWidth == W) {
        vs.set(keys::kUncompressedBytesPerRow, W);
    } else if (yuvType != tnAttributes::kWildcardText) {
        vs.set(keys::kUncompressedBytesPerRow, tnVideoSamplingHelper::yuvBytesPerRow(storedWidth, bitDepth, yuvType));
    }
}

tnVS makeYUVWithRules(const RasterRules& rules, std::int32_t bitDepth, const std::wstring& yuvType,
                      const std::wstring& scan, std::int32_t storedWidth, std::int32_t storedHeight,
                      std::int32_t displayWidth) {
    tnVS vs = makeYUVBase(bitDepth, yuvType);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kStoredWidth, storedWidth);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
    const std::int32_t height = codedHeightAs1080(storedHeight);
    // A stored width of 720 selects the SD rules whatever the height, so 720 x 1080 is judged as
    // SD and its height goes to checkSDHeight. The SD check sees the height as given, the HD check
    // the converted one.
    if (storedHeight < 720 || storedWidth == 720) {
        checkSDRaster(rules, storedWidth, storedHeight);
    } else {
        checkHDRaster(rules, storedWidth, height);
    }
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kDisplayHeight, height);
    // Measured once the raster is known to be sane, so an absurd width cannot
    // overflow the row arithmetic.
    setYUVRowBytes(vs, bitDepth, yuvType, storedWidth);
    return vs;
}

// The strict preset's rasters: SD, HD or UHD by the height, each with its own widths.
void checkFixedRaster(std::int32_t storedWidth, std::int32_t storedHeight) {
    // The same split as in makeYUVWithRules, but the height is not converted first, and 2048 and
    // 960 get no exception of their own.
    if (storedHeight < 720 || storedWidth == 720) {
        checkSDHeight(storedHeight, kName);
        if (storedWidth != 720) failStoredWidth(storedWidth, kName);
    } else if (storedHeight >= 2000) {
        if (storedHeight != 2160) failHeight(storedHeight, kName);
        check4KStoredWidth(storedWidth, kName);
    } else {
        if (storedHeight != 720) check1080Height(storedHeight, kName);
        checkHDStoredWidth(storedWidth, kName);
    }
}

}  // namespace

tnVS makeYUVStrict(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan,
                   std::int32_t storedWidth, std::int32_t storedHeight, std::int32_t displayWidth) {
    constexpr std::int32_t kShortestRow = 128;
    constexpr std::int32_t kLongestRow = 24000;
    tnVS vs = makeYUVBase(bitDepth, yuvType);
    if (yuvType != tnAttributes::kWildcardText) {
        // Measured before the raster check, which is possible because yuvBytesPerRow itself
        // refuses negative and overflowing widths. A 10-bit packing it does not know yields 0 and
        // fails the lower bound.
        const std::int32_t row = tnVideoSamplingHelper::yuvBytesPerRow(storedWidth, bitDepth, yuvType);
        if (row < kShortestRow || row > kLongestRow)
            fail(L"Bytes per row " + std::to_wstring(row) + L" invalid for YUV");
        vs.set(keys::kUncompressedBytesPerRow, row);
    }
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kStoredWidth, storedWidth);
    checkScan(scan);
    vs.set(keys::kScan, scan);
    checkFixedRaster(storedWidth, storedHeight);
    vs.set(keys::kStoredHeight, storedHeight);
    vs.set(keys::kDisplayHeight, storedHeight);
    return vs;
}

tnVS makeYUV(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t displayWidth) {
    return makeYUVWithRules(kGeneralRules, bitDepth, yuvType, scan, storedWidth, storedHeight, displayWidth);
}

tnVS makeYUV(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t displayWidth, bool anySize) {
    if (!anySize) return makeYUV(bitDepth, yuvType, scan, storedWidth, storedHeight, displayWidth);
    tnVS vs = makeYUVBase(bitDepth, yuvType);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kStoredWidth, storedWidth);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
    vs.set(keys::kStoredHeight, storedHeight);
    vs.set(keys::kDisplayHeight, storedHeight);
    // No raster check has run here, so the limits inside yuvBytesPerRow are what stops an absurd
    // width.
    setYUVRowBytes(vs, bitDepth, yuvType, storedWidth);
    return vs;
}

tnVS makeYUV8(const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
              std::int32_t storedHeight, std::int32_t displayWidth) {
    return makeYUVWithRules(kGraphicsRules, 8, yuvType, scan, storedWidth, storedHeight, displayWidth);
}

}  // namespace tnVideoSampling2

namespace tnVideoSamplingHelper {

std::int32_t yuvBytesPerRow(std::int32_t width, std::int32_t bitDepth, const std::wstring& yuvType) {
    // Widened to 64 bits so that the products below cannot overflow before the range test at the
    // end.
    const std::int64_t w = width;
    std::int64_t bytes = 0;
    switch (bitDepth) {
        case 8:
            bytes = w * 2;
            break;
        case 10:
            // For v210 at 1280 pixels: 214 groups make 3424 bytes, padded to 3456. At 1920, 320
            // groups make 5120, already a multiple of 128.
            if (yuvType == L"v210") {
                // Whole groups of 6 pixels at 16 bytes, the row padded to 128 bytes.
                bytes = ((w + 5) / 6 * 16 + 127) & ~std::int64_t{127};
            } else if (yuvType == L"10_2_8") {
                // Five bytes for each pair of pixels, an odd last pixel taking a whole pair: 1920
                // gives 4800 and 3 gives 10.
                bytes = (w + 1) / 2 * 5;
            }
            break;
        case 16:
            bytes = w * 4;
            break;
        default:
            tnVideoSampling2::fail(L"Unexpected bitDepth " + std::to_wstring(bitDepth));
    }
    // One test serves all depths. At 8 bits a width of 1073741824 would need 2147483648 bytes, one
    // more than the result can hold.
    if (width < 0 || bytes > std::numeric_limits<std::int32_t>::max()) {
        tnVideoSampling2::fail(L"Unexpected width " + std::to_wstring(width));
    }
    return static_cast<std::int32_t>(bytes);
}

std::int32_t yuvLineBytes(const tnVS& sampling) {
    namespace keys = tnAttributeKeys;
    const std::int32_t computed =
        yuvBytesPerRow(sampling.get(keys::kStoredWidth).asInt(), sampling.get(keys::kBitDepth).asInt(),
                       sampling.get(keys::kYuvType).asString());
    // A declared row can lengthen the computed one but not shorten it: at 1920 and 8 bits, 4096
    // wins over 3840, while 3000 or a missing key leaves 3840.
    return std::max(computed, sampling.getInt(keys::kUncompressedBytesPerRow, 0));
}

}  // namespace tnVideoSamplingHelper
