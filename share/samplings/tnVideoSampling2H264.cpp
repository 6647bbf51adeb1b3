/*
 * Builds the H.264 sampling descriptions on top of makeH264Base, which checks the bit rate and
 * sets a default GOP length. AVC-Intra takes its codec, chroma and stored widths from a constant
 * per class, while the generic and 4:2:2 makers share makeH264Sized. XAVC has two paths: makeXAVC
 * stores its arguments as given, and makeXAVC_HD50 adjusts a 4:2:2 result. An unsuitable rate is
 * refused before any other argument is looked at.
 */
#include "tnVideoSampling2H264.h"

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

const wchar_t* const kCodecH264 = L"h264";

// What sets one AVC-Intra class apart from the other. The name is used for the error text, and the
// two stored widths belong to 720 and 1080 lines.
struct AvcIntraClass {
    const wchar_t* name;
    std::int32_t bitRate;
    const wchar_t* codec;
    const wchar_t* chroma;
    std::int32_t storedWidth720;
    std::int32_t storedWidth1080;
};

// Class 50 stores three quarters of the displayed width, 960 of 1280 or 1440 of 1920; class 100
// stores the full width.
constexpr AvcIntraClass kAvcIntra50{L"MPEG4_AVCIntra50", 50000000, L"avc intra 50", L"420", 960, 1440};
constexpr AvcIntraClass kAvcIntra100{L"MPEG4_AVCIntra100", 100000000, L"avc intra 100", L"422", 1280, 1920};

tnVS makeAvcIntra(const AvcIntraClass& avc, const std::wstring& scan, std::int32_t storedHeight) {
    tnVS vs = makeH264Base(avc.bitRate);
    vs.set(keys::kBitDepth, 10);
    // Replaces the base's 20: with a GOP of one picture, each picture is coded on its own.
    vs.set(keys::kMpegMaxGopLength, 1);
    vs.set(keys::kBrand, L"avc");
    vs.set(keys::kCodec, avc.codec);
    vs.set(keys::kChromaSampling, avc.chroma);
    // The height is mapped before the check, so a coded 1088 is accepted and recorded as 1080.
    // Past the check it is either 720 or 1080, which lets the widths below be chosen by one
    // comparison.
    const std::int32_t height = codedHeightAs1080(storedHeight);
    if (height != 720) check1080Height(height, avc.name);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kStoredWidth, height == 720 ? avc.storedWidth720 : avc.storedWidth1080);
    vs.set(keys::kDisplayWidth, height == 720 ? 1280 : 1920);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
    return vs;
}

// Generic and 4:2:2 H.264: the raster as given, a coded 1088 read as 1080.
tnVS makeH264Sized(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength, const wchar_t* brand,
                   const wchar_t* chroma, std::int32_t displayHeight, std::int32_t displayWidth,
                   std::int32_t storedHeight, std::int32_t storedWidth) {
    tnVS vs = makeH264Base(bitRate);
    vs.set(keys::kBitDepth, 8);
    vs.set(keys::kMpegMaxGopLength, gopLength);
    vs.set(keys::kBrand, brand);
    vs.set(keys::kCodec, kCodecH264);
    vs.set(keys::kChromaSampling, chroma);
    vs.set(keys::kDisplayHeight, displayHeight);
    // Just the stored height is mapped from 1088 to 1080; the display height is kept as the caller
    // gave it.
    vs.set(keys::kStoredHeight, codedHeightAs1080(storedHeight));
    vs.set(keys::kStoredWidth, storedWidth);
    vs.set(keys::kDisplayWidth, displayWidth);
    checkScanUnlessWildcard(scan);
    vs.set(keys::kScan, scan);
    return vs;
}

}  // namespace

tnVS makeH264Base(std::int32_t bitRate) {
    tnVS vs(L"mpeg4", kCodecH264);
    // A default for callers of the base alone; the other makers here replace it with their own
    // length.
    vs.set(keys::kMpegMaxGopLength, 20);
    // Taken as unsigned, so a negative rate is refused with the others.
    const auto rate = static_cast<std::uint32_t>(bitRate);
    // Both limits are allowed. A rate of -1 becomes 4294967295 as unsigned and so fails the upper
    // limit.
    if (rate < 100000 || rate > 1000000000) {
        fail(L"Bit rate " + std::to_wstring(bitRate) + L" invalid for MPEG4_H264");
    }
    vs.set(keys::kBitRate, bitRate);
    return vs;
}

tnVS makeMPEG4_AVCIntra50(const std::wstring& scan, std::int32_t storedHeight) {
    return makeAvcIntra(kAvcIntra50, scan, storedHeight);
}

tnVS makeMPEG4_AVCIntra100(const std::wstring& scan, std::int32_t storedHeight) {
    return makeAvcIntra(kAvcIntra100, scan, storedHeight);
}

tnVS makeH264Generic(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                     std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth) {
    return makeH264Sized(scan, bitRate, 45, L"avc", L"420", displayHeight, displayWidth, storedHeight, storedWidth);
}

tnVS makeMPEG4_422(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                   std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth) {
    return makeH264Sized(scan, bitRate, gopLength, L"MPEG4", L"422", displayHeight, displayWidth, storedHeight,
                         storedWidth);
}

tnVS makeXAVC(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
              std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
              const std::wstring& chroma) {
    // Does not go through makeH264Sized, so a stored height of 1088 stays 1088 and the scan is not
    // checked.
    tnVS vs = makeH264Base(bitRate);
    vs.set(keys::kBitDepth, 10);
    vs.set(keys::kMpegMaxGopLength, gopLength);
    vs.set(keys::kBrand, L"XAVC");
    vs.set(keys::kCodec, kCodecH264);
    vs.set(keys::kChromaSampling, chroma);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kStoredHeight, storedHeight);
    vs.set(keys::kStoredWidth, storedWidth);
    vs.set(keys::kScan, scan);
    return vs;
}

tnVS makeXAVC_HD50(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight,
                   std::int32_t storedWidth, std::int32_t storedHeight) {
    // The parameters here put width before height, but makeMPEG4_422 wants height first. All are
    // plain integers, so the compiler would not notice a swapped pair.
    tnVS vs = makeMPEG4_422(scan, 50000000, 30, displayHeight, displayWidth, storedHeight, storedWidth);
    // Replaces the 8 bits and the "MPEG4" brand set by the call above. Going through that call
    // also maps a stored 1088 to 1080 and checks the scan, which makeXAVC does not do.
    vs.set(keys::kBitDepth, 10);
    vs.set(keys::kBrand, L"XAVC");
    return vs;
}

}  // namespace tnVideoSampling2
