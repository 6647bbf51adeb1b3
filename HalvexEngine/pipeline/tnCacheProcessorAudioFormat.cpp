/*
 * Brings an audio buffer to one target layout, byte order and sample depth. process refuses
 * descriptions it cannot divide into channels, then picks one path: the buffer itself when it
 * already fits, byteOrderStep when the layout does, or one of interleave, split, packAes3 and
 * unpackAes3, which rearrange the samples into a new buffer. Apart from an empty input and AES3 to
 * AES3, the paths that succeed end in depthStep, so the depth is cut last and in one place. The
 * description has to change together with the bytes, since the next step reads the buffer by it.
 * On failure output stays empty.
 */
#include "tnCacheProcessorAudioFormat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "AudioSamples.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

namespace samples = audio_samples;

namespace {

// More channels than any audio carries: a description claiming more is not
// believed (its per-channel form alone would be a table of that many entries).
constexpr std::uint64_t kMostChannels = 1024;

// Where one channel's samples lie in a buffer.
struct ChannelRun {
    // Both are in bytes: start from the beginning of the buffer, stride from one sample of the
    // channel to its next.
    std::size_t start;
    std::size_t stride;
    bool bigEndian;
};

// The channels of the entries in buffer order: entry after entry, each
// entry's block n sample frames of its channels.
std::vector<ChannelRun> channelRuns(const std::vector<tnAudioTimeline>& entries, std::size_t n, unsigned bytes) {
    std::vector<ChannelRun> runs;
    std::size_t at = 0;
    for (const tnAudioTimeline& entry : entries) {
        const std::size_t channels = entry.format().channels;
        const bool big = samples::isBigEndian(entry.format().byteOrder);
        for (std::size_t j = 0; j < channels; ++j) runs.push_back({at + j * bytes, channels * bytes, big});
        // Blocks differ in size when the entries differ in channels, so the offset is summed. For
        // a 16-bit stereo entry and then a mono one with n = 4, the runs start at 0, 2 and 16,
        // with strides 4, 4 and 2.
        at += n * channels * bytes;
    }
    return runs;
}

// from and to must not overlap: memcpy does not allow it, and the reversed copy could read bytes
// it had already written.
void copySample(const std::uint8_t* from, std::uint8_t* to, unsigned bytes, bool reverse) {
    if (!reverse) {
        std::memcpy(to, from, bytes);
    } else {
        for (unsigned i = 0; i < bytes; ++i) to[i] = from[bytes - 1 - i];
    }
}

// Each run's samples into every frame of out (frames of runs.size() samples),
// one run at a time: a sample's size known here makes each copy a move or
// two instead of a call, which every sample of every channel takes.
template <unsigned Bytes>
void interleaveRuns(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::vector<ChannelRun>& runs,
                    bool bigEndian) {
    // A frame of out has one sample from each run, so a run's samples lie this many bytes apart.
    // Three 16-bit channels make frames of 6 bytes, and run 1 fills the samples at bytes 2, 8, 14
    // and so on.
    const std::size_t frame = runs.size() * Bytes;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const ChannelRun& run = runs[r];
        const std::uint8_t* from = in + run.start;
        std::uint8_t* to = out + r * Bytes;
        if (run.bigEndian == bigEndian) {
            for (std::size_t k = 0; k < n; ++k, from += run.stride, to += frame) std::memcpy(to, from, Bytes);
        } else {
            for (std::size_t k = 0; k < n; ++k, from += run.stride, to += frame) {
                for (unsigned i = 0; i < Bytes; ++i) to[i] = from[Bytes - 1 - i];
            }
        }
    }
}

// The sum of the entries' channels; 0 when an entry has none or they are past
// belief.
std::uint64_t totalChannels(const std::vector<tnAudioTimeline>& entries) {
    std::uint64_t total = 0;
    for (const tnAudioTimeline& entry : entries) {
        if (entry.format().channels == 0) return 0;
        total += entry.format().channels;
    }
    // The 0 makes process refuse the buffer, which also keeps total from being a zero divisor when
    // frames are counted. A sum of 1024 is still accepted, 1025 is not.
    return total > kMostChannels ? 0 : total;
}

