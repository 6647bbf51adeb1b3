/*
 * Builds ProRes presets from a quality, a scan and a raster, refusing combinations that do not
 * exist. makeProRes derives chroma, bit depth and brand and checks the values as it sets them;
 * makeProResWithBitRate calls it first and then adds the bit rate and the stored height.
 */
#include "tnVideoSampling2ProRes.h"

#include "StringUtilities.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

const wchar_t* const kName = L"ProRes";

// A stored or display width decides the brand; the later one wins.
void setWidthAndBrand(tnVS& vs, const std::wstring& widthKey, std::int32_t width, bool is4444) {
    if (width != W) {
        // The width 720 is the one SD case; any other width given is treated as HD.
        if (width == 720) {
            vs.set(keys::kBrand, L"prores sd");
            if (is4444) fail(L"Prores quality 4444 not supported at SD");
        } else {
            vs.set(keys::kBrand, L"prores hd");
            // 960 is accepted here directly, without being put to the HD width check.
            if (width != 960) checkHDStoredWidth(width, kName);
        }
    }
    vs.set(widthKey, width);
}

// Expects the quality in lower case. The result 0 stands for an unknown quality, which makeProRes
// turns into a failure.
std::int32_t bitDepthOf(const std::wstring& quality) {
    if (quality == keys::kProRes4444) return 16;
    if (quality == keys::kProResHq || quality == keys::kProResNormal || quality == keys::kProResLt ||
        quality == keys::kProResProxy) {
        return 10;
    }
    return 0;
}

}  // namespace

tnVS makeProRes(const std::wstring& quality, const std::wstring& scan, std::int32_t storedWidth,
                std::int32_t displayHeight, std::int32_t displayWidth) {
    // The lowered text serves the comparisons; the preset stores the caller's spelling.
    const std::wstring lowered = tnUtils::Strings::ToLower(quality);
    const bool is4444 = lowered == keys::kProRes4444;
    tnVS vs(L"prores", L"prores");
    vs.set(keys::kChromaSampling, is4444 ? L"444" : L"422");
    const std::int32_t bitDepth = bitDepthOf(lowered);
    if (bitDepth == 0) fail(L"Prores unexpected quality \"" + quality + L"\"");
    vs.set(keys::kBitDepth, bitDepth);
    vs.set(keys::kProResQuality, quality);
    setWidthAndBrand(vs, keys::kStoredWidth, storedWidth, is4444);
    // Must follow the stored width, because the display width has the last word on the brand.
    setWidthAndBrand(vs, keys::kDisplayWidth, displayWidth, is4444);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
    if (displayHeight != W) {
        // The stored width, not the display width, chooses which heights are allowed. For SD, 486
        // is accepted in addition to what checkSDHeight takes.
        if (storedWidth == 720) {
            if (displayHeight != 486) checkSDHeight(displayHeight, kName);
        } else if (displayHeight != 720) {
            check1080Height(displayHeight, kName);
        }
    }
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredHeight, W);
    return vs;
}

tnVS makeProResWithBitRate(const std::wstring& quality, const std::wstring& scan, std::int32_t storedHeight,
                           std::int32_t storedWidth, std::int32_t displayHeight, std::int32_t displayWidth,
                           std::int32_t bitRate) {
    tnVS vs = makeProRes(quality, scan, storedWidth, displayHeight, displayWidth);
    vs.set(keys::kBitRate, bitRate);
    // Replaces the value makeProRes left. It is stored as given; of the two heights, makeProRes
    // checks the display height.
    vs.set(keys::kStoredHeight, storedHeight);
    return vs;
}

}  // namespace tnVideoSampling2
