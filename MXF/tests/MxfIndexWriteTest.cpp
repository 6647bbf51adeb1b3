/*
 * Drives the index side of the MXF parser on an in-memory file and compares the segments it builds
 * entry by entry. Entries added as GOP pictures first collect in a cache, because a temporal
 * offset depends on pictures stored later; the next GOP, an uncached entry or an explicit flush
 * moves them into the current segment. Uncached entries go straight to that segment, and a full
 * one is continued by another. A segment therefore has to be opened before entries can land
 * anywhere, and the cache has to be flushed before the last GOP can be checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "MemoryEssence.h"
#include "tnException.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

// Members are initialised in declaration order: the wrapper needs the file, and the parser
// reference points into the wrapper, so reordering them would bind to something not yet made.
struct Writer {
    std::shared_ptr<MemoryEssence> file = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnMxf> wrapper = tnMxf::create(file);
    tnMxfParser& parser = *wrapper->parser();

    // The shared pointer ends with this call, so the returned reference is good only while the
    // parser keeps the segment. The 2 and 1 come back as index SID and body SID in the
    // continuation test.
    MXFindexTableSegment& open(std::uint64_t start = 0, const tnMxfDeltaLayout* layout = nullptr) {
        std::shared_ptr<MXFindexTableSegment> segment;
        EXPECT_EQ(parser.addIndexTableSegment(false, (25ull << 32) | 1, start, 0, 0, 2, 1, layout, &segment), TN_S_OK);
        return *segment;
    }
    // A GOP stored I0 P3 B1 B2: (GOP position, temporal reference) in stored order.
    void gop(std::uint64_t offset) {
        // The offset at display slot d is the stored position of the picture with reference d,
        // minus d. Slot 1 is stored at 2, giving 1; slot 2 at 3, giving 1; slot 3 at 1, giving -2.
        // Hence the 0, 1, 1, -2 the tests expect.
        const std::int16_t references[] = {0, 3, 1, 2};
        for (std::uint16_t position = 0; position < 4; ++position)
            parser.addIndexEntry(offset + position * 100, position, references[position],
                                 static_cast<std::int8_t>(-position), position == 0 ? 0xC0 : 0x22, 0, 0, 0, 0);
    }
};

std::vector<int> temporalOffsets(const MXFindexTableSegment& segment) {
    std::vector<int> offsets;
    for (const auto& entry : segment.indexEntries) offsets.push_back(entry.temporalOffset);
    return offsets;
}

TEST(MxfIndexWrite, AGopStaysCachedUntilTheNextStartsThenGetsItsTemporalOffsets) {
    Writer w;
    MXFindexTableSegment& segment = w.open();
    w.gop(0);
    EXPECT_EQ(w.parser.indexEntryCache().size(), 4u);
    EXPECT_TRUE(segment.indexEntries.empty());
    // Position 0 again is what ends the first GOP; its four entries move to the segment and these
    // four take their place in the cache.
    w.gop(400);
    EXPECT_EQ(temporalOffsets(segment), (std::vector<int>{0, 1, 1, -2}));
    EXPECT_EQ(segment.indexEntries[1].streamOffset, 100u);
    EXPECT_EQ(segment.indexEntries[3].keyFrameOffset, -3);
    EXPECT_EQ(w.parser.indexEntryCache().size(), 4u);
    ASSERT_EQ(w.parser.flushIndexEntryCache(), TN_S_OK);
    EXPECT_EQ(temporalOffsets(segment), (std::vector<int>{0, 1, 1, -2, 0, 1, 1, -2}));
    EXPECT_EQ(segment.indexDuration, 8);
    EXPECT_EQ(segment.editUnitByteCount, 0u);
}

TEST(MxfIndexWrite, AGopCutShortIsWrittenWithTemporalOffsetZero) {
    Writer w;
    MXFindexTableSegment& segment = w.open();
    // I0 P3 B1: the picture displayed at 2 never came.
    w.parser.addIndexEntry(0, 0, 0, 0, 0xC0, 0, 0, 0, 0);
    w.parser.addIndexEntry(100, 1, 3, -1, 0x22, 0, 0, 0, 0);
    w.parser.addIndexEntry(200, 2, 1, -2, 0x33, 0, 0, 0, 0);
    w.parser.addIndexEntry(300, 0, 0, 0, 0xC0, 0, 0, 0, 0);
    // Slot 1 could be resolved, since its picture is stored at 2, but one gap zeroes the offsets
    // of the whole GOP.
    EXPECT_EQ(temporalOffsets(segment), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(w.parser.indexEntryCache().size(), 1u);
    // An uncached entry writes what the cache holds first.
    ASSERT_EQ(w.parser.addIndexEntryUncached(400, 0, 0x80, 0, 0, 0, 0), TN_S_OK);
    EXPECT_EQ(segment.indexEntries.size(), 5u);
    EXPECT_TRUE(w.parser.indexEntryCache().empty());
}

TEST(MxfIndexWrite, ASecondPictureAtOneGopPositionIsRefused) {
    Writer w;
    w.open();
    w.parser.addIndexEntry(0, 0, 0, 0, 0xC0, 0, 0, 0, 0);
    try {
        w.parser.addIndexEntry(100, 0 + 1, 1, 0, 0x22, 0, 0, 0, 0);
        // Position 1 is already taken by the entry before; only position 0 starts a new GOP, so
        // this one clashes.
        w.parser.addIndexEntry(200, 1, 2, 0, 0x22, 0, 0, 0, 0);
        FAIL() << "no exception";
    } catch (const tnException& failure) {
        EXPECT_EQ(failure.code(), tnMxfParser::kIndexCacheClash);
    }
    // The refused entry leaves the cache as it was, with positions 0 and 1.
    EXPECT_EQ(w.parser.indexEntryCache().size(), 2u);
}

TEST(MxfIndexWrite, WithoutASegmentNothingIsAdded) {
    Writer w;
    EXPECT_EQ(w.parser.addIndexEntryUncached(0, 0, 0x80, 0, 0, 0, 0), tnMxfParser::kNoIndexSegment);
    EXPECT_EQ(w.parser.dischargeIndexSegments(), tnMxfParser::kNoIndexSegment);
}

TEST(MxfIndexWrite, AFullSegmentIsContinuedByOneStartingWhereItEnds) {
    // An entry takes 11 bytes, and 4 more once it carries a slice offset: (65535 - 8) / 11 = 5957
    // and 65527 / 15 = 4368, rounded down.
    struct Case {
        std::uint32_t firstSlice;
        std::size_t capacity;
    };
    // 8 bytes of array header and the entries fill the item's 16-bit length.
    for (const Case c : {Case{0, 5957}, Case{64, 4368}}) {
        SCOPED_TRACE(c.capacity);
        Writer w;
        const tnMxfDeltaLayout layout{0, 0, 4, 2, 0, 0};
        MXFindexTableSegment& first = w.open(10, &layout);
        // Runs one past the capacity, so exactly one entry spills into the second segment.
        for (std::size_t i = 0; i <= c.capacity; ++i)
            ASSERT_EQ(w.parser.addIndexEntryUncached(i * 10, 0, 0x80, 0, 0, c.firstSlice, 0), TN_S_OK);
        ASSERT_EQ(w.parser.indexSegments().size(), 2u);
        const MXFindexTableSegment& second = *w.parser.indexSegments().back();
        EXPECT_EQ(first.indexEntries.size(), c.capacity);
        EXPECT_EQ(second.indexEntries.size(), 1u);
        // The first segment starts at 10, so with 5957 entries the next one starts at 5967.
        EXPECT_EQ(second.indexStartPosition, 10 + static_cast<std::int64_t>(c.capacity));
        EXPECT_EQ(second.indexSID, 2u);
        EXPECT_EQ(second.bodySID, 1u);
        EXPECT_EQ(second.deltaEntries.size(), first.deltaEntries.size());
        EXPECT_EQ(second.sliceCount, c.firstSlice ? 1 : first.sliceCount);
    }
}

using Delta = std::tuple<int, int, std::uint32_t>;
std::vector<Delta> deltas(const MXFindexTableSegment& segment) {
    std::vector<Delta> out;
    for (const auto& d : segment.deltaEntries) out.emplace_back(d.posTableIndex, d.slice, d.elementDelta);
    return out;
}

TEST(MxfIndexWrite, DeltaEntriesFollowTheElementLayout) {
    MXFindexTableSegment segment;
    segment.setDeltaEntries(tnMxfDeltaLayout{97, 0, 3860, 4, 2, 0});
    // Within a slice the delta grows by element size, and it restarts at 0 in the next slice: the
    // last four stand 3860 apart, up to 3 x 3860 = 11580.
    EXPECT_EQ(deltas(segment),
              (std::vector<Delta>{
                  {0, 0, 0}, {0, 0, 97}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 3, 3860}, {0, 3, 7720}, {0, 3, 11580}}));
    MXFindexTableSegment plain;
    plain.setDeltaEntries(tnMxfDeltaLayout{});
    EXPECT_EQ(deltas(plain), (std::vector<Delta>{{0, 0, 0}}));
}

TEST(MxfIndexWrite, AReorderedPictureMarksItsElementsDeltaEntry) {
    Writer w;
    const tnMxfDeltaLayout layout{97, 0, 3860, 1, 0, 0};
    MXFindexTableSegment& segment = w.open(0, &layout);
    EXPECT_EQ(deltas(segment), (std::vector<Delta>{{0, 0, 0}, {0, 0, 97}, {0, 1, 0}}));
    // With a system item the picture is the second element.
    w.parser.addIndexEntry(400, 0, 1, 0, 0xC0, 0, 1, 0, 0);
    w.parser.addIndexEntry(500, 1, 0, 0, 0x33, 0, 1, 0, 0);
    ASSERT_EQ(w.parser.flushIndexEntryCache(), TN_S_OK);
    // The pictures were stored in the order 1, 0, so their offsets are not zero, and the delta
    // entry at index 1, the element position passed in, gets -1.
    EXPECT_EQ(deltas(segment), (std::vector<Delta>{{0, 0, 0}, {-1, 0, 97}, {0, 1, 0}}));
    // Fewer delta entries than the element's position: nothing to mark.
    MXFindexTableSegment& bare = w.open(6);
    bare.deltaEntries.clear();
    w.parser.addIndexEntry(600, 0, 1, 0, 0xC0, 0, 1, 0, 0);
    w.parser.addIndexEntry(700, 1, 0, 0, 0x33, 0, 1, 0, 0);
    ASSERT_EQ(w.parser.flushIndexEntryCache(), TN_S_OK);
    EXPECT_TRUE(bare.deltaEntries.empty());
    // The offsets are still worked out and written when there is no delta entry to mark.
    EXPECT_EQ(temporalOffsets(bare), (std::vector<int>{1, -1}));
}

TEST(MxfIndexWrite, DischargedSegmentsComeBackFirstForTheFooter) {
    Writer w;
    MXFindexTableSegment& first = w.open();
    for (int i = 0; i < 3; ++i) w.parser.addIndexEntryUncached(i * 10, 0, 0x80, 0, 0, 0, 0);
    ASSERT_EQ(w.parser.dischargeIndexSegments(), TN_S_OK);
    ASSERT_EQ(w.parser.indexSegments().size(), 1u);
    // Discharging leaves a fresh segment open that starts where the old one ended, 0 + 3 entries.
    EXPECT_EQ(w.parser.indexSegments().front()->indexStartPosition, 3);
    w.parser.addIndexEntryUncached(30, 0, 0x80, 0, 0, 0, 0);
    w.parser.gatherIndexSegments();
    ASSERT_EQ(w.parser.indexSegments().size(), 2u);
    EXPECT_EQ(w.parser.indexSegments().front().get(), &first);
    EXPECT_TRUE(w.parser.dischargedSegments().empty());
    MemoryEssence out;
    ASSERT_EQ(w.parser.writeIndexSegments(1, out), TN_S_OK);
    // Items 0x3F11, 0x3F12 and 0x3F13 are written with the value 0.
    for (const std::uint8_t tag : {0x11, 0x12, 0x13}) {
        // A local set item: two bytes of tag, two bytes of length (1), then the value.
        const std::vector<std::uint8_t> item{0x3F, tag, 0x00, 0x01, 0x00};
        EXPECT_NE(std::search(out.bytes.begin(), out.bytes.end(), item.begin(), item.end()), out.bytes.end());
    }
}

}  // namespace
