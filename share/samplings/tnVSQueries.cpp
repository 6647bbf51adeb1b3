/*
 * Classifies a sampling and derives figures from it. Simple questions compare attributes with
 * fixed texts or limits. The XDCAM and AVC-Intra questions rebuild a preset from the sampling's
 * own scan, height or GOP length and ask whether the sampling covers it. A preset refuses values
 * by throwing tnException, which the two helpers in the unnamed namespace turn into a plain false.
 */
#include <algorithm>
#include <numeric>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSamplingHelper.h"
#include "tnXmlStreamWriter.h"

namespace keys = tnAttributeKeys;

namespace {

using AvcIntraPreset = tnVS (*)(const std::wstring& scan, std::int32_t storedHeight);

bool coversAvcIntra(const tnVS& sampling, AvcIntraPreset preset) {
    try {
        // The preset is built from the sampling's own scan and stored height, so the other
        // attributes decide the answer. Both reads sit inside the try, so a tnException from them
        // also counts as a no.
        tnVS pattern = preset(sampling.get(keys::kScan).asString(), sampling.get(keys::kStoredHeight).asInt());
        // Replaces whatever brand the preset set, which keeps that brand from deciding the match.
        pattern.set(keys::kBrand, tnAttributes::kWildcardText);
        return sampling.covers(pattern);
    } catch (const tnException&) {
        return false;
    }
}

// A Long-GOP sampling that covers the XDCAM preset built from its own values;
// the build reads what it needs and may refuse, which answers false.
template <class Build>
bool coversXdcam(const tnVS& sampling, Build build) {
    // Tested first because the next line reads the GOP length outside the try; a sampling without
    // one, or with a length of 1, ends here.
    if (!sampling.isLongGop()) return false;
    const std::int32_t gop = sampling.intValue(keys::kMpegMaxGopLength);
    try {
        return sampling.covers(build(gop));
    } catch (const tnException&) {
        return false;
    }
}

// The stored height, else the display height, else 0.
std::int32_t xdcamHeight(const tnVS& sampling) {
    if (sampling.hasAttribute(keys::kStoredHeight)) return sampling.intValue(keys::kStoredHeight);
    return sampling.getInt(keys::kDisplayHeight, 0);
}

}  // namespace

bool tnVS::isLongGop() const { return hasAttribute(keys::kMpegMaxGopLength) && intValue(keys::kMpegMaxGopLength) > 1; }

bool tnVS::isXDCAM_HD422_50() const {
    // GOP length and height are both 32-bit integers, and the presets order them differently: the
    // GOP length comes first here, but last in the 25 Mb/s and EX forms. The compiler cannot
    // notice a swap.
    return coversXdcam(*this, [this](std::int32_t gop) {
        return tnVideoSampling2::makeXDCAM_HD422_50(stringValue(keys::kScan), gop, intValue(keys::kStoredHeight));
    });
}

bool tnVS::isXDCAM_HD420_25() const {
    if (!isLongGop()) return false;
    const std::wstring scan = getString(keys::kScan, L"");
    const std::int32_t height = xdcamHeight(*this);
    return coversXdcam(*this,
                       [&](std::int32_t gop) { return tnVideoSampling2::makeXDCAM_HD420_25(scan, height, gop); });
}

bool tnVS::isXDCAM_HD420_35() const {
    if (!isLongGop()) return false;
    const std::wstring scan = getString(keys::kScan, L"");
    return coversXdcam(*this, [&](std::int32_t gop) { return tnVideoSampling2::makeXDCAM_HD420_35(scan, gop); });
}

bool tnVS::isXDCAM_EX_35() const {
    if (!isLongGop()) return false;
    const std::wstring scan = getString(keys::kScan, L"");
    const std::int32_t height = xdcamHeight(*this);
    return coversXdcam(*this, [&](std::int32_t gop) { return tnVideoSampling2::makeXDCAM_EX_35(scan, height, gop); });
}

bool tnVS::isXDCAM() const { return isXDCAM_HD420_25() || isXDCAM_HD420_35() || isXDCAM_HD422_50() || isXDCAM_EX_35(); }

bool tnVS::isJFIF() const { return isEqual(keys::kFamily, L"jfif"); }

