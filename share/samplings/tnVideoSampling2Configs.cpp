/*
 * Builds named samplings that each stand for a class of streams. The common path takes a preset,
 * writes wildcards over the attributes the class leaves open and values over those it fixes, and
 * stamps the name at the end. Several configurations start from another configuration instead, so
 * a change to configAVCIntra100 or configH264 reaches the H.264, XAVC and Long-GOP ones built on
 * them. Attributes a function does not touch keep what its base gave them.
 */
#include "tnVideoSampling2Configs.h"

#include <initializer_list>
#include <sstream>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

const std::wstring kAny = tnAttributes::kWildcardText;

// The name streamed from its parts: integers in decimal, texts unchanged.
template <typename... Parts>
tnVS named(tnVS vs, const Parts&... parts) {
    std::wostringstream name;
    (name << ... << parts);
    // Replaces a name inherited from a base: configH264 starts from "AVCIntra 100Mb 1080
    // progressive" and ends as "H.264/AVC 1080p". The sampling is taken by value, so only the
    // returned copy carries the name.
    vs.set(keys::kConfigName, name.str());
    return vs;
}

// "interlace" gives "i", "progressive" gives "p" and the wildcard stays "*"; an empty scan gives
// an empty text, as substr accepts position 0 there.
std::wstring scanLetter(const std::wstring& scan) { return scan.substr(0, 1); }

void setAll(tnVS& vs, std::initializer_list<const std::wstring*> keyList, std::int32_t value) {
    for (const auto* key : keyList) vs.set(*key, value);
}

void setAll(tnVS& vs, std::initializer_list<const std::wstring*> keyList, const std::wstring& value) {
    for (const auto* key : keyList) vs.set(*key, value);
}

void setAllSizes(tnVS& vs, std::int32_t value) {
    setAll(vs, {&keys::kStoredWidth, &keys::kStoredHeight, &keys::kDisplayWidth, &keys::kDisplayHeight}, value);
}

bool is720(std::int32_t height) { return height == 720; }

using AvcIntraPreset = tnVS (*)(const std::wstring& scan, std::int32_t storedHeight);

// The AVC-Intra preset of the raster class (720 lines, else 1080) with the
// height and scan as given, unchecked, and any stored height.
tnVS configAvcIntra(AvcIntraPreset preset, const wchar_t* megabits, const std::wstring& scan, std::int32_t height) {
    // The preset sees only the wildcard scan and 720 or 1080 lines, so its checks never meet the
    // caller's values, which are written over it afterwards. Height 576, for example, gets the
    // 1080-line preset with a display height of 576.
    tnVS vs = preset(kAny, is720(height) ? 720 : 1080);
    vs.set(keys::kDisplayHeight, height);
    // Leaves the stored height open, so pictures coded with 1088 lines fit a display height of
    // 1080.
    vs.set(keys::kStoredHeight, W);
    vs.set(keys::kScan, scan);
    return named(vs, L"AVCIntra ", megabits, L"Mb ", height, L" ", scan);
}

// The Long-GOP H.264 encoder presets of one raster come in 12, 25 and 50 Mb/s.
struct LongGopRate {
    std::int32_t bitRate;
    std::int32_t presetOffset;
    std::int32_t bitDepth;
    const wchar_t* chroma;
};

// A row applies on an exact bit rate. Its offset is added to the number firstLongGopPreset
// returns: 25 Mb/s at 720 lines is 160 + 1 = 161, with 10 bits and 4:2:2.
constexpr LongGopRate kLongGopRates[] = {
    {12000000, 0, 8, L"420"},
    {25000000, 1, 10, L"422"},
    {50000000, 2, 10, L"422"},
};

// 720 lines ignore the scan. At 1080 lines anything but interlace, the wildcard included, starts
// at 170; 1080 interlace and all remaining heights share 150.
std::int32_t firstLongGopPreset(const std::wstring& scan, std::int32_t height) {
    if (is720(height)) return 160;
    if (height == 1080 && scan != keys::kScanInterlace) return 170;
    return 150;
}

struct Chroma4K {
    std::int32_t presetNumber;
    const wchar_t* chroma;
    std::int32_t bitDepth;
};

// Looked up by preset number in configAVC4KLongGOP; a number without a row leaves chroma and bit
// depth as wildcards.
constexpr Chroma4K kLongGop4K[] = {{101, L"420", 8}, {105, L"422", 10}, {110, L"420", 10}};

struct Intra4K {
    std::int32_t presetNumber;
    const wchar_t* name;
    std::int32_t bitRate;
};

