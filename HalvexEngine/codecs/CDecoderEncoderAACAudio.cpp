/*
 * Converts between PCM and AAC access units, each unit stored behind a four-byte little-endian
 * length, with one libavcodec session for every track. Initialise has to succeed first, as it
 * sizes the buffers and makes the sessions. Both directions work in two stages under m_codecLock:
 * PassData feeds the sessions, whose results gather per track in m_decoded or m_units, and
 * emitFrames cuts these into output buffers once every track holds enough. Codec frames and video
 * frames do not line up, so one call may emit no buffer or several. Flush supplies what is still
 * owed: the decoder replays its last input, the encoder codes silence.
 */
#include "CDecoderEncoderAACAudio.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AudioTransferBuffer.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnLogModule.h"

using halvex::platform::Event;

namespace {

using audio_codec::descriptionOf;
using audio_codec::putLe16;

// An encoder's buffer of records holds this much, or more when its units
// need it.
constexpr std::uint32_t kOutputBytes = 0x10000;

ffmpeg::LogRoute aacRoute() { return {L"AAC AUDIO", L"%S"}; }

// Has to stay in ascending order: codedBitRate finds its entry by binary search.
constexpr std::array<std::uint32_t, 14> kAacRates{32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                                  128000, 160000, 192000, 224000, 256000, 320000, 384000};

// The AudioSpecificConfig raw access units do not carry: AAC LC at 48 kHz
// with the track's channels; 0 for a count it cannot say.
std::array<std::uint8_t, 2> audioSpecificConfig(std::uint32_t channels) {
    // Five bits of object type, four of rate index and four of channel configuration, so the rate
    // index is split over both bytes. Two channels give 0x11 0x90. Eight channels have
    // configuration 7 and give 0x11 0xB8.
    const std::uint32_t configuration = channels >= 1 && channels <= 6 ? channels : channels == 8 ? 7 : 0;
    constexpr std::uint32_t kLowComplexity = 2;
    constexpr std::uint32_t k48kHz = 3;
    return {static_cast<std::uint8_t>(kLowComplexity << 3 | k48kHz >> 1),
            static_cast<std::uint8_t>((k48kHz & 1) << 7 | configuration << 3)};
}

}  // namespace

CDecoderEncoderAACAudio::CDecoderEncoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                                                 Event* quitEvent, std::wstring name, std::uint8_t tracks,
                                                 std::uint32_t channels, std::uint32_t bitsPerSample)
    : CDecoderEncoder(tnVS(), frameRate, outputCache, stopEvent, quitEvent, std::move(name), false),
      m_tracks(tracks),
      m_channels(channels),
      m_bitsPerSample(bitsPerSample) {}

tnResult CDecoderEncoderAACAudio::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    m_samplesPerEntry = audio_codec::samplesPerEntry(m_frameRate, m_outputCache->framesPerEntry());
    // One frame at 25 frames a second in 16-bit stereo gives 1920 * 2 * 2 = 7680 bytes. A frame
    // count that makes no whole number of samples gives 0, which is refused below.
    m_frameBytes = m_samplesPerEntry * (m_bitsPerSample / 8) * m_channels;
    // The channels have to split evenly: 6 channels in 3 tracks pass, in 4 they do not. m_tracks
    // is tested for zero first, since a remainder by zero is undefined.
    if (m_frameBytes == 0 || (m_tracks != 0 && (m_channels < m_tracks || m_channels % m_tracks != 0))) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"%s: %d channels of %d bits in %d tracks over %d frames make no whole buffer of 48 kHz samples",
                    m_name, static_cast<std::int32_t>(m_channels), static_cast<std::int32_t>(m_bitsPerSample),
                    static_cast<std::int32_t>(m_tracks), static_cast<std::int32_t>(m_outputCache->framesPerEntry()));
        return TN_E_FAIL;
    }
    return TN_S_OK;
}

// ---------------------------------------------------------------- decoder