// Shared by all instances, so the mismatch is logged once per run of the program; the atomic
// exchange lets just one of several threads log it.
std::atomic<bool> s_mismatchLogged{false};

}  // namespace

tnResult tnCacheProcessorAudioFormat::process(std::shared_ptr<TransferBuffer> input,
                                              std::shared_ptr<TransferBuffer>& output, tnResult&) {
    output.reset();
    if (!input) {
        output = std::move(input);
        return TN_S_OK;
    }
    const auto wanted = static_cast<std::uint32_t>(m_layout);
    // The range test relies on the order of the layout constants, and the last branch below takes
    // what is neither interleaved nor channel-per-entry as AES3.
    if (wanted < TN_AUDIO_CHANNEL_PER_ENTRY || wanted > TN_AUDIO_AES3) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Audio Formatting invalid target interleave");
        return kUnsupported;
    }
    auto audio = std::dynamic_pointer_cast<AudioTransferBuffer>(std::move(input));
    const std::vector<tnAudioTimeline>* entries = audio ? &audio->chunkInformation().entries() : nullptr;
    // A buffer that is not audio, or has no entries, gets layout 0 and is refused below.
    std::uint32_t layout = entries && !entries->empty() ? entries->front().format().audioCoding : 0;
    // Layouts with no samples to convert, and descriptions that do not say how
    // the bytes divide into channels.
    if (layout == 0 || layout == TN_AUDIO_COMPRESSED_INTERLEAVED || layout > TN_AUDIO_MULTI_INTERLEAVED ||
        totalChannels(*entries) == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Audio Formatting invalid source interleave");
        return kUnsupported;
    }
    const tnAudioTimeline::Format& first = entries->front().format();
    const std::size_t count = entries->size();
    const std::uint32_t channels = first.channels;
    // Several entries are several blocks, even when each is labelled interleaved. Two mono entries
    // so labelled must not count as done for an interleaved target: relabelled, they go to
    // interleave and become one block of two channels.
    if (count > 1 && (channels > 1 || layout == TN_AUDIO_INTERLEAVED)) layout = TN_AUDIO_MULTI_INTERLEAVED;
    // AES3 words have one coding, whatever the targets' order and depth say.
    if (layout == TN_AUDIO_AES3 && wanted == TN_AUDIO_AES3) {
        output = std::move(audio);
        return TN_S_OK;
    }
    // An interleaved entry of one channel is already one channel per entry;
    // an AES3 one is not.
    const bool compatible =
        layout == wanted || (wanted == TN_AUDIO_CHANNEL_PER_ENTRY && channels == 1 && layout == TN_AUDIO_INTERLEAVED);
    if (first.byteOrder == static_cast<std::uint32_t>(m_byteOrder) && compatible && count == 1) {
        if (layout != wanted) {
            // The samples already lie as wanted, so the description alone is rebuilt. first and
            // entries point into the old description, so neither may be used after this
            // assignment.
            audio->chunkInformation() = tnAudioChunkInformation(audio->chunkInformation(), 1, first.bitsPerSample,
                                                                static_cast<std::uint32_t>(m_byteOrder));
        }
        return depthStep(std::move(audio), output);
    }
    if (layout == wanted) return byteOrderStep(std::move(audio), output);
    std::shared_ptr<AudioTransferBuffer> made;
    if (layout == TN_AUDIO_AES3) {
        made = unpackAes3(*audio, wanted == TN_AUDIO_INTERLEAVED);
    } else if (wanted == TN_AUDIO_INTERLEAVED) {
        made = interleave(*audio);
    } else if (wanted == TN_AUDIO_CHANNEL_PER_ENTRY) {
        // A null here is no failure. A lone one-channel entry labelled multi-interleaved can come
        // this way, and audio still owns the buffer because split takes it by reference.
        made = split(*audio);
        // A single channel in the wanted order already stood as it should.
        if (!made) return depthStep(std::move(audio), output);
    } else {
        made = packAes3(*audio);
    }
    return depthStep(std::move(made), output);
}

