#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tnEssenceFile.h"
#include "tnMpegFrameQueue.h"
#include "tnMpegVideoAssembler.h"
#include "tnWrapper.h"

class tnMpeg;

// Reads the frames of an MPEG file for a clip. An elementary stream is read
// by position like any raw essence (with the IMX bit-rate rewrap on request).
// Program and transport streams are demultiplexed: packets are walked from a
// large read buffer, video frames and Layer II audio frames are assembled per
// stream into frame queues, and each request is answered from its queue.
// Callers read the video frame of each frame first, then each audio stream
// once. A Long-GOP read that starts deep in a file seeks to an estimated
// position and finds its place again from the GOP time code and the time
// stamps.
//
// Used by one thread at a time, like every wrapper.
class tnMpegWrapper : public tnWrapper {
public:
    static constexpr tnResult kReadFailed = TN_E_READ;
    static constexpr tnResult kBadStream = TN_E_MPEG_PS_MALFORMED;
    static constexpr tnResult kNoFrameQueue = TN_E_FRAME_CACHE_NOT_FOUND;
    static constexpr tnResult kRewrapFailed = TN_E_BITRATE_CHANGE;
    static constexpr tnResult kEndOfStream = TN_S_RECORDING_FINISHED;
    // How often the last audio frame stands in for audio past the end.
    static constexpr std::uint32_t kStashUseLimit = 75;
    // Reads of frames up to this index start at the beginning of the file.
    static constexpr std::uint32_t kSeekThreshold = 50;

    // A null codec gives a new elementary-stream tnMpeg.
    tnMpegWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);
    ~tnMpegWrapper() override;

    static std::shared_ptr<tnMpegWrapper> create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);

    tnResult open() override { return openAs(tnEssenceKindMpeg); }
    // Track type 3 video, any other audio; the unit index is the frame. The
    // length is the buffer's capacity.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;
    // Places a program- or transport-stream clip that starts deep in a GOP at
    // a frame decoding can start from, and tells the clip how many frames
    // before its in-point it must decode (its head pre-charge).
    void prepareLongGopClip(tnClip* clip) override;

    // After validation: the codec's video stream, then its audio streams, each
    // with a frame queue. Nothing unless the codec is a tnMpeg.
    void setupStreams();
    // The length in frames at the rate, from the time stamps at the two ends
    // of the file; 0, TN_E_SOURCE_VALIDATE when the essence cannot be opened, or the
    // failure of the search of the first block.
    tnResult durationFrames(EFrameRate rate, std::uint32_t& frames);

    // Elementary-stream frames are rewritten to this IMX bit rate; 0 = never.
    void setForcedBitRate(std::uint32_t bitRate) { m_ForcedBitRate = bitRate; }
    std::uint32_t forcedBitRate() const { return m_ForcedBitRate; }
    std::int32_t preRoll() const { return m_PreRoll; }
    const std::vector<std::uint32_t>& streamList() const { return m_StreamList; }

