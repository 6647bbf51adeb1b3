/*
 * Turns coded audio into PCM and PCM into coded audio through libavcodec, with one session and one
 * queue per track. Both directions take the same path: PassData cuts the buffer into equal blocks,
 * feeds each to its track's session, the callback appends what comes out to the track's queue, and
 * emitFrames sends a buffer once every track has enough. Input and output sizes need not line up,
 * so one input can release no buffer, one or several. Initialise has to come first, since it makes
 * the sessions; PassData and Flush hold m_codecLock for the helpers they call.
 */
#include "CDecoderEncoderMPEGAudio.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AudioTransferBuffer.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

using halvex::platform::Event;

namespace {

using audio_codec::descriptionOf;
using audio_codec::putLe16;

// The library's messages: the engine runs without a console to print them to.
ffmpeg::LogRoute mpegAudioRoute() { return {L"HalvexEngine", L"MPEG Audio: %S"}; }

// Layer II rates at 48 kHz (bitrate_index 1 to 14).
constexpr std::array<std::uint32_t, 14> kLayerTwoRates{32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                                       128000, 160000, 192000, 224000, 256000, 320000, 384000};

// Bytes 0x12 and 0x34 read as 0x1234 when big-endian and as 0x3412 otherwise. The cast comes last,
// so 0xFF 0xFF becomes -1 and not 65535.
std::int16_t getSample(const std::uint8_t* from, bool bigEndian) {
    return static_cast<std::int16_t>(bigEndian ? from[0] << 8 | from[1] : from[1] << 8 | from[0]);
}

}  // namespace

CDecoderEncoderMPEGAudio::CDecoderEncoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache,
                                                   Event* stopEvent, Event* quitEvent, std::wstring name,
                                                   std::uint8_t tracks)
    : CDecoderEncoder(tnVS(), frameRate, outputCache, stopEvent, quitEvent, std::move(name), false), m_tracks(tracks) {}

tnResult CDecoderEncoderMPEGAudio::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    m_samplesPerEntry = audio_codec::samplesPerEntry(m_frameRate, m_outputCache->framesPerEntry());
    // Four bytes are one 16-bit stereo sample: 1920 samples (one frame at 25 a second) on 2 tracks
    // make 15360 bytes. The product is also 0 without tracks, so the check below stops that case
    // too.
    m_frameBytes = m_samplesPerEntry * m_tracks * 4;
    if (m_frameBytes == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s: %d tracks of %d frames hold no whole number of 48 kHz samples",
                    m_name, static_cast<std::int32_t>(m_tracks),
                    static_cast<std::int32_t>(m_outputCache->framesPerEntry()));
        return TN_E_FAIL;
    }
    return TN_S_OK;
}

// ---------------------------------------------------------------- decoder

CDecoderMPEGAudio::CDecoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                                     Event* quitEvent, std::uint8_t tracks)
    : CDecoderEncoderMPEGAudio(frameRate, outputCache, stopEvent, quitEvent, L"Decode Audio MPG", tracks) {}

// Expects m_sessions empty, as Uninitialise leaves it: PassData wants exactly one session per
// track, with the track as its index.
tnResult CDecoderMPEGAudio::Initialise() {
    const tnResult common = CDecoderEncoderMPEGAudio::Initialise();
    if (tnFailed(common)) return common;
    try {
        for (std::uint8_t t = 0; t < m_tracks; ++t) {
            m_sessions.push_back(std::make_unique<ffmpeg::DecoderSession>("mp2", mpegAudioRoute()));
        }
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        m_sessions.clear();
        return kCodecRefused;
    }
    m_decoded.assign(m_tracks, {});
    m_configured = false;
    return TN_S_OK;
}

tnResult CDecoderMPEGAudio::Uninitialise() {
    m_sessions.clear();
    m_decoded.clear();
    m_descriptions.clear();
    return CDecoderEncoder::Uninitialise();
}

tnResult CDecoderMPEGAudio::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    const tnAudioChunkInformation* description = descriptionOf(frame);
    // One description goes in per input, a blank one where descriptionOf finds none, and
    // emitFrames takes the oldest out for each buffer it sends.
    m_descriptions.push_back(description != nullptr ? *description : tnAudioChunkInformation());
    if (m_tracks == 0 || m_sessions.size() != m_tracks) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid Audio Tracks for MPEG Audio Decode");
        return TN_E_FAIL;
    }
    if (frame && frame->length() != 0) {
        // Bytes left over by the division are not decoded. With 1536 bytes and 2 tracks, the
        // second track starts at byte 768.
        const std::size_t block = frame->length() / m_tracks;
        bool decodedAll = true;
        for (std::size_t t = 0; t < m_tracks; ++t) {
            // A queue that has grown is the sign that the block gave samples; sendStream's result
            // counts only when nothing came out.
            const std::size_t before = m_decoded[t].size();
            const int sent = m_sessions[t]->sendStream(frame->data() + t * block, block, [&](const AVFrame& decoded) {
                ffmpeg::samplesAs16(decoded, 2, m_decoded[t]);
            });
            if (m_decoded[t].size() == before) decodedAll = false;
            // Until a stream's headers were taken, a refusal means it is not Layer II.
            if (!m_configured && sent < 0 && m_decoded[t].size() == before) return audio_codec::kRefusedInput;
        }
        // Set once a single call has given samples on every track. From then on a refused block is
        // no longer reported, and Flush has work to do.
        if (decodedAll) m_configured = true;
    }
    return emitFrames();
}

