// The audio half of a delegated clip: one read of all the source's audio
// into the clip's own buffer, the clip's one channel taken out of it as mono
// samples, and the silence of a filler.
#include <algorithm>
#include <cstring>

#include "tnAudioChannels.h"
#include "tnComposition.h"
#include "tnDelegatedComposition.h"
#include "tnDelegatedEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnTrack.h"
#include "tnWriteComposition.h"

namespace {

// An AES3 sample frame is eight channel words of four bytes, so channel 10 is word 2, counted from
// 0, of the second chunk.
constexpr std::uint32_t kAes3FrameBytes = 32;
constexpr std::uint32_t kAes3WordBytes = 4;
constexpr std::uint32_t kAes3Words = kAes3FrameBytes / kAes3WordBytes;

// The sample of an AES3 channel word: four bytes, the lowest first, whose
// bits 4 to 27 hold 24 bits of audio; 2 bytes keep its upper 16 bits.
void unpackAes3Word(const std::uint8_t* word, std::uint8_t* out, std::uint32_t sampleBytes) {
    const std::uint32_t b0 = word[0];
    const std::uint32_t b1 = word[1];
    const std::uint32_t b2 = word[2];
    const std::uint32_t b3 = word[3];
    if (sampleBytes == 3) {
        // Each output byte joins the upper half of one word byte to the lower half of the next,
        // and the cast drops the bits above. The bytes 50 34 12 06 in hex hold 0x612345 and give
        // 45 23 61.
        out[0] = static_cast<std::uint8_t>((b0 >> 4) | (b1 << 4));
        out[1] = static_cast<std::uint8_t>((b1 >> 4) | (b2 << 4));
        out[2] = static_cast<std::uint8_t>((b3 << 4) | (b2 >> 4));
    } else {
        // Any size but 3 lands here. The same word gives 23 61, its lowest 8 bits cut off, not
        // rounded.
        out[0] = static_cast<std::uint8_t>((b1 >> 4) | (b2 << 4));
        out[1] = static_cast<std::uint8_t>((b3 << 4) | (b2 >> 4));
    }
}

std::uint32_t channelTotal(const tnAudioChunkInformation& chunks) {
    std::uint32_t total = 0;
    for (const auto& entry : chunks.entries()) total += entry.format().channels;
    return total;
}

// Channel c of PCM chunks that each hold their own channels interleaved,
// every chunk the same number of sample frames.
tnResult extractPcm(const std::uint8_t* source, std::uint32_t bytes, const tnAudioChunkInformation& chunks,
                    std::uint32_t channel, std::uint32_t sampleBytes, std::uint8_t* destination,
                    std::uint32_t& written) {
    const std::uint32_t total = channelTotal(chunks);
    if (total == 0 || sampleBytes == 0) return TN_E_INVALID_TRACK_NUMBER;
    // The division drops a trailing partial frame. Two stereo entries of 3-byte samples make 12
    // bytes a frame, so 24000 bytes hold 2000 frames.
    const std::uint32_t frames = bytes / (total * sampleBytes);
    std::size_t offset = 0;
    // A read of no whole sample frame writes nothing.
    if (frames == 0) {
        written = 0;
        return channel < total ? TN_S_OK : TN_E_INVALID_TRACK_NUMBER;
    }
    std::uint32_t first = 0;
    for (const auto& entry : chunks.entries()) {
        const std::uint32_t channels = entry.format().channels;
        // first is the number of the entry's first channel, offset the byte where its samples
        // start. With the sizes above, channel 3 misses the first entry, which moves first to 2
        // and offset to 12000, and is found 3 bytes into the second.
        if (channel < first + channels) {
            tnAudio::extractChannels(destination, source + offset + std::size_t{channel - first} * sampleBytes,
                                     sampleBytes, channels, 1, frames);
            written = frames * sampleBytes;
            return TN_S_OK;
        }
        first += channels;
        offset += std::size_t{channels} * frames * sampleBytes;
    }
    return TN_E_INVALID_TRACK_NUMBER;
}

tnResult extractAes3(const std::uint8_t* source, std::uint32_t bytes, std::size_t chunkCount, std::uint32_t channel,
                     std::uint32_t sampleBytes, std::uint8_t* destination, std::uint32_t& written) {
    const std::size_t chunk = channel / kAes3Words;
    if (chunk >= chunkCount) return TN_E_INVALID_TRACK_NUMBER;
    // The test above has already refused a chunkCount of 0, which would divide by zero here.
    const std::uint32_t frames = static_cast<std::uint32_t>(bytes / (chunkCount * kAes3FrameBytes));
    written = 0;
    if (frames == 0) return TN_S_OK;
    // For channel 10 and 1920 frames the first word is at 1 * 1920 * 32 + 2 * 4, byte 61448.
    const std::uint8_t* word =
        source + chunk * frames * kAes3FrameBytes + std::size_t{channel % kAes3Words} * kAes3WordBytes;
    for (std::uint32_t i = 0; i < frames; ++i) {
        unpackAes3Word(word, destination + std::size_t{i} * sampleBytes, sampleBytes);
        // Not moved after the last frame, as the pointer could then lie beyond the end of the
        // buffer.
        if (i + 1 < frames) word += kAes3FrameBytes;
    }
    written = frames * sampleBytes;
    return TN_S_OK;
}

// The most a composition's audio read of the frames writes: every track's
// samples, with a sample frame more per frame for the cadence's rounding.
std::uint32_t sourceAudioBytes(const tnComposition& composition, std::uint32_t frames) {
    // Summed in 64 bits and held at the 32-bit maximum on return, because a wrapped total would
    // ask for too small a buffer.
    const std::uint64_t samples = std::uint64_t{composition.getAudioSamples(frames)} + frames;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < composition.getAudioTrackCount(); ++i) {
        const tnEssenceAttr& attr = composition.audioTrack(i)->essenceAttr();
        // AES3 takes 32 bytes whatever the channel count. Other layouts round the bits up to
        // bytes, so two channels of 20 bits take 6, and a negative bit count adds nothing.
        const std::uint64_t sampleFrame =
            attr.m_AudioLayout == TN_AUDIO_AES3
                ? kAes3FrameBytes
                : std::uint64_t{attr.m_Channels} *
                      ((static_cast<std::uint32_t>(std::max(attr.m_BitsPerSample, 0)) + 7) / 8);
        bytes += samples * sampleFrame;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
}

}  // namespace