constexpr Intra4K kIntra4K[] = {
    {100, L"XAVC 4K I-Frame Class 300 CBG", 300000000},
    {102, L"XAVC 4K I-Frame Class 480 CBG", 480000000},
    {103, L"XAVC 4K I-Frame Class 300 VBR", 300000000},
    {104, L"XAVC 4K I-Frame Class 480 VBR", 480000000},
};

const wchar_t* j2kProfileText(std::int32_t profile) {
    switch (profile) {
        case kJ2kUnspecified:
            return L"Jpeg 2000 (unknown profile)";
        case kJ2kLossless:
            return L"Jpeg 2000 (Lossless)";
        case kJ2kDci2K:
            return L"Jpeg 2000 (DCI 2K)";
        case kJ2kDci4K:
            return L"Jpeg 2000 (DCI 4K)";
        case kJ2kDCinema:
            return L"Jpeg 2000 (D-Cinema)";
        default:
            return L"Jpeg 2000 (Default)";
    }
}

tnVS withAnyDisplayWidth(tnVS vs, const wchar_t* name) {
    vs.set(keys::kDisplayWidth, W);
    return named(vs, name);
}

tnVS asXdcam(tnVS vs) {
    vs.set(keys::kBrand, L"xdcam");
    return vs;
}

}  // namespace

tnVS configDV25() { return withAnyDisplayWidth(makeDV25Base(), L"DV25"); }

tnVS configDVCPRO25() { return withAnyDisplayWidth(makeDVCPRO25Base(), L"DVCPRO25"); }

tnVS configDVCPRO50() { return withAnyDisplayWidth(makeDVCPRO50Base(), L"DVCPRO50"); }

tnVS configDVCPROHD(const std::wstring& scan, std::int32_t height) {
    return named(makeDVCPROHDAllowingWildcards(scan, W, height), L"DVCPROHD ", height, L" ", scan);
}

tnVS configMPEG2SD() {
    tnVS vs = makeMPEG2Base(12);
    setAll(vs, {&keys::kStoredWidth, &keys::kDisplayWidth}, 720);
    vs.set(keys::kBrand, L"unknown");
    vs.set(keys::kScan, kAny);
    vs.set(keys::kMpegMaxGopLength, W);
    vs.set(keys::kMpeg2Level, L"main");
    return named(vs, L"MPEG2 SD");
}

tnVS configMPEG2(const std::wstring& scan, std::int32_t height) {
    tnVS vs = makeMPEG2_LongGop_HD(scan, height);
    vs.set(keys::kMpegMaxGopLength, W);
    return named(vs, L"MPEG2 ", height, L" ", scan);
}

tnVS configMPEG2PassThrough(const std::wstring& scan, std::int32_t height) {
    // Going through configMPEG2 means the Long-GOP HD preset still receives the scan and height as
    // given. Brand, level, profile, chroma and stored width are opened only afterwards, over that
    // preset's values.
    tnVS vs = configMPEG2(scan, height);
    vs.set(keys::kMpegMaxGopLength, W);
    setAll(vs, {&keys::kBrand, &keys::kMpeg2Level, &keys::kMpeg2Profile, &keys::kChromaSampling}, kAny);
    vs.set(keys::kStoredWidth, W);
    return named(vs, L"MPEG2 ", height, L" ", scan, L" pass-through");
}

tnVS configMPEG2IFrameSD() { return named(makeMPEG2_IFrame_SDBase(), L"MPEG2 IFrame SD"); }

tnVS configMPEG2IFrame(const std::wstring& scan, std::int32_t height) {
    return named(makeMPEG2_IFrame_HD(scan, height), L"MPEG2 IFrame ", height, L" ", scan);
}

tnVS configMPEG2IMX(std::int32_t bitRate) {
    tnVS vs = makeMPEG2_IMXForRate(bitRate);
    setAll(vs, {&keys::kStoredHeight, &keys::kDisplayHeight}, W);
    // The rate goes into the name in plain bits per second: 50000000 reads "MPEG2 IMX 50000000b".
    return named(vs, L"MPEG2 IMX ", bitRate, L"b");
}

tnVS configXDCAMHD422_50(const std::wstring& scan, std::int32_t height) {
    const std::int32_t width = is720(height) ? 1280 : 1920;
    tnVS vs = asXdcam(makeMPEG2_422_LongGop(scan, 50000000, W, height, width, W, width, L"high"));
    return named(vs, L"XDCAM HD422 50Mb ", height, L" ", scan);
}

