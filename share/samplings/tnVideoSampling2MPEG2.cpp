/*
 * Builds the MPEG-2 sampling descriptions, from bare bases up to the IMX and XDCAM presets. Nearly
 * all rated formats pass through setXdcamLongGopRate, which sets chroma, profile and rate and
 * recognises XDCAM rates by itself. The SD and HD makers then add raster, scan and level,
 * overwriting what the base chose, so the order of the steps decides the result. A stored width of
 * 720 sends the general makers down the SD path. The XDCAM presets call the general makers with
 * fixed arguments and put their brand on last.
 */
#include "tnVideoSampling2MPEG2.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

const wchar_t* const kChroma422 = L"422";
const wchar_t* const kChroma420 = L"420";
const wchar_t* const kLevelMain = L"main";
const wchar_t* const kLevelHigh = L"high";
const wchar_t* const kLevelHigh1440 = L"high1440";
const wchar_t* const kResolutionDefault = L"resolutiondefault";
const wchar_t* const kBrandXdcam = L"xdcam";
const wchar_t* const kBrandUnknown = L"unknown";

// The Long-GOP rates that are XDCAM formats.
struct XdcamRate {
    std::int32_t bitRate;
    const wchar_t* chroma;
    const wchar_t* level;
};

// Rate and chroma must both match: 50000000 with 4:2:0 is not an XDCAM format here.
constexpr std::array<XdcamRate, 3> kXdcamRates{{
    {25000000, L"420", L"high1440"},
    {35000000, L"420", L"high"},
    {50000000, L"422", L"high"},
}};

// Anything other than 4:2:2 gets the main profile.
const wchar_t* profileOf(const std::wstring& chroma) { return chroma == kChroma422 ? L"422" : L"main"; }

// Any height but 720 gives 1920, so this does not validate; the height checks do that.
std::int32_t hdWidthFor(std::int32_t height) { return height == 720 ? 1280 : 1920; }

// Both widths are fixed at 720, while the stored height may differ from the displayed one.
void setSDRaster(tnVS& vs, std::int32_t displayHeight, std::int32_t storedHeight) {
    vs.set(keys::kStoredWidth, 720);
    vs.set(keys::kDisplayWidth, 720);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredHeight, storedHeight);
}

// 486 lines are accepted directly; other heights are left to checkSDHeight, which gets the
// format's name for its error text.
void checkSDUnless486(std::int32_t height, const wchar_t* name) {
    if (height != 486) checkSDHeight(height, name);
}

void checkHDUnless720(std::int32_t height, const wchar_t* name) {
    if (height != 720) check1080Height(height, name);
}

// Stored width (960 allowed besides the HD widths) and display width (1280
// allowed besides 1920), both stored.
void setHDWidths(tnVS& vs, std::int32_t storedWidth, std::int32_t displayWidth, const wchar_t* name) {
    if (storedWidth != 960) checkHDStoredWidth(storedWidth, name);
    vs.set(keys::kStoredWidth, storedWidth);
    if (displayWidth != 1280) check1920DisplayWidth(displayWidth, name);
    vs.set(keys::kDisplayWidth, displayWidth);
}

// For makers that need a definite scan; setGenericHDRaster uses the check that lets a wildcard
// pass.
void setCheckedScan(tnVS& vs, const std::wstring& scan) {
    checkScan(scan);
    vs.set(keys::kScan, scan);
}

tnVS makeLongGopSD(const std::wstring& chroma, const wchar_t* name, std::int32_t bitRate, std::int32_t gopLength,
                   std::int32_t displayHeight, std::int32_t storedHeight, const std::wstring& level) {
    // Just the display height is checked; the stored height is recorded as given.
    checkSDUnless486(displayHeight, name);
    // At 50000000, 4:2:2 and a GOP of 12 this sets level "high" and brand "xdcam". With the level
    // "resolutiondefault" the lines below turn the level into "main", and the brand remains.
    tnVS vs = setXdcamLongGopRate(chroma, bitRate, gopLength);
    setSDRaster(vs, displayHeight, storedHeight);
    // The SD level replaces an XDCAM level; an XDCAM brand stays.
    vs.set(keys::kMpeg2Level, levelOrMain(level));
    vs.set(keys::kMpeg2Profile, profileOf(chroma));
    vs.set(keys::kScan, keys::kScanInterlace);
    return vs;
}

