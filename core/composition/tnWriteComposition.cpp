/*
 * Answers a writer's questions from its own copy of the source's description. Audio counts rest on
 * samplesBefore, which turns a number of frames into a running total of samples; bytes, output
 * bytes and the samples of a single frame are derived from that total. Only audioBytesForFrames
 * works from the cadence's byte count instead.
 */
#include "tnWriteComposition.h"

#include <algorithm>

#include "tnAttributeKeys.h"
#include "tnFixedWrites.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Samples before a frame: the cadence's share of it, where a cadence longer
// than one frame rounds so that its frames alternate (1602, 1601, ... at
// 29.97). A description without a cadence has no audio to count.
template <typename T>
T samplesBefore(T frames, const compositionInfo& info) {
    const T group = info.audioFrameGroup;
    if (group == 0) return 0;
    // With 8008 samples in a group of 5, one frame gives 8010 / 5 = 1602, two give 16018 / 5 =
    // 3203, and five give 8008 again, so the rounding never adds up over groups.
    const T rounding = group > 1 ? 2 : 0;
    return (frames * T{info.audioSamplesPerGroup} + rounding) / group;
}

}  // namespace

// m_ModificationTime copies m_CreationTime, which works because the class declares m_CreationTime
// first. getCreationTime does not use either; it returns the description's time.
tnWriteComposition::tnWriteComposition(const compositionInfo& info)
    : m_CreationTime(tn::writeClock()), m_ModificationTime(m_CreationTime), m_Info(info) {}

bool tnWriteComposition::getVideoSampling(tnAttributes& sampling) const {
    if (m_Info.videoSamplings.empty()) return false;
    sampling = m_Info.videoSamplings.front();
    // A first sampling without a family also gives false, but by then the caller's set has been
    // overwritten.
    return sampling.hasAttribute(tnAttributeKeys::kFamily);
}

std::uint16_t tnWriteComposition::outputHeight() {
    const tnVS& sampling = tnVideoSamplingHelper::frontOrDefault(m_Info.videoSamplings);
    const std::int32_t stored = sampling.getInt(tnAttributeKeys::kStoredHeight, 0);
    return static_cast<std::uint16_t>(sampling.getInt(tnAttributeKeys::kDisplayHeight, stored));
}

std::uint32_t tnWriteComposition::getMaxFrameBytes() const {
    std::uint32_t largest = 0;
    for (const auto& sampling : m_Info.videoSamplings) {
        if (sampling.empty()) continue;
        largest = std::max(largest, tnVideoSamplingHelper::maxFrameBytes(sampling, m_Info.videoFrameRate));
    }
    return largest;
}

std::uint32_t tnWriteComposition::getAudioBytes(std::uint32_t frames) const {
    return getAudioSamples(frames) * getBytesPerSample() * m_Info.channelCount;
}

std::uint32_t tnWriteComposition::getAudioSamples(std::uint32_t frames) const {
    return samplesBefore<std::uint32_t>(frames, m_Info);
}

tnTimecode tnWriteComposition::getStartTimecode() const {
    tnTimecode timecode;
    timecode.fromSmpteBcd(m_Info.startTimecode, m_Info.timecodeRate);
    return timecode;
}

tnResult tnWriteComposition::subclip(std::uint32_t, std::int32_t, bool) { return TN_E_NOTIMPL; }

std::uint32_t tnWriteComposition::audioBytesForFrames(std::uint32_t frames) const {
    if (m_Info.audioFrameGroup == 0) return 0;
    // A truncated average that need not end on a whole sample: 32032 bytes per 5 frames give 6406
    // for one frame, where getAudioBytes gives 1602 × 4 = 6408.
    return static_cast<std::uint32_t>(std::uint64_t{frames} * m_Info.audioBytesPerGroup / m_Info.audioFrameGroup);
}

std::uint32_t tnWriteComposition::outputAudioBytesUpTo(std::uint32_t frames) const {
    if (m_Info.channelCount == 0) return 0;
    // getAudioBytes has the channel count as a factor, so the division is exact: 6408 bytes of 2
    // channels are 3204 each, or 25632 for 8 output channels.
    return getAudioBytes(frames) / m_Info.channelCount * m_Info.outputChannelCount;
}

std::uint64_t tnWriteComposition::samplesUpTo64(std::uint64_t frames) const {
    // The template type also sets the width of the product: 600,000 frames × 8008 is
    // 4,804,800,000, which needs more than 32 bits.
    return samplesBefore<std::uint64_t>(frames, m_Info);
}

std::uint32_t tnWriteComposition::samplesInFrame(std::uint32_t frames) const {
    if (frames == 0) return 0;
    // Taking the difference of two running totals makes the frames add up to the total: the second
    // frame has 3203 − 1602 = 1601.
    return getAudioSamples(frames) - getAudioSamples(frames - 1);
}
