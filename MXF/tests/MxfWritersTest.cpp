/*
 * Checks the OP1a file writers and what they tell the objects around them. The writers are created
 * over in-memory essence and asked for their KAG, footer layout, track names and hold on ancillary
 * processors. The last test works one level down: it drives the parser of a wrapper that overrides
 * writerSetListed, to see which sets are reported, in what order, and which answers reach the
 * caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ANCDataPostProcessor.h"
#include "MemoryEssence.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace {

// Succeeds without touching the buffer, so that only its lifetime matters to the test that uses
// it.
class IdleAncProcessor : public ANCDataPostProcessor {
public:
    tnResult processFrame(const tnTimecode&, TransferBuffer&) override { return TN_S_OK; }
    tnResult finish(tnResult) override { return TN_S_OK; }
};

TEST(MxfWriters, ALegacyWriterGivenKagMinusOneWritesOp1aMultiTrackOn512) {
    auto writer = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
    // Minus one is not taken as a size: it selects 512, which must show up both in the writer and
    // in the parser's partition pack.
    ASSERT_EQ(writer->setKag(-1), TN_S_OK);
    EXPECT_EQ(writer->kagSize(), 512u);
    const auto parser = writer->currentParser();
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->pack().kagSize, 512u);
    // Counted from zero, byte 13 of the label is the package complexity, 1 for a single package,
    // and byte 14 holds the qualifiers, where 0x09 has the multi-track bit 0x08 set.
    EXPECT_EQ(parser->pack().operationalPattern->bytes()[14], 0x09);
    EXPECT_EQ(parser->pack().operationalPattern->bytes()[13], 0x01);
}

TEST(MxfWriters, FooterLayoutByWriterAndClosedHeader) {
    auto legacy = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
    auto xdcam = tnMxfOp1aFileExXDCamStyle::create(std::make_shared<MemoryEssence>());
    EXPECT_FALSE(legacy->xdcamStyle());
    EXPECT_TRUE(xdcam->xdcamStyle());
    // The same two writers are used for both values, so the layout has to follow closedHeader as
    // it stands at the call. Only the second half of the XDCAM pair reacts to it; the legacy pair
    // stays the same.
    for (const bool closed : {false, true}) {
        legacy->closedHeader = closed;
        xdcam->closedHeader = closed;
        EXPECT_EQ(legacy->footerLayout(), std::make_pair(true, false));
        EXPECT_EQ(xdcam->footerLayout(), std::make_pair(false, !closed));
    }
}

TEST(MxfWriters, DestroyingAWriterReleasesItsAncillaryProcessors) {
    auto first = std::make_shared<IdleAncProcessor>();
    auto second = std::make_shared<IdleAncProcessor>();
    {
        auto writer = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
        writer->addAncProcessor(first);
        writer->addAncProcessor(second);
        EXPECT_EQ(writer->ancProcessorCount(), 2u);
        // One count is the local pointer, the other the writer's. The inner block ends the
        // writer's life, after which the count must drop back to 1.
        EXPECT_EQ(first.use_count(), 2);
    }
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
}

TEST(MxfWriters, LegacySoundTracksAreNamedByTheirChannels) {
    struct Case {
        std::uint64_t flags;
        std::uint32_t index;
        const wchar_t* name;
    };
    // A track with index i starts at channel i × channels per track + 1: index 1 in pairs gives
    // 3-4, in eights 9-16. The six channels fill only one track of eight, so the name is formed
    // without regard to how many tracks exist.
    const Case cases[] = {
        {tnMxf::kMonoTracks, 0, L"Audio 1"},
        {tnMxf::kMonoTracks, 2, L"Audio 3"},
        {tnMxf::kPairTracks, 0, L"Audio 1-2"},
        {tnMxf::kPairTracks, 1, L"Audio 3-4"},
        {tnMxf::kEightChannelTracks, 1, L"Audio 9-16"},
        {0, 0, L"Audio 1-6"},
    };
    for (const Case& c : cases) {
        auto writer = tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>());
        writer->setAudioLayout(6, c.flags);
        EXPECT_EQ(writer->soundTrackName(c.index), c.name);
    }
    // No audio laid out yet: one channel a track.
    EXPECT_EQ(tnMxfOp1aFileExLegacy::create(std::make_shared<MemoryEssence>())->soundTrackName(1), L"Audio 2");
}

// A wrapper that is told of every set its writer lists.
class ListeningMxf : public tnMxf {
public:
    using tnMxf::tnMxf;
    // Keeps the order of the calls and returns whatever the test has put in answer. The stored
    // pointers do not own the sets, so they are good only while the model keeps those sets alive.
    tnResult writerSetListed(KLVset& set) override {
        listed.push_back(&set);
        return answer;
    }
    std::vector<KLVset*> listed;
    tnResult answer = TN_S_OK;
};

TEST(MxfWriters, TheWrapperIsToldOfEverySetTheWriterLists) {
    auto wrapper = std::make_shared<ListeningMxf>(std::make_shared<MemoryEssence>());
    tnMxfParser& model = *wrapper->parser();
    wrapper->answer = TN_E_DOLBY_E_WRITE;
    // The error is also the answer for the preface, yet the content storage is still listed after
    // it.
    EXPECT_EQ(model.setOperationalPattern(tnMxfParser::kOp1a, 512, wrapper->labelTable(), false), wrapper->answer);
    // The preface, then the content storage, whose answer is the result.
    ASSERT_EQ(wrapper->listed.size(), 2u);
    EXPECT_EQ(wrapper->listed.front(), model.preface());
    EXPECT_EQ(wrapper->listed.back(), &model.contentStorage());

    wrapper->answer = TN_S_OK;
    tnUMID material;
    material.generate(0x0F);
    model.addMaterialPackage(&material, L"m");
    // Only one material package has been added, so the first entry of the map is that one.
    EXPECT_EQ(wrapper->listed.back(), model.materialPackages().begin()->second);
    EXPECT_EQ(model.registerWriterSet(&model.contentStorage(), false), TN_S_OK);

    // Opening an index segment tells it too, whatever it answers.
    wrapper->answer = TN_E_DOLBY_E_WRITE;
    std::shared_ptr<MXFindexTableSegment> segment;
    EXPECT_EQ(model.addIndexTableSegment(false, (25ull << 32) | 1, 0, 0, 0, 2, 1, nullptr, &segment), TN_S_OK);
    EXPECT_EQ(wrapper->listed.back(), segment.get());
}

}  // namespace
