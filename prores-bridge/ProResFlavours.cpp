#include "ProResFlavours.h"

#include <limits>

#include "ProResBridge.h"

namespace {

// The heaviest flavour's bound per 16x16 macroblock. The encoder's rate
// control gives way on pictures of pure noise; the worst of those (random
// full-scale values in every plane, interlaced) stays some 15% below this.
constexpr std::uint64_t kHQBytesPerMacroblock = 320;
// Frame and picture headers, quantiser matrices and slice tables.
constexpr std::uint64_t kHeaderBytes = 4096;
constexpr std::uint64_t kSizeGranule = 4096;

constexpr ProResFlavour kFlavours[] = {
    {kProResHQ, "hq", 1, 1},
    {kProResStandard, "standard", 2, 3},
    {kProResLT, "lt", 1, 2},
    {kProResProxy, "proxy", 1, 4},
};

}  // namespace

const ProResFlavour* findProResFlavour(std::uint32_t fourcc) {
    for (const auto& flavour : kFlavours) {
        if (flavour.fourcc == fourcc) return &flavour;
    }
    return nullptr;
}

ProResFrameSizes proResFrameSizes(std::uint32_t fourcc, std::int32_t width, std::int32_t height) {
    const ProResFlavour* flavour = findProResFlavour(fourcc);
    if (!flavour || width <= 0 || height <= 0) return {};
    // Counted as two fields of whole macroblock rows, which covers the
    // progressive layout too.
    const std::uint64_t macroblocks = (std::uint64_t(width) + 15) / 16 * 2 * ((std::uint64_t(height) + 31) / 32);
    const std::uint64_t bytes =
        macroblocks * kHQBytesPerMacroblock * flavour->sizeNumerator / flavour->sizeDenominator + kHeaderBytes;
    const std::uint64_t maximum = (bytes + kSizeGranule - 1) / kSizeGranule * kSizeGranule;
    if (maximum > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return {};
    return {static_cast<std::int32_t>(maximum), static_cast<std::int32_t>(maximum * 8 / 9)};
}
