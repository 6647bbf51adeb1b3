/*
 * Turns a video sampling into the full preset of its family at a given frame rate.
 * getMatchingPreset fills the sampling from the source and calls matchPreset, which finds the
 * family in a table and hands over to that family's function. The function reads the attributes it
 * needs and calls a preset maker with them; H.264 instead edits a copy of the sampling. No state
 * is kept between calls, and a sampling that fits no preset ends in fail, which getMatchingPreset
 * catches as a tnException.
 */
#include "tnVideoSampling2Match.h"

#include <algorithm>
#include <array>

#include "JfifType.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnDNxHDAttr.h"
#include "tnException.h"
#include "tnH264Presets.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using namespace tnVideoSampling2;

namespace {

// Handed to the MPEG-2 makers in place of the sampling's own level, which counts here only as
// "high1440", when the 25 Mb/s XDCAM preset is chosen.
const std::wstring kDefaultResolutionText = L"resolutiondefault";

// Only TN_FR_25 gives 576 lines; every other rate value gives 480.
std::int32_t sdHeight(EFrameRate rate) { return rate == TN_FR_25 ? 576 : 480; }

// Takes no default, so the family functions use it for values they cannot replace, and getInt
// where a fallback will do.
std::int32_t requiredInt(const tnVS& vs, const std::wstring& key) { return vs.get(key).asInt(); }

const std::wstring& requiredText(const tnVS& vs, const std::wstring& key) { return vs.get(key).asString(); }

// Exact heights only: 1088 does not count as HD, so matchMPEG2 passes the stored height through
// codedHeightAs1080 before it gets here.
bool isHDHeight(std::int32_t height) { return height == 720 || height == 1080; }

// What every family but MPEG-2 IMX, DNxHD and JFIF builds from.
struct Heights {
    // Once presetHeights has filled them, neither height is zero.
    std::int32_t display = 0;
    std::int32_t stored = 0;
};

Heights heightsOf(const tnVS& vs, EFrameRate rate) {
    Heights h;
    vs.presetHeights(rate, h.display, h.stored);
    return h;
}

tnVS matchDV(const tnVS& vs, EFrameRate rate) {
    const Heights h = heightsOf(vs, rate);
    requiredInt(vs, keys::kStoredWidth);
    // A display width of exactly 720 is not wide; 1024, for example, is.
    const bool wide = requiredInt(vs, keys::kDisplayWidth) > 720;
    const std::wstring& scan = requiredText(vs, keys::kScan);
    // For dv25 the rate alone picks the 625 or 525 line form; the heights worked out above play no
    // part in it.
    if (vs.isEqual(keys::kCodec, L"dv25"))
        return rate == TN_FR_25 ? makeDV25_625(scan, wide) : makeDV25_525(scan, wide);
    if (vs.isEqual(keys::kCodec, L"dvcpro25")) return makeDVCPRO25(scan, wide, h.stored);
    if (vs.isEqual(keys::kCodec, L"dvcpro50")) return makeDVCPRO50(scan, wide, h.stored);
    // The HD form takes the rate as well as the stored height, and is not told whether the picture
    // is wide.
    if (vs.isEqual(keys::kCodec, L"dvcprohd")) return makeDVCPROHDForRate(scan, rate, h.stored);
    fail(L"No matching preset (unexpected kVSCodec \"" + vs.getString(keys::kCodec, L"") + L"\")");
}

// DNxHR rows carry no rate: they match at every rate, and the bit rate of
// the raster is worked out from its frame size, as the sensing does.
tnVS matchDNxHD(const tnVS& vs, EFrameRate rate) {
    const std::int32_t id = requiredInt(vs, keys::kDnxhdResolutionId);
    const auto rows = dnxhdResolutions();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const tnDNxHDResolution& r) {
        // Only the low 16 bits of the id are compared, so 0x104D7 finds the row for 0x4D7 (1239).
        // The first row in table order that fits the rate, or has none, wins.
        return r.resolutionId == (id & 0xFFFF) && (r.frameRate == rate || r.frameRate == TN_FR_UNDEF);
    });
    if (row == rows.end()) {
        fail(L"No matching preset (unexpected kVSDNxHDResolutionId " + std::to_wstring(id) + L")");
    }
    // A row with a rate has its bit rate in the table, in megabits: 145 becomes 145000000. The
    // row's id is passed on, without the upper bits the sampling's id may have had.
    if (row->frameRate != TN_FR_UNDEF) return makeDNxHDWithBitRate(row->megabitsPerSecond * 1000000, row->resolutionId);
    const std::int32_t width = vs.getInt(keys::kStoredWidth, W);
    const std::int32_t height = vs.getInt(keys::kStoredHeight, W);
    if (width == W || height == W) {
        // Without a raster there is no frame size; the source supplies one.
        tnVS preset = makeDNxHD(row->resolutionId);
        preset.set(keys::kBitRate, W);
        return preset;
    }
    tnVS preset = makeDNxHDSized(row->resolutionId, width, height);
    // The rate is computed from the preset itself, so the preset must have been built with its
    // size before this call.
    preset.set(keys::kBitRate, tnVideoSamplingHelper::dnxhdBitRate(preset, rate));
    return preset;
}