// An SD long-GOP sampling is interlaced unless asked to be progressive: a
// progressive source's frames are then coded as frames, and their chroma
// is not taken field by field.
tnVS withSDScan(tnVS vs, const std::wstring& scan) {
    // Any other scan, a wildcard included, leaves the sampling interlaced without an error.
    if (scan == keys::kScanProgressive) vs.set(keys::kScan, keys::kScanProgressive);
    return vs;
}

tnVS makeIFrameSD(const std::wstring& chroma, const wchar_t* name, std::int32_t bitRate, std::int32_t displayHeight,
                  std::int32_t storedHeight, const std::wstring& level) {
    // The GOP length of 1 means no XDCAM level or brand is set, so the level has to be filled in
    // below.
    tnVS vs = makeMPEG2_IFrameRate(chroma, bitRate);
    vs.set(keys::kStoredWidth, 720);
    vs.set(keys::kDisplayWidth, 720);
    vs.set(keys::kScan, keys::kScanInterlace);
    checkSDUnless486(displayHeight, name);
    setSDRaster(vs, displayHeight, storedHeight);
    vs.set(keys::kMpeg2Level, levelOrMain(level));
    return vs;
}

tnVS makeIFrameHD(const std::wstring& chroma, const wchar_t* sdName, const wchar_t* name, const std::wstring& scan,
                  std::int32_t bitRate, std::int32_t displayHeight, std::int32_t displayWidth,
                  std::int32_t storedHeight, std::int32_t storedWidth, const std::wstring& level) {
    // The SD result is interlaced and 720 wide whatever scan and display width were asked for.
    // sdName replaces name so that errors speak of the SD format.
    if (storedWidth == 720) return makeIFrameSD(chroma, sdName, bitRate, displayHeight, storedHeight, level);
    tnVS vs = makeMPEG2_IFrameRate(chroma, bitRate);
    checkHDUnless720(displayHeight, name);
    vs.set(keys::kDisplayHeight, displayHeight);
    // A stored 1088 becomes 1080. The display height above is checked as it was given, without
    // this mapping.
    vs.set(keys::kStoredHeight, codedHeightAs1080(storedHeight));
    setHDWidths(vs, storedWidth, displayWidth, name);
    setCheckedScan(vs, scan);
    // The level argument counts just for the SD path; HD intra frames get "high" regardless.
    vs.set(keys::kMpeg2Level, kLevelHigh);
    return vs;
}

// The generic HD descriptions: 1280 x 720 or 1920 x 1080 displayed, any
// stored height.
void setGenericHDRaster(tnVS& vs, const std::wstring& scan, std::int32_t displayHeight, const wchar_t* name) {
    // The check has to precede hdWidthFor, which would give 1920 for a height that is not valid.
    checkHDUnless720(displayHeight, name);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kDisplayWidth, hdWidthFor(displayHeight));
    vs.set(keys::kStoredWidth, hdWidthFor(displayHeight));
    vs.set(keys::kStoredHeight, W);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
}

// Needed even though setXdcamLongGopRate can set the same brand: that function skips it for a GOP
// length below 2, and the presets are branded at any length.
tnVS withXdcamBrand(tnVS vs) {
    vs.set(keys::kBrand, kBrandXdcam);
    return vs;
}

}  // namespace

// Sets no chroma, rate, level or brand; a caller has to add what its format needs.
tnVS makeMPEG2Base(std::int32_t gopLength) {
    tnVS vs(L"mpeg2", L"mpeg2");
    vs.set(keys::kBitDepth, 8);
    vs.set(keys::kMpegMaxGopLength, gopLength);
    return vs;
}

tnVS makeMPEG2Chroma(const std::wstring& chroma, std::int32_t gopLength) {
    tnVS vs = makeMPEG2Base(gopLength);
    // Chroma is compared as text, so "420" and "422" pass and "411" fails.
    if (chroma != kChroma420 && chroma != kChroma422) fail(L"Chroma " + chroma + L" invalid for MPEG2_LongGop");
    vs.set(keys::kChromaSampling, chroma);
    vs.set(keys::kMpeg2Profile, profileOf(chroma));
    return vs;
}

