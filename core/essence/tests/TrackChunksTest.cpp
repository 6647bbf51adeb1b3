/*
 * Checks that writeTrackChunks splits one interleaved audio block into a chunk per track, each
 * holding that track's channels for all frames, and writes the chunks one after another. The
 * expected files are cut from the same block the test writes.
 */
#include <gtest/gtest.h>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"

namespace {

using essence_test::pathOf;

// Interleaved audio of 4 channels of 16 bits, 3 sample frames: byte values
// tell channel and frame apart (frame × 16 + channel × 2 + byte).
std::string interleaved() {
    // 24 bytes, 8 to a frame, all different: the last sample, frame 2 and channel 3, is 38 and 39.
    std::string block;
    for (int frame = 0; frame < 3; ++frame) {
        for (int channel = 0; channel < 4; ++channel) {
            block.push_back(static_cast<char>(frame * 16 + channel * 2));
            block.push_back(static_cast<char>(frame * 16 + channel * 2 + 1));
        }
    }
    return block;
}

// The channels [first, first + count) of every frame of interleaved().
std::string channels(int first, int count) {
    const std::string block = interleaved();
    std::string out;
    // channels(2, 2) takes 4 bytes at offsets 4, 12 and 20.
    for (int frame = 0; frame < 3; ++frame) out += block.substr(frame * 8 + first * 2, count * 2);
    return out;
}

TEST(TrackChunks, EachTrackTakesItsChannelsOneChunkAfterTheOther) {
    const struct {
        std::uint32_t tracks;
        std::string expected;
    } cases[] = {
        {1, interleaved()},
        {2, channels(0, 2) + channels(2, 2)},
        {4, channels(0, 1) + channels(1, 1) + channels(2, 1) + channels(3, 1)},
    };
    for (const auto& c : cases) {
        const auto file = halvex::test::freshDir("chunks") / "audio.raw";
        tnEssenceFile essence(256, tnEssence::kNoFileManager);
        essence.setPath(pathOf(file));
        ASSERT_EQ(essence.create(), TN_S_OK);
        const std::string block = interleaved();
        ASSERT_EQ(essence.writeTrackChunks(block.data(), static_cast<std::uint32_t>(block.size()), 4, c.tracks, 2),
                  TN_S_OK);
        // Splitting reorders the bytes but adds none, so the position advances by the block's size
        // whatever the track count.
        EXPECT_EQ(essence.position(), block.size());
        ASSERT_EQ(essence.close(), TN_S_OK);
        EXPECT_EQ(halvex::test::readFile(file), c.expected) << c.tracks << " tracks";
    }
}

}  // namespace
