#include "tnWriteComposition.h"

namespace {

// Samples before a frame: the cadence's share of it, where a cadence longer
// than one frame rounds so that its frames alternate (1602, 1601, ... at
// 29.97). A description without a cadence has no audio to count.
template <typename T>
T samplesBefore(T frames, const compositionInfo& info) {
    const T group = info.audioFrameGroup;
    if (group == 0) return 0;
    const T rounding = group > 1 ? 2 : 0;
    return (frames * T{info.audioSamplesPerGroup} + rounding) / group;
}

}  // namespace

std::uint32_t tnWriteComposition::getAudioBytes(std::uint32_t frames) const {
    return getAudioSamples(frames) * getBytesPerSample() * m_Info.channelCount;
}

std::uint32_t tnWriteComposition::getAudioSamples(std::uint32_t frames) const {
    return samplesBefore<std::uint32_t>(frames, m_Info);
}

std::uint64_t tnWriteComposition::samplesUpTo64(std::uint64_t frames) const {
    return samplesBefore<std::uint64_t>(frames, m_Info);
}
