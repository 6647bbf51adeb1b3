/*
 * Works out how many bytes a coded frame takes, from a sampling's attributes and a frame rate.
 * maxFrameBytes gives the room a frame may need and frameBytes its usual size; both choose a
 * helper by codec family and share several of them. Products of attributes go through FrameBytes,
 * which throws where a value is negative or would wrap. An unusable sampling ends in a
 * tnException, while some lookups without a match return 0, so callers have to expect both.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "JfifType.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSamplingHelper.h"

namespace tnVideoSamplingHelper {

namespace keys = tnAttributeKeys;

namespace {

[[noreturn]] void failFrameSize(const std::wstring& message, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, message, TN_E_INVALID_PARAMETERS);
}

// Recognizes rates over 1001, such as 30000/1001 for 29.97; 25 and 50 are whole.
bool isFractionalRate(EFrameRate rate) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    return denominator == 1001;
}

// The average frame of a constant bit rate; 0 without a rate.
std::uint32_t averageFromBitRate(const tnVS& sampling, EFrameRate rate) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    if (denominator == 0) return 0;
    // Counting per minute keeps most of the fraction: 30000 * 60 / 1001 gives 1798 frames where
    // whole seconds would give 1800. At 50 Mb/s that makes 3000000000 / 1798 / 8 = 208565 bytes.
    const std::uint64_t framesPerMinute = std::uint64_t{numerator} * 60 / denominator;
    return FrameBytes(sampling.get(keys::kBitRate).asInt(), L"average frame of the bit rate")
        .times(60)
        .over(static_cast<std::int64_t>(framesPerMinute))
        .over(8)
        .bytes();
}

// Allows two bytes for each displayed pixel: 1920 x 1080 gives 4147200.
std::uint32_t rasterBytes(const tnVS& sampling) {
    return FrameBytes(sampling.get(keys::kDisplayWidth).asInt(), L"frame of the display raster")
        .times(sampling.get(keys::kDisplayHeight).asInt())
        .times(2)
        .bytes();
}

struct AvcIntraFrameSize {
    int avcClass;
    int rasterClass;
    EFrameRate rate;  // TN_FR_UNDEF: the size at every other rate
    std::uint32_t bytes;
};

// A row with TN_FR_UNDEF is the fallback of its class and raster, so a rate needs its own row only
// where its size differs.
constexpr std::array<AvcIntraFrameSize, 21> kAvcIntraFrameSizes{{
    {50, 2, TN_FR_50, 140800},      {50, 2, TN_FR_UNDEF, 116736},  {50, 3, TN_FR_25, 281088},
    {50, 3, TN_FR_59_94, 232960},   {50, 3, TN_FR_UNDEF, 232960},  {50, 4, TN_FR_25, 281088},
    {50, 4, TN_FR_29_97, 232960},   {50, 4, TN_FR_23_976, 232960}, {50, 4, TN_FR_UNDEF, 232960},
    {100, 2, TN_FR_50, 284672},     {100, 2, TN_FR_59_94, 236544}, {100, 2, TN_FR_UNDEF, 236544},
    {100, 3, TN_FR_25, 568832},     {100, 3, TN_FR_59_94, 472576}, {100, 3, TN_FR_UNDEF, 472576},
    {100, 4, TN_FR_25, 568832},     {100, 4, TN_FR_50, 568832},    {100, 4, TN_FR_29_97, 472576},
    {100, 4, TN_FR_23_976, 472576}, {100, 4, TN_FR_59_94, 472576}, {100, 4, TN_FR_UNDEF, 472576},
}};

std::uint32_t avcIntraTableBytes(int avcClass, int raster, EFrameRate rate) {
    // The exact rate is tried over the whole table before the fallback, so row order does not
    // matter. Class 50, raster 2 at 59.94 has no row of its own and gets 116736 in the second
    // pass.
    for (const EFrameRate wanted : {rate, TN_FR_UNDEF}) {
        for (const auto& row : kAvcIntraFrameSizes) {
            if (row.avcClass == avcClass && row.rasterClass == raster && row.rate == wanted) return row.bytes;
        }
    }
    return 0;
}

// A sampling without a profile counts as profile 0; an unknown one is logged and sized like it
// instead of being refused.
std::uint32_t j2kMaxFrameBytes(const tnVS& sampling) {
    switch (sampling.getInt(keys::kJ2kProfile, 0)) {
        case 1:
            return 8294400;
        case 0:
        case 2:
            return 4147200;
        default:
            TL_WriteLog(4, L"core", L"Unsupported J2K profile");
            return 4147200;
    }
}

}  // namespace

// Refusing negative values here and in times keeps m_value at zero or above, which lets bytes
// check the upper limit alone.
FrameBytes::FrameBytes(std::int64_t value, const wchar_t* what) : m_value(value), m_what(what) {
    if (value < 0) fail(L"negative value " + std::to_wstring(value));
}

FrameBytes& FrameBytes::times(std::int64_t factor) {
    if (factor < 0) fail(L"negative factor " + std::to_wstring(factor));
    if (__builtin_mul_overflow(m_value, factor, &m_value)) fail(L"beyond 64 bits");
    return *this;
}

// Division drops the remainder, so callers multiply first: 5 over 2 times 2 is 4, but 5 times 2
// over 2 is 5.
FrameBytes& FrameBytes::over(std::int64_t divisor) {
    if (divisor <= 0) fail(L"divisor " + std::to_wstring(divisor));
    m_value /= divisor;
    return *this;
}

// The 32-bit limit applies to the result only; 100 Mb/s times 60 passes it on the way and is fine
// once divided.
std::uint32_t FrameBytes::bytes() const {
    if (m_value > std::numeric_limits<std::uint32_t>::max()) fail(std::to_wstring(m_value) + L" bytes");
    return static_cast<std::uint32_t>(m_value);
}

void FrameBytes::fail(const std::wstring& why, const tn::ThrowSite& site) const {
    failFrameSize(L"Unexpected " + std::wstring(m_what) + L": " + why, site);
}

// An unknown codec gives 0 and no exception. Any height but 576 takes the 480-line sizes of the SD
// codecs.
std::uint32_t dvFrameBytes(const tnVS& sampling, EFrameRate rate) {
    const std::wstring codec = sampling.getString(keys::kCodec, L"");
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, 0);
    const bool pal = height == 576;
    if (codec == L"dv25" || codec == L"dvcpro25") return pal ? 144000 : 120000;
    if (codec == L"dvcpro50") return pal ? 288000 : 240000;
    if (codec == L"dvcprohd") {
        // Whole rates take the larger frame: 576000 bytes at 25 and 480000 at 29.97 both come to
        // about 115 Mb/s.
        if (height == 1080) return isFractionalRate(rate) ? 480000 : 576000;
        return isFractionalRate(rate) ? 240000 : 288000;
    }
    return 0;
}

// At 25 frames the size is the plain quotient, 30000000 / 8 / 25 = 150000; at 30 it is slightly
// rounded up. A bit rate other than 30 or 40 Mb/s gets the 50 Mb/s size, so only the frame rate
// can lead to 0.
std::uint32_t imxFrameBytes(EFrameRate rate, std::int32_t bitRate) {
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(rate);
    if (fps == 25) return bitRate == 30000000 ? 150000 : bitRate == 40000000 ? 200000 : 250000;
    if (fps == 30) return bitRate == 30000000 ? 125128 : bitRate == 40000000 ? 166840 : 208544;
    TL_WriteLog(5, L"core", L"Attempting to retrieve IMX frame size, but frame rate (%u) not 25 or 30", fps);
    return 0;
}

std::uint32_t mpegFrameBytes(const tnVS& sampling, EFrameRate rate) {
    const std::int32_t bitRate = sampling.get(keys::kBitRate).asInt();
    if (sampling.isEqual(keys::kBrand, L"imx")) {
        const std::uint32_t bytes = imxFrameBytes(rate, bitRate);
        if (bytes == 0) failFrameSize(L"Unexpected bit rate " + std::to_wstring(bitRate));
        return bytes;
    }
    const std::int32_t gop = sampling.get(keys::kMpegMaxGopLength).asInt();
    // With a GOP of 15, 50 Mb/s gives 15 * 50000000 / 200 = 3750000 bytes, and 5 Mb/s is raised to
    // 10 Mb/s for 750000.
    if (gop > 1) {
        // A long GOP may carry one large I-frame; low rates get the room of 10 Mb/s.
        return FrameBytes(gop, L"long-GOP MPEG-2 frame").times(std::max(bitRate, 10000000)).over(200).bytes();
    }
    // Leaves headroom over the average: 50 Mb/s gives 500000 bytes, twice its average frame at 25
    // frames per second.
    if (gop == 1) return FrameBytes(bitRate, L"I-frame MPEG-2 frame").over(100).bytes();
    failFrameSize(L"Unexpected max gop length " + std::to_wstring(gop));
}

std::uint32_t yuvFrameBytes(const tnVS& sampling) {
    const std::int32_t row = yuvLineBytes(sampling);
    // The raster comes from a container's header: a size that wraps would
    // place every frame after the first at the wrong offset.
    return FrameBytes(sampling.get(keys::kStoredHeight).asInt(), L"uncompressed raster").times(row).bytes();
}

std::uint32_t h264FrameBytes(const tnVS& sampling, EFrameRate rate) {
    const std::wstring brand = sampling.getString(keys::kBrand, L"");
    if (brand == L"MPEG4") return rasterBytes(sampling);
    if (sampling.isAvcIntra()) {
        // A size measured from the essence wins over the table, which may have no row for the
        // raster and then gives 0.
        if (sampling.hasAttribute(keys::kFirstFrameSize)) {
            return FrameBytes(sampling.get(keys::kFirstFrameSize).asInt(), L"first frame size").bytes();
        }
        return avcIntraTableBytes(sampling.isAvcIntra50() ? 50 : 100, videoFormat(sampling), rate);
    }
    if (brand == L"avc" || brand == L"XAVC") {
        // In the preset table 100 and 103 are the 300 Mb/s 4K intra presets, 102 and 104 the 480
        // Mb/s ones. Other presets, or none, get the raster bound.
        switch (sampling.getInt(keys::kH264Preset, 0)) {
            case 100:
            case 103:
                return 1260032;
            case 102:
            case 104:
                return 2009600;
            default:
                return rasterBytes(sampling);
        }
    }
    failFrameSize(L"Not AVC-Intra 50 or 100");
}

std::uint32_t maxFrameBytes(const tnVS& sampling, EFrameRate rate) {
    const std::wstring family = sampling.get(keys::kFamily).asString();
    if (family == L"dv") return dvFrameBytes(sampling, rate);
    if (family == L"mpeg2") return mpegFrameBytes(sampling, rate);
    if (family == L"dnxhd") return dnxhdFrameBytes(sampling);
    if (family == L"uncompressed") return yuvFrameBytes(sampling);
    if (family == L"mpeg4") return h264FrameBytes(sampling, rate);
    if (family == L"prores") return proresFrameBytes(sampling);
    if (family == L"jfif") return jfifMaxFrameBytes(sampling);
    if (family == L"j2k") return j2kMaxFrameBytes(sampling);
    if (family == L"ffmpeg") return 2097152;
    failFrameSize(L"Unexpected family \"" + family + L"\"");
}

// For callers that can go on without a size; 0 stands for a refused sampling as well as for a
// lookup without a match.
std::uint32_t maxFrameBytesOrZero(const tnVS& sampling, EFrameRate rate) {
    try {
        return maxFrameBytes(sampling, rate);
    } catch (const tnException&) {
        return 0;
    }
}

std::uint32_t frameBytes(const tnVS& sampling, EFrameRate rate) {
    const std::wstring family = sampling.get(keys::kFamily).asString();
    if (family == L"dv") return dvFrameBytes(sampling, rate);
    // Here the two sizes part: maxFrameBytes reserves room for a large I-frame, this is the bit
    // rate's average, and 0 when the rate is undefined.
    if (family == L"mpeg2" || family == L"mpeg4") return averageFromBitRate(sampling, rate);
    if (family == L"dnxhd") return dnxhdFrameBytes(sampling);
    if (family == L"uncompressed") return yuvFrameBytes(sampling);
    if (family == L"prores") return proresTargetFrameBytes(sampling);
    if (family == L"jfif") return FrameBytes(jfifFrameBytes(sampling), L"JFIF frame").bytes();
    if (family == L"j2k") return 4147200;
    if (family == L"ffmpeg") return 1048576;
    failFrameSize(L"Unexpected family \"" + family + L"\"");
}

// Gives the shape of one stored pixel as a fraction. The SD cases must precede the test for equal
// widths, because 720 shown as 720 is not square there: 59:54 at 576 lines, 10:11 at 480.
void pixelAspect(const tnVS& sampling, std::int32_t aspectCode, std::int32_t& numerator, std::int32_t& denominator) {
    const std::int32_t display = sampling.get(keys::kDisplayWidth).asInt();
    const std::int32_t stored = sampling.get(keys::kStoredWidth).asInt();
    const std::int32_t height = sampling.get(keys::kStoredHeight).asInt();
    const bool wide = aspectCode == 2;
    const auto give = [&](std::int32_t n, std::int32_t d) {
        numerator = n;
        denominator = d;
    };
    if (display == 1920 && stored == 1280) return give(3, 2);
    if ((display == 1920 && stored == 1440) || (display == 1280 && stored == 960)) return give(4, 3);
    if (height == 576 || height == 608) {
        // Either the 16:9 code or a widened display width marks a wide picture, and it is tested
        // first since a wide one may still have display width 720.
        if (stored == 720 && (wide || display == 1024)) return give(118, 81);
        if (stored == 720 && display == 720) return give(59, 54);
    }
    if (height == 480 || height == 486 || height == 512) {
        if (stored == 720 && (wide || display == 864)) return give(40, 33);
        if (stored == 720 && display == 720) return give(10, 11);
    }
    if (display == stored) return give(1, 1);
    failFrameSize(L"display width " + std::to_wstring(display) + L", stored width " + std::to_wstring(stored) +
                  L" and stored height " + std::to_wstring(height) + L" combination not supported:\n" +
                  sampling.toXmlText());
}

std::uint32_t bitRateFrameBytes(const tnVS& sampling, EFrameRate rate) { return averageFromBitRate(sampling, rate); }

}  // namespace tnVideoSamplingHelper

std::int32_t uncompressedBitRate(const tnVS& sampling, EFrameRate rate) {
    const std::uint64_t fps = tnFrameRateHelper::framesPerSecond(rate);
    if (fps == 0) return 0;
    const std::uint64_t bitRate = fps * tnVideoSamplingHelper::yuvFrameBytes(sampling) * 8;
    // Clamped because the result is signed 32-bit: 5120-byte lines, 1080 of them, at 60 frames
    // make 2654208000 bits per second, above the limit of 2147483647.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bitRate, std::numeric_limits<std::int32_t>::max()));
}
