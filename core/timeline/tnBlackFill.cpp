/*
 * Chooses the black file that suits a source's sampling and rate, and hands out the object that
 * reads such a file. chooseFileName picks a branch by family or brand and passes the sampling to a
 * helper for that format; an empty string from a helper means no name fits, and becomes false at
 * the end. Separately, fileSource and registerFileSource look up and change one table of readers
 * keyed by family. That table is shared state, so both take its lock.
 */
#include "tnBlackFill.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "tnAttributeKeys.h"
#include "tnDNxHD.h"
#include "tnDif.h"
#include "tnH264.h"
#include "tnSimpleSourceClip.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// A text value of the sampling; empty when missing or not a text.
std::wstring textOf(const tnVS& sampling, const std::wstring& key) {
    // A missing or mistyped value comes out as an empty string, so the comparisons in the name
    // choosers simply fail instead of needing their own checks.
    if (!sampling.hasAttribute(key)) return {};
    const auto& value = sampling.get(key);
    return value.type() == tnAttributes::Value::String ? value.asString() : std::wstring();
}

// A number of the sampling; -1 when missing or not a number.
std::int32_t numberOf(const tnVS& sampling, const std::wstring& key) {
    // The -1 equals none of the heights, widths, bit rates or GOP lengths compared below, so a
    // missing number falls into the default branch.
    if (!sampling.hasAttribute(key)) return -1;
    const auto& value = sampling.get(key);
    return value.type() == tnAttributes::Value::Int ? value.asInt() : -1;
}

// Picks by rate: the entry of rate r, or nothing.
struct RateName {
    EFrameRate rate;
    const wchar_t* name;
};

// The first row with the rate wins. An unlisted rate gives an empty string, which callers pass on
// or build upon.
template <std::size_t N>
std::wstring byRate(EFrameRate rate, const RateName (&table)[N]) {
    for (const RateName& row : table) {
        if (row.rate == rate) return row.name;
    }
    return {};
}

// A sampling without a scan value counts as not progressive, so the choosers using this fall back
// to their interlaced names.
bool progressive(const tnVS& sampling) { return textOf(sampling, keys::kScan) == keys::kScanProgressive; }

// Raster class 4: 1080 lines, progressive.
bool is1080p(const tnVS& sampling) { return tnVideoSamplingHelper::videoFormat(sampling) == 4; }

// The chroma text goes straight into the name: dvcpro50 with chroma "422" at TN_FR_25 gives
// BLACK_720x576x1_DV422.dif. In that first group every rate but 25 takes the 486-line name,
// whereas dvcprohd has names for four rates only.
std::wstring dvName(const tnVS& sampling, EFrameRate rate) {
    const std::wstring codec = textOf(sampling, keys::kCodec);
    if (codec == L"dv25" || codec == L"dvcpro25" || codec == L"dvcpro50") {
        const std::wstring chroma = textOf(sampling, keys::kChromaSampling);
        return (rate == TN_FR_25 ? L"BLACK_720x576x1_DV" : L"BLACK_720x486x1_DV") + chroma + L".dif";
    }
    if (codec == L"dvcprohd") {
        static const RateName kNames[] = {{TN_FR_25, L"BLACK_1920x540x1_DV100_50.dif"},
                                          {TN_FR_29_97, L"BLACK_1920x540x1_DV100_60.dif"},
                                          {TN_FR_50, L"BLACK_1280x720x1_DV100_50.dif"},
                                          {TN_FR_59_94, L"BLACK_1280x720x1_DV100_60.dif"}};
        return byRate(rate, kNames);
    }
    return {};
}