// Tries the XDCAM presets, told by bit rate, height and width or level, before the general
// Long-GOP makers. The order matters, because the general makers at the end take whatever is left.
// A chroma other than "422" is handled as 4:2:0.
tnVS matchMPEG2LongGop(const tnVS& vs, EFrameRate rate, const std::wstring& scan, std::int32_t bitRate,
                       const Heights& h, std::int32_t height, std::int32_t storedWidth, std::int32_t displayWidth) {
    // The sampling's own GOP length only chose the Long-GOP presets.
    const std::int32_t gop = tnFrameRateHelper::defaultGopLengthOf(rate);
    const bool hd = isHDHeight(height);
    if (vs.isEqual(keys::kChromaSampling, L"422")) {
        if (bitRate == 50000000 && hd) return makeXDCAM_HD422_50(scan, gop, height);
        return makeMPEG2_422_LongGop(scan, bitRate, gop, h.display, displayWidth, height, storedWidth,
                                     kDefaultResolutionText);
    }
    if (bitRate == 35000000 && hd) {
        // At 35 Mb/s the stored width tells the two XDCAM forms apart: 1440x1080 and 960x720 give
        // XDCAM HD, while other widths, such as 1920x1080 or 1280x720, give XDCAM EX.
        const std::int32_t hdv420Width = height == 1080 ? 1440 : 960;
        if (storedWidth == hdv420Width) return makeXDCAM_HD420_35(scan, gop);
        return makeXDCAM_EX_35(scan, height, gop);
    }
    // The rate and height are not enough at 25 Mb/s; without the "high1440" level the sampling
    // goes to the general 4:2:0 maker.
    if (bitRate == 25000000 && hd && vs.isEqual(keys::kMpeg2Level, L"high1440")) {
        return makeXDCAM_HD420_25(scan, height, gop);
    }
    return makeMPEG2_420_LongGop(scan, bitRate, gop, h.display, displayWidth, height, storedWidth,
                                 kDefaultResolutionText);
}

tnVS matchMPEG2(const tnVS& vs, EFrameRate rate) {
    const std::int32_t bitRate = requiredInt(vs, keys::kBitRate);
    const std::wstring& scan = requiredText(vs, keys::kScan);
    if (vs.isEqual(keys::kBrand, L"imx")) {
        // IMX takes its raster from the rate and ignores the sampling's heights: 576 displayed and
        // 608 stored lines at 25 frames/s, otherwise 486 and 512. That is why this branch comes
        // before heightsOf, which could fail.
        const bool pal = rate == TN_FR_25;
        return makeMPEG2_IMX(bitRate, pal ? 576 : 486, pal ? 608 : 512);
    }
    const Heights h = heightsOf(vs, rate);
    const std::int32_t height = codedHeightAs1080(h.stored);
    const std::int32_t storedWidth = requiredInt(vs, keys::kStoredWidth);
    const std::int32_t displayWidth = requiredInt(vs, keys::kDisplayWidth);
    // A missing GOP length counts as 1, which means I-frame; 2 is the shortest length that leads
    // to Long-GOP.
    if (vs.getInt(keys::kMpegMaxGopLength, 1) < 2) {
        const auto iframe = vs.isEqual(keys::kChromaSampling, L"422") ? makeMPEG2_422_IFrame : makeMPEG2_420_IFrame;
        return iframe(scan, bitRate, h.display, displayWidth, height, storedWidth, kDefaultResolutionText);
    }
    return matchMPEG2LongGop(vs, rate, scan, bitRate, h, height, storedWidth, displayWidth);
}

// The depth and chroma of the H.264 profiles: the High 10, 4:2:2 and 4:4:4
// profiles are written 10-bit 4:2:2, the 8-bit 4:2:0 ones as they are; other
// profiles leave the sampling's own.
struct ProfileForm {
    std::int32_t profileIdc;
    std::int32_t bitDepth;
    const wchar_t* chroma;
};

