#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "AudioCodecFrames.h"
#include "CDecoderEncoder.h"
#include "FFmpegCodec.h"

// MPEG-1 Layer II audio at 48 kHz, one library session per track, one video
// frame's worth (five at the 1001 rates) of 16-bit PCM per buffer: every
// track a stereo pair, or with mono tracks one channel each.
class CDecoderEncoderMPEGAudio : public CDecoderEncoder {
public:
    // The samples of a Layer II frame.
    static constexpr std::uint32_t kCodecFrameSamples = 1152;

    CDecoderEncoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                             halvex::platform::Event* quitEvent, std::wstring name, std::uint8_t tracks);

    // The base's, then the PCM bytes of a buffer: E_FAIL when there are none
    // (the output cache's frames hold no whole number of samples).
    tnResult Initialise() override;

    std::uint8_t tracks() const { return m_tracks; }
    std::uint32_t frameBytes() const { return m_frameBytes; }

protected:
    std::uint8_t m_tracks;
    std::uint32_t m_samplesPerEntry = 0;
    std::uint32_t m_frameBytes = 0;
};

// Layer II frames, one equal block per track, into PCM interleaved across
// the tracks (each a stereo pair; a mono stream fills both sides).
//   "Decode Audio MPG"
class CDecoderMPEGAudio : public CDecoderEncoderMPEGAudio {
public:
    CDecoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                      halvex::platform::Event* quitEvent, std::uint8_t tracks);

    // 0x80C06008 when the library has no decoder.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // E_FAIL without tracks; 0x80C06001 when the first block holds no frame
    // the library takes.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Decodes what the library still holds and hands out the whole buffers.
    tnResult Flush(int atEnd) override;

private:
    tnResult emitFrames();

    std::vector<std::unique_ptr<ffmpeg::DecoderSession>> m_sessions;
    // Decoded stereo 16-bit samples of each track, not yet handed out.
    std::vector<std::vector<std::int16_t>> m_decoded;
    // The descriptions of the inputs whose outputs are still to come.
    std::deque<tnAudioChunkInformation> m_descriptions;
    bool m_configured = false;
};

// PCM (one block per track: a pair's left samples, then its right; or one
// mono channel) into whole Layer II frames, one block per track. Each buffer
// carries the frames that belong to its video frames once a reserve of the
// most seen in one buffer stays behind; the last input's buffer takes the
// reserve, and a flush pads with silence to 6 frames past the next multiple
// of 12 so that it can.
//   "Encode Audio MPG"
class CEncoderMPEGAudio : public CDecoderEncoderMPEGAudio {
public:
    static constexpr std::uint32_t kDefaultBitRate = 256000;
    // The highest rate of a mono track.
    static constexpr std::uint32_t kMostMonoBitRate = 96000;

    CEncoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                      halvex::platform::Event* quitEvent, std::uint8_t tracks);

    // Every track one mono channel; doubles the tracks (a pair becomes two).
    void setMonoTracks();
    // Bits per second of a track: one of the fourteen Layer II rates.
    void setBitRate(std::uint32_t bitRate) { m_bitRate = bitRate; }
    std::uint32_t bitRate() const { return m_bitRate; }
    bool monoChannels() const { return m_monoChannels; }
    // Layer II bytes a buffer needs at the rate asked (before a mono cut).
    std::uint32_t frameBudget() const { return m_frameBudget; }

    // Refuses a rate that is not a Layer II rate with 0x80C06008 (logged);
    // 0x80C06008 too when the library refuses the settings.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int atEnd) override;

    // Bytes of a Layer II frame at a rate: 0 for a rate Layer II has not.
    static std::uint32_t codecFrameBytes(std::uint32_t bitRate);

private:
    // Stereo samples of one track's block, interleaved, little-endian.
    void encodeTrack(std::size_t track, const std::uint8_t* block, std::size_t bytes, bool bigEndian);
    void confirm(std::size_t track, const std::uint8_t* bytes, std::size_t length);
    void emitFrames();

    bool m_monoChannels = false;
    std::uint32_t m_bitRate = kDefaultBitRate;
    std::uint32_t m_frameBudget = 0;
    std::uint32_t m_codecFrameBytes = 0;
    std::int64_t m_flushStart = -1;
    std::uint32_t m_maxCodecFrames = 0;
    // Frames handed out since the start (of the encoder's own count).
    std::uint32_t m_framesOut = 0;
    tnResult m_sendResult = 0;
    std::vector<std::unique_ptr<ffmpeg::EncoderSession>> m_sessions;
    std::vector<audio_codec::FrameGatherer> m_pcm;
    std::vector<std::vector<std::uint8_t>> m_coded;
};