bool tnVS::isXdcamAvcIntraOrJfif() const {
    return isXDCAM_HD420_25() || isXDCAM_HD420_35() || isXDCAM_HD422_50() || isXDCAM_EX_35() || isAvcIntra50() ||
           isAvcIntra100() || isJFIF();
}

std::uint32_t tnVS::bitRateFrameBytes(EFrameRate rate) const {
    return tnVideoSamplingHelper::bitRateFrameBytes(*this, rate);
}

bool tnVS::isAvcIntra50() const { return coversAvcIntra(*this, tnVideoSampling2::makeMPEG4_AVCIntra50); }

bool tnVS::isAvcIntra100() const { return coversAvcIntra(*this, tnVideoSampling2::makeMPEG4_AVCIntra100); }

bool tnVS::isAvcIntra() const { return isAvcIntra50() || isAvcIntra100(); }

bool tnVS::isH264() const { return isEqual(keys::kFamily, L"mpeg4") && isEqual(keys::kCodec, L"h264"); }

bool tnVS::isXAVC() const { return isH264() && isEqual(keys::kBrand, L"XAVC"); }

// A missing GOP length counts as 1, so H.264 without the attribute is not Long-GOP.
bool tnVS::isLongGopH264() const { return isH264() && getInt(keys::kMpegMaxGopLength, 1) > 1; }

// 720 lines is already HD, 719 still SD. Without an integer display height both this and isSD
// answer false, so a false here does not mean SD.
bool tnVS::isHD() const {
    if (!hasAttribute(keys::kDisplayHeight)) return false;
    const Value& height = get(keys::kDisplayHeight);
    return height.type() == Value::Int && height.asInt() >= 720;
}

bool tnVS::isSD() const {
    if (!hasAttribute(keys::kDisplayHeight)) return false;
    const Value& height = get(keys::kDisplayHeight);
    return height.type() == Value::Int && height.asInt() < 720;
}

bool tnVS::is4K() const {
    try {
        const int rasterClass = tnVideoSamplingHelper::videoFormat(*this);
        return rasterClass == 5 || rasterClass == 6;
    } catch (const tnException&) {
        return false;
    }
}

void tnVS::displayAspectRatio(std::int32_t& numerator, std::int32_t& denominator) const {
    // In 64 bits: the divisor of two sizes of -2^31 does not fit 32.
    const std::int64_t width = get(keys::kDisplayWidth).asInt();
    const std::int64_t height = get(keys::kDisplayHeight).asInt();
    const std::int64_t divisor = std::gcd(width, height);
    // 1920 by 1080 has the divisor 120 and gives 16:9. The divisor is zero only when both sizes
    // are zero, which gives 0:0 instead of a division by zero; 0 by 1080 gives 0:1.
    numerator = divisor == 0 ? 0 : static_cast<std::int32_t>(width / divisor);
    denominator = divisor == 0 ? 0 : static_cast<std::int32_t>(height / divisor);
}

// The first match in list order wins. The pointer is borrowed from the list entry, and nullptr
// means that none matched.
tnVS* tnVSList::findConfigDefault(int rasterClass) const {
    const auto entry = std::find_if(m_List.begin(), m_List.end(),
                                    tnVideoSamplingHelper::IsDefaultForFormat::forRasterClass(rasterClass));
    return entry == m_List.end() ? nullptr : entry->get();
}

// Only texts and integers: a key without a value (or of a type only a foreign
// archive could give) has nothing to write.
void tnVS::writeXml(tnXmlStreamWriter& writer) const {
    for (const auto& [key, value] : *this) {
        const bool isInt = value.type() == Value::Int;
        if (!isInt && value.type() != Value::String) continue;
        // The attributes have to follow the opening tag and precede the end tag. An integer gives
        // type 1 with its value under valint, a text gives type 0 with its value under valstr.
        writer.write(tnXmlToken::tag(std::wstring(L"attr")));
        writer.write(tnXmlToken::attributeText(L"key", key));
        writer.write(tnXmlToken::attributeInt(L"type", isInt ? 1 : 0));
        writer.write(tnXmlToken::attributeText(isInt ? L"valint" : L"valstr", value.toText()));
        writer.write(tnXmlToken::endTag(std::wstring(L"attr")));
    }
}
