#pragma once

#include <cstdint>
#include <string>

#include "compositionInfo.h"
#include "tnBaseComposition.h"

// The composition a writer builds around its source's description to answer
// composition questions (audio samples up to a frame, bytes per sample) from
// that record alone, without tracks or clips. The format writers' own
// compositions derive from it.
class tnWriteComposition : public tnBaseComposition {
public:
    // Largest frame of a data track.
    static constexpr std::uint32_t kMaxDataFrameBytes = 10240;

    explicit tnWriteComposition(const compositionInfo& info) : m_Info(info) {}

    std::uint32_t getDuration() const override { return m_Info.duration; }
    // Samples × bytes per sample × source channels.
    std::uint32_t getAudioBytes(std::uint32_t frames) const override;
    std::uint32_t getBitsPerSample() const override { return m_Info.bitsPerSample; }
    // Samples in frames 0 to frames − 1 by the cadence; 0 without a cadence.
    std::uint32_t getAudioSamples(std::uint32_t frames) const override;
    std::uint32_t getBytesPerSample() const override { return (m_Info.bitsPerSample + 7) / 8; }
    std::uint32_t getAudioTrackCount() const override { return m_Info.audioTrackCount; }
    std::uint32_t getChannelCount() const override { return m_Info.channelCount; }
    std::uint32_t getAudioFrameGroup() const override { return m_Info.audioFrameGroup; }
    std::uint32_t getVideoTrackCount() const override { return m_Info.videoTrackCount; }
    std::uint32_t getDataTrackCount() const override {
        return static_cast<std::uint32_t>(m_Info.dataSamplings.size());
    }
    const std::wstring& getName() const override { return m_Info.name; }
    EFrameRate getFrameRate() const override { return m_Info.videoFrameRate; }
    EFrameRate getTimecodeRate() const override { return m_Info.timecodeRate; }

    // getAudioSamples without its 32-bit limit.
    std::uint64_t samplesUpTo64(std::uint64_t frames) const;

    // The names under which the media core's writers ask.
    std::uint32_t audioChannels() const { return getChannelCount(); }
    std::uint32_t durationFrames() const { return getDuration(); }
    std::uint32_t audioSampleFrames(std::uint32_t frames) const { return getAudioSamples(frames); }
    std::uint32_t audioBitsPerSample() const { return getBitsPerSample(); }
    std::uint32_t audioBytesPerSample() const { return getBytesPerSample(); }
    // kMaxDataFrameBytes with a data track, else 0.
    std::uint32_t maxDataFrameSize() const { return getDataTrackCount() != 0 ? kMaxDataFrameBytes : 0; }

    const compositionInfo& info() const { return m_Info; }

private:
    compositionInfo m_Info;
};