std::wstring xdcam25Name(const tnVS& sampling, EFrameRate rate) {
    // Indexed by the distance from TN_FR_25, so the order must follow EFrameRate from TN_FR_25 to
    // TN_FR_59_94. Inserting a rate in that range of the enum means inserting its text here.
    static const wchar_t* const kRateTexts[] = {L"25", L"30", L"2997", L"24", L"23976", L"50", L"60", L"5994"};
    static const wchar_t* const kKnown[] = {L"BLACK_1080p23976_XDCAM25.mpg", L"BLACK_1080p2997_XDCAM25.mpg",
                                            L"BLACK_1080i2997_XDCAM25.mpg",  L"BLACK_1080p25_XDCAM25.mpg",
                                            L"BLACK_1080i25_XDCAM25.mpg",    L"BLACK_720p50_XDCAM25.mpg",
                                            L"BLACK_720p23976_XDCAM25.mpg"};
    const std::int32_t height = numberOf(sampling, keys::kStoredHeight);
    std::wstring name = L"BLACK_";
    name += height == 1080 ? L"1080" : height == 720 ? L"720" : L"";
    name += textOf(sampling, keys::kScan) == keys::kScanInterlace ? L"i" : L"p";
    // The range check keeps the index inside the table. Outside it the rate text is left out, and
    // the name then matches nothing in kKnown.
    if (rate >= TN_FR_25 && rate <= TN_FR_59_94) name += kRateTexts[rate - TN_FR_25];
    name += L"_XDCAM25.mpg";
    // The name is assembled freely and accepted only if listed: 1080 interlaced at 29.97 gives
    // BLACK_1080i2997_XDCAM25.mpg, which is known, while 720 progressive at 59.94 gives
    // BLACK_720p5994_XDCAM25.mpg, which is not, and so comes back empty. A new file needs its name
    // added to kKnown.
    const bool known = std::any_of(std::begin(kKnown), std::end(kKnown), [&](const wchar_t* k) { return name == k; });
    return known ? name : std::wstring();
}

std::wstring xdcam35Name(const tnVS& sampling, EFrameRate rate) {
    // Decided before any size is read, so height and width play no part at this rate.
    if (rate == TN_FR_23_976) return L"BLACK_1080p23976_XDCAMHD35.mpg";
    std::wstring base;
    if (numberOf(sampling, keys::kDisplayHeight) == 720) {
        static const RateName kNames[] = {{TN_FR_50, L"BLACK_720p50_XDCAMHD35"},
                                          {TN_FR_59_94, L"BLACK_720p60_XDCAMHD35"}};
        base = byRate(rate, kNames);
    } else {
        static const RateName kNames[] = {{TN_FR_25, L"BLACK_1080i50_XDCAMHD35"},
                                          {TN_FR_29_97, L"BLACK_1080i60_XDCAMHD35"}};
        base = byRate(rate, kNames);
    }
    // Other rates leave the suffix alone, which names no file: no black file
    // is then found by validation rather than by this table.
    const std::int32_t width = numberOf(sampling, keys::kStoredWidth);
    // Width selects the variant: at TN_FR_25 with 1080 lines, a stored width of 1920 gives
    // BLACK_1080i50_XDCAMHD35EX.mpg and 1440 gives BLACK_1080i50_XDCAMHD35.mpg.
    return base + (width == 1920 || width == 1280 ? L"EX.mpg" : L".mpg");
}

// Scan matters only at 25 and 29.97, where both kinds have a name; the other listed rates have a
// single name each.
std::wstring xdcam50Name(const tnVS& sampling, EFrameRate rate) {
    switch (rate) {
        case TN_FR_25:
            return progressive(sampling) ? L"BLACK_1080p25_XDCAMHD50.mpg" : L"BLACK_1080i50_XDCAMHD50.mpg";
        case TN_FR_29_97:
            return progressive(sampling) ? L"BLACK_1080p30_XDCAMHD50.mpg" : L"BLACK_1080i60_XDCAMHD50.mpg";
        case TN_FR_23_976:
            return L"BLACK_1080p23976_XDCAMHD50.mpg";
        case TN_FR_50:
            return L"BLACK_720p50_XDCAMHD50.mpg";
        case TN_FR_59_94:
            return L"BLACK_720p60_XDCAMHD50.mpg";
        default:
            return {};
    }
}

std::wstring mpeg2Name(const tnVS& sampling, EFrameRate rate) {
    // A maximum GOP length of 1 gets no black file. A missing length reads as -1 and goes on to
    // the bit rate.
    if (numberOf(sampling, keys::kMpegMaxGopLength) == 1) return {};
    const std::wstring chroma = textOf(sampling, keys::kChromaSampling);
    // The bit rate must match exactly, and each rate also requires its own chroma: 35000000 with
    // "420" goes to xdcam35Name, with "422" it yields nothing.
    switch (numberOf(sampling, keys::kBitRate)) {
        case 25000000:
            if (chroma == L"420" && textOf(sampling, keys::kMpeg2Level) == L"high1440") {
                return xdcam25Name(sampling, rate);
            }
            return {};
        case 35000000:
            return chroma == L"420" ? xdcam35Name(sampling, rate) : std::wstring();
        case 50000000:
            return chroma == L"422" ? xdcam50Name(sampling, rate) : std::wstring();
        default:
            return {};
    }
}

