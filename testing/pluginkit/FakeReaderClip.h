#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IReaderClip.h"
#include "TransferBuffer.h"
#include "tnException.h"

// The engine's reader as a writer's test sees it: frames and audio served
// from memory, codes to answer at chosen frames, and what the writer asked.
class FakeReaderClip : public IReaderClip {
public:
    std::vector<std::string> frames;
    // Frames made when asked for, where frames is empty: frameCount of them.
    std::function<std::string(std::uint32_t)> makeFrame;
    // Or frames of markedFrameBytes zeros written in place, each marked by
    // markFrame: a test of gigabytes then makes no string per frame.
    std::function<void(std::uint32_t, std::uint8_t*)> markFrame;
    std::uint32_t markedFrameBytes = 0;
    std::uint32_t frameCount = 0;
    // Interleaved audio of all channels, in the byte order the writer asks for.
    std::string audio;
    // Bytes of one sample frame (all channels).
    std::uint32_t audioFrameBytes = 0;
    // Bytes of one sample of one channel. When set, PCM reads come in the byte
    // order asked for, and with layout 1 as one block per channel.
    std::uint32_t sampleBytes = 0;
    // Samples before each video frame: the cadence of the composition.
    std::vector<std::uint64_t> samplesBefore;
    // AAC access units (asked for with layout 6), the same for every track:
    // each read gives the units that start before its end, one record (a
    // little-endian 32-bit length and the unit) per track in turn.
    std::vector<std::string> aacUnits;
    std::uint32_t aacTracks = 1;
    std::size_t aacGiven = 0;
    // MPEG-1 Layer II frames of 1152 samples (asked for with layout 4), one
    // list per stereo pair: each read gives the frames that start before its
    // end, the first pair's frames first.
    std::vector<std::vector<std::string>> layer2Streams;
    std::size_t layer2Given = 0;
    // Codes thrown instead of the frame at an index, each once.
    std::multimap<std::uint32_t, tnResult> videoCodes;
    // Codes readVideoFrame answers together with the frame at an index, each
    // once: the frame still comes, as when the control server is lost.
    std::multimap<std::uint32_t, tnResult> answerCodes;
    // Statuses carried on the frame handed over at an index, each once: the
    // frame still comes, marked, as the engine marks a pre-charge frame.
    std::multimap<std::uint32_t, tnResult> frameStatuses;
    // Codes returned instead of the audio read at a frame, each once.
    std::multimap<std::uint32_t, tnResult> audioCodes;
    // The progress reports received, in order.
    struct Report {
        std::int32_t type;
        std::wstring text;
        std::uint32_t value;
    };
    std::vector<Report> reports;
    bool reported(std::int32_t type) const {
        return std::any_of(reports.begin(), reports.end(), [type](const Report& r) { return r.type == type; });
    }

    std::uint32_t framesPerAudioRead = 0;
    std::int32_t audioEntryBytes = 0;
    std::int32_t auxDataBytes = 0;
    std::int32_t audioByteOrder = 0;
    std::int32_t audioLayout = 0;
    std::vector<std::uint32_t> audioReads;
    std::vector<std::uint32_t> videoReads;
    // Set by a writer that copies frames by their source ranges.
    bool rangesAccepted = false;
    std::uint32_t rangeHeadBytes = 0;
    // Where set, and the writer accepts ranges, every frame comes as the
    // range of a file there that holds its bytes (one file per reader).
    static inline std::filesystem::path rangeFramesFolder;