CDecoderAACAudio::CDecoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                                   Event* quitEvent, std::uint8_t tracks, std::uint32_t channels, std::uint32_t)
    : CDecoderEncoderAACAudio(frameRate, outputCache, stopEvent, quitEvent, L"Decode Audio MPG", tracks, channels, 16) {
}

tnResult CDecoderAACAudio::Initialise() {
    const tnResult common = CDecoderEncoderAACAudio::Initialise();
    if (tnFailed(common)) return common;
    const auto configuration = audioSpecificConfig(channelsPerTrack());
    try {
        // Every track needs a session of its own, because an AAC decoder carries overlap from one
        // unit into the next.
        for (std::uint8_t t = 0; t < m_tracks; ++t) {
            m_sessions.push_back(
                std::make_unique<ffmpeg::DecoderSession>("aac", aacRoute(), [&](AVCodecContext& context) {
                    ffmpeg::setExtradata(context, configuration);
                    context.sample_rate = static_cast<int>(audio_codec::kSampleRate);
                }));
        }
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        // Drops the sessions made before the failing one, so that decode finds a count that does
        // not match m_tracks and refuses.
        m_sessions.clear();
        return kCodecRefused;
    }
    m_decoded.assign(m_tracks, {});
    // Set once an input has been decoded; until then Flush has nothing to complete and returns at
    // once.
    m_configured = false;
    // Negative means the priming has not been read from a description yet, 0 that there is none
    // left to drop.
    m_skipSamples = -1;
    return TN_S_OK;
}

tnResult CDecoderAACAudio::Uninitialise() {
    m_sessions.clear();
    m_decoded.clear();
    m_descriptions.clear();
    m_lastInput.reset();
    return CDecoderEncoder::Uninitialise();
}

// The spans refer to the buffer's own bytes, so the input has to outlive them. A unit whose length
// runs past the end surfaces as an exception, which decode turns into its result code.
std::vector<std::span<const std::uint8_t>> CDecoderAACAudio::records(std::span<const std::uint8_t> bytes) {
    tn::ByteCursor cursor(bytes, audio_codec::kRefusedInput, L"AAC access unit runs past the end of its audio buffer");
    std::vector<std::span<const std::uint8_t>> units;
    while (!cursor.atEnd()) {
        const std::uint32_t length = cursor.le32();
        units.push_back(cursor.bytes(length));
    }
    return units;
}

tnResult CDecoderAACAudio::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    const tnAudioChunkInformation* description = descriptionOf(frame);
    // An empty description stands in where the input has none, so that this queue stays in step
    // with the inputs.
    m_descriptions.push_back(description != nullptr ? *description : tnAudioChunkInformation());
    // An input without data still owes an output: its entry is queued, and samples decoded earlier
    // may be enough to fill it.
    if (!frame || frame->length() == 0) return emitFrames();
    m_lastInput = frame;
    if (m_skipSamples < 0) {
        // Fixed by the first input that has data, even when the answer is 0, so a later
        // description cannot drop samples in mid-stream.
        m_skipSamples = description != nullptr && !description->entries().empty()
                            ? description->entries().front().format().leadingSkip
                            : 0;
    }
    const tnResult decoded = decode(*frame);
    if (decoded != TN_S_OK) return decoded;
    return emitFrames();
}

tnResult CDecoderAACAudio::decode(const TransferBuffer& input) {
    if (m_tracks == 0 || m_sessions.size() != m_tracks) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid Audio Tracks for MPEG Audio Decode");
        return TN_E_FAIL;
    }
    std::vector<std::span<const std::uint8_t>> units;
    try {
        units = records({input.data(), input.length()});
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s (frame %d)", e.message(),
                    static_cast<std::int32_t>(input.frameNumber()));
        return e.code();
    }
    const std::size_t perTrack = units.size() / m_tracks;
    const int channels = static_cast<int>(channelsPerTrack());
    for (std::size_t t = 0; t < m_tracks; ++t) {
        for (std::size_t u = t * perTrack; u < (t + 1) * perTrack; ++u) {
            m_sessions[t]->send(units[u].data(), units[u].size(),
                                [&](const AVFrame& decoded) { ffmpeg::samplesAs16(decoded, channels, m_decoded[t]); });
        }
    }
    m_configured = true;
    return TN_S_OK;
}