constexpr std::array<ProfileForm, 8> kProfileForms{{
    {44, 10, L"422"},
    {110, 10, L"422"},
    {122, 10, L"422"},
    {244, 10, L"422"},
    {66, 8, L"420"},
    {77, 8, L"420"},
    {88, 8, L"420"},
    {100, 8, L"420"},
}};

// H.264 keeps the sampling as it is, with the encoder preset's chroma, depth
// and (for 4K) bit rate.
tnVS matchH264(const tnVS& vs, EFrameRate rate) {
    tnVS result = vs;
    const std::int32_t sd = sdHeight(rate);
    // An SD width with another stored height gets the height of the rate, so 720x486 at 29.97
    // becomes 720x480. This returns before the encoder preset is looked up, so depth, chroma and
    // bit rate stay as they were.
    if (vs.isEqual(keys::kStoredWidth, 720) && !vs.isEqual(keys::kStoredHeight, sd)) {
        result.set(keys::kStoredHeight, sd);
        return result;
    }
    // A sampling without a preset number looks up -1. A null answer is no failure: the sampling
    // then keeps its own depth, chroma and bit rate.
    const tnH264Preset* preset = findH264Preset(vs.getInt(keys::kH264Preset, -1));
    if (preset != nullptr) {
        // A preset that is found but has profile 0 is refused, unlike a number that is not found.
        if (preset->profileIdc == 0) fail(L"H.264 Preset not defined");
        const auto form = std::find_if(kProfileForms.begin(), kProfileForms.end(),
                                       [&](const ProfileForm& f) { return f.profileIdc == preset->profileIdc; });
        if (form != kProfileForms.end()) {
            result.set(keys::kBitDepth, form->bitDepth);
            result.set(keys::kChromaSampling, form->chroma);
        }
    }
    // A 4K sampling of no known preset keeps the bit rate it has.
    if (requiredInt(vs, keys::kStoredWidth) > 2000 && preset != nullptr) result.set(keys::kBitRate, preset->bitRate);
    return result;
}

tnVS matchMPEG4(const tnVS& vs, EFrameRate rate) {
    // This runs before the H.264 branch too, so an H.264 sampling with no height at all must be
    // 720 wide to get past it.
    const Heights h = heightsOf(vs, rate);
    const std::wstring& scan = requiredText(vs, keys::kScan);
    if (vs.isEqual(keys::kCodec, L"h264")) return matchH264(vs, rate);
    // Only exactly 50000000 selects AVC-Intra 50; any other bit rate gives AVC-Intra 100.
    tnVS preset = requiredInt(vs, keys::kBitRate) == 50000000 ? makeMPEG4_AVCIntra50(scan, h.stored)
                                                              : makeMPEG4_AVCIntra100(scan, h.stored);
    // The sampling's brand replaces the one the maker set.
    preset.set(keys::kBrand, requiredText(vs, keys::kBrand));
    return preset;
}

tnVS matchProRes(const tnVS& vs, EFrameRate rate) {
    const Heights h = heightsOf(vs, rate);
    // At a stored width of 720 the rate decides the stored height, while the display height is
    // kept: 720x486 at 29.97 is stored as 480 lines and displayed as 486.
    const std::int32_t height = vs.isEqual(keys::kStoredWidth, 720) ? sdHeight(rate) : h.stored;
    const std::wstring& quality = requiredText(vs, keys::kProResQuality);
    const std::int32_t storedWidth = requiredInt(vs, keys::kStoredWidth);
    const std::int32_t displayWidth = requiredInt(vs, keys::kDisplayWidth);
    const std::wstring& scan = requiredText(vs, keys::kScan);
    // Worked out from the height settled above, not from h.stored, so that the bit rate belongs to
    // the raster written into the preset.
    const auto bitRate =
        static_cast<std::int32_t>(tnVideoSamplingHelper::proresBitRate(storedWidth, height, quality, rate));
    return makeProResWithBitRate(quality, scan, height, storedWidth, h.display, displayWidth, bitRate);
}

tnVS matchUncompressed(const tnVS& vs, EFrameRate rate) {
    const Heights h = heightsOf(vs, rate);
    const std::int32_t bitDepth = requiredInt(vs, keys::kBitDepth);
    const std::int32_t displayWidth = requiredInt(vs, keys::kDisplayWidth);
    const std::int32_t storedWidth = requiredInt(vs, keys::kStoredWidth);
    const std::wstring& scan = requiredText(vs, keys::kScan);
    // Any depth other than 10 is given the uyvy layout.
    return makeYUV(bitDepth, bitDepth == 10 ? L"v210" : L"uyvy", scan, storedWidth, h.stored, displayWidth);
}