tnResult CDecoderMPEGAudio::Flush(int) {
    std::lock_guard hold(m_codecLock);
    if (!m_configured) return TN_S_OK;
    for (std::size_t t = 0; t < m_sessions.size(); ++t) {
        // Brings out the samples the library still holds. A remainder shorter than one buffer
        // stays in m_decoded and is not sent.
        m_sessions[t]->finish([&](const AVFrame& decoded) { ffmpeg::samplesAs16(decoded, 2, m_decoded[t]); });
    }
    return emitFrames();
}

tnResult CDecoderMPEGAudio::emitFrames() {
    const std::size_t perTrack = std::size_t{m_samplesPerEntry} * 2;
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    // The track with the fewest samples decides: of 2304 samples (two codec frames) 1920 leave and
    // 384 wait. The test for empty is needed because all_of is true of an empty list, and the loop
    // would not end after Uninitialise.
    while (!m_decoded.empty() && std::all_of(m_decoded.begin(), m_decoded.end(),
                                             [&](const auto& samples) { return samples.size() >= perTrack; })) {
        auto buffer = std::make_shared<AudioTransferBuffer>(m_frameBytes, m_frameBytes);
        std::uint8_t* to = buffer->data();
        // Puts sample s of all tracks side by side, left then right. With 2 tracks a sample takes
        // 8 bytes, so the second track's left value of sample 1 lies at byte 12.
        for (std::size_t s = 0; s < m_samplesPerEntry; ++s) {
            for (const auto& samples : m_decoded) {
                putLe16(to, samples[2 * s]);
                putLe16(to + 2, samples[2 * s + 1]);
                to += 4;
            }
        }
        for (auto& samples : m_decoded) samples.erase(samples.begin(), samples.begin() + static_cast<long>(perTrack));
        tnAudioChunkInformation reference;
        if (!m_descriptions.empty()) {
            reference = std::move(m_descriptions.front());
            m_descriptions.pop_front();
        }
        buffer->chunkInformation().entries().push_back(
            audio_codec::entryFor(reference, 2u * m_tracks, TN_AUDIO_INTERLEAVED, 16, m_frameRate, framesPerEntry));
        // The samples are already off the queues, so a buffer the cache does not take is not
        // offered again.
        const tnResult sent = _sendToOutputCache(TN_S_OK, std::move(buffer));
        if (sent != TN_S_OK) return sent;
    }
    return TN_S_OK;
}

// ---------------------------------------------------------------- encoder

CEncoderMPEGAudio::CEncoderMPEGAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                                     Event* quitEvent, std::uint8_t tracks)
    : CDecoderEncoderMPEGAudio(frameRate, outputCache, stopEvent, quitEvent, L"Encode Audio MPG", tracks) {}

// Has to run before Initialise, which makes a session and a queue per track. 4 pairs become 8 mono
// tracks, and the limit of 255 keeps the count within its 8 bits. A second call must change
// nothing, or the count would double again.
void CEncoderMPEGAudio::setMonoTracks() {
    if (m_monoChannels) return;
    m_monoChannels = true;
    m_tracks = static_cast<std::uint8_t>(std::min(2 * m_tracks, 255));
}

std::uint32_t CEncoderMPEGAudio::codecFrameBytes(std::uint32_t bitRate) {
    if (std::find(kLayerTwoRates.begin(), kLayerTwoRates.end(), bitRate) == kLayerTwoRates.end()) return 0;
    // 1152 samples over 8 bits a byte give the 144: 256000 bits a second make 768 bytes. The
    // listed rates are multiples of 8000, which is 24 bytes, so nothing is lost in the division.
    return bitRate * 144 / audio_codec::kSampleRate;
}

