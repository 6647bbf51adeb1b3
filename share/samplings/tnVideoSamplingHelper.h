#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnCdciDimensions.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnVS.h"

namespace tnVideoSamplingHelper {

// The first of the requested output samplings; an empty list first gets one
// empty sampling, so callers can always read and fill the first.
tnVS& frontOrDefault(std::vector<tnVS>& samplings);

// Bytes of one stored row of uncompressed video. 10-bit rows depend on the
// packing ("v210" or "10_2_8"; 0 for any other); depths other than 8, 10 and
// 16, and widths whose row does not fit 32 bits, throw tnException 0x80E06007.
std::int32_t yuvBytesPerRow(std::int32_t width, std::int32_t bitDepth, const std::wstring& yuvType);

// Raster classes: 0 none, 1 SD, 2 720 lines, 3 1080 interlaced, 4 1080
// progressive, 5 4K interlaced, 6 4K progressive.
int rasterClass(std::int32_t width, std::int32_t height, const std::wstring& scan);
// A named configuration with "4K" in its name is 4K by its scan alone; any
// other sampling by its widths, heights and scan, a missing size counting as
// the wildcard.
int videoFormat(const tnVS& sampling);

// The codec type number the catalogue stores with each clip (the index of
// codecTypeName). Families it does not know give 0; a codec, rate or quality
// a known family cannot have throws tnException 0x80004005.
int codecType(const tnVS& sampling);

inline constexpr std::array<const wchar_t*, 30> codecTypeName{
    L"Unknown",
    L"DV",
    L"DVCPRO 25",
    L"DVCPRO 50",
    L"IMX 15",
    L"IMX 30",
    L"IMX 40",
    L"IMX 50",
    L"MPEG",
    L"WAV",
    L"DNxHD",
    L"YUV",
    L"DVCPROHD",
    L"AVC-I 50",
    L"AVC-I 100",
    L"H.264 AVC",
    L"ProRes 422 (Proxy)",
    L"ProRes 422 (LT)",
    L"ProRes 422",
    L"ProRes 422 (HQ)",
    L"ProRes 4444",
    L"XDCAM",
    L"JFIF",
    L"JPEG 2000",
    L"H.264/AVC Proxy",
    L"AVC Intra",
    L"XAVC HD",
    L"DNxHR",
    L"XAVC UHD",
    L"FFV1",
};

// A frame size worked out in 64 bits from values of outside origin (headers,
// settings, messages): a negative value, a division by 0, a step beyond 64
// bits or a size above 32 bits throws tnException 0x80E06007 naming what was
// worked out. Every frame-size function below goes through it.
//   return FrameBytes(width, L"raster").times(height).times(2).bytes();
class FrameBytes {
public:
    FrameBytes(std::int64_t value, const wchar_t* what);
    FrameBytes& times(std::int64_t factor);
    FrameBytes& over(std::int64_t divisor);
    std::uint32_t bytes() const;

private:
    [[noreturn]] void fail(const std::wstring& why, const tn::ThrowSite& site = tn::ThrowSite::here()) const;

