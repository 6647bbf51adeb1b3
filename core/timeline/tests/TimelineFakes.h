#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ILongGOPFrameInformationSource.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnEssenceAttr.h"

// Clips and key-frame sources for the timeline tests.
namespace timeline_test {

// A clip over bytes in memory, addressed the way an essence file addresses
// its read units: byte offset + clip frame × unit / frames per unit, where
// the unit is the larger of the frame-size hint and the track's frame size.
// Video reads instead write the clip frame into the first four bytes of a
// frame of frameBytes bytes. Every read is recorded.
class FakeClip : public tnDumbClip {
public:
    struct Read {
        std::uint32_t clipFrame;
        std::uint64_t byteOffset;
        std::uint32_t bufferSize;
    };

    FakeClip(std::uint32_t position, std::uint32_t inPoint, std::uint32_t length, std::uint32_t repeat = 0) {
        setPosition(position);
        setInPoint(inPoint);
        setLength(length);
        setRepeatCount(repeat);
    }

    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override {
        reads.push_back({clipFrame, startOffset, bufferSize});
        if (grownLength != 0 && clipLength) *clipLength = grownLength;
        if (trackType == 3) {
            const std::uint32_t bytes = std::min(frameBytes, bufferSize);
            std::memset(buffer, 0, bytes);
            std::memcpy(buffer, &clipFrame, std::min<std::uint32_t>(4, bytes));
            *bytesRead = bytes;
            return answer;
        }
        const std::uint64_t unit = std::max(frameSizeHint, trackFrameBytes);
        const std::uint64_t position = startOffset + clipFrame * unit / std::max<std::uint32_t>(1, framesPerUnit);
        const std::uint64_t present = position < essence.size() ? essence.size() - position : 0;
        const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(bufferSize, present));
        if (got != 0) std::memcpy(buffer, essence.data() + position, got);
        *bytesRead = got;
        if (answer != TN_S_OK) return answer;
        return got < bufferSize ? TN_S_RECORDING_FINISHED : TN_S_OK;
    }
    bool getVideoSampling(tnAttributes& sampling) override {
        sampling = attr.m_Sampling;
        return true;
    }
    bool getEssenceAttr(tnEssenceAttr& out) override {
        out = attr;
        return hasAttr;
    }
    std::int32_t getRecordState() override { return recordState; }
    std::int32_t testRecordState() override { return testedRecordState; }
    void setRecordState(std::int32_t state) override { recordState = state; }
    std::uint32_t getHeadValue() const override { return headValue; }
    std::uint32_t getTailValue() const override { return tailValue; }
    void prepare() override { ++prepared; }
    void endOfClip() override { ++ended; }

    tnEssenceAttr attr;
    bool hasAttr = true;
    std::vector<std::uint8_t> essence;
    std::uint32_t frameBytes = 16;
    tnResult answer = TN_S_OK;
    // A read reports the clip grown to this length (0: not grown).
    std::uint32_t grownLength = 0;
    std::int32_t recordState = 0;
    std::int32_t testedRecordState = 0;
    std::uint32_t headValue = 0;
    std::uint32_t tailValue = 0;
    int prepared = 0;
    int ended = 0;
    std::vector<Read> reads;
};

// A long-GOP video sampling of a family.
inline tnVS longGop(const wchar_t* family, std::int32_t gop = 12) {
    tnVS sampling;
    sampling.set(tnAttributeKeys::kFamily, family);
    sampling.set(tnAttributeKeys::kMpegMaxGopLength, gop);
    return sampling;
}

// Key frames every `gop` frames from 0, kept sorted and found by binary
// search; every key frame but frame 0 opens its GOP unless told otherwise.
class FakeGopSource : public MPEGLib::ILongGOPFrameInformationSource {
public:
    FakeGopSource(std::uint32_t frames, std::uint32_t gop, bool openGops = true, std::uint32_t origin = 0)
        : m_frames(frames), m_open(openGops), m_origin(origin) {
        for (std::uint32_t k = 0; k < frames; k += gop) m_keys.push_back(k);
    }

    bool isKeyFrame(std::uint32_t frame) override { return std::binary_search(m_keys.begin(), m_keys.end(), frame); }
    bool isLastFrame(std::uint32_t frame) override { return frame + 1 == m_frames; }
    std::optional<std::uint32_t> nextKeyFrame(std::uint32_t frame) override {
        const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), frame);
        if (it == m_keys.end()) return std::nullopt;
        return *it;
    }
    std::optional<std::uint32_t> previousKeyFrame(std::uint32_t frame) override {
        const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), frame);
        if (it == m_keys.begin()) return std::nullopt;
        return *std::prev(it);
    }
    std::optional<std::uint32_t> keyFrameDistance(std::uint32_t) override { return std::nullopt; }
    bool isOpenGop(std::uint32_t keyFrame) override { return m_open && keyFrame != 0; }
    std::uint32_t frameCount() override { return m_frames; }
    std::uint32_t firstFrameOffset() override { return m_origin; }

private:
    std::vector<std::uint32_t> m_keys;
    std::uint32_t m_frames;
    bool m_open;
    std::uint32_t m_origin;
};

}  // namespace timeline_test
