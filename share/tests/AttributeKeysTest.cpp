/*
 * Pins the texts behind the attribute key constants and the names given to marker colours. The
 * keys are compared one by one with their lower-case spelling, and a small attribute set then
 * shows that a lookup with other capitals finds nothing. The colour test feeds 16-bit red, green
 * and blue values to markerColourName and expects a fallback name when no exact match exists.
 */
#include <gtest/gtest.h>

#include "tnAttributeKeys.h"
#include "tnAttributes.h"

namespace keys = tnAttributeKeys;

TEST(AttributeKeys, StoredKeysAreTheLowerCasedSourceTexts) {
    const struct {
        // Bound by reference, so each row looks at the constant itself and not at a copy.
        const std::wstring& key;
        const wchar_t* stored;
    } cases[] = {
        {keys::kConfigName, L"config name"},
        {keys::kFamily, L"family"},
        {keys::kCodec, L"codec"},
        {keys::kDisplayWidth, L"display width"},
        {keys::kDisplayHeight, L"display height"},
        {keys::kStoredWidth, L"stored width"},
        {keys::kStoredHeight, L"stored height"},
        {keys::kUsedWidth, L"used width"},
        {keys::kUsedHeight, L"used height"},
        {keys::kUsedX, L"used x"},
        {keys::kUsedY, L"used y"},
        {keys::kSeqDispExtVidFormat, L"seq_disp_ext_vid_format"},
        {keys::kName, L"name"},
        {keys::kBitDepth, L"bit depth"},
        {keys::kBitRate, L"bit rate"},
        {keys::kBitRateLo, L"bit rate (lo)"},
        {keys::kBitRateHi, L"bit rate (hi)"},
        {keys::kChromaSampling, L"chroma sampling"},
        {keys::kScan, L"scan"},
        {keys::kBrand, L"brand"},
        {keys::kMpegMaxGopLength, L"mpeg max gop length"},
        {keys::kMpegStreamType, L"mpeg stream type"},
        {keys::kMpeg2Profile, L"mpeg2 profile"},
        {keys::kMpeg2Level, L"mpeg2 level"},
        {keys::kProResQuality, L"prores quality"},
        {keys::kUncompressedBytesPerRow, L"uncompressed bytes per row"},
        {keys::kYuvType, L"yuv type"},
        {keys::kDnxhdResolutionId, L"dnxhd resolution id"},
        {keys::kJfifCompressionRatio, L"jfif compression ratio"},
        {keys::kJfifType, L"jfif type"},
        {keys::kFirstFrameSize, L"firstframesize"},
        {keys::kH264Proxy, L"h.264 proxy"},
        {keys::kH264Preset, L"h.264 preset"},
        {keys::kH264Profile, L"h.264 profile"},
        {keys::kH264Level, L"h.264 level"},
        {keys::kJ2kProfile, L"j2k profile"},
        {keys::kUpscaling, L"upscaling"},
        {keys::kAuxTrackType, L"auxtracktype"},
        {keys::kScanInterlace, L"interlace"},
        {keys::kScanProgressive, L"progressive"},
        {keys::kProResProxy, L"proxy"},
        {keys::kProResLt, L"lt"},
        {keys::kProResNormal, L"normal"},
        {keys::kProResHq, L"hq"},
        {keys::kProRes4444, L"4444"},
    };
    // Changing a constant's text breaks this on purpose: a set filled under the old text would no
    // longer be found under the new one.
    for (const auto& c : cases) EXPECT_EQ(c.key, c.stored);
}

// Lookup compares the key as given and does not fold case, so callers must pass the constants or
// lower-case text. A key that is not found makes getInt return the default, here -1, without
// throwing.
TEST(AttributeKeys, TheMixedCaseSourceTextFindsNothing) {
    tnAttributes set;
    set.set(keys::kH264Preset, 3);
    EXPECT_TRUE(set.hasAttribute(L"h.264 preset"));
    EXPECT_FALSE(set.hasAttribute(L"H.264 Preset"));
    EXPECT_EQ(set.getInt(L"H.264 Preset", -1), -1);
}

// There is no tolerance: white is 65534, 65535, 65535, and raising its red by one to 65535 already
// gives "Unidentified". The same happens to green when blue goes from 13107 to 13108.
TEST(AttributeKeys, MarkerColoursMatchExactlyInTableOrder) {
    const struct {
        std::uint16_t r, g, b;
        const wchar_t* name;
    } cases[] = {
        {65534, 65535, 65535, L"White"},        {41471, 12134, 6564, L"Red"},
        {58981, 58981, 6553, L"Yellow"},        {13107, 52428, 13107, L"Green"},
        {13107, 52428, 52428, L"Cyan"},         {13107, 13107, 52428, L"Blue"},
        {52428, 13107, 52428, L"Magenta"},      {0, 0, 0, L"Black"},
        {65535, 65535, 65535, L"Unidentified"}, {0, 0, 1, L"Unidentified"},
        {13107, 52428, 13108, L"Unidentified"},
    };
    for (const auto& c : cases) EXPECT_EQ(markerColourName(c.r, c.g, c.b), c.name);
}