    std::int64_t m_value;
    const wchar_t* m_what;
};

// Frame sizes in bytes. A failure throws tnException 0x80E06007 unless said.
// Bytes of one DIF frame; 0 for a codec that is not DV.
std::uint32_t dvFrameBytes(const tnVS& sampling, EFrameRate rate);
// The fixed IMX frame of 25 or 30 frames/s; another rate logs and gives 0.
std::uint32_t imxFrameBytes(EFrameRate rate, std::int32_t bitRate);
// The largest MPEG-2 frame: IMX by its rate, else from the GOP length.
std::uint32_t mpegFrameBytes(const tnVS& sampling, EFrameRate rate);
std::uint32_t yuvFrameBytes(const tnVS& sampling);
// AVC-Intra frames have fixed sizes; other H.264 a bound from the raster.
std::uint32_t h264FrameBytes(const tnVS& sampling, EFrameRate rate);
// Bytes of one frame at the required "bit rate", rounded down; 0 at an
// undefined rate.
std::uint32_t bitRateFrameBytes(const tnVS& sampling, EFrameRate rate);
// Bytes of one stored row of uncompressed video: the row of the packing, or
// "uncompressed bytes per row" where that is longer.
std::int32_t yuvLineBytes(const tnVS& sampling);
// The most one frame can take, for buffers.
std::uint32_t maxFrameBytes(const tnVS& sampling, EFrameRate rate);
// maxFrameBytes, but 0 where that throws: for callers that fall back on
// another size when a sampling cannot be sized.
std::uint32_t maxFrameBytesOrZero(const tnVS& sampling, EFrameRate rate);
// The average frame, for disk-space estimates; 0 when the rate is undefined.
std::uint32_t frameBytes(const tnVS& sampling, EFrameRate rate);

// The pixel aspect ratio a QuickTime writer declares; aspect code 2 is 16:9.
void pixelAspect(const tnVS& sampling, std::int32_t aspectCode, std::int32_t& numerator, std::int32_t& denominator);

// DNxHD and DNxHR.
bool isDNxHR(std::int32_t resolutionId);
// The DNxHD ids of each HD raster.
bool isDNxHD720p(std::int32_t resolutionId);
bool isDNxHD1080i(std::int32_t resolutionId);
bool isDNxHD1080p(std::int32_t resolutionId);
// "dnxhd resolution id", 0 when missing.
std::int32_t dnxhdResolutionId(const tnVS& sampling);
// From the DNx frame-size library.
std::uint32_t dnxhdFrameBytes(const tnVS& sampling);
// Bits per second of the sampling's resolution id at the rate; a DNxHD rate
// the id does not have is logged and the id's first rate used.
std::int32_t dnxhdBitRate(const tnVS& sampling, EFrameRate rate);
// The picture geometry an MXF CDCI descriptor declares for the resolution id;
// false (logged, the record untouched) for an id it does not know.
bool dnxhdCdciDimensions(const tnVS& sampling, tnCdciDimensions& dimensions);

// ProRes, from the ProRes bridge. Qualities other than "proxy", "lt", "normal"
// and "hq" throw tnException 0x80C06017; no bridge throws 0x80004005.
std::uint32_t proresFrameBytes(const tnVS& sampling);
std::uint32_t proresTargetFrameBytes(const tnVS& sampling);
std::uint32_t proresBitRate(std::int32_t storedWidth, std::int32_t storedHeight, const std::wstring& quality,
                            EFrameRate rate);

// Whether a list entry is a configuration default ("config default" non-zero)
// of one raster class.
class IsDefaultForFormat {
public:
    // The raster class of the sampling.
    explicit IsDefaultForFormat(const tnVS& sampling) : m_RasterClass(videoFormat(sampling)) {}
    static IsDefaultForFormat forRasterClass(int rasterClass) { return IsDefaultForFormat(rasterClass); }

    bool operator()(const std::shared_ptr<tnVS>& entry) const {
        return entry->isConfigDefault() && videoFormat(*entry) == m_RasterClass;
    }

private:
    explicit IsDefaultForFormat(int rasterClass) : m_RasterClass(rasterClass) {}

    int m_RasterClass;
};

// The sampling a transfer from the source writes, at the rate, chosen from a
// destination's output configurations: the default configuration of the
// source's raster class, completed by getMatchingPreset. When that default
// asks for "Upscaling" ("SD", "1080i" or "1080p"), the source is first taken
// as the uncompressed picture of the target raster, whose own default is then
// used, and the result keeps the "Upscaling" text. No default for a raster
// class gives an empty sampling. A scaling that cannot be served is logged
// and throws tnException 0x80E0609F "Unsupported Scaling Option".
tnVS selectOutputSampling(const tnVS& source, EFrameRate rate, const tnVSList& outputs);

// 2 for an MPEG-2 program or transport stream, 3 for an intra-only MPEG-4
// stream (brand "MPEG4_i"), else 0.
int streamKind(const tnVS& sampling);

// Greatest common divisor (gcd(a, 0) is a).
std::uint32_t gcd(std::uint32_t a, std::uint32_t b);

}  // namespace tnVideoSamplingHelper

// The bit rate of the sampling's uncompressed frames at the rate: whole frames
// per second (30 at 29.97) × the bytes of one frame × 8, as the 32-bit "bit
// rate" holds it (faster pictures say the most it can hold); 0 at an undefined
// rate. Throws as yuvFrameBytes does.
std::int32_t uncompressedBitRate(const tnVS& sampling, EFrameRate rate);
