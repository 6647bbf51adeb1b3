/*
 * Classifies samplings by raster and codec, and chooses the sampling a transfer writes.
 * selectOutputSampling uses videoFormat to find the configured default, may replace the source
 * with an upscaled picture and look again, then has getMatchingPreset complete the result.
 * codecType works separately, mapping family, codec, brand and rate to a number through small
 * tables and helpers. Apart from frontOrDefault, which may add an element to its argument, the
 * public functions leave their inputs unchanged.
 */
#include "tnVideoSamplingHelper.h"

#include <array>
#include <span>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSampling2Match.h"
#include "tnVideoSampling2YUV.h"

namespace tnVideoSamplingHelper {

namespace keys = tnAttributeKeys;

namespace {

// Stands in for a missing size in videoFormat and marks a GOP length left open in a configuration.
constexpr std::int32_t W = tnAttributes::kWildcardInt;

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The site is a default argument, so it is evaluated at the call and not inside this function.
[[noreturn]] void failCodecType(const std::wstring& message, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, message, TN_E_FAIL);
}

// The type is an index into codecTypeName, so 12 reads "DVCPROHD". Catalogues store these numbers,
// so changing one would alter the meaning of clips already stored.
struct NamedType {
    const wchar_t* name;
    int type;
};

// The type of the entry named like the text; a text no entry has throws
// "Unexpected <what> "<text>" for <family>".
int typeByName(std::span<const NamedType> table, const std::wstring& text, const wchar_t* what, const wchar_t* family) {
    for (const NamedType& entry : table) {
        if (text == entry.name) return entry.type;
    }
    // The match is exact and case-sensitive. A missing key arrives as empty text, matches no entry
    // and also ends here.
    failCodecType(std::wstring(L"Unexpected ") + what + L" " + quoted(text) + L" for " + family);
}

constexpr std::array<NamedType, 4> kDvTypes{{{L"dv25", 1}, {L"dvcpro25", 2}, {L"dvcpro50", 3}, {L"dvcprohd", 12}}};
constexpr std::array<NamedType, 5> kProResTypes{
    {{L"proxy", 16}, {L"lt", 17}, {L"normal", 18}, {L"hq", 19}, {L"4444", 20}}};
constexpr std::array<NamedType, 2> kAvcIntraTypes{{{L"avc intra 50", 13}, {L"avc intra 100", 14}}};

int mpeg2Type(const tnVS& sampling) {
    const std::wstring brand = sampling.getString(keys::kBrand, L"");
    const std::int32_t rate = sampling.getInt(keys::kBitRate, 0);
    if (brand == L"imx") {
        // The IMX rates are 30, 40 and 50 Mb/s; the bounds between them are no IMX rate.
        if (rate < 35000000) return 5;
        // Both bounds are exclusive, so exactly 35000000 or 45000000 falls through to the failure,
        // as do 55000000 and above. A missing rate counts as 0 and has already returned 5.
        if (rate > 35000000 && rate < 45000000) return 6;
        if (rate > 45000000 && rate < 55000000) return 7;
        failCodecType(L"Unexpected bitrate " + std::to_wstring(rate) + L" for MPEG2 IMX");
    }
    if (brand == L"xdcam") {
        if (rate == 25000000 || rate == 35000000 || rate == 50000000) return 21;
        failCodecType(L"Unexpected bitrate " + std::to_wstring(rate) + L" for XDCAM");
    }
    // Any other brand, or none, is plain MPEG whatever its bit rate.
    return 8;
}

int mpeg4Type(const tnVS& sampling) {
    const std::wstring codec = sampling.getString(keys::kCodec, L"");
    if (codec != L"h264") return typeByName(kAvcIntraTypes, codec, L"codec", L"MPEG4");
    if (sampling.isEqual(keys::kBrand, L"XAVC")) {
        // Both sides must be large: 3840 x 2160 gives 28 and 1920 x 1080 gives 26. A missing size
        // counts as 100 and so gives 26.
        const bool uhd =
            sampling.getInt(keys::kDisplayWidth, 100) >= 3000 && sampling.getInt(keys::kDisplayHeight, 100) >= 2000;
        return uhd ? 28 : 26;
    }
    return sampling.getInt(keys::kH264Proxy, 0) == 1 ? 24 : 15;
}

// The exception text is the same for each cause; the offending target, scan or rate goes to the
// log alone.
[[noreturn]] void failScaling(const wchar_t* format, const std::wstring& cause,
                              const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TL_WriteLog(3, tnLogModule().c_str(), format, cause);
    TN_THROW_FROM(site, tnException, L"Unsupported Scaling Option", TN_E_SCALING_UNSUPPORTED);
}

// The source as the uncompressed picture of the upscaling target: 8-bit "uyvy"
// or "v210" at the source's depth, in the source's scan.
tnVS scaledSource(const tnVS& source, const std::wstring& target, EFrameRate rate) {
    const std::int32_t bitDepth = source.getInt(keys::kBitDepth, 8);
    const wchar_t* const yuvType = bitDepth == 8 ? L"uyvy" : L"v210";
    // Both targets give the same raster. The source's scan, not the letter in the target, decides
    // whether the result later classes as 1080 interlaced or progressive.
    if (target == L"1080i" || target == L"1080p") {
        return tnVideoSampling2::makeYUVStrict(bitDepth, yuvType, source.get(keys::kScan).asString(), 1920, 1080, 1920);
    }
    if (target != L"SD") failScaling(L"Invalid scaling target [%s]", target);
    const std::wstring scan = source.getString(keys::kScan, L"undefined");
    if (scan != keys::kScanInterlace) failScaling(L"Unsupported scaling scan [%s] for SD", scan);
    // The rate picks the SD height, 576 lines at 25 and 480 at 29.97, so other rates have no
    // raster to go to.
    if (rate != TN_FR_25 && rate != TN_FR_29_97)
        failScaling(L"Unsupported scaling framerate [%s] for SD", hzTextForLog(rate));
    return tnVideoSampling2::makeYUVStrict(bitDepth, yuvType, scan, 720, rate == TN_FR_25 ? 576 : 480, 720);
}

// SD DV at 50 and 60 fields a second is coded in two fields whatever the
// picture (a progressive frame goes in as its two fields): its sampling says
// interlace, as the writers' descriptors then do.
void codeDVInFields(tnVS& output, EFrameRate rate) {
    if (videoFormat(output) != 1 || !output.isEqual(keys::kFamily, L"dv") || output.isEqual(keys::kCodec, L"dvcprohd"))
        return;
    // At other rates the scan that the preset gave stays.
    if (rate == TN_FR_25 || rate == TN_FR_29_97) output.set(keys::kScan, keys::kScanInterlace);
}

}  // namespace