// Outputs still owed at the end are filled by decoding the last input again, as often as needed,
// until the queue of inputs is empty or a round brings no progress.
tnResult CDecoderAACAudio::Flush(int) {
    std::lock_guard hold(m_codecLock);
    if (!m_configured) return TN_S_OK;
    // The fewest samples any track holds: an output needs them from every one.
    auto fewest = [this] {
        std::size_t least = SIZE_MAX;
        for (const auto& samples : m_decoded) least = std::min(least, samples.size());
        return least;
    };
    while (pendingOutputs() != 0) {
        if (!m_lastInput) {
            TL_WriteLog(3, tnLogModule().c_str(), L"No Audio to flush AAC decoder");
            return TN_E_NO_AUDIO_TRACKS;
        }
        // A round counts as progress when an output leaves the queue or the shortest track grows.
        // Growth alone is enough: from empty stores, an input that decodes to 1024 samples needs
        // two rounds to fill a buffer of 1920.
        const std::size_t before = fewest();
        const std::size_t pending = pendingOutputs();
        tnResult result = decode(*m_lastInput);
        if (result == TN_S_OK) result = emitFrames();
        if (result != TN_S_OK) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to flush AAC decoder 0x%x",
                        static_cast<std::uint32_t>(result));
            return result;
        }
        // A last input that gives some track nothing would never fill the rest.
        if (pendingOutputs() == pending && fewest() <= before) break;
    }
    return TN_S_OK;
}

tnResult CDecoderAACAudio::emitFrames() {
    const std::size_t channels = channelsPerTrack();
    // The stores count values, not sample instants: 1920 samples in stereo are 3840 values for a
    // track.
    const std::size_t perTrack = std::size_t{m_samplesPerEntry} * channels;
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    while (!m_decoded.empty()) {
        // The priming the first input's description gives, dropped once: each
        // track its own channels' share.
        const std::size_t skip = static_cast<std::size_t>(std::max<std::int64_t>(m_skipSamples, 0)) * channels;
        // One short track holds back all the others. The priming has to be there on top of a full
        // buffer before anything is dropped: with 1024 samples to skip, 1920 to send and two
        // channels, a track needs (1024 + 1920) * 2 = 5888 values.
        if (!std::all_of(m_decoded.begin(), m_decoded.end(),
                         [&](const auto& samples) { return samples.size() >= perTrack + skip; })) {
            return TN_S_OK;
        }
        if (skip != 0) {
            for (auto& samples : m_decoded) samples.erase(samples.begin(), samples.begin() + static_cast<long>(skip));
            m_skipSamples = 0;
        }
        auto buffer = std::make_shared<AudioTransferBuffer>(m_frameBytes, m_frameBytes);
        std::uint8_t* to = buffer->data();
        // Interleaves over all tracks for every sample instant: with two stereo tracks, both
        // channels of the first, then both of the second, then the next instant.
        for (std::size_t s = 0; s < m_samplesPerEntry; ++s) {
            for (const auto& samples : m_decoded) {
                for (std::size_t c = 0; c < channels; ++c, to += 2) putLe16(to, samples[s * channels + c]);
            }
        }
        // Taken off before the hand-over, so a buffer that is dropped or refused is not offered
        // again.
        for (auto& samples : m_decoded) samples.erase(samples.begin(), samples.begin() + static_cast<long>(perTrack));
        tnAudioChunkInformation reference;
        if (!m_descriptions.empty()) {
            // The front description belongs to the input _sendToOutputCache is about to pair with
            // this buffer. It is used up even when that input turns out to be pre-charge and the
            // buffer is dropped.
            reference = std::move(m_descriptions.front());
            m_descriptions.pop_front();
        }
        buffer->chunkInformation().entries().push_back(
            audio_codec::entryFor(reference, m_channels, TN_AUDIO_INTERLEAVED, 16, m_frameRate, framesPerEntry));
        const tnResult sent = _sendToOutputCache(TN_S_OK, std::move(buffer));
        // Also leaves the loop on TN_S_DECODER_OUTPUT_COMPLETE, a success code that says the
        // wanted range is out.
        if (sent != TN_S_OK) return sent;
    }
    return TN_S_OK;
}

