#include <gtest/gtest.h>

#include "MemoryEssence.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace {

TEST(MxfWriters, ALegacyWriterGivenKagMinusOneWritesOp1aMultiTrackOn512) {
    auto writer = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
    ASSERT_EQ(writer->setKag(-1), TN_S_OK);
    EXPECT_EQ(writer->kagSize(), 512u);
    const auto parser = writer->currentParser();
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->pack().kagSize, 512u);
    EXPECT_EQ(parser->pack().operationalPattern->bytes()[14], 0x09);
    EXPECT_EQ(parser->pack().operationalPattern->bytes()[13], 0x01);
}

TEST(MxfWriters, FooterLayoutByWriterAndClosedHeader) {
    auto legacy = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
    auto xdcam = tnMxfOp1aFileExXDCamStyle::create(std::make_shared<MemoryEssence>());
    EXPECT_FALSE(legacy->xdcamStyle());
    EXPECT_TRUE(xdcam->xdcamStyle());
    for (const bool closed : {false, true}) {
        legacy->closedHeader = closed;
        xdcam->closedHeader = closed;
        EXPECT_EQ(legacy->footerLayout(), std::make_pair(true, false));
        EXPECT_EQ(xdcam->footerLayout(), std::make_pair(false, !closed));
    }
}

TEST(MxfWriters, DestroyingAWriterReleasesItsAncillaryProcessors) {
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    {
        auto writer = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
        writer->addAncProcessor(first);
        writer->addAncProcessor(second);
        EXPECT_EQ(writer->ancProcessorCount(), 2u);
        EXPECT_EQ(first.use_count(), 2);
    }
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
}

}  // namespace
