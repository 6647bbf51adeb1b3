/*
 * Checks the AVI plug-in's capability words, version, display name and the size and ends of its
 * sampling list.
 */
#include <gtest/gtest.h>

#include "tnAVICapabilities.h"
#include "tnAttributeKeys.h"

namespace {

TEST(AVICapabilities, FlagWordsByTheCategorysLowByte) {
    const struct {
        std::uint32_t category;
        std::uint32_t word;
    } cases[] = {{1, 0x41D}, {0x101, 0x41D}, {2, 0x1008}, {16, 0x816C}, {3, 0}, {0, 0}};
    const tnAVICapabilities capabilities;
    for (const auto& c : cases) {
        // The free function and the class must agree on each case; 0x101 gets the word of 1 since
        // only the low byte counts.
        EXPECT_EQ(aviCapabilityWord(c.category), c.word) << c.category;
        EXPECT_EQ(capabilities.capabilities(c.category), c.word) << c.category;
    }
    EXPECT_EQ(capabilities.version(), 0x4000000u);
    EXPECT_EQ(capabilities.displayName(), L"AVI");
}

TEST(AVICapabilities, SeventeenSamplingsFromDvToFFV1) {
    const tnAVICapabilities capabilities;
    const tnVSList& list = capabilities.videoSamplings();
    // Asserted, so that a shorter list stops the test before at(16) is reached.
    ASSERT_EQ(list.size(), 17u);
    EXPECT_TRUE(list.at(0)->isEqual(tnAttributeKeys::kFamily, L"dv"));
    EXPECT_TRUE(list.at(16)->isEqual(tnAttributeKeys::kFamily, L"ffmpeg"));
}

}  // namespace