// ---------------------------------------------------------------- encoder

CEncoderAACAudio::CEncoderAACAudio(EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                                   Event* quitEvent, std::uint8_t tracks, std::uint32_t channels,
                                   std::uint32_t bitsPerSample)
    : CDecoderEncoderAACAudio(frameRate, outputCache, stopEvent, quitEvent, L"Encode Audio AAC", tracks, channels,
                              bitsPerSample) {}

std::uint32_t CEncoderAACAudio::codedBitRate(std::uint32_t requested) {
    // Takes the lowest listed rate that is not below the request: 100000 becomes 112000 and 0
    // becomes 32000. A request above 384000 gets the default rate, not the highest one.
    const auto rate = std::lower_bound(kAacRates.begin(), kAacRates.end(), requested);
    return rate == kAacRates.end() ? kDefaultBitRate : *rate;
}

tnResult CEncoderAACAudio::Initialise() {
    const tnResult common = CDecoderEncoderAACAudio::Initialise();
    if (tnFailed(common)) return common;
    m_bitRate = codedBitRate(m_bitRate);
    TL_WriteLog(6, tnLogModule().c_str(), L"AAC audio encoding bit rate %d", static_cast<std::int32_t>(m_bitRate));
    const int channels = static_cast<int>(channelsPerTrack());
    try {
        for (std::uint8_t t = 0; t < m_tracks; ++t) {
            m_sessions.push_back(
                std::make_unique<ffmpeg::EncoderSession>("aac", aacRoute(), [&](AVCodecContext& context) {
                    context.sample_rate = static_cast<int>(audio_codec::kSampleRate);
                    // Planar float is what encodeTrack and encodeSilence gather, and the
                    // gatherer's frame size below counts in sizeof(float); a change of format has
                    // to reach all of them.
                    context.sample_fmt = AV_SAMPLE_FMT_FLTP;
                    ffmpeg::setChannels(context, channels);
                    context.bit_rate = m_bitRate;
                    context.profile = FF_PROFILE_AAC_LOW;
                }));
        }
    } catch (const tnException&) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error creating MPEG Audio Encoder");
        m_sessions.clear();
        return kCodecRefused;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"Encoding AAC Audio %d Tracks, %d Channels/Track, %d Bits/sample",
                static_cast<std::int32_t>(m_tracks), channels, static_cast<std::int32_t>(m_bitsPerSample));
    m_pcm.assign(m_tracks, audio_codec::FrameGatherer(static_cast<std::size_t>(channels),
                                                      std::size_t{kCodecFrameSamples} * sizeof(float)));
    m_units.assign(m_tracks, {});
    m_maxCodecFrames = 0;
    m_framesOut = 0;
    m_sendResult = TN_S_OK;
    return TN_S_OK;
}

tnResult CEncoderAACAudio::Uninitialise() {
    m_sessions.clear();
    m_pcm.clear();
    m_units.clear();
    return CDecoderEncoder::Uninitialise();
}

