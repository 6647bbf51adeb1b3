/*
 * Answers two small questions: the bit rate of uncompressed video and the family named in a
 * track's sampling.
 */
#include <algorithm>
#include <limits>

#include "tnAttributeKeys.h"
#include "tnTrack.h"
#include "tnVideoSamplingHelper.h"

std::int32_t uncompressedBitRate(const tnVS& sampling, EFrameRate rate) {
    const std::uint64_t fps = tnFrameRateHelper::framesPerSecond(rate);
    if (fps == 0) return 0;
    const std::uint64_t bitRate = fps * tnVideoSamplingHelper::yuvFrameBytes(sampling) * 8;
    // The product is formed in 64 bits and capped: 60 frames of 5000000 bytes make 2400000000,
    // returned as 2147483647.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bitRate, std::numeric_limits<std::int32_t>::max()));
}

std::wstring familyAttribute(const tnTrack& track) {
    return track.essenceAttr().m_Sampling.getString(tnAttributeKeys::kFamily, L"");
}
