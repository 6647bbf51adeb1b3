#include <array>
#include <memory>

#include "ProResBridge.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

struct QualityCode {
    const wchar_t* quality;
    std::uint32_t fourCC;
};

// Compared exactly: the bridge knows no other flavours.
constexpr std::array<QualityCode, 4> kQualityCodes{{
    {L"proxy", kProResProxy},
    {L"lt", kProResLT},
    {L"normal", kProResStandard},
    {L"hq", kProResHQ},
}};

std::uint32_t fourCCOfQuality(const tnVS& sampling) {
    const std::wstring quality = sampling.getString(keys::kProResQuality, L"");
    for (const auto& code : kQualityCodes) {
        if (quality == code.quality) return code.fourCC;
    }
    TN_THROW(tnException, L"ProRes quality \"" + quality + L"\" not supported", TN_E_PARSE_INTERPRET);
}

struct FrameSizes {
    std::int32_t maximum = 0;
    std::int32_t target = 0;
};

// Nothing is cached: each query makes a bridge of its own and lets it go.
FrameSizes proresFrameSizes(const tnVS& sampling) {
    const std::uint32_t code = fourCCOfQuality(sampling);
    const std::shared_ptr<ProResBridge> bridge = ProResBridge::create(ProResBridge::kSizesOnly, L"core");
    if (!bridge) TN_THROW(tnException, L"ProResBridge::create() failed", TN_E_FAIL);
    FrameSizes sizes;
    bridge->getFrameSizes(code, sampling.get(keys::kStoredWidth).asInt(), sampling.get(keys::kStoredHeight).asInt(),
                          &sizes.maximum, &sizes.target);
    return sizes;
}

}  // namespace

namespace tnVideoSamplingHelper {

std::uint32_t proresFrameBytes(const tnVS& sampling) {
    return FrameBytes(proresFrameSizes(sampling).maximum, L"ProRes frame").bytes();
}

std::uint32_t proresTargetFrameBytes(const tnVS& sampling) {
    return FrameBytes(proresFrameSizes(sampling).target, L"ProRes target frame").bytes();
}

std::uint32_t proresBitRate(std::int32_t storedWidth, std::int32_t storedHeight, const std::wstring& quality,
                            EFrameRate rate) {
    tnVS sampling;
    sampling.set(keys::kStoredWidth, storedWidth);
    sampling.set(keys::kStoredHeight, storedHeight);
    sampling.set(keys::kProResQuality, quality);
    return FrameBytes(tnFrameRateHelper::framesPerSecond(rate), L"ProRes bit rate")
        .times(proresTargetFrameBytes(sampling))
        .times(8)
        .bytes();
}

}  // namespace tnVideoSamplingHelper
