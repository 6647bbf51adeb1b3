#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tnCodec.h"
#include "tnMpegAttr.h"

// The codec of MPEG-1 and MPEG-2 video files: elementary video streams,
// program streams and transport streams. Its validate tells which of the three
// a file is, senses the video and, for the two system streams, finds the video
// stream and the MPEG-1 Layer II audio streams that tnMpegWrapper
// demultiplexes. The container readers make it as an elementary-stream codec
// for the MPEG-2 essence they carry.
class tnMpeg : public tnCodec {
public:
    enum StreamKind : std::int32_t {
        kElementaryStream = 0,
        kProgramStream = 1,
        kTransportStream = 2,
    };

    static constexpr std::uint32_t kProbeBytes = 5000000;
    // A program stream without a start code where a packet should begin, or
    // without a Layer II 48 kHz audio frame.
    static constexpr tnResult kBadProgramStream = TN_E_MPEG_PS_MALFORMED;
    // A Layer II frame at 256 kbit/s and 48 kHz: the transport streams' audio
    // frame unless its first frame header says otherwise.
    static constexpr std::uint32_t kDefaultAudioFrameBytes = 768;
    static constexpr std::uint32_t kProgramStreamVideoId = 0xE0;

    explicit tnMpeg(std::int32_t streamKind = kElementaryStream);

    // A new codec with this one's number, validated flag, attributes, stream
    // kind, video stream, audio frame bytes and keep flag; no audio streams.
    std::unique_ptr<tnCodec> clone() const override;
    void setVideoSampling(const tnVS& sampling) override;
    bool getVideoSampling(tnVS& sampling) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // Tells the stream kind, senses the video and, for system streams, the
    // streams; kNotSensed for an unknown stream, no video or another rate.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;
    // What validate does with the first bytes of the file it read.
    tnResult sense(EFrameRate rate, std::span<const std::uint8_t> probe);

    // Rewrites the bit rate of the first sequence header of an IMX frame for a
    // rewrap at another rate; length comes in as the bytes of the frame and
    // goes out as the IMX frame size of the new rate. False, nothing changed,
    // without a whole sequence header.
    bool patchBitRate(std::uint8_t* frame, std::uint32_t& length, std::uint32_t bitRate);

    // Over the first bytes of a program stream: its video stream and its Layer
    // II audio streams (ids 0xC0 and 0xC1); 0, or kBadProgramStream.
    tnResult senseProgramStream(std::span<const std::uint8_t> buffer);
    // Over the first packets of a transport stream: the streams of the program
    // map; 0, or TN_E_FAIL without a program map.
    tnResult senseTransportStream(std::span<const std::uint8_t> buffer);

    std::int32_t streamKind() const { return m_StreamKind; }
    // Program streams: the video stream id; transport streams: the video PID;
    // 0 when none.
    std::uint32_t videoStream() const { return m_VideoStream; }
    // Program streams: ascending stream ids; transport streams: PIDs in the
    // order of the program map.
    const std::vector<std::uint32_t>& audioStreams() const { return m_AudioStreams; }
    // The next audio stream not handed out yet; 0 when every one was.
    std::uint32_t nextAudioStream();
    std::uint32_t audioFrameBytes() const { return m_AudioFrameBytes; }
    // Keep the bit rate the attributes carried before sensing (a container
    // that knows it better).
    void setKeepBitRate(bool keep) { m_KeepBitRate = keep; }
    bool keepBitRate() const { return m_KeepBitRate; }
    const tnMpegAttr& attributes() const { return m_Attr; }

private:
    tnMpeg(const tnMpeg& other);

    // Refines the transport streams' audio frame size from the first frame
    // header of the first audio stream after the program map.
    void senseTransportAudioFrame(std::span<const std::uint8_t> buffer, std::size_t from);

    tnMpegAttr m_Attr;
    std::int32_t m_StreamKind;
    std::uint32_t m_VideoStream = 0;
    std::vector<std::uint32_t> m_AudioStreams;
    std::uint64_t m_AudioCursor = 0;
    std::uint32_t m_AudioFrameBytes = 0;
    bool m_KeepBitRate = false;
};
