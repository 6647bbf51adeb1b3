// Essence attributes built from a write's description.
#include "tnEssenceAttr.h"

#include "compositionInfo.h"

namespace {
// Writes take their audio at this one rate; the description has no say in it.
constexpr std::uint32_t kWriteSampleRate = 48000;
}

tnEssenceAttr::tnEssenceAttr(const compositionInfo& info) {
    m_Valid = false;
    m_FrameRate = info.videoFrameRate;
    m_SampleRate = kWriteSampleRate;
    const std::uint64_t cadence = info.audioFrameGroup;
    // Without a cadence the division below would be by zero, so the frame size stays 0, meaning
    // unset.
    if (cadence != 0) {
        // The bytes of one whole cadence of every block channel.
        const std::uint64_t samples = (cadence * info.audioSamplesPerGroup + (cadence > 1 ? 2 : 0)) / cadence;
        // Bits round up to whole bytes, so 20-bit samples take 3: 8008 samples in 2 channels make
        // 48048 bytes.
        const std::uint64_t bytes = samples * ((std::uint64_t{info.bitsPerSample} + 7) / 8) * info.channelCount;
        m_FrameBytes = static_cast<std::uint32_t>(bytes);
    }
    m_GroupLength = info.audioFrameGroup;
    m_Channels = info.outputChannelCount;
    m_BitsPerSample = static_cast<std::int32_t>(info.bitsPerSample);
    if (!info.videoSamplings.empty()) m_Sampling = info.videoSamplings.front();
    m_ByteOrder = info.byteOrder;
    m_Compressed = info.compressedAudio;
    m_SamplesPerPacket = info.samplesPerPacket;
    m_AuxSamplings.assign(info.dataSamplings.begin(), info.dataSamplings.end());
    // Has to follow the audio size above, which it replaces as soon as the write has a data
    // sampling.
    if (!m_AuxSamplings.empty()) m_FrameBytes = compositionInfo::kMaxDataFrameBytes;
    m_Afd = info.activeFormat;
}