tnResult CEncoderMPEGAudio::Initialise() {
    const tnResult common = CDecoderEncoderMPEGAudio::Initialise();
    if (tnFailed(common)) return common;
    const std::uint32_t asked = codecFrameBytes(m_bitRate);
    // A rate Layer II has not would leave frames of no size to count output by.
    if (asked == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid MPEG Audio Encoding Rate specified.");
        return kCodecRefused;
    }
    // Rounds up to whole codec frames: 1920 samples need 2 of 1152, so at 256000 the budget is
    // 1536 bytes per track.
    m_frameBudget = asked * ((m_samplesPerEntry + kCodecFrameSamples - 1) / kCodecFrameSamples);
    // Replaces the rate asked, so bitRate() gives the limited one from here on. A mono track asked
    // for at 256000 is coded at 96000, in frames of 288 bytes.
    if (m_monoChannels) m_bitRate = std::min(m_bitRate, kMostMonoBitRate);
    m_codecFrameBytes = codecFrameBytes(m_bitRate);
    const int channels = m_monoChannels ? 1 : 2;
    try {
        for (std::uint8_t t = 0; t < m_tracks; ++t) {
            m_sessions.push_back(
                std::make_unique<ffmpeg::EncoderSession>("mp2", mpegAudioRoute(), [&](AVCodecContext& context) {
                    context.sample_rate = static_cast<int>(audio_codec::kSampleRate);
                    context.sample_fmt = AV_SAMPLE_FMT_S16;
                    ffmpeg::setChannels(context, channels);
                    context.bit_rate = m_bitRate;
                }));
        }
    } catch (const tnException&) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error creating MPEG Audio Encoder");
        m_sessions.clear();
        return kCodecRefused;
    }
    m_pcm.assign(m_tracks, audio_codec::FrameGatherer(1, std::size_t{kCodecFrameSamples} * channels * 2));
    m_coded.assign(m_tracks, {});
    m_maxCodecFrames = 0;
    m_framesOut = 0;
    m_sendResult = TN_S_OK;
    return TN_S_OK;
}

tnResult CEncoderMPEGAudio::Uninitialise() {
    m_sessions.clear();
    m_pcm.clear();
    m_coded.clear();
    return CDecoderEncoder::Uninitialise();
}

tnResult CEncoderMPEGAudio::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    // The packet callbacks have no way to return a send's result, so emitFrames leaves it here for
    // PassData and Flush to return.
    m_sendResult = TN_S_OK;
    if (frame && m_tracks != 0 && m_sessions.size() == m_tracks) {
        // PCM in the byte order its description gives (little-endian unless
        // it says otherwise).
        const tnAudioChunkInformation* description = descriptionOf(frame);
        const bool big = description != nullptr && !description->entries().empty() &&
                         description->entries().front().format().byteOrder == kAudioBigEndian;
        const std::size_t block = frame->length() / m_tracks;
        for (std::size_t t = 0; t < m_tracks; ++t) encodeTrack(t, frame->data() + t * block, block, big);
    }
    // confirm emits as packets arrive; this call covers an input that brought no packet but, once
    // counted by the base, allows one more output.
    emitFrames();
    return m_sendResult;
}

void CEncoderMPEGAudio::encodeTrack(std::size_t track, const std::uint8_t* block, std::size_t bytes, bool bigEndian) {
    std::vector<std::uint8_t> samples;
    if (m_monoChannels) {
        samples.resize(bytes / 2 * 2);
        for (std::size_t i = 0; i + 1 < bytes; i += 2) putLe16(samples.data() + i, getSample(block + i, bigEndian));
    } else {
        // A pair's left samples, then its right: into stereo sample frames.
        const std::size_t n = bytes / 4;
        samples.resize(n * 4);
        // For 8 bytes n is 2, and L0 L1 R0 R1 becomes L0 R0 L1 R1: the right samples start 2n
        // bytes into the block.
        for (std::size_t i = 0; i < n; ++i) {
            putLe16(samples.data() + 4 * i, getSample(block + 2 * i, bigEndian));
            putLe16(samples.data() + 4 * i + 2, getSample(block + 2 * (n + i), bigEndian));
        }
    }
    m_pcm[track].append(0, samples.data(), samples.size());
    // The library gets exactly 1152 samples at a time, whatever the block held: of a first 1920,
    // 1152 go now and 768 wait for the next block.
    m_pcm[track].drain(
        [&](const std::vector<const std::uint8_t*>& planes) {
            return m_sessions[track]->sendSamples(planes.data(), kCodecFrameSamples, [&](const AVPacket& packet) {
                confirm(track, packet.data, static_cast<std::size_t>(packet.size));
            });
        },
        false);
}

void CEncoderMPEGAudio::confirm(std::size_t track, const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return;
    // emitFrames cuts m_coded by count times frame size, so it must hold whole codec frames from
    // its start. A piece of another length would shift every later cut, and is left out.
    if (length % m_codecFrameBytes != 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEGAudio::Confirm called with irregular buffer size (%d)",
                    static_cast<std::int32_t>(length));
        return;
    }
    m_coded[track].insert(m_coded[track].end(), bytes, bytes + length);
    emitFrames();
}

