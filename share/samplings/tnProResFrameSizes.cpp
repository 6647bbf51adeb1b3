/*
 * Answers ProRes frame sizes and bit rates by asking ProResBridge and keeping the answers for the
 * life of the process. The quality's code and the stored raster form the cache key. One bridge
 * call yields both the maximum and the target size, so a request for either also serves the other.
 * The bit rate goes the same way, through a small sampling built from its arguments.
 */
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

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
        // Case counts: "HQ" equals none of the entries and ends in the throw below.
        if (quality == code.quality) return code.fourCC;
    }
    TN_THROW(tnException, L"ProRes quality \"" + quality + L"\" not supported", TN_E_PARSE_INTERPRET);
}

struct FrameSizes {
    std::int32_t maximum = 0;
    std::int32_t target = 0;
};

// The sizes of a quality and raster never change, and finding and loading the
// bridge costs a folder listing: each is asked of a bridge once, the first
// time, and kept (a transfer asks for every frame it reads).
FrameSizes proresFrameSizes(const tnVS& sampling) {
    using Key = std::tuple<std::uint32_t, std::int32_t, std::int32_t>;
    static std::mutex lock;
    static std::map<Key, FrameSizes> known;
    // Built before the lock is taken, so an unknown quality or a missing size throws without
    // touching the cache or the bridge.
    const Key key{fourCCOfQuality(sampling), sampling.get(keys::kStoredWidth).asInt(),
                  sampling.get(keys::kStoredHeight).asInt()};
    {
        // Held for the lookup only, so a slow bridge load does not block threads whose sizes are
        // known. Two threads may therefore miss on the same key and both ask the bridge.
        const std::lock_guard<std::mutex> held(lock);
        if (const auto found = known.find(key); found != known.end()) return found->second;
    }
    const std::shared_ptr<ProResBridge> bridge = ProResBridge::create(ProResBridge::kSizesOnly, L"core");
    if (!bridge) TN_THROW(tnException, L"ProResBridge::create() failed", TN_E_FAIL);
    FrameSizes sizes;
    bridge->getFrameSizes(std::get<0>(key), std::get<1>(key), std::get<2>(key), &sizes.maximum, &sizes.target);
    const std::lock_guard<std::mutex> held(lock);
    // When another thread got here first, emplace keeps its entry.
    known.emplace(key, sizes);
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
    // A target of 100000 bytes at 29.97, counted as 30 frames, gives 30 * 100000 * 8 = 24000000.
    // The target is looked up even when the rate counts 0 frames, so an unknown quality still
    // throws.
    return FrameBytes(tnFrameRateHelper::framesPerSecond(rate), L"ProRes bit rate")
        .times(proresTargetFrameBytes(sampling))
        .times(8)
        .bytes();
}

}  // namespace tnVideoSamplingHelper