// The first entry's format picks the path for all entries. Without entries, or with another
// coding, the result is success and written and out stay as they were, so the caller sets them
// beforehand.
tnResult tnDelegatedClip::extractChannel(const std::uint8_t* source, std::uint32_t bytes,
                                         const tnAudioChunkInformation& chunks, std::uint32_t channel,
                                         void* destination, std::uint32_t& written, tnAudioChunkInformation& out) {
    if (chunks.entries().empty()) return TN_S_OK;
    const tnAudioTimeline::Format& first = chunks.entries().front().format();
    auto* to = static_cast<std::uint8_t*>(destination);
    switch (first.audioCoding) {
        case TN_AUDIO_CHANNEL_PER_ENTRY:
        case TN_AUDIO_INTERLEAVED: {
            const std::uint32_t sampleBytes = (first.bitsPerSample + 7) / 8;
            out = tnAudioChunkInformation(chunks, 1, first.bitsPerSample, first.byteOrder);
            return extractPcm(source, bytes, chunks, channel, sampleBytes, to, written);
        }
        case TN_AUDIO_AES3: {
            // Any depth but 24 comes out as 16 bits. unpackAes3Word writes the lowest byte first,
            // hence the little-endian description.
            const std::uint32_t sampleBytes = first.bitsPerSample == 24 ? 3 : 2;
            out = tnAudioChunkInformation(chunks, 1, sampleBytes * 8, kAudioLittleEndian);
            return extractAes3(source, bytes, chunks.entries().size(), channel, sampleBytes, to, written);
        }
        default:
            return TN_S_OK;
    }
}