tnResult tnCacheProcessorAudioFormat::depthStep(std::shared_ptr<AudioTransferBuffer> buffer,
                                                std::shared_ptr<TransferBuffer>& output) const {
    auto& entries = buffer->chunkInformation().entries();
    const tnAudioTimeline::Format& first = entries.front().format();
    const unsigned from = samples::bytesPerSample(first.bitsPerSample);
    const unsigned to = samples::bytesPerSample(static_cast<std::uint32_t>(m_bitDepth));
    // AES3 words keep a 16-bit sample in their upper bits as they are: there
    // is no depth to cut.
    if (from == to || first.audioCoding == TN_AUDIO_AES3) {
        output = std::move(buffer);
        return TN_S_OK;
    }
    if (to > from) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Audio Formatting can only downgrade audio sample depth");
        return kUnsupported;
    }
    // The two most significant bytes of each sample, packed from the start;
    // the low byte goes without dither.
    const bool big = samples::isBigEndian(first.byteOrder);
    std::uint8_t* bytes = buffer->data();
    const std::size_t n = buffer->length() / 3;
    // Samples are read as three bytes and written back as two. The write place 2 * i never passes
    // the read place 3 * i, so one buffer is enough. Little-endian 56 34 12 becomes 34 12, and
    // big-endian 12 34 56 becomes 12 34.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* sample = bytes + 3 * i;
        const std::uint8_t high = big ? sample[0] : sample[2];
        const std::uint8_t middle = sample[1];
        bytes[2 * i] = big ? high : middle;
        bytes[2 * i + 1] = big ? middle : high;
    }
    // Length and depth must both follow the packing: 600 bytes become 400, and a reader still
    // going by three bytes per sample would divide them wrongly.
    buffer->setLength(static_cast<std::uint32_t>(2 * n));
    for (tnAudioTimeline& entry : entries) entry.format().bitsPerSample = 16;
    output = std::move(buffer);
    return TN_S_OK;
}

tnResult tnCacheProcessorAudioFormat::byteOrderStep(std::shared_ptr<AudioTransferBuffer> buffer,
                                                    std::shared_ptr<TransferBuffer>& output) const {
    const AudioTransferBuffer& input = *buffer;
    const tnAudioTimeline::Format& first = input.chunkInformation().entries().front().format();
    const auto target = static_cast<std::uint32_t>(m_byteOrder);
    if (first.byteOrder == target) return depthStep(std::move(buffer), output);
    auto copy = samples::madeFrom(input, input.length(), input.chunkInformation());
    const unsigned bytes = samples::bytesPerSample(first.bitsPerSample);
    // Bytes are turned round when the two orders differ in endianness; the target's value is
    // written to the entries in either case.
    const bool reverse = samples::isBigEndian(first.byteOrder) != samples::isBigEndian(target);
    const std::size_t n = input.length() / bytes;
    for (std::size_t i = 0; i < n; ++i) copySample(input.data() + i * bytes, copy->data() + i * bytes, bytes, reverse);
    for (tnAudioTimeline& entry : copy->chunkInformation().entries()) entry.format().byteOrder = target;
    return depthStep(std::move(copy), output);
}

