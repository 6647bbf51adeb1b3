/*
 * Finds how many bytes a ProRes frame takes, at most and on target, and the bit rate that follows
 * from the target. The queries read quality and stored size from a sampling, turn the quality into
 * a four-character code and hand code and size to a bridge object whose factory comes from a
 * library loaded at run time. An unknown quality or a bridge that cannot be made ends the query
 * with a tnException.
 */
#include <dlfcn.h>

#include <array>
#include <memory>

#include "ProResBridge.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// The first character lands in the top byte, so "apch" gives 0x61706368. Going through unsigned
// char keeps a negative char from filling the upper bits with its sign.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return std::uint32_t{static_cast<unsigned char>(code[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(code[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(code[2])} << 8 | std::uint32_t{static_cast<unsigned char>(code[3])};
}

struct QualityCode {
    const wchar_t* quality;
    std::uint32_t fourCC;
};

// Compared exactly: the bridge knows no other flavours.
constexpr std::array<QualityCode, 4> kQualityCodes{{
    {L"proxy", fourCC("apco")},
    {L"lt", fourCC("apcs")},
    {L"normal", fourCC("apcn")},
    {L"hq", fourCC("apch")},
}};

std::uint32_t fourCCOfQuality(const tnVS& sampling) {
    const std::wstring quality = sampling.getString(keys::kProResQuality, L"");
    for (const auto& code : kQualityCodes) {
        if (quality == code.quality) return code.fourCC;
    }
    throw tnException(__FILE__, __LINE__, L"ProRes quality \"" + quality + L"\" not supported", 0x80C06017);
}

struct FrameSizes {
    std::int32_t maximum = 0;
    std::int32_t target = 0;
};

// Nothing is cached: each query makes a bridge of its own and lets it go.
FrameSizes proresFrameSizes(const tnVS& sampling) {
    const std::uint32_t code = fourCCOfQuality(sampling);
    const std::shared_ptr<ProResBridge> bridge = ProResBridge::create(ProResBridge::kSizeQueries);
    if (!bridge) throw tnException(__FILE__, __LINE__, L"ProResBridge::create() failed", TN_E_FAIL);
    FrameSizes sizes;
    bridge->getFrameSizes(code, sampling.get(keys::kStoredWidth).asInt(), sampling.get(keys::kStoredHeight).asInt(),
                          &sizes.maximum, &sizes.target);
    return sizes;
}

}  // namespace

// A library that does not load and one without the factory symbol both give null, which
// proresFrameSizes turns into an exception.
std::shared_ptr<ProResBridge> ProResBridge::create(std::int32_t mode) {
    // The library stays loaded for the life of the process.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        TL_WriteLog(6, L"core", L"ProResBridge not available");
        return nullptr;
    }
    auto* factory = reinterpret_cast<CreateProResBridgeFunction>(::dlsym(library, kFactoryName));
    if (factory == nullptr) return nullptr;
    // The shared_ptr owns what the factory made and deletes it with the last reference; a null
    // from the factory stays null and fails the caller's test.
    return std::shared_ptr<ProResBridge>(factory(mode));
}

namespace tnVideoSamplingHelper {

std::uint32_t proresFrameBytes(const tnVS& sampling) {
    return static_cast<std::uint32_t>(proresFrameSizes(sampling).maximum);
}

std::uint32_t proresTargetFrameBytes(const tnVS& sampling) {
    return static_cast<std::uint32_t>(proresFrameSizes(sampling).target);
}

// Fills a sampling with just the three attributes the size query reads. At 25 frames per second, a
// target of 100000 bytes gives 25 * 100000 * 8 = 20000000 bits per second.
std::uint32_t proresBitRate(std::int32_t storedWidth, std::int32_t storedHeight, const std::wstring& quality,
                            EFrameRate rate) {
    tnVS sampling;
    sampling.set(keys::kStoredWidth, storedWidth);
    sampling.set(keys::kStoredHeight, storedHeight);
    sampling.set(keys::kProResQuality, quality);
    return tnFrameRateHelper::framesPerSecond(rate) * proresTargetFrameBytes(sampling) * 8;
}

}  // namespace tnVideoSamplingHelper