// Any codec text other than "avc intra 50" takes the AVCI100 names. Class 50 ignores scan at 25
// and 29.97, and only 23.976 needs the raster to tell 1080 from 720 lines.
std::wstring avcIntraName(const tnVS& sampling, EFrameRate rate) {
    const bool class50 = textOf(sampling, keys::kCodec) == L"avc intra 50";
    const bool p = progressive(sampling);
    switch (rate) {
        case TN_FR_25:
            if (class50) return L"BLACK_1080i50_AVCI50.h264";
            return p ? L"BLACK_1080p25_AVCI100.h264" : L"BLACK_1080i50_AVCI100.h264";
        case TN_FR_29_97:
            if (class50) return L"BLACK_1080i60_AVCI50.h264";
            return p ? L"BLACK_1080i30_AVCI100.h264" : L"BLACK_1080i60_AVCI100.h264";
        case TN_FR_23_976:
            if (is1080p(sampling)) return class50 ? L"BLACK_1080p23976_AVCI50.h264" : L"BLACK_1080p23976_AVCI100.h264";
            return class50 ? L"BLACK_720p23976_AVCI50.h264" : L"BLACK_720p23976_AVCI100.h264";
        case TN_FR_50:
            return class50 ? L"BLACK_720p50_AVCI50.h264" : L"BLACK_720p50_AVCI100.h264";
        case TN_FR_59_94:
            return class50 ? L"BLACK_720p60_AVCI50.h264" : L"BLACK_720p60_AVCI100.h264";
        default:
            return {};
    }
}

// Every family reads its black file through a simple source clip over its
// wrapper; only MPEG-2 has more to do (registered by the MPEG component).
template <class W>
class WrapperFileSource : public tnBlackFill::FileSource {
public:
    // W must offer a static create that takes the shared essence. Ownership of the caller's
    // reference moves into it.
    std::shared_ptr<tnSourceClip> makeClip(std::shared_ptr<tnEssence> essence) const override {
        return std::make_shared<tnSimpleSourceClip<W>>(W::create(std::move(essence)));
    }
};

// The lock guards the map, not the sources, which are const and may be used by several callers at
// once. "mpeg2" has no entry until one is registered.
struct Registry {
    std::mutex lock;
    std::map<std::wstring, std::shared_ptr<const tnBlackFill::FileSource>> sources{
        {L"dv", std::make_shared<WrapperFileSource<tnDifWrapper>>()},
        {L"dnxhd", std::make_shared<WrapperFileSource<tnDNxHDWrapper>>()},
        {L"mpeg4", std::make_shared<WrapperFileSource<tnH264Wrapper>>()},
    };
};

Registry& registry() {
    // Built on the first call, which C++ makes thread-safe, so a component registering during its
    // own static initialisation finds the table ready.
    static Registry instance;
    return instance;
}

}  // namespace

namespace tnBlackFill {

bool chooseFileName(const tnVS& sampling, EFrameRate rate, std::wstring& name) {
    const std::wstring family = textOf(sampling, keys::kFamily);
    name.clear();
    if (family == L"dv") {
        name = dvName(sampling, rate);
    } else if (textOf(sampling, keys::kBrand) == L"imx") {
        name = rate == TN_FR_25 ? L"BLACK_720x608x1_MPEG50.mpg" : L"BLACK_720x512x1_MPEG50.mpg";
    } else if (family == L"dnxhd") {
        name = L"BLACK_DNxHD_" + std::to_wstring(numberOf(sampling, keys::kDnxhdResolutionId)) + L".dnxhd";
    } else if (family == L"mpeg2") {
        name = mpeg2Name(sampling, rate);
    } else if (family == L"mpeg4") {
        name = avcIntraName(sampling, rate);
    }
    return !name.empty();
}

// Does nothing by default; WrapperFileSource keeps this, and a family with attributes to adjust
// overrides it.
void FileSource::align(tnSourceClip&, const tnVS&, EFrameRate) const {}

std::shared_ptr<const FileSource> fileSource(const std::wstring& family) {
    Registry& table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.sources.find(family);
    // The caller gets its own reference, so a source replaced later stays alive while in use.
    return found == table.sources.end() ? nullptr : found->second;
}

void registerFileSource(const std::wstring& family, std::shared_ptr<const FileSource> source) {
    Registry& table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    // Assignment through the index replaces an existing entry, so the last registration wins.
    table.sources[family] = std::move(source);
}

}  // namespace tnBlackFill
