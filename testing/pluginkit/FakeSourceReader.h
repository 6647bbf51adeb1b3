#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnAudioTimeline.h"
#include "tnEPIReader.h"
#include "tnFrameInfo.h"

// A source plug-in's reader as the engine's reader tests want it: the parse
// gives a description set up by the test, every read answers what the test's
// rules say, and the reads are written down in order.
//
// A video frame's bytes are stamped: the first four bytes the frame number
// asked for (little-endian), the next four the read's own count from 0, then
// "SRC" (codecs of the tests add their own marks after it). Audio reads give
// every sample byte the low byte of the frame number they start at.
class FakeSourceReader : public tnEPIReader {
public:
    struct Frame {
        tnResult status = 0;
        // Empty: the description's first sampling.
        tnVS sampling;
        // The source's mode change with the frame: 1 transcode, 2 pass through.
        std::uint32_t mode = 0;
    };
    static constexpr std::uint32_t kFrameBytes = 64;
    static constexpr tnResult kEndOfTimeline = TN_E_END_OF_TRACK;

    // What parse gives, and its result.
    compositionInfo description;
    tnResult parseResult = 0;
    // The frame a read gives: n is the frame asked for, call the read's count.
    // By default frames below the description's duration are normal ones and
    // any other read is past the end of the timeline.
    std::function<Frame(std::uint32_t n, std::uint32_t call)> frameAt;
    // The length a read reports (by its count); the duration by default.
    std::function<std::uint32_t(std::uint32_t call)> lengthAt;
    // The audio read's status at a frame; 0 by default.
    std::function<tnResult(std::uint32_t n)> audioStatusAt;
    // Video reads from this count on wait until release() (a stalled source).
    std::uint32_t stallFrom = 0xFFFFFFFF;
    tnResult frameInfoResult = 0;
    bool partialTranscode = true;
    std::int32_t cacheTimeoutMs = 15000;

    tnResult parse(SrvrParam&, compositionInfo& info, const Buffers&) override {
        note("parse");
        info = description;
        return parseResult;
    }
    tnResult connectToSource(const SrvrParam&) override {
        note("connectToSource");
        return 0;
    }
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info) override {
        const std::uint32_t call = m_videoCalls++;
        {
            std::unique_lock hold(m_lock);
            m_videoReads.push_back(n);
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return call < stallFrom || m_released; });
        }
        const Frame frame = frameAt ? frameAt(n, call) : defaultFrame(n);
        if (clipLength) *clipLength = lengthAt ? lengthAt(call) : description.duration;
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::memset(bytes, 0, kFrameBytes);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
            bytes[4 + i] = static_cast<std::uint8_t>(call >> (8 * i));
        }
        std::memcpy(bytes + 8, "SRC", 3);
        *length = kFrameBytes;
        if (info) {
            info->sampling = frame.sampling.empty() && !description.videoSamplings.empty()
                                 ? description.videoSamplings.front()
                                 : frame.sampling;
            info->mode = frame.mode;
        }
        return frame.status;
    }
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override {
        note("readAudio " + std::to_string(n) + " " + std::to_string(frames));
        const std::uint32_t samples = frames * samplesPerFrame();
        const std::uint32_t sampleBytes = (description.bitsPerSample + 7) / 8;
        *bytes = samples * sampleBytes * description.channelCount;
        std::memset(buffer, static_cast<int>(n & 0xFF), *bytes);
        for (std::uint32_t track = 0; track < description.audioTrackCount; ++track) {
            tnAudioTimeline entry;
            entry.joins().length().set(frames);
            entry.format().channels =
                description.channelCount / std::max<std::uint32_t>(description.audioTrackCount, 1);
            entry.format().byteOrder = kAudioLittleEndian;
            entry.format().audioCoding = TN_AUDIO_INTERLEAVED;
            entry.format().bitsPerSample = description.bitsPerSample;
            entry.format().sampleRate = description.sampleRate;
            entry.format().frameRate = description.videoFrameRate;
            timelines.push_back(entry);
        }
        return audioStatusAt ? audioStatusAt(n) : 0;
    }
    tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length) override {
        note("readData " + std::to_string(n));
        std::memset(buffer, static_cast<int>(n & 0xFF), 16);
        *length = 16;
        return 0;
    }
    tnResult frameInfo(bool noPartialTranscode, std::int32_t* first, std::int32_t* second) override {
        note(std::string("frameInfo ") + (noPartialTranscode ? "1" : "0"));
        *first = 3;
        *second = 4;
        return frameInfoResult;
    }
    bool query12() override { return partialTranscode; }
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override {
        note("clearCaches");
        return 0;
    }
    tnResult release(bool success) override {
        note(std::string("release ") + (success ? "1" : "0"));
        return 0;
    }
    std::int32_t readCacheTimeoutMs() override { return cacheTimeoutMs; }

    // Lets stalled reads go on.
    void release() {
        std::lock_guard hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // Waits until that many video reads were asked; false after the time.
    bool waitForVideoReads(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, timeout, [&] { return m_videoReads.size() >= count; });
    }
    std::vector<std::uint32_t> videoReads() const {
        std::lock_guard hold(m_lock);
        return m_videoReads;
    }
    std::vector<std::string> calls() const {
        std::lock_guard hold(m_lock);
        return m_calls;
    }
    std::vector<std::string> callsOf(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& call : calls()) {
            if (call.rfind(name, 0) == 0) found.push_back(call);
        }
        return found;
    }

    // The frame number a stamped frame carries, and its read count.
    static std::uint32_t stampedFrame(const std::uint8_t* bytes) { return word(bytes); }
    static std::uint32_t stampedCall(const std::uint8_t* bytes) { return word(bytes + 4); }

private:
    Frame defaultFrame(std::uint32_t n) const {
        Frame frame;
        if (n >= description.duration) frame.status = kEndOfTimeline;
        return frame;
    }
    std::uint32_t samplesPerFrame() const {
        const std::uint32_t group = std::max<std::uint32_t>(description.audioFrameGroup, 1);
        return description.audioSamplesPerGroup / group;
    }
    static std::uint32_t word(const std::uint8_t* bytes) {
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
               std::uint32_t{bytes[3]} << 24;
    }
    void note(const std::string& call) {
        std::lock_guard hold(m_lock);
        m_calls.push_back(call);
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<std::uint32_t> m_videoCalls{0};
    std::vector<std::uint32_t> m_videoReads;
    std::vector<std::string> m_calls;
    bool m_released = false;
};