tnVS configXDCAMHD420_35(const std::wstring& scan) {
    tnVS vs = asXdcam(makeMPEG2_420_LongGop(scan, 35000000, W, 1080, 1440, W, 1440, L"high"));
    return named(vs, L"XDCAM HD420 35Mb ", scan);
}

tnVS configXDCAMEX35(const std::wstring& scan) { return configXDCAMEX35(scan, 1080); }

tnVS configXDCAMEX35(const std::wstring& scan, std::int32_t height) {
    // The name ends in the width, not the height: progressive at 1080 lines reads "XDCAM EX 35Mb
    // progressive:1920".
    return named(makeXDCAM_EX_35(scan, height, W), L"XDCAM EX 35Mb ", scan, L":", height == 720 ? 1280 : 1920);
}

tnVS configXDCAMHD420_25(const std::wstring& scan, std::int32_t height) {
    // Heights other than 720 take the narrower 1440 here, where the 50 Mb/s form takes 1920.
    const std::int32_t width = is720(height) ? 1280 : 1440;
    tnVS vs = asXdcam(makeMPEG2_420_LongGop(scan, 25000000, W, height, width, W, width, L"high1440"));
    return named(vs, L"XDCAM HD420 25Mb ", height, scan);
}

tnVS configAVCIntra50(const std::wstring& scan, std::int32_t height) {
    return configAvcIntra(makeMPEG4_AVCIntra50, L"50", scan, height);
}

tnVS configAVCIntra100(const std::wstring& scan, std::int32_t height) {
    return configAvcIntra(makeMPEG4_AVCIntra100, L"100", scan, height);
}

tnVS configXAVCIntraClass100(const std::wstring& scan, std::int32_t height) {
    tnVS vs = configAVCIntra100(scan, height);
    vs.set(keys::kBrand, L"XAVC");
    return named(vs, L"XAVC-I Class 100 ", height, L" ", scan);
}

tnVS configH264(const std::wstring& scan, std::int32_t height) {
    // AVC-Intra 100 serves as a template: GOP length, bit rate, encoder preset, depth and chroma
    // are opened below, while attributes not named here keep the values of the 720- or 1080-line
    // preset.
    tnVS vs = configAVCIntra100(scan, height);
    vs.set(keys::kMpegMaxGopLength, W);
    vs.set(keys::kCodec, L"h264");
    vs.set(keys::kChromaSampling, kAny);
    setAll(vs, {&keys::kBitRate, &keys::kH264Preset, &keys::kBitDepth}, W);
    return named(vs, L"H.264/AVC ", height, scanLetter(scan));
}

tnVS configH264Proxy(const std::wstring& scan, std::int32_t height) {
    tnVS vs = configH264(scan, height);
    vs.set(keys::kMpegMaxGopLength, W);
    vs.set(keys::kCodec, L"h264");
    // Chroma is narrowed to 4:2:0 for the proxy; bit depth and bit rate stay open from configH264.
    vs.set(keys::kChromaSampling, L"420");
    vs.set(keys::kH264Proxy, 1);
    vs.set(keys::kH264Preset, W);
    return named(vs, L"H.264/AVC Proxy ", height, scanLetter(scan));
}

tnVS configH264SD() {
    // 720 only picks the preset to start from. Both heights and the display width are opened
    // below, and the stored width of 720 is what marks the result as SD.
    tnVS vs = configAVCIntra100(keys::kScanInterlace, 720);
    vs.set(keys::kMpegMaxGopLength, W);
    vs.set(keys::kCodec, L"h264");
    setAll(vs, {&keys::kChromaSampling, &keys::kScan}, kAny);
    setAll(vs,
           {&keys::kDisplayHeight, &keys::kStoredHeight, &keys::kDisplayWidth, &keys::kBitDepth, &keys::kBitRate,
            &keys::kH264Preset},
           W);
    vs.set(keys::kStoredWidth, 720);
    return named(vs, L"H.264/AVC SD");
}

tnVS configH264ProxySD() {
    tnVS vs = configH264SD();
    vs.set(keys::kH264Proxy, 1);
    vs.set(keys::kH264Preset, W);
    return named(vs, L"H.264/AVC Proxy SD");
}

tnVS configH264PassThrough(const std::wstring& scan) {
    tnVS vs = configH264(scan, 1080);
    vs.set(keys::kH264Profile, kAny);
    vs.set(keys::kH264Level, W);
    // Removes the key rather than keeping the wildcard from configH264, so the sampling carries no
    // encoder preset at all.
    vs.remove(keys::kH264Preset);
    return named(vs, L"H.264/AVC 1080", scanLetter(scan), L" pass-through");
}