// The rate stands for the JFIF rate class, which numbers 25 and 29.97 frames/s
// as the rates do; at any other rate no type has a row.
tnVS matchJFIF(const tnVS& vs, EFrameRate rate) {
    const std::wstring& variantText = requiredText(vs, keys::kJfifType);
    const std::int32_t ratio = requiredInt(vs, keys::kJfifCompressionRatio);
    const JfifType type(ratio, jfifVariantFromText(variantText), static_cast<std::int32_t>(rate));
    // The raster comes from the JFIF type; the sampling's own width and height are not read.
    return tnVideoSampling::JFIF(type.displayWidth(), type.displayHeight(), ratio);
}

tnVS matchJ2K(const tnVS& vs, EFrameRate rate) {
    const Heights h = heightsOf(vs, rate);
    const std::wstring& scan = requiredText(vs, keys::kScan);
    const std::int32_t profile = vs.getInt(keys::kJ2kProfile, 0);
    // A sampling without a bit rate gets 200 Mb/s, and one without a profile gets profile 0.
    const std::int32_t bitRate = vs.getInt(keys::kBitRate, 200000000);
    const std::int32_t storedWidth = vs.getInt(keys::kStoredWidth, W);
    const std::int32_t displayWidth = vs.getInt(keys::kDisplayWidth, W);
    tnVS preset = makeJ2K(scan, displayWidth, h.display, storedWidth, h.stored, profile, bitRate);
    // Without a depth in the sampling, the preset keeps what makeJ2K gave it.
    if (vs.hasAttribute(keys::kBitDepth)) preset.set(keys::kBitDepth, requiredInt(vs, keys::kBitDepth));
    return preset;
}

struct FamilyMatch {
    const wchar_t* family;
    tnVS (*match)(const tnVS&, EFrameRate);
};

// The count must be changed along with the list: a larger count would leave null entries that
// matchPreset then compares. A family not listed, such as "ffmpeg", ends in the failure at the end
// of matchPreset.
constexpr std::array<FamilyMatch, 8> kFamilyMatches{{
    {L"dv", matchDV},
    {L"dnxhd", matchDNxHD},
    {L"mpeg2", matchMPEG2},
    {L"mpeg4", matchMPEG4},
    {L"prores", matchProRes},
    {L"uncompressed", matchUncompressed},
    {L"jfif", matchJFIF},
    {L"j2k", matchJ2K},
}};

}  // namespace

// Completes the two heights from each other. A display height of 1080 alone gives 1080 for both,
// and a stored height of 608 alone gives 608 for both. The results are written at the end, so a
// failure leaves the caller's variables untouched.
void tnVS::presetHeights(EFrameRate rate, std::int32_t& displayHeight, std::int32_t& storedHeight) const {
    const std::int32_t display = getInt(tnAttributeKeys::kDisplayHeight, 0);
    std::int32_t stored =
        hasAttribute(tnAttributeKeys::kStoredHeight) ? intValue(tnAttributeKeys::kStoredHeight) : display;
    // With neither height known, only an SD width allows a guess from the rate: 720 at 25 frames/s
    // gives 576 for both.
    if (stored == 0) {
        const std::int32_t width = intValue(tnAttributeKeys::kStoredWidth);
        if (width != 720) fail(L"No matching preset (unexpected kVSStoredWidth " + std::to_wstring(width) + L")");
        stored = sdHeight(rate);
    }
    displayHeight = display != 0 ? display : stored;
    storedHeight = stored;
}

tnVS tnVS::matchPreset(EFrameRate rate) const {
    if (!hasAttribute(keys::kFamily)) fail(L"No matching preset (missing kVSFamily)");
    for (const FamilyMatch& family : kFamilyMatches) {
        if (isEqual(keys::kFamily, family.family)) return family.match(*this, rate);
    }
    fail(L"No matching preset");
}

tnVS getMatchingPreset(const tnVS& basis, const tnVS& source, EFrameRate rate) {
    // Filled outside the try block because the handler returns it when the match fails.
    const tnVS filled = basis.withWildcardsFrom(source);
    try {
        // The second filling is needed because a maker can bring in wildcards that the filled
        // sampling did not have.
        return filled.matchPreset(rate).withWildcardsFrom(source);
    } catch (const tnException& e) {
        // Only tnException is handled; other exceptions reach the caller. The basis is logged as
        // it was before filling, next to the source, so both inputs of the match can be seen.
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"getMatchingPreset for %sfps failed (error 0x%08x) at %s (%d), reason:\n%s\nsource "
                    L"was:\n%spreset match basis was:\n%s",
                    rateTextForLog(rate), static_cast<std::uint32_t>(e.code()), e.file(), e.line(), e.message(),
                    source.toXmlText(), basis.toXmlText());
        return filled;
    }
}
