#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "AudioCodecFrames.h"
#include "CDecoderEncoder.h"
#include "FFmpegCodec.h"

// AAC (LC, 48 kHz) of one library session per track, the tracks sharing the
// channels equally, one video frame's worth (five at the 1001 rates) of PCM
// per buffer. Coded audio travels as records: a 32-bit little-endian length,
// then one access unit.
class CDecoderEncoderAACAudio : public CDecoderEncoder {
public:
    // The samples of an AAC frame.
    static constexpr std::uint32_t kCodecFrameSamples = 1024;

    CDecoderEncoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                            halvex::platform::Event* quitEvent, std::wstring name, std::uint8_t tracks,
                            std::uint32_t channels, std::uint32_t bitsPerSample);

    // The base's, then the PCM bytes of a buffer: E_FAIL when there are none,
    // or when the channels do not divide among the tracks.
    tnResult Initialise() override;

    std::uint8_t tracks() const { return m_tracks; }
    std::uint32_t channels() const { return m_channels; }
    std::uint32_t bitsPerSample() const { return m_bitsPerSample; }
    std::uint32_t frameBytes() const { return m_frameBytes; }

protected:
    std::uint32_t channelsPerTrack() const { return m_tracks == 0 ? 0 : m_channels / m_tracks; }

    std::uint8_t m_tracks;
    std::uint32_t m_channels;
    std::uint32_t m_bitsPerSample;
    std::uint32_t m_samplesPerEntry = 0;
    std::uint32_t m_frameBytes = 0;
};

// AAC records, all of track 0 then all of track 1 ..., into 16-bit PCM
// interleaved across the tracks. The first input's description says how many
// samples of priming to drop (its leading skip). It always decodes to 16
// bits, whatever depth it is made with, so its buffers hold only samples it
// decoded.
//   "Decode Audio MPG"
class CDecoderAACAudio : public CDecoderEncoderAACAudio {
public:
    CDecoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                     halvex::platform::Event* quitEvent, std::uint8_t tracks, std::uint32_t channels,
                     std::uint32_t bitsPerSample);

    // 0x80C06008 when the library has no decoder or refuses the tracks'
    // channels (1 to 6 or 8 a track).
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // E_FAIL without tracks; 0x80C06001 for a record that runs past its
    // buffer (nothing of the buffer is decoded).
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Decodes the last input again until every input has its output;
    // 0x80E06008 when there was none.
    tnResult Flush(int atEnd) override;

    // The access units of a buffer of records, in order; throws tnException
    // 0x80C06001 for a length past the bytes left.
    static std::vector<std::span<const std::uint8_t>> records(std::span<const std::uint8_t> bytes);

private:
    tnResult decode(const TransferBuffer& input);
    tnResult emitFrames();

    std::vector<std::unique_ptr<ffmpeg::DecoderSession>> m_sessions;
    // Decoded 16-bit samples of each track, its channels interleaved.
    std::vector<std::vector<std::int16_t>> m_decoded;
    std::deque<tnAudioChunkInformation> m_descriptions;
    std::shared_ptr<TransferBuffer> m_lastInput;
    std::int64_t m_skipSamples = -1;
    bool m_configured = false;
};

// PCM (one block per track, its channels one after another) into AAC
// records, access unit by access unit, one record of each track in turn.
// Each buffer carries the access units that belong to its video frames; the
// last input's buffer takes one more than the most seen in a buffer, and a
// flush pads with silence for frames per entry + 3 frames so that it can.
// The first unit is the library's own priming (1024 samples), the only
// delay before the first input's samples: a movie's edit list skips it.
//   "Encode Audio AAC"
class CEncoderAACAudio : public CDecoderEncoderAACAudio {
public:
    static constexpr std::uint32_t kDefaultBitRate = 256000;
    // The samples of the first unit that come before the first input's.
    static constexpr std::uint32_t kPrimingSamples = 1024;

    CEncoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                     halvex::platform::Event* quitEvent, std::uint8_t tracks, std::uint32_t channels,
                     std::uint32_t bitsPerSample);

    // Bits per second of a track, made the first AAC rate not below it by
    // Initialise (above 384000: 256000).
    void setBitRate(std::uint32_t bitRate) { m_bitRate = bitRate; }
    std::uint32_t bitRate() const { return m_bitRate; }

    // 0x80C06008 when the library refuses the settings.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int atEnd) override;

    // The AAC rate a request is coded at.
    static std::uint32_t codedBitRate(std::uint32_t requested);

private:
    // Planar samples of one track (its channels one after another) of
    // bytesPerSample bytes each.
    void encodeTrack(std::size_t track, const std::uint8_t* block, std::size_t samples, unsigned bytesPerSample,
                     bool bigEndian);
    void encodeSilence(std::size_t track, std::size_t samples);
    void sendFrames(std::size_t track, bool atEnd);
    void emitFrames();

    std::uint32_t m_bitRate = kDefaultBitRate;
    std::int64_t m_flushStart = -1;
    std::uint32_t m_maxCodecFrames = 0;
    std::uint32_t m_framesOut = 0;
    tnResult m_sendResult = 0;
    std::vector<std::unique_ptr<ffmpeg::EncoderSession>> m_sessions;
    std::vector<audio_codec::FrameGatherer> m_pcm;
    std::vector<std::deque<std::vector<std::uint8_t>>> m_units;
};