tnResult CEncoderAACAudio::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    m_sendResult = TN_S_OK;
    if (m_tracks == 0 || m_sessions.size() != m_tracks) return TN_S_OK;
    const tnAudioChunkInformation* description = descriptionOf(frame);
    const tnAudioTimeline::Format* format =
        description != nullptr && !description->entries().empty() ? &description->entries().front().format() : nullptr;
    // Without a description the input is read as 16-bit little-endian samples, and a depth other
    // than 24 counts as 16.
    const unsigned bytes = format != nullptr && format->bitsPerSample == 24 ? 3 : 2;
    const bool big = format != nullptr && format->byteOrder == kAudioBigEndian;
    if (frame) {
        // The input is planar: one block for every track, and in it one run of samples for every
        // channel. With 15360 bytes in two stereo tracks of 16 bits, a block has 7680 bytes and a
        // channel 1920 samples.
        const std::size_t block = frame->length() / m_tracks;
        const std::size_t samples = block / (std::size_t{bytes} * channelsPerTrack());
        for (std::size_t t = 0; t < m_tracks; ++t) encodeTrack(t, frame->data() + t * block, samples, bytes, big);
    }
    // Needed besides the calls made as packets arrive: units coded earlier may only now have an
    // input to answer for.
    emitFrames();
    return m_sendResult;
}

void CEncoderAACAudio::encodeTrack(std::size_t track, const std::uint8_t* block, std::size_t samples,
                                   unsigned bytesPerSample, bool bigEndian) {
    const std::size_t channels = channelsPerTrack();
    const float scale = bytesPerSample == 3 ? 1.0f / 8388608 : 1.0f / 32768;
    std::vector<float> plane(samples);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* from = block + c * samples * bytesPerSample;
        for (std::size_t i = 0; i < samples; ++i, from += bytesPerSample) {
            std::uint32_t value = 0;
            for (unsigned b = 0; b < bytesPerSample; ++b) {
                value |= std::uint32_t{from[bigEndian ? bytesPerSample - 1 - b : b]} << (8 * b);
            }
            // The bytes were gathered low byte first whatever the input's order. Shifting them up
            // to bit 31 and back extends the sign: 16-bit 0x8000 becomes -32768, and -1.0 after
            // scaling.
            const unsigned unused = 32 - 8 * bytesPerSample;
            plane[i] = static_cast<float>(static_cast<std::int32_t>(value << unused) >> unused) * scale;
        }
        m_pcm[track].append(c, reinterpret_cast<const std::uint8_t*>(plane.data()), samples * sizeof(float));
    }
    // A part frame stays in the gatherer and is completed by the next input; padding it here would
    // put gaps into the sound.
    sendFrames(track, false);
}

void CEncoderAACAudio::encodeSilence(std::size_t track, std::size_t samples) {
    const std::vector<float> silence(samples, 0.0f);
    for (std::size_t c = 0; c < channelsPerTrack(); ++c) {
        m_pcm[track].append(c, reinterpret_cast<const std::uint8_t*>(silence.data()), samples * sizeof(float));
    }
    sendFrames(track, false);
}

void CEncoderAACAudio::sendFrames(std::size_t track, bool atEnd) {
    const ffmpeg::PacketSink store = [&](const AVPacket& packet) {
        // Copied, since the packet's bytes belong to the library and the unit may wait here for
        // other tracks.
        m_units[track].emplace_back(packet.data, packet.data + packet.size);
        emitFrames();
    };
    m_pcm[track].drain(
        [&](const std::vector<const std::uint8_t*>& planes) {
            return m_sessions[track]->sendSamples(planes.data(), kCodecFrameSamples, store);
        },
        atEnd);
    // Comes after the drain, which still sends the last part frame filled up with zeros.
    if (atEnd) m_sessions[track]->finish(store);
}

