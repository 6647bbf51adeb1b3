#include <gtest/gtest.h>

#include "MemoryEssence.h"
#include "tnMxf.h"

namespace {

TEST(MxfWriteSetup, TheAudioLayoutFollowsTheTrackFlags) {
    struct Case {
        std::uint32_t channels;
        std::uint64_t flags;
        std::uint32_t total, tracks, perTrack;
    };
    const Case cases[] = {
        {6, tnMxf::kEightChannelTracks, 8, 1, 8},
        {6, tnMxf::kEightChannelTracksToo, 8, 1, 8},
        {8, tnMxf::kEightChannelTracks, 16, 2, 8},
        {9, tnMxf::kEightChannelTracks, 16, 2, 8},
        {0, tnMxf::kEightChannelTracks, 8, 1, 8},
        {6, tnMxf::kPairTracks, 6, 3, 2},
        {5, tnMxf::kPairTracks, 6, 3, 2},
        {6, tnMxf::kMonoTracks, 6, 6, 1},
        {6, 0, 6, 1, 6},
        {6, tnMxf::kMonoTracks | tnMxf::kPairTracks, 6, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, flags " << c.flags);
        auto wrapper = tnMxf::create(std::make_shared<MemoryEssence>());
        wrapper->setAudioLayout(c.channels, c.flags);
        EXPECT_EQ(wrapper->audioChannelTotal(), c.total);
        EXPECT_EQ(wrapper->audioTrackTotal(), c.tracks);
        EXPECT_EQ(wrapper->channelsPerTrack(), c.perTrack);
        EXPECT_EQ(wrapper->writerFlags(), c.flags);
    }
}

}  // namespace