void CEncoderMPEGAudio::emitFrames() {
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    // One output for every input, no more.
    while (m_sendResult == TN_S_OK && m_framesOut < m_framesIn && !m_coded.empty()) {
        std::uint32_t take = 0;
        std::uint32_t need = 0;
        // With 100 inputs of one frame each, m_flushStart is 100 and the output at 99 is the last
        // real one. It takes one more than the largest count so far and needs nothing left behind
        // it.
        if (m_flushStart >= 0 && std::int64_t{m_framesOut} == m_flushStart - framesPerEntry) {
            // The last input's output: the reserve goes with it.
            take = need = m_maxCodecFrames + 1;
        } else {
            // 1920 samples are 1.67 codec frames, so a buffer gets 1 or 2. With 2 to take and 2
            // the most so far, 4 must be waiting on every track, and 2 stay behind.
            take = audio_codec::codecFramesOf(m_framesOut, framesPerEntry, m_frameRate, kCodecFrameSamples);
            m_maxCodecFrames = std::max(m_maxCodecFrames, take);
            need = take + m_maxCodecFrames;
        }
        const std::size_t needBytes = std::size_t{need} * m_codecFrameBytes;
        if (!std::all_of(m_coded.begin(), m_coded.end(),
                         [&](const auto& coded) { return coded.size() >= needBytes; })) {
            return;
        }
        const std::size_t takeBytes = std::size_t{take} * m_codecFrameBytes;
        const auto length = static_cast<std::uint32_t>(takeBytes * m_tracks);
        // The last buffer can exceed the budget: 3 codec frames of 768 bytes are 2304 against
        // 1536, hence the larger of the two.
        auto buffer = std::make_shared<AudioTransferBuffer>(std::max(length, m_frameBudget * m_tracks), length);
        for (std::size_t t = 0; t < m_tracks; ++t) {
            std::copy_n(m_coded[t].begin(), takeBytes, buffer->data() + t * takeBytes);
            m_coded[t].erase(m_coded[t].begin(), m_coded[t].begin() + static_cast<long>(takeBytes));
            buffer->chunkInformation().entries().push_back(
                audio_codec::entryFor({}, 2, TN_AUDIO_COMPRESSED_INTERLEAVED, 16, m_frameRate, framesPerEntry));
        }
        // Moved on before the send, since the bytes have left the queues whatever the cache
        // answers. A result other than TN_S_OK ends the loop.
        m_framesOut += framesPerEntry;
        m_sendResult = _sendToOutputCache(TN_S_OK, std::move(buffer));
    }
}

tnResult CEncoderMPEGAudio::Flush(int) {
    std::lock_guard hold(m_codecLock);
    if (m_sessions.size() != m_tracks || m_tracks == 0) return TN_S_OK;
    m_sendResult = TN_S_OK;
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    // A cleared output cache takes nothing more: padding it would never end.
    if (framesPerEntry == 0) return TN_S_OK;
    // Silence past the last input, so that its output can take the reserve.
    const std::uint32_t target = (m_framesIn + 11) / 12 * 12 + 6;
    // emitFrames finds the last real output by this mark, so it is set before any silence is
    // encoded. 100 inputs give a target of 108 + 6 = 114; 96, already a multiple of 12, gives 102.
    m_flushStart = m_framesIn;
    const std::size_t sampleBytes = m_monoChannels ? 2 : 4;
    // The base's PassData is what moves m_framesIn on, so the codec frame count and the frame
    // number are taken before it. With 5 frames per entry the count goes 100, 105, 110, 115 and
    // ends past 114.
    while (m_framesIn < target) {
        const std::uint32_t frames =
            audio_codec::codecFramesOf(m_framesIn, framesPerEntry, m_frameRate, kCodecFrameSamples);
        auto entry = std::make_shared<TransferBuffer>(0, 0);
        entry->setFrameNumber(m_framesIn);
        CDecoderEncoder::PassData(entry);
        // Zero bytes are silence in either byte order and either channel layout, so one block
        // serves all tracks.
        const std::vector<std::uint8_t> silence(std::size_t{frames} * kCodecFrameSamples * sampleBytes, 0);
        for (std::size_t t = 0; t < m_tracks; ++t) encodeTrack(t, silence.data(), silence.size(), false);
    }
    for (std::size_t t = 0; t < m_tracks; ++t) {
        const ffmpeg::PacketSink sink = [&](const AVPacket& packet) {
            confirm(t, packet.data, static_cast<std::size_t>(packet.size));
        };
        // The gathered remainder has to go in before finish, which ends the track's stream.
        m_pcm[t].drain(
            [&](const std::vector<const std::uint8_t*>& planes) {
                return m_sessions[t]->sendSamples(planes.data(), kCodecFrameSamples, sink);
            },
            true);
        m_sessions[t]->finish(sink);
    }
    emitFrames();
    return m_sendResult;
}