void CEncoderAACAudio::emitFrames() {
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    // One output for every input, no more.
    while (m_sendResult == TN_S_OK && m_framesOut < m_framesIn && !m_units.empty()) {
        std::uint32_t take = 0;
        // The buffer of the last real input takes one unit more than the largest so far. With 100
        // inputs of one frame at 25 frames a second, m_flushStart is 100 and the buffer at 99
        // takes 2 + 1 = 3. A negative m_flushStart means no flush has begun.
        if (m_flushStart >= 0 && std::int64_t{m_framesOut} == m_flushStart - framesPerEntry) {
            take = m_maxCodecFrames + 1;
        } else {
            // The position decides the count, not what is in store: at 25 frames a second the
            // buffers at 0 to 6 take 2 units each and the one at 7 takes 1, together 15 * 1024 = 8
            // * 1920 samples.
            take = audio_codec::codecFramesOf(m_framesOut, framesPerEntry, m_frameRate, kCodecFrameSamples);
            m_maxCodecFrames = std::max(m_maxCodecFrames, take);
        }
        if (!std::all_of(m_units.begin(), m_units.end(), [&](const auto& units) { return units.size() >= take; })) {
            return;
        }
        std::uint32_t length = 0;
        for (const auto& units : m_units) {
            // Four bytes of length go in front of every unit: two tracks with two units of 300
            // bytes each make 4 * 304 = 1216 bytes.
            for (std::size_t u = 0; u < take; ++u) length += 4 + static_cast<std::uint32_t>(units[u].size());
        }
        auto buffer = std::make_shared<AudioTransferBuffer>(std::max(length, kOutputBytes), length);
        std::uint8_t* to = buffer->data();
        // The first unit of every track goes out before the second of any.
        for (std::size_t u = 0; u < take; ++u) {
            for (auto& units : m_units) {
                const auto size = static_cast<std::uint32_t>(units.front().size());
                for (int b = 0; b < 4; ++b) *to++ = static_cast<std::uint8_t>(size >> (8 * b));
                std::memcpy(to, units.front().data(), size);
                to += size;
                units.pop_front();
            }
        }
        for (std::size_t t = 0; t < m_tracks; ++t) {
            buffer->chunkInformation().entries().push_back(audio_codec::entryFor(
                {}, m_channels, TN_AUDIO_COMPRESSED_INTERLEAVED, m_bitsPerSample, m_frameRate, framesPerEntry));
        }
        m_framesOut += framesPerEntry;
        // Kept in a member because emitFrames also runs inside the packet sink, which returns
        // nothing. A value other than TN_S_OK stops further output until the next PassData or
        // Flush resets it.
        m_sendResult = _sendToOutputCache(TN_S_OK, std::move(buffer));
    }
}

tnResult CEncoderAACAudio::Flush(int) {
    std::lock_guard hold(m_codecLock);
    if (m_sessions.size() != m_tracks || m_tracks == 0) return TN_S_OK;
    m_sendResult = TN_S_OK;
    const std::uint32_t framesPerEntry = m_outputCache->framesPerEntry();
    // A cleared output cache takes nothing more: padding it would never end.
    if (framesPerEntry == 0) return TN_S_OK;
    // Silence past the last input, so that its output can take one more unit.
    m_flushStart = m_framesIn;
    // With 100 frames in and one frame to an entry the target is 104, so four silent entries
    // follow; with five to an entry it is 108, and two entries take the count to 110.
    const std::uint32_t target = m_framesIn + framesPerEntry + 3;
    while (m_framesIn < target) {
        const std::uint32_t frames =
            audio_codec::codecFramesOf(m_framesIn, framesPerEntry, m_frameRate, kCodecFrameSamples);
        auto entry = std::make_shared<TransferBuffer>(0, 0);
        entry->setFrameNumber(m_framesIn);
        // The base's PassData, not this class's own, which would lock the m_codecLock already held
        // here and deadlock. It also raises m_framesIn, which ends this loop and lets emitFrames
        // send more.
        CDecoderEncoder::PassData(entry);
        for (std::size_t t = 0; t < m_tracks; ++t) encodeSilence(t, std::size_t{frames} * kCodecFrameSamples);
    }
    // Ends the tracks after all the silence is in, because this pads their last part frames.
    for (std::size_t t = 0; t < m_tracks; ++t) sendFrames(t, true);
    emitFrames();
    return m_sendResult;
}
