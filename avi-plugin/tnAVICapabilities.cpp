/*
 * Holds the fixed facts the AVI plug-in states about itself. One constant table gives the flag
 * word of a category through a shared lookup, and the capabilities object fills its list of
 * samplings once, in its constructor. Nothing here changes after that.
 */
#include "tnAVICapabilities.h"

#include <array>

#include "tnCapabilityWords.h"
#include "tnVideoSampling2Configs.h"

using namespace tnVideoSampling2;

namespace {

constexpr std::array<tnCategoryWord, 3> kWords{{
    {1, 0x41D},
    {2, 0x1008},  // the wrappers the writer takes: AVI with WAV, OpenDML
    {16, 0x816C},
}};

const std::wstring i = L"interlace";
const std::wstring p = L"progressive";

}  // namespace

std::uint32_t aviCapabilityWord(std::uint32_t category) { return capabilityWordOf(kWords, category); }

tnAVICapabilities::tnAVICapabilities() {
    // At 1080 progressive only 10-bit YUV and FFV1 are listed; 8-bit YUV at 1080 lines is
    // interlaced only.
    for (tnVS sampling :
         {configDV25(), configDVCPRO25(), configDVCPRO50(), configMPEG2IMX(30000000), configMPEG2IMX(40000000),
          configMPEG2IMX(50000000), configYUVSD(8), configYUVSD(10), configFFV1SD(), configYUV(8, p, 720),
          configYUV(10, p, 720), configFFV1(p, 720), configYUV(8, i, 1080), configYUV(10, i, 1080), configFFV1(i, 1080),
          configYUV(10, p, 1080), configFFV1(p, 1080)}) {
        m_videoSamplings.add(sampling);
    }
}
