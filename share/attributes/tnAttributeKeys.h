#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "StringUtilities.h"

// The one vocabulary of attribute keys. Each key is made from its source text
// by lower-casing it, so the stored key is always lower case; every lookup in
// the system goes through these constants, never through a literal.
//
// They are inline variables: a table built at start-up in any file that
// includes this header is initialised after them.
namespace tnAttributeKeys {

inline std::wstring lowered(const wchar_t* sourceText) { return tnUtils::Strings::ToLower(sourceText); }

inline const std::wstring kConfigName = lowered(L"config name");
// Non-zero on the entry of a list that is the default for its raster class.
inline const std::wstring kConfigDefault = lowered(L"config default");
inline const std::wstring kFamily = lowered(L"family");
inline const std::wstring kCodec = lowered(L"codec");
inline const std::wstring kDisplayWidth = lowered(L"display width");
inline const std::wstring kDisplayHeight = lowered(L"display height");
inline const std::wstring kStoredWidth = lowered(L"stored width");
inline const std::wstring kStoredHeight = lowered(L"stored height");
// The used picture area within the stored raster.
inline const std::wstring kUsedWidth = lowered(L"used width");
inline const std::wstring kUsedHeight = lowered(L"used height");
inline const std::wstring kUsedX = lowered(L"used x");
inline const std::wstring kUsedY = lowered(L"used y");
inline const std::wstring kBitDepth = lowered(L"bit depth");
inline const std::wstring kBitRate = lowered(L"bit rate");
inline const std::wstring kBitRateLo = lowered(L"bit rate (Lo)");
inline const std::wstring kBitRateHi = lowered(L"bit rate (Hi)");
inline const std::wstring kChromaSampling = lowered(L"chroma sampling");
inline const std::wstring kScan = lowered(L"scan");
inline const std::wstring kBrand = lowered(L"brand");
inline const std::wstring kMpegMaxGopLength = lowered(L"mpeg max gop length");
inline const std::wstring kMpegStreamType = lowered(L"mpeg stream type");
inline const std::wstring kMpeg2Profile = lowered(L"mpeg2 profile");
inline const std::wstring kMpeg2Level = lowered(L"mpeg2 level");
// The video format of the MPEG-2 sequence display extension.
inline const std::wstring kSeqDispExtVidFormat = lowered(L"seq_disp_ext_vid_format");
inline const std::wstring kProResQuality = lowered(L"prores quality");
inline const std::wstring kUncompressedBytesPerRow = lowered(L"uncompressed bytes per row");
inline const std::wstring kYuvType = lowered(L"yuv type");
inline const std::wstring kDnxhdResolutionId = lowered(L"dnxhd resolution id");
inline const std::wstring kJfifCompressionRatio = lowered(L"jfif compression ratio");
inline const std::wstring kJfifType = lowered(L"jfif type");
inline const std::wstring kFirstFrameSize = lowered(L"FirstFrameSize");
inline const std::wstring kH264Proxy = lowered(L"H.264 Proxy");
inline const std::wstring kH264Preset = lowered(L"H.264 Preset");
inline const std::wstring kH264Profile = lowered(L"H.264 Profile");
inline const std::wstring kH264Level = lowered(L"H.264 Level");
inline const std::wstring kJ2kProfile = lowered(L"j2k profile");
// The pixel aspect of a QuickTime 'pasp' atom: horizontal and vertical spacing.
inline const std::wstring kPixelAspectH = lowered(L"pixel aspect h");
inline const std::wstring kPixelAspectV = lowered(L"pixel aspect v");
inline const std::wstring kUpscaling = lowered(L"Upscaling");
inline const std::wstring kName = lowered(L"name");
// The kind of an auxiliary data track: 1 VBI, 2 ANC (tnAuxDataSampling).
inline const std::wstring kAuxTrackType = lowered(L"auxtracktype");

// Values of "scan".
inline const std::wstring kScanInterlace = L"interlace";
inline const std::wstring kScanProgressive = L"progressive";

// Values of "prores quality".
inline const std::wstring kProResProxy = lowered(L"proxy");
inline const std::wstring kProResLt = lowered(L"lt");
inline const std::wstring kProResNormal = lowered(L"normal");
inline const std::wstring kProResHq = lowered(L"hq");
inline const std::wstring kProRes4444 = lowered(L"4444");

}  // namespace tnAttributeKeys

// The named marker colours, matched exactly and in this order.
struct tnMarkerColour {
    const wchar_t* name;
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
};

inline constexpr std::array<tnMarkerColour, 8> kMarkerColours{{
    {L"White", 65534, 65535, 65535},
    {L"Red", 41471, 12134, 6564},
    {L"Yellow", 58981, 58981, 6553},
    {L"Green", 13107, 52428, 13107},
    {L"Cyan", 13107, 52428, 52428},
    {L"Blue", 13107, 13107, 52428},
    {L"Magenta", 52428, 13107, 52428},
    {L"Black", 0, 0, 0},
}};

// The name of the first marker colour equal to the given one, else "Unidentified".
std::wstring markerColourName(std::uint16_t red, std::uint16_t green, std::uint16_t blue);
