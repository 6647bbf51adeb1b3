#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "compositionInfo.h"
#include "tnBaseComposition.h"

// The composition a writer builds around its source's description to answer
// composition questions (audio samples up to a frame, bytes per sample) from
// that record alone, without tracks or clips. The format writers' own
// compositions derive from it.
class tnWriteComposition : public tnBaseComposition {
public:
    using LinkedSources = std::list<std::pair<std::wstring, std::wstring>>;

    // Largest frame of a data track.
    static constexpr std::uint32_t kMaxDataFrameBytes = compositionInfo::kMaxDataFrameBytes;

    // Copies the description; creation and modification time are now.
    explicit tnWriteComposition(const compositionInfo& info);

    std::wstring dump() const override { return {}; }
    // The first video sampling of the description; false (and the set left as
    // it was) without one.
    bool getVideoSampling(tnAttributes& sampling) const override;
    std::uint32_t getDuration() const override { return m_Info.duration; }
    std::int64_t getCreationTime() const override { return m_Info.creationTime; }
    // The largest worst-case frame of the description's video samplings at its
    // video rate; empty samplings are skipped, 0 without any.
    std::uint32_t getMaxFrameBytes() const override;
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
    std::uint32_t getDataTrackCount() const override { return static_cast<std::uint32_t>(m_Info.dataSamplings.size()); }
    const std::wstring& getName() const override { return m_Info.name; }
    std::wstring getFileName() const override { return m_Info.fileName; }
    // The packed start timecode at the timecode rate.
    tnTimecode getStartTimecode() const override;
    EFrameRate getFrameRate() const override { return m_Info.videoFrameRate; }
    EFrameRate getTimecodeRate() const override { return m_Info.timecodeRate; }
    std::uint32_t getAspect() const override { return m_Info.aspect; }
    std::uint32_t getByteOrder() const override { return m_Info.byteOrder; }
    // A description cannot be cut: TN_E_NOTIMPL.
    tnResult subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded) override;

    virtual std::uint32_t headValue() const { return m_Info.headValue; }
    virtual std::uint32_t tailValue() const { return m_Info.tailValue; }
    // Bytes of all channels in a number of frames at the cadence's average rate.
    virtual std::uint32_t audioBytesForFrames(std::uint32_t frames) const;
    // audioBytesUpTo for the output channels; 0 for a source without audio channels.
    virtual std::uint32_t outputAudioBytesUpTo(std::uint32_t frames) const;
    // samplesUpTo without its 32-bit limit.
    virtual std::uint64_t samplesUpTo64(std::uint64_t frames) const;
    // Samples of frame frames − 1 (the last of the first frames); 0 for 0 frames.
    virtual std::uint32_t samplesInFrame(std::uint32_t frames) const;
    virtual std::uint32_t outputChannelCount() const { return m_Info.outputChannelCount; }
    virtual void setOutputChannelCount(std::uint32_t count) { m_Info.outputChannelCount = count; }
    virtual std::wstring firstFixedText() const { return m_Info.firstLabel; }
    virtual std::wstring thirdFixedText() const { return m_Info.thirdLabel; }
    // Keeps the first 127 characters.
    virtual void setThirdFixedText(const std::wstring& text) { m_Info.thirdLabel = text; }
    virtual std::uint32_t userValue() const { return m_Info.userValue; }
    virtual bool isOpenEnded() const { return m_Info.openEnded; }
    virtual std::int32_t recordingState() const { return m_Info.recordState; }

    // The names under which the media core's writers ask.
    std::uint32_t audioChannels() const { return getChannelCount(); }
    std::uint32_t durationFrames() const { return getDuration(); }
    std::uint32_t audioSampleFrames(std::uint32_t frames) const { return getAudioSamples(frames); }
    std::uint32_t audioBitsPerSample() const { return getBitsPerSample(); }
    std::uint32_t audioBytesPerSample() const { return getBytesPerSample(); }
    // kMaxDataFrameBytes with a data track, else 0.
    std::uint32_t maxDataFrameSize() const { return getDataTrackCount() != 0 ? kMaxDataFrameBytes : 0; }
    // A writer stopped early writes fewer frames than the source has.
    void setFrameCount(std::uint32_t frames) { m_Info.duration = frames; }

    // The "display height" of the first requested output sampling, else its
    // "stored height", else 0, in 16 bits. An empty list of requested
    // samplings first gets an empty one.
    std::uint16_t outputHeight();

    const compositionInfo& info() const { return m_Info; }
    // The first video sampling, for a writer that completes it; null without one.
    tnVS* firstVideoSampling() { return m_Info.videoSamplings.empty() ? nullptr : &m_Info.videoSamplings.front(); }
    std::int64_t creationTime() const { return m_CreationTime; }
    std::int64_t modificationTime() const { return m_ModificationTime; }
    // Filled by the derived compositions from the description's enumerator.
    LinkedSources& firstLinkedSources() { return m_FirstLinkedSources; }
    LinkedSources& secondLinkedSources() { return m_SecondLinkedSources; }

protected:
    // Seconds since 1970.
    void setCreationTime(std::int64_t seconds) { m_CreationTime = seconds; }
    void setModificationTime(std::int64_t seconds) { m_ModificationTime = seconds; }

private:
    LinkedSources m_FirstLinkedSources;
    LinkedSources m_SecondLinkedSources;
    std::int64_t m_CreationTime;
    std::int64_t m_ModificationTime;
    compositionInfo m_Info;
};