tnVS setXdcamLongGopRate(const std::wstring& chroma, std::int32_t bitRate, std::int32_t gopLength) {
    tnVS vs = makeMPEG2Chroma(chroma, gopLength);
    vs.set(keys::kBitRate, bitRate);
    // XDCAM formats are Long-GOP, so intra-only video stops here with its rate but no level or
    // brand. 4:2:2 at 50000000 is branded with a GOP length of 15, not with 1.
    if (gopLength < 2) return vs;
    const auto xdcam = std::find_if(kXdcamRates.begin(), kXdcamRates.end(),
                                    [&](const XdcamRate& r) { return r.bitRate == bitRate && chroma == r.chroma; });
    // A rate outside the table is no error: level and brand just stay unset for the caller to
    // decide.
    if (xdcam != kXdcamRates.end()) {
        vs.set(keys::kMpeg2Level, xdcam->level);
        vs.set(keys::kMpeg2Profile, profileOf(chroma));
        vs.set(keys::kBrand, kBrandXdcam);
    }
    return vs;
}

tnVS makeMPEG2_422_LongGopBase(std::int32_t bitRate, std::int32_t gopLength) {
    return setXdcamLongGopRate(kChroma422, bitRate, gopLength);
}

tnVS makeMPEG2_420_LongGopBase(std::int32_t bitRate, std::int32_t gopLength) {
    return setXdcamLongGopRate(kChroma420, bitRate, gopLength);
}

tnVS makeMPEG2_IFrameBase() { return makeMPEG2Base(1); }

// Length 1 takes the early return in setXdcamLongGopRate, so the result holds chroma, profile and
// rate, but no level.
tnVS makeMPEG2_IFrameRate(const std::wstring& chroma, std::int32_t bitRate) {
    return setXdcamLongGopRate(chroma, bitRate, 1);
}

// Chroma, profile, rate and heights are still missing; makeMPEG2_IMXForRate adds the first three
// and replaces the unknown brand.
tnVS makeMPEG2_IFrame_SDBase() {
    tnVS vs = makeMPEG2_IFrameBase();
    vs.set(keys::kMpeg2Level, kLevelMain);
    vs.set(keys::kBrand, kBrandUnknown);
    vs.set(keys::kStoredWidth, 720);
    vs.set(keys::kDisplayWidth, 720);
    vs.set(keys::kScan, keys::kScanInterlace);
    return vs;
}

// "resolutiondefault" asks for the level that suits the raster, which is "main" for SD. Any other
// text is passed through without a check.
std::wstring levelOrMain(const std::wstring& level) { return level == kResolutionDefault ? kLevelMain : level; }

tnVS makeMPEG2_422_LongGop_SD(std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                              std::int32_t storedHeight, const std::wstring& level) {
    return makeLongGopSD(kChroma422, L"MPEG2_422_LongGop_SD", bitRate, gopLength, displayHeight, storedHeight, level);
}

tnVS makeMPEG2_420_LongGop_SD(std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                              std::int32_t storedHeight, const std::wstring& level) {
    return makeLongGopSD(kChroma420, L"MPEG2_420_LongGop_SD", bitRate, gopLength, displayHeight, storedHeight, level);
}