tnVS configAVCLongGOP(const std::wstring& scan, std::int32_t height, std::int32_t bitRate) {
    // Starts from the AVC-Intra configuration, not configH264, so a bit rate outside the table
    // keeps the AVC-Intra depth, chroma and encoder preset instead of wildcards. For 12000000 at
    // 1080 interlace the preset is 150 + 0 and the name "AVC LongGOP 12 1080i".
    tnVS vs = configAVCIntra100(scan, height);
    vs.set(keys::kMpegMaxGopLength, W);
    vs.set(keys::kCodec, L"h264");
    vs.set(keys::kBitRate, bitRate);
    for (const auto& rate : kLongGopRates) {
        if (rate.bitRate != bitRate) continue;
        vs.set(keys::kH264Preset, firstLongGopPreset(scan, height) + rate.presetOffset);
        vs.set(keys::kBitDepth, rate.bitDepth);
        vs.set(keys::kChromaSampling, rate.chroma);
    }
    return named(vs, L"AVC LongGOP ", bitRate / 1000000, L" ", height, scanLetter(scan));
}

tnVS configXAVC(const std::wstring& scan, std::int32_t height, std::int32_t bitRate) {
    tnVS vs = configH264(scan, height);
    // Stays empty for a rate other than 40 or 50 Mb/s; chroma and bit depth then remain the
    // wildcards of configH264.
    std::wstring wrapper;
    if (bitRate == 40000000) {
        wrapper = L" (mp4)";
        vs.set(keys::kChromaSampling, L"420");
        vs.set(keys::kBitDepth, 8);
    } else if (bitRate == 50000000) {
        wrapper = L" (mxf)";
        vs.set(keys::kChromaSampling, L"422");
        vs.set(keys::kBitDepth, 10);
    }
    vs.set(keys::kBitRate, bitRate);
    vs.set(keys::kCodec, L"h264");
    vs.set(keys::kBrand, L"XAVC");
    vs.set(keys::kMpegMaxGopLength, W);
    return named(vs, L"XAVC  ", height, scanLetter(scan), wrapper);
}

tnVS configAVC4KLongGOP(std::int32_t presetNumber) {
    tnVS vs = configH264(keys::kScanProgressive, W);
    vs.set(keys::kBitRate, W);
    vs.set(keys::kCodec, L"h264");
    vs.set(keys::kBrand, L"XAVC");
    // configH264 opens neither width, so both are opened here along with the heights; otherwise
    // the widths of the AVC-Intra preset would remain.
    setAllSizes(vs, W);
    // A fixed length above 1 makes isLongGop answer true; configXAVC4KIntra sets 1, which makes it
    // false.
    vs.set(keys::kMpegMaxGopLength, 30);
    vs.set(keys::kH264Preset, presetNumber);
    for (const auto& form : kLongGop4K) {
        if (form.presetNumber != presetNumber) continue;
        vs.set(keys::kChromaSampling, form.chroma);
        vs.set(keys::kBitDepth, form.bitDepth);
    }
    return named(vs, L"AVC 4K LongGOP:", presetNumber);
}

tnVS configXAVC4KIntra(std::int32_t presetNumber) {
    tnVS vs = configH264(keys::kScanProgressive, W);
    // The table supplies the name too, so named is not called at the end. A preset number without
    // a row keeps the name and the open bit rate from configH264.
    for (const auto& form : kIntra4K) {
        if (form.presetNumber != presetNumber) continue;
        vs.set(keys::kConfigName, form.name);
        vs.set(keys::kBitRate, form.bitRate);
    }
    vs.set(keys::kChromaSampling, L"422");
    vs.set(keys::kBitDepth, 10);
    vs.set(keys::kCodec, L"h264");
    vs.set(keys::kBrand, L"XAVC");
    setAllSizes(vs, W);
    vs.set(keys::kMpegMaxGopLength, 1);
    vs.set(keys::kH264Preset, presetNumber);
    return vs;
}

tnVS configProRes(const std::wstring& quality) {
    return named(makeProRes(quality, kAny, 720, W, W), L"ProRes ", quality, L" ", W);
}

tnVS configProResHD(const std::wstring& quality, const std::wstring& scan, std::int32_t height) {
    const std::int32_t width = is720(height) ? 1280 : 1920;
    return named(makeProRes(quality, scan, W, height, width), L"ProRes ", quality, L" ", height, L" ", scan);
}

tnVS configDNxHDId(std::int32_t resolutionId) { return named(makeDNxHD(resolutionId), L"DNxHD ", resolutionId); }