// Keeps the last read and serves it again for the same position and frames. Clips of the same
// source share m_audio, so tracks that take different channels of the same frames cost one read.
tnResult tnDelegatedClip::readSource(std::uint32_t position, std::uint32_t frames, SourceAudio*& audio) {
    audio = m_audio.get();
    if (audio->held && audio->position == position && audio->frames == frames) return TN_S_OK;
    // Cleared before the buffer is touched, so that after a failed read the old position and
    // frames cannot match overwritten samples.
    audio->held = false;
    const std::shared_ptr<tnComposition> composition = m_reader->getComposition();
    // The source writes the frames' audio of all its tracks; it must fit.
    const std::uint32_t needed = composition ? sourceAudioBytes(*composition, frames) : 0;
    if (audio->buffer.size() < needed) audio->buffer.assign(needed, 0);
    audio->chunks.entries().clear();
    audio->bytes = 0;
    const tnResult read =
        m_reader->readAudio(position, frames, audio->buffer.data(), &audio->bytes, audio->chunks.entries());
    if (tnFailed(read)) return read;
    if (audio->bytes > audio->buffer.size()) return TN_E_READ;
    audio->held = true;
    audio->position = position;
    audio->frames = frames;
    return TN_S_OK;
}

tnResult tnDelegatedClip::readAudio(std::uint32_t position, std::uint32_t cadenceFrame, std::uint32_t frames,
                                    void* destination, std::uint32_t& written, tnAudioTimeline& timeline) {
    // Comes first because a filler is given a reader but no m_audio, and the next test would
    // refuse it.
    if (m_filler) return readSilence(cadenceFrame, frames, destination, written, timeline);
    if (!m_reader || !m_audio) return TN_E_NO_AUDIO_TRACKS;
    SourceAudio* audio = nullptr;
    const tnResult read = readSource(position, frames, audio);
    if (tnFailed(read)) return read;
    if (channel() >= channelTotal(audio->chunks)) return TN_E_INVALID_TRACK_NUMBER;
    tnAudioChunkInformation out;
    std::uint32_t made = 0;
    const tnResult extracted =
        extractChannel(audio->buffer.data(), audio->bytes, audio->chunks, channel(), destination, made, out);
    if (tnFailed(extracted)) return extracted;
    written = made;
    if (!out.entries().empty()) timeline = out.entries().front();
    return TN_S_OK;
}

// Needs the m_description that useReaderOf sets. Without it, or when the source has no audio
// tracks, there is no format to give the silence.
tnResult tnDelegatedClip::readSilence(std::uint32_t cadenceFrame, std::uint32_t frames, void* destination,
                                      std::uint32_t& written, tnAudioTimeline& timeline) const {
    if (!m_description || m_description->getAudioTrackCount() == 0) return TN_E_NO_AUDIO_TRACKS;
    const compositionInfo& source = m_description->info();
    // The difference of two running totals makes pieces add up: frames 0 to 3 and then 3 to 5 give
    // exactly the samples of 0 to 5, even where a frame is no whole number of samples.
    const std::uint64_t samples =
        m_description->samplesUpTo64(std::uint64_t{cadenceFrame} + frames) - m_description->samplesUpTo64(cadenceFrame);
    const std::uint32_t sampleBytes = m_description->getBytesPerSample();
    const auto bytes = static_cast<std::uint32_t>(samples * sampleBytes);
    std::memset(destination, 0, bytes);
    written = bytes;
    timeline = tnAudioTimeline();
    auto& format = timeline.format();
    format.channels = 1;
    format.audioCoding = TN_AUDIO_CHANNEL_PER_ENTRY;
    format.byteOrder = source.byteOrder;
    format.bitsPerSample = sampleBytes == 3 ? 24 : 16;
    format.sampleRate = source.sampleRate;
    format.frameRate = source.videoFrameRate;
    return TN_S_OK;
}
