#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderEncoder.h"
#include "CReader.h"
#include "Delays.h"
#include "FakeSourceReader.h"
#include "RecordingCallbacks.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnPluginLibraryCache.h"
#include "tnVideoSampling2YUV.h"

// The engine's reader over a fake source plug-in, driven by the test as the
// destination writer would: parse, decide, set up the output, read frames.
namespace readerTest {

inline tnVS sd8() { return tnVideoSampling2::makeYUV(8, L"uyvy", tnAttributeKeys::kScanInterlace, 720, 576, 720); }
inline tnVS sd10() { return tnVideoSampling2::makeYUV(10, L"v210", tnAttributeKeys::kScanInterlace, 720, 576, 720); }

// A description of frames of the sampling at 25 frames per second, with
// stereo 16-bit audio of one track when asked.
inline compositionInfo description(const tnVS& sampling, std::uint32_t frames, bool audio = false) {
    compositionInfo info;
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.duration = frames;
    if (!sampling.empty()) {
        info.videoTrackCount = 1;
        info.videoSamplings.push_back(sampling);
    }
    if (audio) {
        info.audioTrackCount = 1;
        info.channelCount = 2;
        info.bitsPerSample = 16;
        info.audioFrameGroup = 1;
        info.audioSamplesPerGroup = 1920;
        info.audioBytesPerGroup = 1920 * 2 * 2;
        info.sampleRate = 48000;
    }
    return info;
}

inline SrvrParam sourceRecord(const std::wstring& attributes = L"") {
    SrvrParam source;
    source.serverNameType = L"FakeSource";
    source.file = L"source.mxf";
    source.path = L"\\tmp";
    source.serverAttributes = attributes;
    source.inPoint = -1;
    source.m_Duration = -1;
    return source;
}

// What one of the writer's video reads gave: the code (0 for a frame) and
// the frame's status, number and marks.
struct Read {
    tnResult code = 0;
    tnResult status = 0;
    std::uint32_t frame = 0;
    std::string marks;
};

inline std::string marksOf(const TransferBuffer& buffer) {
    std::string marks;
    for (std::uint32_t i = 8; i < std::min<std::uint32_t>(buffer.length(), FakeSourceReader::kFrameBytes); ++i) {
        if (buffer.data()[i] == 0) break;
        marks += static_cast<char>(buffer.data()[i]);
    }
    return marks;
}

// How a stamping codec of the tests behaves.
struct CodecControl {
    // Initialise's answer.
    tnResult initialise = 0;
    // PassData waits while this is set.
    std::atomic<bool> hang{false};
    // Frames that reached PassData, hung or not.
    std::atomic<int> entered{0};
    std::atomic<int> passed{0};
    std::atomic<int> destroyed{0};
};

// A decoder or encoder that passes every frame on unchanged but for its mark
// after the source's: "D" for decoders, "E" for encoders. It keeps its
// base's bookkeeping, so pre- and post-charge frames fare as with a codec.
class StampingCodec : public CDecoderEncoder {
public:
    StampingCodec(char mark, IOutputFrameCache* output, halvex::platform::Event* stop, halvex::platform::Event* quit,
                  std::shared_ptr<CodecControl> control)
        : CDecoderEncoder(tnVS(), TN_FR_25, output, stop, quit, std::wstring(1, static_cast<wchar_t>(mark)), false),
          m_mark(mark),
          m_control(std::move(control)) {}
    ~StampingCodec() override { ++m_control->destroyed; }

    tnResult Initialise() override {
        if (m_control->initialise != 0) return m_control->initialise;
        return CDecoderEncoder::Initialise();
    }
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        ++m_control->entered;
        while (m_control->hang) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++m_control->passed;
        CDecoderEncoder::PassData(frame);
        std::uint8_t* bytes = frame->data();
        for (std::uint32_t i = 8; i + 1 < FakeSourceReader::kFrameBytes && i < frame->length(); ++i) {
            if (bytes[i] == 0) {
                bytes[i] = static_cast<std::uint8_t>(m_mark);
                break;
            }
        }
        return _sendToOutputCache(TN_S_OK, std::move(frame));
    }
    tnResult Flush(int) override { return TN_S_OK; }

private:
    char m_mark;
    std::shared_ptr<CodecControl> m_control;
};

inline CReader::CodecMakers stampingMakers(std::shared_ptr<CodecControl> decoder,
                                           std::shared_ptr<CodecControl> encoder) {
    CReader::CodecMakers makers;
    makers.decoder = [decoder](const tnVS&, EFrameRate, IOutputFrameCache* output, halvex::platform::Event* stop,
                               halvex::platform::Event* quit, bool) -> std::unique_ptr<IDecoderEncoder> {
        return std::make_unique<StampingCodec>('D', output, stop, quit, decoder);
    };
    makers.encoder = [encoder](const tnVS&, const tnVS&, EFrameRate, IOutputFrameCache* output,
                               halvex::platform::Event* stop,
                               halvex::platform::Event* quit) -> std::unique_ptr<IDecoderEncoder> {
        return std::make_unique<StampingCodec>('E', output, stop, quit, encoder);
    };
    return makers;
}

// Sets engine delays for a test and puts them back after.
class ShortDelays {
public:
    explicit ShortDelays(std::initializer_list<std::pair<const wchar_t*, int>> delays) {
        for (const auto& [name, ms] : delays) {
            if (tnUtils::Delays::set(name, std::chrono::milliseconds(ms))) m_names.emplace_back(name);
        }
    }
    ~ShortDelays() {
        for (const auto& name : m_names) tnUtils::Delays::reset(name);
    }
    ShortDelays(const ShortDelays&) = delete;
    ShortDelays& operator=(const ShortDelays&) = delete;

private:
    std::vector<std::wstring> m_names;
};

// One reader over a fake source, its server's end and the writer's reads.
class ReaderRig {
public:
    ReaderRig() { reader.setSourceReader(source); }
    ~ReaderRig() { reader.release(false); }

    // The parse on the reader's thread; its result.
    tnResult parse(const std::wstring& destinationAttributes = L"") {
        return reader.parse(record, info, buffers, L"", destinationAttributes);
    }
    // The writer's video reads of frames from 0 until a read fails or ends.
    std::vector<Read> readAll(std::uint32_t limit = 1000) {
        std::vector<Read> reads;
        std::uint32_t frameCount = reader.length();
        for (std::uint32_t frame = 0; frame < limit; ++frame) {
            Read read;
            read.frame = frame;
            std::shared_ptr<TransferBuffer> buffer;
            read.code = reader.readVideoFrame(frame, buffer, frameCount);
            if (buffer) {
                read.status = buffer->frameStatus();
                read.marks = marksOf(*buffer);
                if (buffer->length() >= 4) read.frame = FakeSourceReader::stampedFrame(buffer->data());
            }
            reads.push_back(read);
            if (read.code != 0 && read.code != TN_S_POSTCHARGE && read.code != TN_S_PRECHARGE) break;
        }
        return reads;
    }

    std::shared_ptr<FakeSourceReader> source = std::make_shared<FakeSourceReader>();
    RecordingCallbacks server;
    tnEPIPluginCache cache;
    CReader reader{cache, std::make_shared<CCallback>(&server), 11, 12};
    SrvrParam record = sourceRecord();
    compositionInfo info;
    CReader::FileBuffers buffers;
};

}  // namespace readerTest
