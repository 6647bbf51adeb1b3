/*
 * Drives the Layer II and AAC wrappers through a real output cache and checks the results against
 * ffmpeg and ffprobe. For the encoders, a generated tone is cut into buffers with one block per
 * track, coded, joined into one stream, decoded by ffmpeg and lined up with the source. For the
 * decoders, streams made by ffmpeg are cut into units per video frame, and the samples are
 * compared with ffmpeg's own. One shared helper numbers, initialises, feeds and flushes a codec
 * while it empties the cache. The remaining tests cover flush padding, a cleared cache, bit rates
 * and a damaged record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioTransferBuffer.h"
#include "CDecoderEncoderAACAudio.h"
#include "CDecoderEncoderMPEGAudio.h"
#include "CReaderFrameCache.h"
#include "CapturedLog.h"
#include "Event.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

using Samples = std::vector<std::int16_t>;
using Buffers = std::vector<std::shared_ptr<TransferBuffer>>;

// Two seconds of a 441 Hz tone on the left and 1003 Hz on the right, 16-bit
// stereo at 48 kHz, made by ffmpeg: together they repeat only once a second,
// so that a codec's delay is found without doubt.
Samples sourceTone(const fs::path& dir) {
    // The s16le output has no header, so the file is nothing but interleaved left and right
    // samples: 2 seconds at 48 kHz give 96000 sample frames, or 192000 values.
    const fs::path pcm = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=48000:d=2", "-f", "lavfi", "-i",
         "sine=frequency=1003:sample_rate=48000:d=2", "-filter_complex", "amerge=inputs=2", "-f", "s16le"},
        dir / "tone.pcm");
    const std::string bytes = halvex::test::readFile(pcm);
    // Two bytes make one sample, and the copy below is sized from the samples rather than the
    // bytes, so an odd last byte could not overrun the vector.
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The decoder options go in front of -i because ffmpeg applies options to the file named after
// them; behind it they would choose an encoder. The output is named after the input's stem, so
// tone.mp2 and tone.aac share one tone.decoded.pcm. That works because -y overwrites it and it is
// read back before this returns.
Samples decodeWithFfmpeg(const fs::path& file, const std::vector<std::string>& decoder = {}) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), decoder.begin(), decoder.end());
    const fs::path out = file.parent_path() / (file.stem().string() + ".decoded.pcm");
    argv.insert(argv.end(), {"-i", file.string(), "-f", "s16le", "-y", out.string()});
    const auto decoded = halvex::test::run(argv);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string bytes = halvex::test::readFile(out);
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Gives one comma-separated line for the first stream, such as "mp2,unknown,48000,2,256000". The
// csv option p=0 leaves out the section name that would otherwise lead the line, and the cut at
// the first line break drops whatever follows.
std::string probe(const fs::path& file) {
    const auto probed =
        halvex::test::run({"ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_name,profile,sample_rate,channels,bit_rate", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    return probed.out.substr(0, probed.out.find('\n'));
}

// A cache for a codec's output, big enough that a wrapper driven on the
// test's own thread never waits for room.
struct Output {
    // The capacity is given in video frames, so it is scaled by the frames of an entry: at 5
    // frames an entry it is 5000.
    explicit Output(std::uint32_t framesPerEntry) : cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop) {
        cache.initialise(1 << 20, framesPerEntry, 1000 * framesPerEntry);
    }
    // Every buffer written so far, in order.
    void drain(Buffers& into) {
        // Entries are asked for by frame number, counted from 0 in steps of an entry: with 5
        // frames an entry the third read asks for frame 10. The count lives on between calls, so
        // the codec has to start at frame 0 and the cache must be read through this method alone.
        while (cache.holdsEntries()) {
            // Both start at -1 so that a read which sets neither of them fails the checks below.
            tnResult status = -1;
            tnResult result = -1;
            const auto frame = static_cast<std::int32_t>(taken++ * cache.framesPerEntry());
            auto buffer = cache.read(frame, status, result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(status, 0);
            if (buffer) into.push_back(std::move(buffer));
        }
    }
    // Declared before the cache, which is constructed with it: members are built in this order and
    // destroyed in reverse, so the event outlives its user.
    Event stop{ResetMode::Manual};
    CReaderFrameCache cache;
    std::uint32_t taken = 0;
};

// The codec driven as a codec thread drives it: every input, then the flush.
Buffers drive(CDecoderEncoder& codec, Output& output, const Buffers& inputs) {
    // The frame number is set before the first input because the drain expects output from frame 0
    // on. Draining after each input keeps room in the cache, as nobody else reads it. The codec is
    // left initialised, so that a caller can still look at its counters.
    Buffers out;
    codec.setFrameNumber(0);
    EXPECT_EQ(codec.Initialise(), 0);
    for (const auto& input : inputs) {
        EXPECT_EQ(codec.PassData(input), 0);
        output.drain(out);
    }
    EXPECT_EQ(codec.Flush(1), 0);
    output.drain(out);
    return out;
}

// Stereo samples cut into buffers of `perBuffer` sample frames, each the
// left channel's samples then the right's (one block per track).
Buffers planarBuffers(const Samples& stereo, std::size_t perBuffer, std::uint32_t framesPerEntry) {
    // A tail shorter than a buffer is left out. The 96000 sample frames of the tone make exactly
    // 50 buffers of 1920, but 11 buffers of 8008 with 7912 sample frames over, which is why the
    // tests compare with the part that was fed.
    Buffers out;
    for (std::size_t start = 0; start + perBuffer <= stereo.size() / 2; start += perBuffer) {
        // Two channels of two bytes each: 1920 sample frames take 7680 bytes.
        auto buffer = std::make_shared<AudioTransferBuffer>(static_cast<std::uint32_t>(perBuffer * 4),
                                                            static_cast<std::uint32_t>(perBuffer * 4));
        auto* samples = reinterpret_cast<std::int16_t*>(buffer->data());
        for (std::size_t i = 0; i < perBuffer; ++i) {
            // In the first buffer of 1920, sample frame 1 moves from stereo[2] and stereo[3] to
            // samples[1] and samples[1921].
            samples[i] = stereo[2 * (start + i)];
            samples[perBuffer + i] = stereo[2 * (start + i) + 1];
        }
        // One description serves both tracks: a single channel of 16-bit little-endian samples. It
        // is entered twice below, once for each block of the buffer.
        tnAudioTimeline entry;
        entry.format().channels = 1;
        entry.format().audioCoding = TN_AUDIO_CHANNEL_PER_ENTRY;
        entry.format().bitsPerSample = 16;
        entry.format().byteOrder = kAudioLittleEndian;
        buffer->chunkInformation().entries().assign(2, entry);
        // Numbers count video frames, not buffers: at 5 frames an entry the buffers are numbered
        // 0, 5, 10 and so on.
        buffer->setFrameNumber(static_cast<std::uint32_t>(out.size() * framesPerEntry));
        out.push_back(std::move(buffer));
    }
    return out;
}

// The lag of `decoded` behind `source` (stereo, both) within `most` samples,
// by the least difference over the tone; and the ratio of the tone's power to
// the difference's power there, in decibels.
struct Alignment {
    // Counted in sample frames, so it stands for twice as many values in the interleaved vector.
    std::size_t lag = 0;
    double snr = 0;
};
// Tries each lag from 0 to the limit and keeps the one with the smallest squared difference. The
// source must hold at least 9600 sample frames, as the search compares that stretch. A decoded
// stream shorter than the source lets no lag be tried, and the answer is then lag 0 at 0 dB, which
// fails the callers' checks on the ratio.
Alignment align(const Samples& source, const Samples& decoded, std::size_t most) {
    const std::size_t frames = source.size() / 2;
    // The decoded side is read ahead by the lag, so the loop below has to keep lag plus source
    // length inside the decoded samples.
    auto difference = [&](std::size_t lag, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            for (std::size_t c = 0; c < 2; ++c) {
                const double d = double(decoded[2 * (i + lag) + c]) - source[2 * i + c];
                sum += d * d;
            }
        }
        return sum;
    };
    Alignment best;
    double least = -1;
    for (std::size_t lag = 0; lag <= most && 2 * (frames + lag) <= decoded.size(); ++lag) {
        // The search looks at sample frames 4800 to 9600, a tenth of a second that starts a tenth
        // in. This keeps it quick and clear of the codec's start, where the first samples may not
        // be settled.
        const double d = difference(lag, 4800, 9600);
        // The strict comparison keeps the smallest lag when two fit equally well.
        if (least < 0 || d < least) {
            least = d;
            best.lag = lag;
        }
    }
    if (least < 0) return best;
    double power = 0;
    for (const std::int16_t s : source) power += double(s) * s;
    // The ratio is taken over the whole source and both channels, not just the stretch searched,
    // so damage elsewhere lowers it. The floor of 1.0 avoids a division by zero when the two match
    // exactly.
    best.snr = 10 * std::log10(power / std::max(difference(best.lag, 0, frames), 1.0));
    return best;
}

// The records of an encoder's buffer: 32-bit little-endian length, unit.
std::vector<std::string> recordsOf(const TransferBuffer& buffer) {
    std::vector<std::string> units;
    const std::uint8_t* p = buffer.data();
    // The next record starts right after the unit: a length of 5 at offset 0 puts it at offset 9.
    // Fewer than four bytes left over end the walk, as they cannot hold a length.
    for (std::size_t at = 0; at + 4 <= buffer.length();) {
        // The top byte is widened to unsigned first, because a value of 128 or more shifted by 24
        // as a plain int would land in the sign bit.
        const std::uint32_t length = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | std::uint32_t{p[at + 3]} << 24;
        units.emplace_back(reinterpret_cast<const char*>(p + at + 4), length);
        at += 4 + length;
    }
    return units;
}

// ADTS headers (AAC LC, 48 kHz, two channels) before raw units, so that
// ffprobe and ffmpeg read them.
std::string adts(const std::vector<std::string>& units, unsigned channels = 2) {
    std::string out;
    for (const std::string& unit : units) {
        // The length field counts the 7 header bytes as well and is spread over three of them. A
        // unit of 500 bytes gives 507, stored as 0 in the low bits of the fourth byte, 63 in the
        // fifth and 3 in the top bits of the sixth, which becomes 0x7F. The field has 13 bits, so
        // a unit may have at most 8184 bytes.
        const std::size_t length = unit.size() + 7;
        const unsigned char header[7] = {0xFF,
                                         0xF1,
                                         static_cast<unsigned char>(1 << 6 | 3 << 2 | channels >> 2),
                                         static_cast<unsigned char>((channels & 3) << 6 | length >> 11),
                                         static_cast<unsigned char>(length >> 3),
                                         static_cast<unsigned char>((length & 7) << 5 | 0x1F),
                                         0xFC};
        out.append(reinterpret_cast<const char*>(header), 7);
        out += unit;
    }
    return out;
}

// The raw units of an ADTS stream.
std::vector<std::string> unitsOfAdts(const std::string& stream) {
    std::vector<std::string> units;
    for (std::size_t at = 0; at + 7 <= stream.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(stream.data() + at);
        // The lowest bit of the second byte is set when the frame carries no checksum; otherwise
        // two checksum bytes follow the seven of the header and have to be skipped too.
        const std::size_t header = (h[1] & 1) ? 7 : 9;
        // Puts the 13-bit length together again: 0, 63 and 3 from the three bytes give 504 + 3 =
        // 507. It includes the header, so that is taken off for the unit but not for the step to
        // the next frame.
        const std::size_t length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
        units.push_back(stream.substr(at + header, length - header));
        at += length;
    }
    return units;
}

// One video rate with the buffer size that suits it. A frame at 25 lasts 1920 samples, but one at
// 29.97 lasts 1601.6, so five frames are grouped there to reach a whole number, 8008. A buffer
// size that disagreed with the rate would upset the expected unit counts.
struct RateCase {
    const char* name;
    EFrameRate rate;
    std::uint32_t framesPerEntry;
    std::size_t samplesPerBuffer;
};

class AudioCodecRates : public ::testing::TestWithParam<RateCase> {};

}  // namespace

// Layer II made of the tone: whole frames in every buffer, as many as belong
// to its video frames; ffprobe reads the joined buffers as 256 kb/s Layer II
// and ffmpeg decodes them back to the tone, all of it, behind the filter
// bank's delay.
TEST_P(AudioCodecRates, LayerTwoBuffersJoinIntoAStreamOfTheWholeTone) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const RateCase& c = GetParam();
    const fs::path dir = halvex::test::freshDir("mp2");
    const Samples source = sourceTone(dir);
    Output output(c.framesPerEntry);
    CEncoderMPEGAudio encoder(c.rate, &output.cache, &output.stop, nullptr, 1);
    const Buffers inputs = planarBuffers(source, c.samplesPerBuffer, c.framesPerEntry);
    const Buffers coded = drive(encoder, output, inputs);
    // The flush may add buffers after those of the inputs, so the count is a lower bound.
    ASSERT_GE(coded.size(), inputs.size());
    // Leaves off the tail that never reached the encoder: at 29.97 that keeps 11 * 8008 * 2 =
    // 176176 of the 192000 values.
    const Samples fed(source.begin(), source.begin() + static_cast<long>(inputs.size() * c.samplesPerBuffer * 2));

    std::string stream;
    std::vector<std::size_t> frames;
    for (const auto& buffer : coded) {
        // At 256 kb/s a frame of 1152 samples lasts 24 ms at 48 kHz, and 32000 bytes a second over
        // that time make 768 bytes.
        ASSERT_EQ(buffer->length() % 768, 0u) << "whole Layer II frames only";
        frames.push_back(buffer->length() / 768);
        stream.append(reinterpret_cast<const char*>(buffer->data()), buffer->length());
        const auto& entries = dynamic_cast<const AudioTransferBuffer&>(*buffer).chunkInformation().entries();
        // The input described two mono tracks, while the output is one compressed stereo track and
        // so has a single description.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_COMPRESSED_INTERLEAVED));
    }
    if (c.rate == TN_FR_25) {
        // A video frame holds 1920 / 1152 = 1.67 Layer II frames. The running total is rounded up,
        // giving 2, 4 and 5 after one, two and three video frames, so the counts repeat as 2, 2,
        // 1.
        const std::vector<std::size_t> pattern{2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2, 1};
        EXPECT_EQ(std::vector<std::size_t>(frames.begin(), frames.begin() + 12), pattern);
    } else {
        // Five frames at 29.97: 8008 samples, six or seven Layer II frames.
        EXPECT_EQ(std::vector<std::size_t>(frames.begin(), frames.begin() + 4), (std::vector<std::size_t>{7, 7, 7, 7}));
    }
    const fs::path file = dir / "joined.mp2";
    halvex::test::writeFile(file, stream);
    EXPECT_EQ(probe(file), "mp2,unknown,48000,2,256000");
    const Samples decoded = decodeWithFfmpeg(file);
    // The search reaches past the 1152 allowed below, so a delay that is too long is found and
    // reported as such rather than showing up as a poor ratio.
    const Alignment aligned = align(fed, decoded, 2000);
    EXPECT_GT(aligned.snr, 35) << "lag " << aligned.lag;
    EXPECT_LT(aligned.lag, 1152u) << "no more than the filter bank's delay";
    // The sizes count both channels, hence twice the lag. The stream has to run on behind the fed
    // samples by the delay, or the end of the tone would still be stuck in the encoder.
    EXPECT_GE(decoded.size(), fed.size() + 2 * aligned.lag) << "every sample of the tone is in the stream";
}

// AAC LC made of the tone: units as records, as many as belong to each
// buffer's video frames; the joined units read by ffprobe and decoded by
// ffmpeg are the tone behind its priming.
TEST_P(AudioCodecRates, AacBuffersJoinIntoAStreamOfTheWholeTone) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const RateCase& c = GetParam();
    const fs::path dir = halvex::test::freshDir("aac");
    const Samples source = sourceTone(dir);
    Output output(c.framesPerEntry);
    // One track of two channels at 16 bits, which matches the two mono blocks in each input
    // buffer.
    CEncoderAACAudio encoder(c.rate, &output.cache, &output.stop, nullptr, 1, 2, 16);
    const Buffers inputs = planarBuffers(source, c.samplesPerBuffer, c.framesPerEntry);
    const Buffers coded = drive(encoder, output, inputs);
    ASSERT_GE(coded.size(), inputs.size());
    const Samples fed(source.begin(), source.begin() + static_cast<long>(inputs.size() * c.samplesPerBuffer * 2));

    std::vector<std::string> units;
    std::vector<std::size_t> counts;
    for (const auto& buffer : coded) {
        const auto records = recordsOf(*buffer);
        counts.push_back(records.size());
        units.insert(units.end(), records.begin(), records.end());
        const auto& entries = dynamic_cast<const AudioTransferBuffer&>(*buffer).chunkInformation().entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_COMPRESSED_INTERLEAVED));
    }
    if (c.rate == TN_FR_25) {
        // A video frame holds 1920 / 1024 = 1.875 units. Rounded up, the totals run 2, 4, 6, 8,
        // 10, 12, 14, 15, so every eighth buffer has one unit instead of two.
        const std::vector<std::size_t> pattern{2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 1};
        EXPECT_EQ(std::vector<std::size_t>(counts.begin(), counts.begin() + 16), pattern);
    } else {
        // Five frames at 29.97 hold 8008 / 1024 = 7.82 units; the totals 7.82, 15.64, 23.46 and
        // 31.28 round up to 8, 16, 24 and 32, so each of these buffers has eight.
        EXPECT_EQ(std::vector<std::size_t>(counts.begin(), counts.begin() + 4), (std::vector<std::size_t>{8, 8, 8, 8}));
    }
    const fs::path file = dir / "joined.aac";
    // The records hold bare units with nothing to mark their start, so each gets a header before
    // the external tools see them.
    halvex::test::writeFile(file, adts(units));
    const std::string probed = probe(file);
    // The first 15 characters end before the bit rate, which is left unchecked here.
    EXPECT_EQ(probed.substr(0, 15), "aac,LC,48000,2,") << probed;
    const Samples decoded = decodeWithFfmpeg(file);
    const Alignment aligned = align(fed, decoded, 4000);
    // As close to the tone as ffmpeg's own AAC encoding at the rate.
    const fs::path theirs =
        halvex::test::ffmpegMake({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", (dir / "tone.pcm").string(), "-c:a",
                                  "aac", "-b:a", "256k", "-f", "adts"},
                                 dir / "ffmpeg.aac");
    // The bar is measured on the same tone rather than fixed, so a change of ffmpeg moves it
    // along. One decibel worse than the reference is tolerated.
    const double reference = align(fed, decodeWithFfmpeg(theirs), 4000).snr;
    EXPECT_GT(aligned.snr, reference - 1) << "lag " << aligned.lag;
    // Only the library's own priming before the tone, a unit of 1024
    // samples: no silence of the wrapper's own in front of it.
    EXPECT_EQ(aligned.lag, CEncoderAACAudio::kPrimingSamples);
    // Pins the constant itself: the check above would still pass if the constant and the delay
    // changed together.
    EXPECT_EQ(aligned.lag, 1024u);
    EXPECT_GE(decoded.size(), fed.size() + 2 * aligned.lag) << "every sample of the tone is in the stream";
}

// The last argument names each case, so a failure reads At25 or At2997 instead of an index. The
// names must stay distinct and free of spaces or punctuation, as GoogleTest builds the test names
// from them.
INSTANTIATE_TEST_SUITE_P(Rates, AudioCodecRates,
                         ::testing::Values(RateCase{"At25", TN_FR_25, 1, 1920},
                                           RateCase{"At2997", TN_FR_29_97, 5, 8008}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both flushes pad past the last input with silent frames: Layer II to 6
// frames past the next multiple of 12, AAC to 4 frames past it.
TEST(AudioEncoders, FlushesPadWithSilenceToTheirFrame) {
    // Enough for 25 inputs of 1920 stereo sample frames, the most that the cases below ask for.
    const Samples silence(2 * 1920 * 25, 0);
    const struct {
        const char* what;
        std::size_t inputs;
        bool aac;
        // For Layer II, 25 inputs go up to 36, the next multiple of 12, and 6 more make 42. For
        // AAC, 10 inputs and 4 more make 14.
        std::uint32_t padded;
    } cases[] = {{"Layer II after 25", 25, false, 42}, {"AAC after 10", 10, true, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Derived here just to read the count of video frames taken in, which is where the padding
        // shows.
        struct Mpeg : CEncoderMPEGAudio {
            using CEncoderMPEGAudio::CEncoderMPEGAudio;
            std::uint32_t framesIn() const { return m_framesIn; }
        };
        struct Aac : CEncoderAACAudio {
            using CEncoderAACAudio::CEncoderAACAudio;
            std::uint32_t framesIn() const { return m_framesIn; }
        };
        Output output(1);
        Mpeg mpeg(TN_FR_25, &output.cache, &output.stop, nullptr, 1);
        Aac aac(TN_FR_25, &output.cache, &output.stop, nullptr, 1, 2, 16);
        // Both encoders are constructed on the same cache, but just the chosen one is initialised
        // and fed, so their output cannot mix.
        CDecoderEncoder& codec = c.aac ? static_cast<CDecoderEncoder&>(aac) : mpeg;
        Buffers inputs = planarBuffers(silence, 1920, 1);
        // Cuts the 25 buffers down to the case's number. A case above 25 would get null buffers
        // from the resize, so the silence has to grow with it.
        inputs.resize(c.inputs);
        const Buffers out = drive(codec, output, inputs);
        EXPECT_EQ(c.aac ? aac.framesIn() : mpeg.framesIn(), c.padded);
        // An entry is one video frame here, so the output has at least a buffer for each input and
        // no more than one for each frame after padding.
        EXPECT_GE(out.size(), c.inputs);
        EXPECT_LE(out.size(), c.padded);
    }
}

TEST(AudioEncoders, AFlushIntoAClearedCacheEndsAtOnce) {
    // A reader's teardown clears its caches: an encoder still flushing into
    // one must end, not pad for ever.
    const Samples silence(2 * 1920 * 4, 0);
    // Each encoder gets a cache of its own, so the clearing in the first pass does not reach the
    // second.
    for (const bool aac : {false, true}) {
        SCOPED_TRACE(aac ? "AAC" : "Layer II");
        Output output(1);
        CEncoderMPEGAudio mpeg(TN_FR_25, &output.cache, &output.stop, nullptr, 1);
        CEncoderAACAudio aacEncoder(TN_FR_25, &output.cache, &output.stop, nullptr, 1, 2, 16);
        CDecoderEncoder& codec = aac ? static_cast<CDecoderEncoder&>(aacEncoder) : mpeg;
        codec.setFrameNumber(0);
        ASSERT_EQ(codec.Initialise(), 0);
        Buffers out;
        for (const auto& input : planarBuffers(silence, 1920, 1)) {
            ASSERT_EQ(codec.PassData(input), 0);
            output.drain(out);
        }
        // The inputs' output has been read and the cache is now cleared, so the flush meets a
        // cache that takes nothing more.
        output.cache.clear();
        // Flushed on another thread so that the test can put a limit of ten seconds on it. A flush
        // that gives up has to answer 0, as a teardown is not an error.
        auto flushed = std::async(std::launch::async, [&codec] { return codec.Flush(1); });
        ASSERT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(flushed.get(), 0);
        codec.Uninitialise();
    }
}

TEST(AudioEncoders, BitRatesAreTheCodecsOwn) {
    Output output(1);
    {
        halvex::test::CapturedLog log;
        CEncoderMPEGAudio refused(TN_FR_25, &output.cache, &output.stop, nullptr, 1);
        // Layer II has no 250 kb/s rate, so the encoder is expected to fail in Initialise and log
        // the reason once.
        refused.setBitRate(250000);
        EXPECT_EQ(refused.Initialise(), TN_E_ENGINE_CONFIGURATION) << "no frame size of 0 is left to count by";
        EXPECT_EQ(log.linesWith("Invalid MPEG Audio Encoding Rate specified.").size(), 1u) << log.text();
    }
    CEncoderMPEGAudio mono(TN_FR_25, &output.cache, &output.stop, nullptr, 1);
    // Turns the one stereo track asked for in the constructor into two mono tracks, each coded at
    // its own rate of 96 kb/s.
    mono.setMonoTracks();
    EXPECT_EQ(mono.tracks(), 2u);
    ASSERT_EQ(mono.Initialise(), 0);
    EXPECT_EQ(mono.bitRate(), 96000u);
    // Two is the largest number of Layer II frames in a video frame at 25, and 768 is the frame
    // size at 256 kb/s, which makes 1536 bytes, although two mono frames of 288 bytes need less.
    EXPECT_EQ(mono.frameBudget(), 2u * 768) << "the budget keeps the rate asked";
    EXPECT_EQ(CEncoderMPEGAudio::codecFrameBytes(96000), 288u);

    // A rate between two steps moves up, 100000 to 112000. One beyond the range falls back to
    // 256000, not to the 384000 that is accepted when asked for.
    const struct {
        std::uint32_t asked, coded;
    } aac[] = {{100000, 112000}, {32000, 32000}, {384000, 384000}, {500000, 256000}};
    for (const auto& r : aac) {
        // A fresh capture for each rate, so the single line expected cannot come from an earlier
        // pass.
        halvex::test::CapturedLog log;
        CEncoderAACAudio encoder(TN_FR_25, &output.cache, &output.stop, nullptr, 1, 2, 16);
        encoder.setBitRate(r.asked);
        ASSERT_EQ(encoder.Initialise(), 0);
        EXPECT_EQ(encoder.bitRate(), r.coded) << r.asked;
        EXPECT_EQ(log.linesWith("AAC audio encoding bit rate " + std::to_string(r.coded)).size(), 1u) << log.text();
    }
}

// Our decoders of Layer II and AAC made by ffmpeg give what ffmpeg's own
// decoding of them gives: each track's samples, the tracks interleaved, the
// priming the first input's description names dropped.
TEST(AudioDecoders, DecodeFfmpegsStreamsAsFfmpegDoes) {
    // Each file is decoded twice, by ffmpeg and by the wrapper, and the samples are compared one
    // by one. No alignment search is needed, since both are expected to start at the same sample;
    // just the skip shifts them.
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("decode");
    const fs::path mp2 = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1",
                                                   "-ac", "2", "-c:a", "mp2", "-b:a", "256k", "-f", "mp2"},
                                                  dir / "tone.mp2");
    const fs::path mono = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1",
                                                    "-ac", "1", "-c:a", "mp2", "-b:a", "96k", "-f", "mp2"},
                                                   dir / "mono.mp2");
    const fs::path aac = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1",
                                                   "-ac", "2", "-c:a", "aac", "-b:a", "192k", "-f", "adts"},
                                                  dir / "tone.aac");
    const struct {
        const char* what;
        fs::path file;
        bool aac;
        std::uint8_t tracks;
        // Sample frames to drop at the start. The 1088 of the last case is one AAC unit of 1024
        // and 64 more, so the cut falls inside a unit and not on its edge.
        std::uint32_t skip;
        std::size_t frameBytes;  // of Layer II
    } cases[] = {
        {"Layer II", mp2, false, 1, 0, 768},       {"Layer II in two tracks", mp2, false, 2, 0, 768},
        {"mono Layer II", mono, false, 1, 0, 288}, {"AAC", aac, true, 1, 0, 0},
        {"AAC in two tracks", aac, true, 2, 0, 0}, {"AAC with priming", aac, true, 1, 1088, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder is named instead of left to ffmpeg's choice, so the reference comes from the
        // same one each time.
        const Samples expected = decodeWithFfmpeg(c.file, {"-c:a", c.aac ? "aac" : "mp2"});
        const std::string stream = halvex::test::readFile(c.file);
        // The stream's units cut as a reader cuts them: those of each video
        // frame at 25 frames a second, in one block per track.
        std::vector<std::string> units;
        if (c.aac) {
            units = unitsOfAdts(stream);
        } else {
            // At 48 kHz and these rates the Layer II frames come out at a whole number of bytes,
            // so they all have one size and can be cut without reading their headers.
            for (std::size_t at = 0; at + c.frameBytes <= stream.size(); at += c.frameBytes) {
                units.push_back(stream.substr(at, c.frameBytes));
            }
        }
        const std::uint32_t length = c.aac ? 1024 : 1152;
        Buffers inputs;
        std::size_t next = 0;
        for (std::uint32_t k = 0; next < units.size(); ++k) {
            // The number of units in video frame k varies, as 1920 samples are no multiple of 1152
            // or 1024. The last video frame may ask for more units than are left, hence the limit
            // in the loop below.
            const std::size_t count = audio_codec::codecFramesOf(k, 1, TN_FR_25, length);
            std::string block;
            for (std::size_t u = next; u < std::min(next + count, units.size()); ++u) {
                if (c.aac) {
                    // Each AAC unit gets its length in front, lowest byte first: 300 bytes are
                    // written as 44, 1, 0, 0. Layer II frames go in bare.
                    const auto size = static_cast<std::uint32_t>(units[u].size());
                    block += std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
                }
                block += units[u];
            }
            next += count;
            // One block per track (for AAC: all records of track 0, then all
            // of track 1).
            std::string all;
            // Every track gets the same sound, so the comparison below can check each of them
            // against the one reference.
            for (int t = 0; t < c.tracks; ++t) all += block;
            auto buffer = std::make_shared<AudioTransferBuffer>(static_cast<std::uint32_t>(all.size()),
                                                                static_cast<std::uint32_t>(all.size()));
            std::memcpy(buffer->data(), all.data(), all.size());
            tnAudioTimeline entry;
            entry.format().audioCoding = TN_AUDIO_COMPRESSED_INTERLEAVED;
            entry.format().leadingSkip = c.skip;
            buffer->chunkInformation().entries().push_back(entry);
            buffer->setFrameNumber(k);
            inputs.push_back(std::move(buffer));
        }
        Output output(1);
        std::unique_ptr<CDecoderEncoder> decoder;
        if (c.aac) {
            // Asks for 24 bits on purpose: the check further down expects 16-bit samples all the
            // same.
            decoder = std::make_unique<CDecoderAACAudio>(TN_FR_25, &output.cache, &output.stop, nullptr, c.tracks,
                                                         2u * c.tracks, 24);
        } else {
            decoder = std::make_unique<CDecoderMPEGAudio>(TN_FR_25, &output.cache, &output.stop, nullptr, c.tracks);
        }
        const Buffers pcm = drive(*decoder, output, inputs);
        ASSERT_FALSE(pcm.empty());
        // The number of sample frames in the reference. The mono file has one value for each and
        // the others two, so just the latter are halved.
        const std::size_t stereo = expected.size() / (c.what == std::string("mono Layer II") ? 1 : 2);
        const std::size_t channels = 2u * c.tracks;
        std::size_t compared = 0;
        int worst = 0;
        for (std::size_t b = 0; b < pcm.size(); ++b) {
            const auto& entries = dynamic_cast<const AudioTransferBuffer&>(*pcm[b]).chunkInformation().entries();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].format().channels, channels);
            EXPECT_EQ(entries[0].format().bitsPerSample, 16u) << "16-bit whatever the depth asked";
            // One video frame of 16-bit samples in all channels: 7680 bytes for one track, 15360
            // for two. This holds for the flushed buffers too.
            ASSERT_EQ(pcm[b]->length(), 1920 * channels * 2);
            const auto* samples = reinterpret_cast<const std::int16_t*>(pcm[b]->data());
            for (std::size_t s = 0; s < 1920; ++s) {
                // Output sample s of buffer b lies skip sample frames further on in the reference.
                // Past the reference's end there is nothing left to compare with, as the flush may
                // add output there.
                const std::size_t at = b * 1920 + s + c.skip;
                if (at >= stereo) break;
                for (std::size_t ch = 0; ch < channels; ++ch) {
                    // A mono source has to appear in both output channels, so both are checked
                    // against the same value. Otherwise even channels are compared with the left
                    // and odd ones with the right, so channels 2 and 3 of a second track follow 0
                    // and 1.
                    const std::size_t from = c.what == std::string("mono Layer II") ? at : 2 * at + ch % 2;
                    worst = std::max(worst, std::abs(samples[s * channels + ch] - expected[from]));
                }
                ++compared;
            }
        }
        // One step of 16 bits is allowed, since two decoders may round differently.
        EXPECT_LE(worst, 1);
        // Guards against a comparison that passes because hardly anything was compared: up to one
        // video frame at the end and the skipped start may be absent, but no more.
        EXPECT_GE(compared + 1920 + c.skip, stereo) << "all but the last part buffer";
    }
}

TEST(AudioDecoders, AnAacRecordPastItsBufferIsRefused) {
    halvex::test::CapturedLog log;
    Output output(1);
    CDecoderAACAudio decoder(TN_FR_25, &output.cache, &output.stop, nullptr, 1, 2, 16);
    ASSERT_EQ(decoder.Initialise(), 0);
    auto buffer = std::make_shared<AudioTransferBuffer>(8, 8);
    // The record gives its length as 5 while just 4 bytes follow it in the buffer.
    const std::uint8_t bytes[8] = {5, 0, 0, 0, 1, 2, 3, 4};
    std::memcpy(buffer->data(), bytes, 8);
    EXPECT_EQ(decoder.PassData(buffer), TN_E_TRANSFER);
    EXPECT_EQ(log.linesWith("AAC access unit runs past the end of its audio buffer").size(), 1u) << log.text();
    // The refused input must leave nothing behind for a reader to pick up.
    EXPECT_FALSE(output.cache.holdsEntries());
}