    // tnIMarkers
    std::uint32_t getMarkerCount() const override { return 0; }
    tnResult getMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getSpannedMarkerCount() const override { return 0; }
    tnResult getSpannedMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getDRMEventCount() const override { return 0; }
    tnResult getDRMEvent(std::uint32_t, tnMarker&) const override { return kNoMoreDRMEvents; }
    // IReaderProgress
    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool) override {
        reports.push_back({type, text, value});
        return 0;
    }
    bool isSubClipReader() const override { return false; }
    // IReaderClip
    void configureOutput(std::int32_t audioBytes, std::uint32_t audioFramesPerRead, std::int32_t auxBytes, std::int32_t,
                         std::int32_t byteOrder, std::int32_t layout) override {
        audioEntryBytes = audioBytes;
        auxDataBytes = auxBytes;
        framesPerAudioRead = audioFramesPerRead;
        audioByteOrder = byteOrder;
        audioLayout = layout;
    }
    void configureDefaultOutput() override {}
    void acceptFrameRanges(std::uint32_t headBytes) override {
        rangesAccepted = true;
        rangeHeadBytes = headBytes;
    }
    tnResult copyVideoFrame(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t&, std::uint32_t&) override {
        return TN_E_NOTIMPL;
    }
    tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                            std::uint32_t& frameCount) override {
        try {
            buffer = getVideoFrame(frame, frameCount);
            if (auto code = answerCodes.find(frame); code != answerCodes.end()) {
                const tnResult value = code->second;
                answerCodes.erase(code);
                return value;
            }
            return 0;
        } catch (const tnException& e) {
            return static_cast<tnResult>(e.code());
        }
    }
    std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t frame, std::uint32_t&) override {
        videoReads.push_back(frame);
        if (auto code = videoCodes.find(frame); code != videoCodes.end()) {
            const tnResult value = code->second;
            videoCodes.erase(code);
            TN_THROW(tnException, L"getVideoFrame failed", value);
        }
        const std::size_t available = makeFrame || markFrame ? frameCount : frames.size();
        if (frame >= available) TN_THROW(tnException, L"getVideoFrame failed", TN_S_RECORDING_FINISHED);
        if (markFrame) {
            auto buffer = std::make_shared<TransferBuffer>(markedFrameBytes + 1024, markedFrameBytes);
            std::memset(buffer->data(), 0, markedFrameBytes);
            markFrame(frame, buffer->data());
            return marked(frame, std::move(buffer));
        }
        const std::string bytes = makeFrame ? makeFrame(frame) : frames[frame];
        auto buffer = std::make_shared<TransferBuffer>(static_cast<std::uint32_t>(bytes.size() + 1024),
                                                       static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(buffer->data(), bytes.data(), bytes.size());
        return marked(frame, std::move(buffer));
    }
    std::shared_ptr<TransferBuffer> marked(std::uint32_t frame, std::shared_ptr<TransferBuffer> buffer) {
        if (rangesAccepted && !rangeFramesFolder.empty()) buffer = asRange(buffer);
        buffer->setFrameNumber(frame);
        if (auto status = frameStatuses.find(frame); status != frameStatuses.end()) {
            buffer->setFrameStatus(status->second);
            frameStatuses.erase(status);
        }
        return buffer;
    }
    // The frame as the engine's reader gives it to a writer that accepts
    // ranges: its head (the bytes the writer asked to have) in its block, the
    // rest as the range of this reader's file, which they are appended to. A
    // frame no longer than the head comes whole.
    std::shared_ptr<TransferBuffer> asRange(const std::shared_ptr<TransferBuffer>& frame) {
        if (frame->length() <= rangeHeadBytes) return frame;
        if (m_rangeFile.empty()) {
            m_rangeFile = rangeFramesFolder / ("frames-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
            std::ofstream(m_rangeFile, std::ios::binary | std::ios::trunc);
        }
        const std::uint64_t offset = std::filesystem::file_size(m_rangeFile);
        std::ofstream(m_rangeFile, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(frame->data() + rangeHeadBytes), frame->length() - rangeHeadBytes);
        auto range = std::make_shared<tnFrameSourceRange>();
        range->source = std::make_shared<const tnFrameSourceFile>(
            halvex::platform::File(::open(m_rangeFile.c_str(), O_RDONLY | O_CLOEXEC)));
        range->offset = offset;
        range->length = frame->length() - rangeHeadBytes;
        auto buffer = std::make_shared<TransferBuffer>(frame->data(), rangeHeadBytes + 16, rangeHeadBytes);
        buffer->setSourceRange(std::move(range));
        return buffer;
    }
    tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) override {
        audioReads.push_back(frame);
        if (auto code = audioCodes.find(frame); code != audioCodes.end()) {
            const tnResult value = code->second;
            audioCodes.erase(code);
            length = 0;
            return value;
        }
        if (audioLayout == kLayoutAac) return copyAac(frame, buffer, length);
        if (audioLayout == kLayoutMpegLayer2) return copyLayer2(frame, buffer, length);
        const std::uint32_t last = std::min<std::uint32_t>(frame + std::max<std::uint32_t>(framesPerAudioRead, 1),
                                                           static_cast<std::uint32_t>(samplesBefore.size() - 1));
        const std::uint64_t from = samplesBefore[frame] * audioFrameBytes;
        const std::uint64_t to = std::min<std::uint64_t>(samplesBefore[last] * audioFrameBytes, audio.size());
        const std::uint32_t bytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(to - std::min(from, to), length));
        if (bytes) std::memcpy(buffer, audio.data() + from, bytes);
        length = bytes;
        if (sampleBytes != 0) arrange(buffer, bytes);
        return 0;
    }
    // Interleaved little-endian samples to the order and layout asked for.
    void arrange(std::uint8_t* buffer, std::uint32_t bytes) const {
        if (audioByteOrder == 1) {
            for (std::uint32_t at = 0; at + sampleBytes <= bytes; at += sampleBytes)
                std::reverse(buffer + at, buffer + at + sampleBytes);
        }
        if (audioLayout != kLayoutPerChannel || audioFrameBytes <= sampleBytes) return;
        const std::uint32_t channels = audioFrameBytes / sampleBytes;
        const std::uint32_t samples = bytes / audioFrameBytes;
        const std::vector<std::uint8_t> interleaved(buffer, buffer + bytes);
        for (std::uint32_t n = 0; n < samples; ++n) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                std::memcpy(buffer + (c * samples + n) * sampleBytes,
                            interleaved.data() + n * audioFrameBytes + c * sampleBytes, sampleBytes);
            }
        }
    }
    tnResult copyAac(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) {
        const std::uint32_t last = std::min<std::uint32_t>(frame + std::max<std::uint32_t>(framesPerAudioRead, 1),
                                                           static_cast<std::uint32_t>(samplesBefore.size() - 1));
        std::string records;
        for (; aacGiven < aacUnits.size() && aacGiven * 1024 < samplesBefore[last]; ++aacGiven) {
            const std::string& unit = aacUnits[aacGiven];
            for (std::uint32_t track = 0; track < aacTracks; ++track) {
                const auto size = static_cast<std::uint32_t>(unit.size());
                for (int shift = 0; shift < 32; shift += 8) records.push_back(static_cast<char>(size >> shift));
                records += unit;
            }
        }
        if (records.size() > length) return TN_E_FAIL;
        std::memcpy(buffer, records.data(), records.size());
        length = static_cast<std::uint32_t>(records.size());
        return 0;
    }
    tnResult copyLayer2(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) {
        const std::uint32_t last = std::min<std::uint32_t>(frame + std::max<std::uint32_t>(framesPerAudioRead, 1),
                                                           static_cast<std::uint32_t>(samplesBefore.size() - 1));
        const std::size_t available = layer2Streams.empty() ? 0 : layer2Streams.front().size();
        std::size_t end = layer2Given;
        while (end < available && end * 1152 < samplesBefore[last]) ++end;
        std::string bytes;
        for (const auto& stream : layer2Streams) {
            for (std::size_t n = layer2Given; n < end; ++n) bytes += stream[n];
        }
        if (bytes.size() > length) return TN_E_FAIL;
        layer2Given = end;
        std::memcpy(buffer, bytes.data(), bytes.size());
        length = static_cast<std::uint32_t>(bytes.size());
        return 0;
    }
    std::shared_ptr<TransferBuffer> getAuxData(std::uint32_t) override { return nullptr; }
    tnResult getCopyData(std::shared_ptr<TransferBuffer>&) override { return TN_E_NOTIMPL; }

private:
    std::filesystem::path m_rangeFile;
};