tnVS makeMPEG2_422_LongGop(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength,
                           std::int32_t displayHeight, std::int32_t displayWidth, std::int32_t storedHeight,
                           std::int32_t storedWidth, const std::wstring& level) {
    // A stored width of 720 selects SD, where the display width argument is not used and a
    // progressive scan has to be put back by withSDScan.
    if (storedWidth == 720) {
        return withSDScan(makeMPEG2_422_LongGop_SD(bitRate, gopLength, displayHeight, storedHeight, level), scan);
    }
    const wchar_t* const name = L"MPEG2_422_LongGop";
    tnVS vs = makeMPEG2_422_LongGopBase(bitRate, gopLength);
    // Both heights are mapped before their checks, so a coded 1088 is accepted for either. The
    // stored height may also stay open as W, but the display height must be known.
    storedHeight = codedHeightAs1080(storedHeight);
    if (storedHeight != W) checkHDUnless720(storedHeight, name);
    vs.set(keys::kStoredHeight, storedHeight);
    displayHeight = codedHeightAs1080(displayHeight);
    checkHDUnless720(displayHeight, name);
    vs.set(keys::kDisplayHeight, displayHeight);
    setHDWidths(vs, storedWidth, displayWidth, name);
    setCheckedScan(vs, scan);
    // The level argument is used for SD alone; HD 4:2:2 overwrites any level from the rate table
    // with "high".
    vs.set(keys::kMpeg2Level, kLevelHigh);
    return vs;
}

tnVS makeMPEG2_420_LongGop(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength,
                           std::int32_t displayHeight, std::int32_t displayWidth, std::int32_t storedHeight,
                           std::int32_t storedWidth, const std::wstring& level) {
    if (storedWidth == 720) {
        return withSDScan(makeMPEG2_420_LongGop_SD(bitRate, gopLength, displayHeight, storedHeight, level), scan);
    }
    const wchar_t* const name = L"MPEG2_420_LongGop";
    tnVS vs = makeMPEG2_420_LongGopBase(bitRate, gopLength);
    checkHDUnless720(displayHeight, name);
    vs.set(keys::kDisplayHeight, displayHeight);
    // Unlike the 4:2:2 maker, this one does not check the stored height and maps no display
    // height.
    vs.set(keys::kStoredHeight, codedHeightAs1080(storedHeight));
    if (storedWidth != 960) checkHDStoredWidth(storedWidth, name);
    vs.set(keys::kStoredWidth, storedWidth);
    // XDCAM HD 4:2:0 stores 1440 pixels of a 1920-pixel picture.
    const bool anamorphic1080 =
        (bitRate == 35000000 || bitRate == 25000000 || displayWidth == 1440) && gopLength > 1 && displayHeight == 1080;
    // At 25000000 with a GOP length of 15 and 1080 lines, a display width of 1440 is recorded as
    // 1920. With a GOP length of 1 the same width goes to check1920DisplayWidth instead. The
    // shortcut also skips that check, so at the two XDCAM rates the display width argument has no
    // effect for 1080 lines.
    if (anamorphic1080) {
        vs.set(keys::kDisplayWidth, 1920);
    } else {
        if (displayWidth != 1280) check1920DisplayWidth(displayWidth, name);
        vs.set(keys::kDisplayWidth, displayWidth);
    }
    setCheckedScan(vs, scan);
    // The caller's level is kept here, which lets makeXDCAM_HD420_25 ask for "high1440".
    vs.set(keys::kMpeg2Level, level == kResolutionDefault ? std::wstring(kLevelHigh) : level);
    return vs;
}

// A description without chroma, profile or bit rate; makeMPEG2_IFrame_HD is its counterpart with a
// GOP length of 1.
tnVS makeMPEG2_LongGop_HD(const std::wstring& scan, std::int32_t displayHeight) {
    tnVS vs = makeMPEG2Base(12);
    vs.set(keys::kBrand, kBrandUnknown);
    vs.set(keys::kMpeg2Level, kLevelHigh);
    setGenericHDRaster(vs, scan, displayHeight, L"MPEG2_LongGop_HD");
    return vs;
}

tnVS makeMPEG2_422_IFrame_SD(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight,
                             const std::wstring& level) {
    return makeIFrameSD(kChroma422, L"MPEG2_422_IFrame_SD", bitRate, displayHeight, storedHeight, level);
}

tnVS makeMPEG2_420_IFrame_SD(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight,
                             const std::wstring& level) {
    return makeIFrameSD(kChroma420, L"MPEG2_420_IFrame_SD", bitRate, displayHeight, storedHeight, level);
}

tnVS makeMPEG2_422_IFrame(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                          std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
                          const std::wstring& level) {
    return makeIFrameHD(kChroma422, L"MPEG2_422_IFrame_SD", L"MPEG2_422_IFrame", scan, bitRate, displayHeight,
                        displayWidth, storedHeight, storedWidth, level);
}