private:
    // One read: which stream, which frame, and where its bytes go.
    struct Request {
        bool video;
        std::uint32_t frameIndex;
        std::uint32_t stream;
        // False while positioning: the video frames before this one are
        // passed over, not kept.
        bool store;
        bool transport;
        std::uint8_t* buffer;
        std::uint32_t capacity;
        std::uint32_t& bytesOut;
    };
    struct AudioBuffer {
        std::vector<std::uint8_t> bytes;
        std::uint64_t samplePosition = 0;
        // Transport streams: payload bytes of the current PES packet.
        std::uint32_t pesPayloadLength = 0;
    };
    // Where a Long-GOP read stands while it finds its place after a seek.
    struct Sync {
        bool active = false;
        bool video = false;
        std::uint64_t base = 0;
        std::uint64_t ticksPerFrame = 0;
        std::map<std::uint32_t, bool> audio;
        std::map<std::uint32_t, std::uint64_t> firstAudioTimeStamp;
    };

    tnMpeg* mpegCodec();
    tnResult readRequest(std::uint32_t trackType, std::uint32_t frameIndex, bool store, std::uint8_t* buffer,
                         std::uint32_t capacity, std::uint32_t& bytesOut);
    tnResult readElementary(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                            std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                            std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead);
    tnResult readSystemStream(Request& request);
    // The audio read's answer: past the stream's end the last audio read
    // stands in, but not past a transport stream's last picture.
    tnResult answerAudio(tnResult result, const Request& request);

    // Frame queues.
    tnResult fetch(const Request& request, bool allowPartial);
    // The fetch of a request once its stream moved; empty while not yet there.
    std::optional<tnResult> tryFetch(Request& request);
    void storeFrame(std::uint32_t stream, std::uint64_t position, std::span<const std::uint8_t> frame);
    // Keeps the video frames of a request: all of them, or while positioning
    // those from the frame asked for on.
    tnMpegVideoAssembler::Sink videoSink(const Request& request);

    // Reading, shared by both system streams. The packet and feed steps
    // answer a result once the request is settled, nothing while it is not.
    void makeStreamBuffers();
    void resetStreams();
    tnResult refill();
    std::optional<tnResult> feedVideo(std::span<const std::uint8_t> payload, Request& request);
    std::optional<tnResult> feedAudio(std::uint32_t id, std::span<const std::uint8_t> payload, Request& request,
                                      bool wholePesOnly);
    // Audio frames are always kept: the frames around a positioning read are
    // the ones the clip asks for next.
    void cutAudioFrames(std::uint32_t id, AudioBuffer& buffer);
    tnResult endOfStream(Request& request, tnResult nothingLeft);
    bool videoRequestDone(const Request& request) const;

    // Program streams.
    tnResult readProgramPackets(Request& request);
    std::optional<tnResult> programPacket(std::span<const std::uint8_t> packet, Request& request);
    // Transport streams.
    tnResult readTransportPackets(Request& request);
    std::optional<tnResult> transportPacket(std::span<const std::uint8_t> packet, Request& request);

    // Long-GOP positioning. The sync steps answer where in the payload the
    // stream takes up again, nothing while the packet does not synchronise it.
    tnResult synchronise(std::uint32_t frameIndex);
    tnResult readFileStart(bool transport);
    tnResult seekProgramStream(std::uint64_t estimate);
    std::optional<std::size_t> syncVideo(std::span<const std::uint8_t> pes, std::span<const std::uint8_t> payload,
                                         bool transport);
    std::optional<std::size_t> syncAudio(std::uint32_t id, std::span<const std::uint8_t> pes,
                                         std::span<const std::uint8_t> payload, bool transport);
    void endSyncWhenComplete();
    void restartFromBeginning();
    std::uint64_t audioSamplePosition(std::uint32_t id, std::uint64_t timeStamp) const;

    std::uint32_t m_ForcedBitRate = 0;
    tnResult m_EndOfStream = TN_S_OK;
    std::vector<std::uint8_t> m_AudioStash;
    std::uint32_t m_StashUses = 0;
    bool m_FirstRead = true;
    std::int32_t m_PreRoll = -1;
    std::unique_ptr<tnMpegVideoAssembler> m_VideoBuffer;
    std::map<std::uint32_t, AudioBuffer> m_AudioBuffers;
    std::uint8_t m_StreamIndex = 0;
    std::map<std::uint32_t, tnMpegFrameQueue> m_FrameQueues;
    std::vector<std::uint32_t> m_StreamList;
    std::vector<std::uint8_t> m_ReadBuffer;
    // Offset of the next unread byte in the read buffer.
    std::size_t m_ReadPosition = 0;
    // Bytes of the read buffer that hold file content.
    std::size_t m_ReadValid = 0;
    // File offset of the next byte to read into the buffer.
    std::uint64_t m_FileOffset = 0;
    bool m_ReadAtEnd = false;
    bool m_StreamsMade = false;
    std::uint32_t m_AudioFrameBytes = 0;
    Sync m_Sync;
};