tnVS selectOutputSampling(const tnVS& source, EFrameRate rate, const tnVSList& outputs) {
    const tnVS* entry = outputs.findConfigDefault(videoFormat(source));
    if (entry == nullptr) return {};
    tnVS scaled = source;
    std::wstring upscaling;
    if (entry->hasAttribute(keys::kUpscaling)) {
        // Copied now because entry is about to point at another default, which need not carry this
        // key.
        upscaling = entry->get(keys::kUpscaling).asString();
        scaled = scaledSource(source, upscaling, rate);
        // An interlaced 720 x 576 source with "1080i" moves from class 1 to class 3 here. An
        // upscaling request in this second default is not followed.
        entry = outputs.findConfigDefault(videoFormat(scaled));
        if (entry == nullptr) return {};
    }
    tnVS output = *entry;
    // The type is tested before intValue is called, as the key may hold something other than an
    // integer. The open length is settled before preset matching, so the matching sees a real
    // number.
    if (output.hasAttribute(keys::kMpegMaxGopLength) &&
        output.get(keys::kMpegMaxGopLength).type() == tnAttributes::Value::Int &&
        output.intValue(keys::kMpegMaxGopLength) == W) {
        output.set(keys::kMpegMaxGopLength, tnFrameRateHelper::defaultGopLengthOf(rate));
    }
    output = getMatchingPreset(output, scaled, rate);
    // Runs on the completed sampling, since it needs the final family, codec and raster and must
    // have the last word on the scan.
    codeDVInFields(output, rate);
    if (!upscaling.empty()) output.set(keys::kUpscaling, upscaling);
    return output;
}

