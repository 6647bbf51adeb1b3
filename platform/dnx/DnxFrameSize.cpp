#include "DnxFrameSize.h"

#include <algorithm>
#include <array>

namespace {

struct FixedFrameSize {
    std::uint32_t compressionId;
    std::uint32_t frameBytes;
};

// DNxHD: every frame of an id takes the same number of bytes.
constexpr std::array<FixedFrameSize, 10> kFixedFrameSizes{{
    {1235, 917504},
    {1237, 606208},
    {1238, 917504},
    {1241, 917504},
    {1242, 606208},
    {1243, 917504},
    {1250, 458752},
    {1251, 458752},
    {1252, 303104},
    {1253, 188416},
}};

// DNxHR: a profile gives bytes per 16 x 16 macroblock as a fraction of 255.
struct MacroblockScale {
    std::uint32_t compressionId;
    std::uint32_t bytesPer255Macroblocks;
};

constexpr std::array<MacroblockScale, 5> kMacroblockScales{{
    {1270, 57344},  // 444
    {1271, 28672},  // HQX
    {1272, 28672},  // HQ
    {1273, 18944},  // SQ
    {1274, 5888},   // LB
}};

constexpr std::uint32_t kMaxDimension = 65535;  // the 16-bit fields of the frame header
constexpr std::uint64_t kFrameAlignment = 4096;
constexpr std::uint64_t kSmallestFrame = 8192;

std::uint32_t macroblocks(std::uint32_t pixels) { return (pixels + 15) / 16; }

std::uint32_t dnxhrFrameBytes(const MacroblockScale& scale, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return 0;
    const std::uint64_t count = std::uint64_t{macroblocks(width)} * macroblocks(height);
    const std::uint64_t bytes = count * scale.bytesPer255Macroblocks / 255;
    // To the nearest multiple of 4 KiB, never below two of them.
    const std::uint64_t aligned = (bytes + kFrameAlignment / 2) / kFrameAlignment * kFrameAlignment;
    return static_cast<std::uint32_t>(std::max(aligned, kSmallestFrame));
}

}  // namespace

std::uint32_t DNX_GetCompressedBufferSize(const DnxCompressionParams* params) {
    if (params == nullptr || params->structSize < sizeof(DnxCompressionParams)) return 0;
    const std::uint32_t id = params->compressionId;
    for (const auto& fixed : kFixedFrameSizes) {
        if (fixed.compressionId == id) return fixed.frameBytes;
    }
    for (const auto& scale : kMacroblockScales) {
        if (scale.compressionId == id) return dnxhrFrameBytes(scale, params->width, params->height);
    }
    return 0;
}
