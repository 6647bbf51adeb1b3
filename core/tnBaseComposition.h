#pragma once

#include <cstdint>
#include <string>

#include "tnFrameRateHelper.h"

// What read compositions (built from tracks of clips) and write compositions
// (answering from a reader's description alone) have in common: the questions
// a writer asks of a movie. Durations and positions are video frames.
class tnBaseComposition {
public:
    tnBaseComposition() = default;
    tnBaseComposition(const tnBaseComposition&) = delete;
    tnBaseComposition& operator=(const tnBaseComposition&) = delete;
    virtual ~tnBaseComposition() = default;

    virtual std::uint32_t getDuration() const = 0;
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
    virtual EFrameRate getFrameRate() const = 0;
    virtual EFrameRate getTimecodeRate() const = 0;
};