int streamKind(const tnVS& sampling) {
    // The presence of the stream type is enough; its value is not looked at.
    if (sampling.isEqual(keys::kFamily, L"mpeg2") && sampling.hasAttribute(keys::kMpegStreamType)) return 2;
    if (sampling.isEqual(keys::kFamily, L"mpeg4") && sampling.isEqual(keys::kBrand, L"MPEG4_i")) return 3;
    return 0;
}

std::uint32_t gcd(std::uint32_t a, std::uint32_t b) {
    // Euclid's algorithm: 1920 and 1080 leave 840, 240, 120 and then 0, so the result is 120. If a
    // is smaller than b, the first round merely swaps them.
    while (b != 0) {
        const std::uint32_t remainder = a % b;
        a = b;
        b = remainder;
    }
    return a;
}

tnVS& frontOrDefault(std::vector<tnVS>& samplings) {
    if (samplings.empty()) samplings.emplace_back();
    // The reference points into the caller's vector and is lost once that vector reallocates.
    return samplings.front();
}

int rasterClass(std::int32_t width, std::int32_t height, const std::wstring& scan) {
    const bool progressive = scan == keys::kScanProgressive;
    // Width is tested before height, so 720 x 1080 is SD. Below, any scan other than progressive,
    // including a wildcard, counts as interlaced.
    if (width == 288 || width == 352 || width == 720) return 1;
    if (height == 720) return 2;
    if (height == 1080) return progressive ? 4 : 3;
    if (width >= 3000 && height > 2000) return progressive ? 6 : 5;
    return 0;
}

int videoFormat(const tnVS& sampling) {
    const std::wstring scan = sampling.getString(keys::kScan, tnAttributes::kWildcardText);
    if (sampling.getString(keys::kConfigName, L"").find(L"4K") != std::wstring::npos) {
        return scan == keys::kScanProgressive ? 6 : 5;
    }
    // Width prefers the stored size but height the displayed one: a picture stored with 1088 lines
    // and displayed with 1080 then classes as 1080, where 1088 would give 0.
    const std::int32_t width = sampling.getInt(keys::kStoredWidth, sampling.getInt(keys::kDisplayWidth, W));
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, sampling.getInt(keys::kStoredHeight, W));
    return rasterClass(width, height, scan);
}

int codecType(const tnVS& sampling) {
    const std::wstring family = sampling.getString(keys::kFamily, L"");
    if (family == L"dv") return typeByName(kDvTypes, sampling.getString(keys::kCodec, L""), L"codec", L"DV");
    if (family == L"mpeg2") return mpeg2Type(sampling);
    // A missing resolution id is looked up as 0.
    if (family == L"dnxhd") return isDNxHR(sampling.getInt(keys::kDnxhdResolutionId, 0)) ? 27 : 10;
    if (family == L"uncompressed") return 11;
    if (family == L"prores") {
        return typeByName(kProResTypes, sampling.getString(keys::kProResQuality, L""), L"quality", L"ProRes");
    }
    if (family == L"mpeg4") return mpeg4Type(sampling);
    if (family == L"jfif") return 22;
    if (family == L"j2k") return 23;
    // FFV1 shares the number of XAVC HD: stored catalogues hold it so.
    if (family == L"ffmpeg") return 26;
    return 0;
}

}  // namespace tnVideoSamplingHelper