tnVS configDNxHD() {
    constexpr std::int32_t kResolutionId = 1253;
    tnVS vs = makeDNxHD(kResolutionId);
    // Differs from configDNxHDId(1253) in the scan, set to interlace whatever makeDNxHD chose, and
    // in the name.
    vs.set(keys::kScan, keys::kScanInterlace);
    return named(vs, L"DNxHD ", kResolutionId, L" 1080i");
}

tnVS configDNxHR4K(std::int32_t resolutionId) { return named(makeDNxHD(resolutionId), L"DNxHR 4K ", resolutionId); }

tnVS configYUVSD(std::int32_t bitDepth) {
    return named(makeYUV(bitDepth, kAny, kAny, 720, W, W), L"YUV ", bitDepth, L"bit SD");
}

tnVS configYUV(std::int32_t bitDepth, const std::wstring& scan, std::int32_t height) {
    return named(makeYUV(bitDepth, kAny, scan, W, height, W), L"YUV ", bitDepth, L"bit ", height, L" ", scan);
}

tnVS configJ2K(const std::wstring& scan, std::int32_t height, std::int32_t profile) {
    // Only 1080 and 720 lines get a width. Any other height takes the SD branch below: 576 lines
    // give a name ending in "SD" and a stored width of 720.
    const std::int32_t width = height == 1080 ? 1920 : is720(height) ? 1280 : W;
    tnVS vs = makeJ2K(scan, width, height, W, height, profile, W);
    std::wostringstream name;
    name << j2kProfileText(profile) << L" ";
    if (height == 720 || height == 1080) {
        name << height << scanLetter(scan);
        vs.set(keys::kStoredWidth, width);
    } else {
        name << L"SD";
        vs.set(keys::kStoredWidth, 720);
    }
    vs.set(keys::kBitRate, W);
    return named(vs, name.str());
}

tnVS configUncompressedScale(const std::wstring& scan, std::int32_t height) {
    tnVS vs(L"uncompressed", L"yuv");
    vs.set(keys::kScan, scan);
    // The height is the source raster and the upscaling key names the target, for downward scales
    // too: 2160 progressive becomes "Scale 4Kp to 1080p" with 3840 pixels.
    const std::int32_t width = height == 1080 ? 1920 : height == 2160 ? 3840 : W;
    setAll(vs, {&keys::kDisplayWidth, &keys::kStoredWidth}, width);
    setAll(vs, {&keys::kDisplayHeight, &keys::kStoredHeight}, height);
    vs.set(keys::kBitDepth, W);
    if (height == 1080) {
        vs = named(vs, L"Scale ", 1080, scanLetter(scan), L" to SD");
        vs.set(keys::kStoredWidth, 1920);
        vs.set(keys::kUpscaling, L"SD");
    } else if (height == 2160) {
        vs = named(vs, L"Scale ", L"4K", scanLetter(scan), L" to 1080p");
        vs.set(keys::kStoredWidth, 3840);
        vs.set(keys::kUpscaling, L"1080p");
    } else {
        vs = named(vs, L"Scale ", L"SD to 1080i");
        // Replaces the wildcard that the width rule above gives heights other than 1080 and 2160;
        // the display width stays open.
        vs.set(keys::kStoredWidth, 720);
        vs.set(keys::kUpscaling, L"1080i");
    }
    vs.set(keys::kBitRate, W);
    return vs;
}

tnVS configJFIF(std::int32_t compressionRatio, std::int32_t variant) {
    const JfifType type(compressionRatio, variant, 0);
    return named(makeJFIF(type), L"JFIF ", compressionRatio, L":1", jfifTypeSuffix(variant));
}

tnVS configFFV1SD() {
    tnVS vs = makeFFV1();
    setAllSizes(vs, W);
    vs.set(keys::kScan, keys::kScanInterlace);
    return named(vs, L"FFMPEG ffv1 (lossless) SD");
}

tnVS configFFV1(const std::wstring& scan, std::int32_t height) {
    tnVS vs = makeFFV1();
    setAllSizes(vs, W);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kScan, scan);
    std::wostringstream name;
    name << L"FFMPEG ffv1 (lossless) ";
    if (height == 720 || height == 1080) {
        name << height << scanLetter(scan);
        // Any height other than 720 and 1080 keeps the stored width open and adds nothing to the
        // name.
        vs.set(keys::kStoredWidth, is720(height) ? 1280 : 1920);
    }
    return named(vs, name.str());
}

}  // namespace tnVideoSampling2
