#include "tnAVICapabilities.h"

#include <array>

#include "tnVideoSampling2Configs.h"

using namespace tnVideoSampling2;

namespace {

struct CategoryWord {
    std::uint32_t category;
    std::uint32_t word;
};

constexpr std::array<CategoryWord, 3> kWords{{
    {1, 0x41D},
    {2, 0x1008},  // the wrappers the writer takes: AVI with WAV, OpenDML
    {16, 0x816C},
}};

const std::wstring i = L"interlace";
const std::wstring p = L"progressive";

}  // namespace

std::uint32_t aviCapabilityWord(std::uint32_t category) {
    const std::uint32_t selected = category & 0xFF;
    for (const CategoryWord& entry : kWords) {
        if (entry.category == selected) return entry.word;
    }
    return 0;
}

tnAVICapabilities::tnAVICapabilities() {
    for (tnVS sampling :
         {configDV25(), configDVCPRO25(), configDVCPRO50(), configMPEG2IMX(30000000), configMPEG2IMX(40000000),
          configMPEG2IMX(50000000), configYUVSD(8), configYUVSD(10), configFFV1SD(), configYUV(8, p, 720),
          configYUV(10, p, 720), configFFV1(p, 720), configYUV(8, i, 1080), configYUV(10, i, 1080), configFFV1(i, 1080),
          configYUV(10, p, 1080), configFFV1(p, 1080)}) {
        m_videoSamplings.add(sampling);
    }
}