std::shared_ptr<AudioTransferBuffer> tnCacheProcessorAudioFormat::interleave(const AudioTransferBuffer& input) const {
    const auto& entries = input.chunkInformation().entries();
    const tnAudioTimeline::Format& first = entries.front().format();
    const unsigned bytes = samples::bytesPerSample(first.bitsPerSample);
    const std::uint64_t total = totalChannels(entries);
    const std::uint64_t expected = std::uint64_t{first.channels} * entries.size();
    // expected supposes that the entries are alike: stereo followed by mono gives a total of 3
    // against 4. The audio is converted all the same, by total.
    if (total != expected && !s_mismatchLogged.exchange(true)) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Mis-match between total audio channels [%d] and calculated channels [%d]- indicates all tracks "
                    L"do not contain same number of channels (sereo mixdown?)",
                    static_cast<std::int32_t>(total), static_cast<std::int32_t>(expected));
    }
    // Counts whole frames: 4800 bytes of 16-bit samples in 3 channels give 800. The first entry's
    // depth is used for all the entries.
    const std::size_t n = input.length() / (bytes * total);
    const bool big = samples::isBigEndian(static_cast<std::uint32_t>(m_byteOrder));
    auto made = samples::madeFrom(
        input, input.length(),
        tnAudioChunkInformation::interleaved(input.chunkInformation(), static_cast<std::uint32_t>(total),
                                             first.bitsPerSample, static_cast<std::uint32_t>(m_byteOrder)));
    const auto runs = channelRuns(entries, n, bytes);
    std::uint8_t* out = made->data();
    // Two- and three-byte samples go channel by channel with a fixed copy size. Other sizes go
    // frame by frame, which lets out simply advance; both ways put the samples in the same places.
    switch (bytes) {
        case 2:
            interleaveRuns<2>(input.data(), out, n, runs, big);
            break;
        case 3:
            interleaveRuns<3>(input.data(), out, n, runs, big);
            break;
        default:
            for (std::size_t k = 0; k < n; ++k) {
                for (const ChannelRun& run : runs) {
                    copySample(input.data() + run.start + k * run.stride, out, bytes, run.bigEndian != big);
                    out += bytes;
                }
            }
            break;
    }
    return made;
}

std::shared_ptr<AudioTransferBuffer> tnCacheProcessorAudioFormat::split(const AudioTransferBuffer& input) const {
    const auto& entries = input.chunkInformation().entries();
    const tnAudioTimeline::Format& first = entries.front().format();
    const auto target = static_cast<std::uint32_t>(m_byteOrder);
    if (entries.size() == 1 && first.channels == 1 && first.byteOrder == target) return nullptr;
    const unsigned bytes = samples::bytesPerSample(first.bitsPerSample);
    const std::uint64_t total = totalChannels(entries);
    const std::size_t n = input.length() / (bytes * total);
    const bool big = samples::isBigEndian(target);
    auto made = samples::madeFrom(input, input.length(),
                                  tnAudioChunkInformation(input.chunkInformation(), static_cast<std::uint32_t>(total),
                                                          first.bitsPerSample, target));
    std::uint8_t* out = made->data();
    // The output takes one channel after another, each a block of n samples: L0 R0 L1 R1 becomes
    // L0 L1 R0 R1.
    for (const ChannelRun& run : channelRuns(entries, n, bytes)) {
        // A stride of one sample means a one-channel entry, whose samples are already contiguous,
        // so in the right order the block moves in one copy.
        if (run.stride == bytes && run.bigEndian == big) {
            std::memcpy(out, input.data() + run.start, n * bytes);
            out += n * bytes;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k, out += bytes) {
            copySample(input.data() + run.start + k * run.stride, out, bytes, run.bigEndian != big);
        }
    }
    return made;
}