tnVS makeMPEG2_420_IFrame(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                          std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
                          const std::wstring& level) {
    return makeIFrameHD(kChroma420, L"MPEG2_420_IFrame_SD", L"MPEG2_420_IFrame", scan, bitRate, displayHeight,
                        displayWidth, storedHeight, storedWidth, level);
}

tnVS makeMPEG2_IFrame_HD(const std::wstring& scan, std::int32_t displayHeight) {
    tnVS vs = makeMPEG2_IFrameBase();
    vs.set(keys::kBrand, kBrandUnknown);
    vs.set(keys::kMpeg2Level, kLevelHigh);
    setGenericHDRaster(vs, scan, displayHeight, L"MPEG2_IFrame_HD");
    return vs;
}

tnVS makeMPEG2_IMXForRate(std::int32_t bitRate) {
    tnVS vs = makeMPEG2_IFrame_SDBase();
    vs.set(keys::kChromaSampling, kChroma422);
    vs.set(keys::kMpeg2Profile, L"422");
    vs.set(keys::kBrand, L"imx");
    vs.set(keys::kStoredWidth, 720);
    vs.set(keys::kDisplayWidth, 720);
    // Exactly three rates are accepted, so 35000000 fails.
    if (bitRate != 30000000 && bitRate != 40000000 && bitRate != 50000000) {
        fail(L"Bit rate " + std::to_wstring(bitRate) + L" invalid for MPEG2_IMX");
    }
    vs.set(keys::kBitRate, bitRate);
    return vs;
}

tnVS makeMPEG2_IMX(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight) {
    // The display height is checked before the rate, so with both wrong the height is the one
    // reported. The stored height is taken as given.
    checkSDUnless486(displayHeight, L"MPEG2_IMX");
    tnVS vs = makeMPEG2_IMXForRate(bitRate);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredHeight, storedHeight);
    return vs;
}

tnVS makeXDCAM_HD422_50(const std::wstring& scan, std::int32_t gopLength, std::int32_t storedHeight) {
    // One width serves as stored and displayed width: 1280 for 720 lines and 1920 for 1080 or
    // 1088.
    const std::int32_t width = hdWidthFor(storedHeight);
    return withXdcamBrand(makeMPEG2_422_LongGop(scan, 50000000, gopLength, codedHeightAs1080(storedHeight), width,
                                                storedHeight, width, kLevelHigh));
}

tnVS makeXDCAM_HD420_25(const std::wstring& scan, std::int32_t height, std::int32_t gopLength) {
    // 1080 lines are stored 1440 wide and displayed at 1920, through the 1080-line case in
    // makeMPEG2_420_LongGop. 720 lines miss that case and keep 1280 for both widths.
    const std::int32_t storedWidth = height == 720 ? 1280 : 1440;
    return withXdcamBrand(makeMPEG2_420_LongGop(scan, 25000000, gopLength, height, hdWidthFor(height), height,
                                                storedWidth, kLevelHigh1440));
}

tnVS makeXDCAM_HD420_35(const std::wstring& scan, std::int32_t gopLength) {
    // The raster is fixed at 1440 x 1080 stored and 1920 x 1080 displayed, with the scan and GOP
    // length left to the caller.
    return withXdcamBrand(makeMPEG2_420_LongGop(scan, 35000000, gopLength, 1080, 1920, 1080, 1440, kLevelHigh));
}

tnVS makeXDCAM_EX_35(const std::wstring& scan, std::int32_t height, std::int32_t gopLength) {
    // Has the rate of makeXDCAM_HD420_35 but stores the full width: 1920 for 1080 lines, where
    // that preset stores 1440.
    const std::int32_t width = hdWidthFor(height);
    tnVS vs = makeMPEG2_420_LongGop(scan, 35000000, gopLength, height, width, height, width, kLevelHigh);
    vs.set(keys::kMpeg2Level, kLevelHigh);
    return withXdcamBrand(std::move(vs));
}

}  // namespace tnVideoSampling2
