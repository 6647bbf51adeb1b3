#include "tnYuv.h"

#include <algorithm>
#include <limits>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// A 10-bit packed word holds three components in its low 30 bits, so its
// fourth byte never exceeds 63; 8-bit pictures are full of such bytes.
constexpr std::uint8_t kMost10BitTopByte = 63;

}  // namespace

bool tnYuv::getVideoSampling(tnVS& sampling) {
    if (&sampling != &m_Sampling) sampling = m_Sampling;
    return true;
}

bool tnYuv::getEssenceAttr(tnEssenceAttr& attr) {
    attr.m_Valid = validated();
    attr.m_FrameRate = m_FrameRate;
    attr.m_Sampling = m_Sampling;
    attr.m_Aspect = tnVideoSamplingHelper::videoFormat(attr.m_Sampling) == 1 ? 1 : 2;
    attr.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytes(attr.m_Sampling, m_FrameRate);
    attr.m_GroupLength = 0;
    attr.m_SampleRate = 0;
    attr.m_Channels = 0;
    attr.m_AudioLayout = 0;
    attr.m_ByteOrder = 0;
    attr.m_BitsPerSample = 0;
    return true;
}

tnResult tnYuv::validate(EFrameRate rate, tnEssence& essence) {
    if (const tnResult opened = openForSensing(essence, tnEssenceKindRaw); tnFailed(opened)) return opened;
    const tnResult result = check(rate, readProbe(essence, kProbeBytes));
    setValidated(!tnFailed(result));
    return result;
}

tnResult tnYuv::check(EFrameRate rate, std::span<const std::uint8_t> bytes) {
    m_FrameRate = rate;
    m_Sampling.set(keys::kFamily, L"uncompressed");
    m_Sampling.set(keys::kCodec, L"yuv");
    for (std::size_t at = 3; at < bytes.size(); at += 4) {
        if (bytes[at] <= kMost10BitTopByte) continue;
        if (m_Sampling.isEqual(keys::kBitDepth, 10)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"YUV validate : expected 10bit but video appears 8bit");
            return kNot10Bit;
        }
        break;
    }
    // "bit rate" is a 32-bit attribute: faster pictures (UHD 10-bit from 25
    // frames per second) say the most it can hold rather than a wrapped value.
    m_Sampling.set(keys::kBitRate, uncompressedBitRate(m_Sampling, rate));
    return TN_S_OK;
}
