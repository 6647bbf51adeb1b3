#pragma once

#include <cstdint>
#include <string>

#include "EDLDocument.h"
#include "tnAssetItem.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"
#include "tnTimecode.h"
#include "tnVS.h"

class tnAttributes;

// What read compositions (built from tracks of clips) and write compositions
// (answering from a reader's description alone) have in common: the questions
// a writer asks of a movie. Durations and positions are video frames.
//
// The read side's names (getDuration, getAudioSamples...) are the virtual
// operations; the writers' names (frameCount, samplesUpTo...) ask the same
// operations.
class tnBaseComposition {
public:
    // The duration of a source that tells none (a transport stream): read
    // as if endless, never taken for a size.
    static constexpr std::uint32_t kUnknownDuration = 0x7FFFFFF;

    tnBaseComposition() = default;
    tnBaseComposition(const tnBaseComposition&) = delete;
    tnBaseComposition& operator=(const tnBaseComposition&) = delete;
    virtual ~tnBaseComposition() = default;

    // A text description of the composition's contents.
    virtual std::wstring dump() const = 0;
    // The first video sampling; true when it names a family.
    virtual bool getVideoSampling(tnAttributes& sampling) const = 0;
    virtual std::uint32_t getDuration() const = 0;
    // Seconds since 1970.
    virtual std::int64_t getCreationTime() const = 0;
    // Room for the largest video frame.
    virtual std::uint32_t getMaxFrameBytes() const = 0;
    // Audio bytes of all channels in the first frames.
    virtual std::uint32_t getAudioBytes(std::uint32_t frames) const = 0;
    virtual std::uint32_t getBitsPerSample() const = 0;
    // Audio samples per channel in the first frames.
    virtual std::uint32_t getAudioSamples(std::uint32_t frames) const = 0;
    virtual std::uint32_t getBytesPerSample() const = 0;
    virtual std::uint32_t getAudioTrackCount() const = 0;
    virtual std::uint32_t getChannelCount() const = 0;
    // Video frames of one audio cadence.
    virtual std::uint32_t getAudioFrameGroup() const = 0;
    virtual std::uint32_t getVideoTrackCount() const = 0;
    virtual std::uint32_t getDataTrackCount() const = 0;
    virtual const std::wstring& getName() const = 0;
    // The name of the first source file (the clip name).
    virtual std::wstring getFileName() const = 0;
    virtual tnTimecode getStartTimecode() const = 0;
    virtual EFrameRate getFrameRate() const = 0;
    virtual EFrameRate getTimecodeRate() const = 0;
    // 1 4:3, 2 16:9, 3 2.21:1, 0 unknown.
    virtual std::uint32_t getAspect() const = 0;
    // Audio byte order: 1 big-endian, 2 little-endian, 0 unknown.
    virtual std::uint32_t getByteOrder() const = 0;
    // Cuts the composition to length frames from the in-point (length -1 with
    // openEnded: to the end of a still growing source).
    virtual tnResult subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded) = 0;
    // One clip per asset of the composition, in item-list order, at the
    // timecode rate: title, identifier, package name, range and track counts
    // from the asset's mob list, the file name followed by text. True.
    virtual bool writeClipList(tnEDLClipWriter& writer, const std::wstring& text);

    // The assets the composition was built from.
    tnCompositionData& compositionData() { return m_compositionData; }
    const tnCompositionData& compositionData() const { return m_compositionData; }

    // The writers' names.
    std::wstring describe() const { return dump(); }
    bool videoAttributes(tnAttributes& sampling) const { return getVideoSampling(sampling); }
    // A fresh sampling filled by getVideoSampling.
    tnVS videoSampling() const {
        tnVS sampling;
        getVideoSampling(sampling);
        return sampling;
    }
    std::uint32_t frameCount() const { return getDuration(); }
    std::int64_t sourceCreationTime() const { return getCreationTime(); }
    std::uint32_t maxVideoFrameBytes() const { return getMaxFrameBytes(); }
    std::uint32_t audioBytesUpTo(std::uint32_t frames) const { return getAudioBytes(frames); }
    std::uint32_t bitsPerSample() const { return getBitsPerSample(); }
    std::uint32_t samplesUpTo(std::uint32_t frames) const { return getAudioSamples(frames); }
    std::uint32_t bytesPerSample() const { return getBytesPerSample(); }
    std::uint32_t audioTrackCount() const { return getAudioTrackCount(); }
    std::uint32_t channelCount() const { return getChannelCount(); }
    std::uint32_t cadenceLength() const { return getAudioFrameGroup(); }
    std::uint32_t videoTrackCount() const { return getVideoTrackCount(); }
    std::uint32_t dataTrackCount() const { return getDataTrackCount(); }
    const std::wstring& name() const { return getName(); }
    std::wstring firstText() const { return getFileName(); }
    tnTimecode startTimecode() const { return getStartTimecode(); }
    EFrameRate videoFrameRate() const { return getFrameRate(); }
    EFrameRate timecodeFrameRate() const { return getTimecodeRate(); }

    // The frames of handle a reader asks for around each use of the media.
    std::uint16_t handleValue() const { return m_handleValue; }
    void setHandleValue(std::uint16_t frames) { m_handleValue = frames; }

private:
    tnCompositionData m_compositionData;
    std::uint16_t m_handleValue = 0;
};