std::shared_ptr<AudioTransferBuffer> tnCacheProcessorAudioFormat::packAes3(const AudioTransferBuffer& input) const {
    const auto& entries = input.chunkInformation().entries();
    const tnAudioTimeline::Format& first = entries.front().format();
    const std::uint64_t total = totalChannels(entries);
    // The first entry's depth sets the frame count. A frame becomes 32 bytes, eight slots of a
    // four-byte word, so 100 frames make 3200 bytes whatever the number of channels.
    const std::size_t n = input.length() / (samples::bytesPerSample(first.bitsPerSample) * total);
    auto made =
        samples::madeFrom(input, static_cast<std::uint32_t>(32 * n),
                          tnAudioChunkInformation::aes3(input.chunkInformation(), static_cast<std::uint32_t>(total)));
    // Each channel read at its own entry's depth and order; channels past the
    // eighth have no slot.
    struct Source {
        ChannelRun run;
        unsigned bytes;
    };
    std::vector<Source> sources;
    std::size_t at = 0;
    for (const tnAudioTimeline& entry : entries) {
        const unsigned bytes = samples::bytesPerSample(entry.format().bitsPerSample);
        const std::size_t channels = entry.format().channels;
        const bool big = samples::isBigEndian(entry.format().byteOrder);
        for (std::size_t j = 0; j < channels && sources.size() < 8; ++j) {
            sources.push_back({{at + j * bytes, channels * bytes, big}, bytes});
        }
        at += n * channels * bytes;
    }
    std::uint8_t* out = made->data();
    for (std::size_t i = 0; i < n; ++i) {
        for (unsigned slot = 0; slot < 8; ++slot, out += 4) {
            // A slot without a source still gets a word, the bare slot number with no sample, so
            // that the frame keeps its 32 bytes.
            std::uint32_t word = slot;
            if (slot < sources.size()) {
                const Source& s = sources[slot];
                // A source block shorter than its share of the buffer reads as silence.
                const std::size_t place = s.run.start + i * s.run.stride;
                // n came from the first entry's depth, so a deeper later entry can run past the
                // end. With a 16-bit mono entry and then a 24-bit one in 400 bytes, n is 100 and
                // the second block starts at 200: its frames 0 to 65 are read and 66 to 99 are
                // silent.
                if (place + s.bytes <= input.length()) {
                    word =
                        samples::aes3Word(samples::read(input.data() + place, s.bytes, s.run.bigEndian), s.bytes, slot);
                }
            }
            samples::writeLe32(out, word);
        }
    }
    return made;
}

std::shared_ptr<AudioTransferBuffer> tnCacheProcessorAudioFormat::unpackAes3(const AudioTransferBuffer& input,
                                                                             bool interleaved) const {
    const auto& entries = input.chunkInformation().entries();
    const tnAudioTimeline::Format& first = entries.front().format();
    // A frame has eight slots, whatever the description claims.
    const std::size_t slots = std::min<std::uint32_t>(first.channels, 8);
    const std::size_t count = entries.size();
    const std::size_t n = input.length() / (count * 32);
    const unsigned bytes = samples::bytesPerSample(first.bitsPerSample);
    const auto target = static_cast<std::uint32_t>(m_byteOrder);
    const bool big = samples::isBigEndian(target);
    // Slots beyond the described channels are dropped: a lone entry of 6 channels leaves slots 6
    // and 7 unread, and one claiming 16 still gives 8.
    const auto channels = static_cast<std::uint32_t>(slots * count);
    tnAudioChunkInformation description =
        interleaved
            ? tnAudioChunkInformation::interleaved(input.chunkInformation(), channels, first.bitsPerSample, target)
            : tnAudioChunkInformation(input.chunkInformation(), channels, first.bitsPerSample, target);
    auto made = samples::madeFrom(input, static_cast<std::uint32_t>(n * channels * bytes), std::move(description));
    std::uint8_t* out = made->data();
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint8_t* block = input.data() + e * n * 32;
        for (std::size_t s = 0; s < slots; ++s) {
            const std::size_t channel = e * slots + s;
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t sample = samples::aes3Sample(samples::readLe32(block + i * 32 + s * 4), bytes);
                // The input is walked slot by slot, so the output place is computed for each
                // sample. For sample 3 of channel 1 of 2, with n = 100 and 16 bits, it is byte 14
                // interleaved and byte 206 with one channel per entry.
                const std::size_t place = interleaved ? (i * channels + channel) * bytes : (channel * n + i) * bytes;
                samples::write(out + place, sample, bytes, big);
            }
        }
    }
    return made;
}
