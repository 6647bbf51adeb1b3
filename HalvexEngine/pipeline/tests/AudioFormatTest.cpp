/*
 * Checks how audio is converted between sample depths, byte orders and layouts: one channel per
 * entry, interleaved, and AES3 words. The tests send known samples through a
 * tnCacheProcessorAudioFormat made for a target order, layout and depth. They compare both the
 * samples and the entries that describe them, because the bytes can be read correctly only with a
 * description that matches. Refusals are recognised by their result code, a null output and a
 * single log line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AudioBuffers.h"
#include "CapturedLog.h"
#include "TestSupport.h"
#include "tnCacheProcessorAudioFormat.h"

using test_audio::audio;
using test_audio::BE;
using test_audio::buffer;
using test_audio::entry;
using test_audio::LE;
using test_audio::samplesOf;

namespace {

// The output starts out null, so a refused buffer shows as null to the caller. A wrong result code
// is recorded without stopping the test, so callers assert on the output before they read it.
std::shared_ptr<TransferBuffer> run(tnCacheProcessorAudioFormat& format, std::shared_ptr<TransferBuffer> input,
                                    tnResult expected = TN_S_OK) {
    std::shared_ptr<TransferBuffer> output;
    tnResult status = 0;
    EXPECT_EQ(format.process(std::move(input), output, status), expected);
    return output;
}

// The description wanted of an output. Channels are counted per entry: three split channels are 3
// entries of 1, three interleaved ones 1 entry of 3.
struct Form {
    std::size_t entries;
    std::uint32_t channels;
    std::uint32_t layout;
    std::uint32_t bits;
    std::uint32_t order;
};

void expectForm(const TransferBuffer& buffer, const Form& form) {
    const auto& entries = dynamic_cast<const AudioTransferBuffer&>(buffer).chunkInformation().entries();
    ASSERT_EQ(entries.size(), form.entries);
    for (const tnAudioTimeline& e : entries) {
        EXPECT_EQ(e.format().channels, form.channels);
        EXPECT_EQ(e.format().audioCoding, form.layout);
        EXPECT_EQ(e.format().bitsPerSample, form.bits);
        EXPECT_EQ(e.format().byteOrder, form.order);
        EXPECT_EQ(e.format().sampleRate, 48000u) << "the rates come with the description";
    }
}

}  // namespace

// The cut truncates and does not round: 0xEDCBAA becomes 0xEDCB, where rounding would give 0xEDCC.
// The byte to drop comes first in little-endian samples and last in big-endian ones.
TEST(AudioFormat, ACutTo16BitsKeepsTheTwoHighBytesOfEachSampleInPlace) {
    const struct {
        std::uint32_t order;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> kept;
    } cases[] = {
        {LE, {0x56, 0x34, 0x12, 0xAA, 0xCB, 0xED}, {0x34, 0x12, 0xCB, 0xED}},
        {BE, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xAA}, {0x12, 0x34, 0xED, 0xCB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // The raw bytes are copied in by hand, so that the byte order under test does not rest on
        // buffer(). The length has to be set before the copy, as a buffer of no samples starts
        // with none.
        auto input = buffer({}, {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24, c.order)}, 7);
        input->setLength(static_cast<std::uint32_t>(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), input->data());
        tnCacheProcessorAudioFormat format(static_cast<std::int32_t>(c.order), TN_AUDIO_CHANNEL_PER_ENTRY, 16);
        const auto output = run(format, input);
        ASSERT_EQ(output, input) << "the depth is cut in place";
        EXPECT_EQ(std::vector<std::uint8_t>(output->data(), output->data() + output->length()), c.kept);
        expectForm(*output, {1, 1, TN_AUDIO_CHANNEL_PER_ENTRY, 16, c.order});
        EXPECT_EQ(output->frameNumber(), 7u);
    }
}

// Layout and byte order already match here, so the depth alone, 16 bits against a target of 24,
// causes the refusal.
TEST(AudioFormat, ADepthIsNeverRaised) {
    halvex::test::CapturedLog log;
    tnCacheProcessorAudioFormat format(LE, TN_AUDIO_CHANNEL_PER_ENTRY, 24);
    const auto output =
        run(format, buffer({1, 2}, {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 16)}), TN_E_INVALID_PARAMETERS);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(log.linesWith("Audio Formatting can only downgrade audio sample depth").size(), 1u) << log.text();
}

// Samples are listed in the source's layout, the expected ones in the target's. Two stereo entries
// of six samples hold three sample frames each, and a joined frame takes a pair from either entry:
// 1, 2, -1, -2, then 3, 4, -3, -4. The target depth equals the source's in every row, which keeps
// the depth cut out of these results.
TEST(AudioFormat, LayoutsAndByteOrdersConvertIntoEachOther) {
    const struct {
        const char* what;
        std::vector<tnAudioTimeline> entries;
        std::vector<std::int32_t> samples;
        std::int32_t order, layout;
        std::vector<std::int32_t> expected;
        Form form;
    } cases[] = {
        {"two stereo entries into one of four channels",
         {entry(2, TN_AUDIO_INTERLEAVED, 16), entry(2, TN_AUDIO_INTERLEAVED, 16)},
         {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6},
         LE,
         TN_AUDIO_INTERLEAVED,
         {1, 2, -1, -2, 3, 4, -3, -4, 5, 6, -5, -6},
         {1, 4, TN_AUDIO_INTERLEAVED, 16, LE}},
        {"three channels interleaved",
         {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24), entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24),
          entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24)},
         {10, 11, 20, 21, -30, -8388608},
         LE,
         TN_AUDIO_INTERLEAVED,
         {10, 20, -30, 11, 21, -8388608},
         {1, 3, TN_AUDIO_INTERLEAVED, 24, LE}},
        {"24-bit little-endian channels interleaved big-endian",
         {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24, LE), entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 24, LE)},
         {0x123456, -2, 8388607, -8388608},
         BE,
         TN_AUDIO_INTERLEAVED,
         {0x123456, 8388607, -2, -8388608},
         {1, 2, TN_AUDIO_INTERLEAVED, 24, BE}},
        {"16-bit big-endian stereo and mono interleaved little-endian",
         {entry(2, TN_AUDIO_INTERLEAVED, 16, BE), entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 16, BE)},
         {1, 2, 3, 4, 0x7FFF, -32768},
         LE,
         TN_AUDIO_INTERLEAVED,
         {1, 2, 0x7FFF, 3, 4, -32768},
         {1, 3, TN_AUDIO_INTERLEAVED, 16, LE}},
        {"interleaved big-endian split into little-endian channels",
         {entry(3, TN_AUDIO_INTERLEAVED, 16, BE)},
         {1, 2, 3, 4, 5, -32768},
         LE,
         TN_AUDIO_CHANNEL_PER_ENTRY,
         {1, 4, 2, 5, 3, -32768},
         {3, 1, TN_AUDIO_CHANNEL_PER_ENTRY, 16, LE}},
        {"channels change byte order only",
         {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 16), entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 16)},
         {0x1234, -2, 77, 0x7F00},
         BE,
         TN_AUDIO_CHANNEL_PER_ENTRY,
         {0x1234, -2, 77, 0x7F00},
         {2, 1, TN_AUDIO_CHANNEL_PER_ENTRY, 16, BE}},
        {"one interleaved channel is one channel per entry",
         {entry(1, TN_AUDIO_INTERLEAVED, 16)},
         {5, 6, 7},
         LE,
         TN_AUDIO_CHANNEL_PER_ENTRY,
         {5, 6, 7},
         {1, 1, TN_AUDIO_CHANNEL_PER_ENTRY, 16, LE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnCacheProcessorAudioFormat format(c.order, c.layout, static_cast<std::int32_t>(c.form.bits));
        const auto output = run(format, buffer(c.samples, c.entries, 3));
        ASSERT_NE(output, nullptr);
        // Read by the wanted form and not by the output's own entries, so that a wrong description
        // cannot hide wrong bytes.
        EXPECT_EQ(samplesOf(*output, c.form.bits, c.form.order), c.expected);
        expectForm(*output, c.form);
        EXPECT_EQ(output->frameNumber(), 3u);
    }
}

// Three channels packed into AES3 words read back through a reader written
// from the coding alone, and unpacked again into the channels they were.
TEST(AudioFormat, ThreeChannelsPackedAsAes3ReadBackThroughAnUnpackerOfTheCoding) {
    HALVEX_NEED_TOOLS("python3");
    // Both rows hold the largest and the smallest sample of their depth, so a lost or wrongly
    // extended sign bit shows.
    const struct {
        std::uint32_t bits;
        std::vector<std::int32_t> channels;  // 3 channels of 4 samples, one after another
    } cases[] = {
        {24, {1, 2, 3, 8388607, -1, -2, -3, -8388608, 0x123456, 0, 7, -0x654321}},
        {16, {1, 2, 3, 32767, -1, -2, -3, -32768, 0x1234, 0, 7, -0x4321}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::vector<tnAudioTimeline> entries(3, entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, c.bits));
        const auto source = buffer(c.channels, entries);
        // The target depth is the source's: AES3 words keep a 16-bit sample as it is.
        tnCacheProcessorAudioFormat pack(LE, TN_AUDIO_AES3, static_cast<std::int32_t>(c.bits));
        const auto packed = run(pack, source);
        ASSERT_NE(packed, nullptr);
        // Four sample frames of eight slots, each a word of 4 bytes, make 128 bytes, although just
        // three slots of a frame carry channels.
        ASSERT_EQ(packed->length(), 4u * 32);
        const auto& packedEntries = audio(packed).chunkInformation().entries();
        ASSERT_EQ(packedEntries.size(), 1u);
        EXPECT_EQ(packedEntries[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_AES3));
        EXPECT_EQ(packedEntries[0].format().channels, 3u);

        const auto file = halvex::test::freshDir("aes3") / "packed.aes3";
        halvex::test::writeFile(file, std::string(reinterpret_cast<const char*>(packed->data()), packed->length()));
        const auto script = halvex::test::run({"python3", (halvex::test::buildBin() / "aes3_unpack.py").string(),
                                               file.string(), std::to_string(c.bits), "3"});
        ASSERT_EQ(script.exitCode, 0) << script.err;
        std::istringstream lines(script.out);
        // The script prints the samples frame by frame, while c.channels runs channel by channel:
        // frame 2 of channel 1 is index 1 x 4 + 2 = 6, which is -3.
        for (std::size_t frame = 0; frame < 4; ++frame) {
            for (std::size_t channel = 0; channel < 3; ++channel) {
                std::int32_t sample = 0;
                ASSERT_TRUE(lines >> sample);
                EXPECT_EQ(sample, c.channels[channel * 4 + frame]) << "frame " << frame << " channel " << channel;
            }
        }

        // Both processors read the same packed buffer one after the other, so unpacking has to
        // leave its input as it was.
        tnCacheProcessorAudioFormat split(LE, TN_AUDIO_CHANNEL_PER_ENTRY, static_cast<std::int32_t>(c.bits));
        tnCacheProcessorAudioFormat join(LE, TN_AUDIO_INTERLEAVED, static_cast<std::int32_t>(c.bits));
        // The AES3 entry says 24 bits: a 16-bit target cuts the unpacked samples.
        const auto channels = run(split, packed);
        ASSERT_NE(channels, nullptr);
        EXPECT_EQ(samplesOf(*channels, c.bits), c.channels);
        expectForm(*channels, {3, 1, TN_AUDIO_CHANNEL_PER_ENTRY, c.bits, LE});
        const auto frames = run(join, packed);
        ASSERT_NE(frames, nullptr);
        expectForm(*frames, {1, 3, TN_AUDIO_INTERLEAVED, c.bits, LE});
        EXPECT_EQ(samplesOf(*frames, c.bits)[3], c.channels[1]) << "sample frame 1 starts with channel 1's sample 1";
    }
}

// The end of a stream is a null buffer. The output begins as a real buffer and the status as 5, so
// that clearing the one and leaving the other alone can both be seen.
TEST(AudioFormat, WhatCannotBeConvertedIsRefusedAndTheEndPassesOn) {
    std::shared_ptr<TransferBuffer> output = std::make_shared<TransferBuffer>(1, 1);
    tnResult status = 5;
    tnCacheProcessorAudioFormat format(LE, TN_AUDIO_INTERLEAVED, 16);
    EXPECT_EQ(format.process(nullptr, output, status), 0);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(status, 5);

    // One message covers the source's layout, an entry without channels included, and another the
    // target's. Both sides have 16 bits, so no refusal can come from the depth.
    const struct {
        const char* what;
        std::int32_t layout;
        tnAudioTimeline entry;
        const char* message;
    } cases[] = {
        {"compressed audio", TN_AUDIO_INTERLEAVED, entry(2, TN_AUDIO_COMPRESSED_INTERLEAVED, 16),
         "Audio Formatting invalid source interleave"},
        {"no layout", TN_AUDIO_INTERLEAVED, entry(2, 0, 16), "Audio Formatting invalid source interleave"},
        {"no channels", TN_AUDIO_CHANNEL_PER_ENTRY, entry(0, TN_AUDIO_INTERLEAVED, 16),
         "Audio Formatting invalid source interleave"},
        {"a compressed target", TN_AUDIO_COMPRESSED_INTERLEAVED, entry(2, TN_AUDIO_INTERLEAVED, 16),
         "Audio Formatting invalid target interleave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        tnCacheProcessorAudioFormat refusing(LE, c.layout, 16);
        EXPECT_EQ(run(refusing, buffer({1, 2, 3, 4}, {c.entry}), TN_E_INVALID_PARAMETERS), nullptr);
        EXPECT_EQ(log.linesWith(c.message).size(), 1u) << log.text();
    }
}

// One channel of AES3 words is unpacked into samples, never passed on as if
// its words were samples; and a 16-bit target leaves the words as they are.
TEST(AudioFormat, Aes3WordsAreNeverTakenForSamples) {
    tnCacheProcessorAudioFormat pack(LE, TN_AUDIO_AES3, 16);
    const auto packed = run(pack, buffer({100, -100}, {entry(1, TN_AUDIO_CHANNEL_PER_ENTRY, 16)}));
    ASSERT_NE(packed, nullptr);
    ASSERT_EQ(packed->length(), 64u) << "the 24-bit AES3 entry is not cut to 16 bits";
    // The 16-bit sample is scaled to 24 bits and lies above four low bits, so 100 x 256 x 16
    // equals 100 << 12. In the first slot the low bits are 0.
    EXPECT_EQ(packed->data()[0] | packed->data()[1] << 8 | packed->data()[2] << 16 | packed->data()[3] << 24,
              (100 << 12) | 0);
    tnCacheProcessorAudioFormat split(LE, TN_AUDIO_CHANNEL_PER_ENTRY, 24);
    const auto channel = run(split, packed);
    ASSERT_NE(channel, nullptr);
    // A 24-bit target keeps the scale of the words, so 100 comes back as 25600.
    EXPECT_EQ(samplesOf(*channel, 24), (std::vector<std::int32_t>{100 * 256, -100 * 256}));
}
