#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compositionInfo.h"
#include "tnAudioTimeline.h"
#include "tnClip.h"
#include "tnDelegatedComposition.h"
#include "tnErrorStringTable.h"

// A delegated clip's audio: one channel taken out of a read of all the
// source's audio, and the silence of a filler.

namespace {

// Chunks of the layout, each of the channels given.
tnAudioChunkInformation chunksOf(std::uint32_t layout, std::uint32_t bits, const std::vector<std::uint32_t>& channels) {
    tnAudioChunkInformation chunks;
    for (const std::uint32_t count : channels) {
        tnAudioTimeline entry;
        entry.format().channels = count;
        entry.format().audioCoding = layout;
        entry.format().bitsPerSample = bits;
        entry.format().byteOrder = kAudioLittleEndian;
        chunks.entries().push_back(entry);
    }
    return chunks;
}

// Every byte of the source is its own index: the bytes written say where
// they were taken from.
std::vector<std::uint8_t> indexBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(DelegatedAudio, OneChannelComesOutOfTheSourcesChunks) {
    const struct {
        const char* name;
        std::uint32_t layout;
        std::uint32_t bits;
        std::vector<std::uint32_t> channels;
        std::uint32_t bytes;
        std::uint32_t channel;
        tnResult result;
        // The offsets of the source bytes written, in order.
        std::vector<std::uint32_t> taken;
    } cases[] = {
        // Two stereo chunks of 16-bit samples, 3 frames each (12 bytes a
        // chunk): channel 3 is the second sample of each pair of chunk 2.
        {"stereo pairs", TN_AUDIO_INTERLEAVED, 16, {2, 2}, 24, 3, TN_S_OK, {14, 15, 18, 19, 22, 23}},
        // Mono chunks: the chunk is copied whole.
        {"mono", TN_AUDIO_CHANNEL_PER_ENTRY, 16, {1, 1, 1}, 12, 1, TN_S_OK, {4, 5, 6, 7}},
        // 24-bit stereo: 3 bytes of the second channel of each frame.
        {"24-bit", TN_AUDIO_INTERLEAVED, 24, {2}, 12, 1, TN_S_OK, {3, 4, 5, 9, 10, 11}},
        // Chunks of unequal channel counts are walked by their own counts.
        {"mono then stereo", TN_AUDIO_INTERLEAVED, 16, {1, 2}, 12, 2, TN_S_OK, {6, 7, 10, 11}},
        {"past the channels", TN_AUDIO_INTERLEAVED, 16, {2, 2}, 24, 4, TN_E_INVALID_TRACK_NUMBER, {}},
        {"compressed", TN_AUDIO_COMPRESSED_INTERLEAVED, 16, {2}, 24, 0, TN_S_OK, {}},
        // Less than one sample frame, and no audio at all: nothing written.
        {"part of a frame", TN_AUDIO_INTERLEAVED, 16, {2}, 3, 1, TN_S_OK, {}},
        {"no AES3 frame", TN_AUDIO_AES3, 24, {8}, 0, 2, TN_S_OK, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tnAudioChunkInformation chunks = chunksOf(c.layout, c.bits, c.channels);
        const std::vector<std::uint8_t> source = indexBytes(c.bytes);
        std::vector<std::uint8_t> out(64, 0xEE);
        std::uint32_t written = 0;
        tnAudioChunkInformation described;
        EXPECT_EQ(
            tnDelegatedClip::extractChannel(source.data(), c.bytes, chunks, c.channel, out.data(), written, described),
            c.result);
        ASSERT_EQ(written, c.taken.size());
        for (std::size_t i = 0; i < c.taken.size(); ++i) EXPECT_EQ(out[i], c.taken[i]) << i;
        EXPECT_EQ(out[written], 0xEE);
        if (c.result == TN_S_OK && !c.taken.empty()) {
            ASSERT_EQ(described.entries().size(), 1u);
            const auto& format = described.entries().front().format();
            EXPECT_EQ(format.channels, 1u);
            EXPECT_EQ(format.audioCoding, static_cast<std::uint32_t>(TN_AUDIO_CHANNEL_PER_ENTRY));
            EXPECT_EQ(format.bitsPerSample, c.bits);
        }
    }
}

TEST(DelegatedAudio, AnAes3ChannelIsAWordOfItsChunksFramesUnpacked) {
    // Two chunks of 2 AES3 frames (32 bytes each) of eight channels: channel
    // 10 is word 2 of the second chunk's frames.
    const tnAudioChunkInformation chunks = chunksOf(TN_AUDIO_AES3, 24, {8, 8});
    std::vector<std::uint8_t> source(4 * 32, 0);
    auto putWord = [&](std::size_t at, std::uint32_t sample) {
        const std::uint32_t word = sample << 4 | 0x5;
        for (int i = 0; i < 4; ++i)
            source[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
    };
    putWord(2 * 32 + 8, 0xABCDEF);
    putWord(3 * 32 + 8, 0x123456);
    putWord(0 * 32 + 8, 0x777777);  // the same word of the first chunk
    std::vector<std::uint8_t> out(16, 0xEE);
    std::uint32_t written = 0;
    tnAudioChunkInformation described;
    ASSERT_EQ(tnDelegatedClip::extractChannel(source.data(), static_cast<std::uint32_t>(source.size()), chunks, 10,
                                              out.data(), written, described),
              TN_S_OK);
    ASSERT_EQ(written, 6u);
    const std::vector<std::uint8_t> expected{0xEF, 0xCD, 0xAB, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 6), expected);
    EXPECT_EQ(described.entries().front().format().bitsPerSample, 24u);
    EXPECT_EQ(described.entries().front().format().channels, 1u);

    // 16-bit AES3 keeps the upper 16 bits of the sample.
    const tnAudioChunkInformation sixteen = chunksOf(TN_AUDIO_AES3, 16, {8, 8});
    ASSERT_EQ(tnDelegatedClip::extractChannel(source.data(), static_cast<std::uint32_t>(source.size()), sixteen, 10,
                                              out.data(), written, described),
              TN_S_OK);
    ASSERT_EQ(written, 4u);
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(out[1], 0xAB);
    // A chunk the read does not hold.
    EXPECT_EQ(tnDelegatedClip::extractChannel(source.data(), static_cast<std::uint32_t>(source.size()), chunks, 16,
                                              out.data(), written, described),
              TN_E_INVALID_TRACK_NUMBER);
}

// A filler whose real clip's source is described by the record.
std::shared_ptr<tnDelegatedClip> fillerOf(const compositionInfo& description) {
    auto filler = std::make_shared<tnDelegatedClip>(nullptr, std::make_shared<tnRefClip>(), true);
    tnDelegatedClip real(nullptr, std::make_shared<tnRefClip>());
    filler->useReaderOf(real, description);
    return filler;
}

TEST(DelegatedAudio, AFillerAt2997FollowsTheCadenceOfItsSource) {
    compositionInfo ntsc;
    ntsc.videoFrameRate = TN_FR_29_97;
    ntsc.audioTrackCount = 1;
    ntsc.bitsPerSample = 24;
    ntsc.audioFrameGroup = 5;
    ntsc.audioSamplesPerGroup = 8008;
    const auto filler = fillerOf(ntsc);
    std::vector<std::uint32_t> samples;
    std::vector<std::uint8_t> out(32 * 1024);
    for (std::uint32_t frame = 0; frame < 6; ++frame) {
        std::fill(out.begin(), out.end(), 0xEE);
        std::uint32_t written = 0;
        tnAudioTimeline timeline;
        ASSERT_EQ(filler->readAudio(0, frame, 1, out.data(), written, timeline), TN_S_OK);
        samples.push_back(written / 3);
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + written, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(out[written], 0xEE);
        EXPECT_EQ(timeline.format().channels, 1u);
        EXPECT_EQ(timeline.format().bitsPerSample, 24u);
        EXPECT_EQ(timeline.format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_CHANNEL_PER_ENTRY));
    }
    EXPECT_EQ(samples, (std::vector<std::uint32_t>{1602, 1601, 1602, 1601, 1602, 1602}));
    // Five frames at once: the whole cadence.
    std::uint32_t written = 0;
    tnAudioTimeline timeline;
    ASSERT_EQ(filler->readAudio(0, 5, 5, out.data(), written, timeline), TN_S_OK);
    EXPECT_EQ(written, 8008u * 3);
}

TEST(DelegatedAudio, SilenceOfASourceWithoutAudioIsRefused) {
    compositionInfo silent;
    silent.videoFrameRate = TN_FR_25;
    const auto filler = fillerOf(silent);
    std::uint8_t out[16] = {};
    std::uint32_t written = 7;
    tnAudioTimeline timeline;
    EXPECT_EQ(filler->readAudio(0, 0, 1, out, written, timeline), TN_E_NO_AUDIO_TRACKS);
    EXPECT_EQ(written, 7u);
}

}  // namespace
