// The segment set of the index tables (its order, repeated segments, the
// partition each segment marks) and the small-block read mode held over the
// scans of a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "MemoryEssence.h"
#include "tnEssenceFile.h"
#include "tnEssenceGuards.h"
#include "tnMxfIndex.h"
#include "tnMxfParser.h"

namespace {

// Sets the three fields the order depends on and leaves the rest at their defaults. Two calls with
// equal arguments give separate objects that compare as equal.
std::shared_ptr<MXFindexTableSegment> segment(std::uint32_t bodySID, std::int64_t start, std::int64_t duration) {
    auto made = std::make_shared<MXFindexTableSegment>();
    made->bodySID = bodySID;
    made->indexStartPosition = start;
    made->indexDuration = duration;
    return made;
}

// Two segments and the expected answer of the comparison in both directions, since one direction
// alone could not tell equal from greater.
struct OrderCase {
    std::uint32_t bodyA;
    std::int64_t startA;
    std::int64_t durationA;
    std::uint32_t bodyB;
    std::int64_t startB;
    std::int64_t durationB;
    bool aFirst;
    bool bFirst;
};

class SegmentOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(SegmentOrderTest, SortsByBodyThenStartThenDuration) {
    const OrderCase& c = GetParam();
    const auto a = segment(c.bodyA, c.startA, c.durationA);
    const auto b = segment(c.bodyB, c.startB, c.durationB);
    const tnMxfIndexSegmentLess less;
    // False both ways means the two are equivalent, and an ordered set then keeps just one of
    // them.
    EXPECT_EQ(less(a, b), c.aFirst);
    EXPECT_EQ(less(b, a), c.bFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentOrderTest,
    testing::Values(OrderCase{1, 5000, 10, 2, 0, 10, true, false},    // the body first, whatever the start
                    OrderCase{1, 100, 10, 1, 200, 5, true, false},    // then the start
                    OrderCase{1, 100, 10, 1, 100, 25, true, false},   // then the duration, shorter first
                    OrderCase{1, 100, 10, 1, 100, 10, false, false},  // equal: one segment
                    // Starts and durations compare as unsigned: a negative one sorts last.
                    OrderCase{1, -1, 10, 1, 100, 10, false, true}, OrderCase{1, 0, -1, 1, 0, 10, false, true}));

class IndexTablesTest : public testing::Test {
protected:
    // Indexing the map creates the entry, with its flags at their defaults, so the marks seen
    // later come from the tables.
    void partitionsAt(std::initializer_list<std::uint64_t> offsets) {
        for (const std::uint64_t offset : offsets) m_partitions[offset].partitionOffset = offset;
    }
    // The offsets of the partitions marked as read and holding an index.
    std::vector<std::uint64_t> marked() const {
        std::vector<std::uint64_t> offsets;
        for (const auto& [offset, entry] : m_partitions) {
            // Reading a partition's pack and finding its index are marked together here; an entry
            // with one flag alone is a failure even though it would not be listed.
            EXPECT_EQ(entry.packRead, entry.hasIndex) << offset;
            if (entry.packRead && entry.hasIndex) offsets.push_back(offset);
        }
        return offsets;
    }

    // Declared before the tables because they are built on it, and members are initialised in the
    // order of declaration. The tables mark their partitions in this very map, which is how
    // marked() sees the result.
    std::map<std::uint64_t, tnMxfPartitionEntry> m_partitions;
    tnMxfIndexTables m_tables{m_partitions};
};

struct MarkCase {
    std::uint64_t position;
    std::vector<std::uint64_t> marked;
};

class SegmentMarkTest : public IndexTablesTest, public testing::WithParamInterface<MarkCase> {};

TEST_P(SegmentMarkTest, MarksTheLastPartitionStartingBeforeThePosition) {
    partitionsAt({0, 1000, 5000});
    m_tables.addSegment(segment(1, 0, 10), GetParam().position);
    // The segment is filed in each case, also at position 0, where there is no partition to mark.
    EXPECT_EQ(m_tables.segments().size(), 1u);
    EXPECT_EQ(marked(), GetParam().marked);
}

// The comparison is strict: a segment at 1000 cannot lie inside a partition whose pack starts
// there, so 0 is marked, while 1001 already belongs to 1000.
INSTANTIATE_TEST_SUITE_P(Positions, SegmentMarkTest,
                         testing::Values(MarkCase{4200, {1000}}, MarkCase{1000, {0}}, MarkCase{1001, {1000}},
                                         MarkCase{5001, {5000}}, MarkCase{0, {}}));

TEST_F(IndexTablesTest, KeepsTheFirstOfARepeatedSegmentAndStillMarksTheRepeatsPartition) {
    partitionsAt({0, 1000, 5000});
    const auto body = segment(1, 0, 10);
    const auto repeat = segment(1, 0, 10);
    EXPECT_TRUE(m_tables.insert(body, 1200));
    // 5400 lies in the partition at 5000, which gets its mark although the segment is refused.
    EXPECT_FALSE(m_tables.insert(repeat, 5400));
    ASSERT_EQ(m_tables.segments().size(), 1u);
    // Compares the pointers, since the two segments are equal in value and would not show which
    // one was kept.
    EXPECT_EQ(m_tables.segments().begin()->get(), body.get());
    EXPECT_EQ(marked(), (std::vector<std::uint64_t>{1000, 5000}));
    // The set shares the first; the repeat is the caller's alone.
    EXPECT_EQ(body.use_count(), 2);
    EXPECT_EQ(repeat.use_count(), 1);
}

TEST_F(IndexTablesTest, FilesSegmentsWithoutAnyPartitionKnown) {
    m_tables.addSegment(segment(2, 0, 10), 300);
    // Added second but first in order, as its body number is the lower one. Filing must not create
    // partition entries either, as the empty map below shows.
    m_tables.addSegment(segment(1, 50, 10), 600);
    ASSERT_EQ(m_tables.segments().size(), 2u);
    EXPECT_EQ((*m_tables.segments().begin())->bodySID, 1u);
    EXPECT_TRUE(m_partitions.empty());
}

// An essence that is not a file and notes any change of its buffer mode.
class ModeNotingEssence : public MemoryEssence {
public:
    using MemoryEssence::MemoryEssence;
    std::uint32_t setBufferMode(std::uint32_t mode) override {
        // Counts calls, even those that would set the same mode again.
        ++changes;
        return mode;
    }
    int changes = 0;
};

TEST(ReadModeGuard, LeavesAnEssenceThatIsNotAFileAlone) {
    const auto essence = std::make_shared<ModeNotingEssence>();
    {
        const tnMxfReadModeGuard guard(essence);
        EXPECT_EQ(guard.buffer(), nullptr);
    }
    // Looked at after the guard is gone, so a change on entry or on exit would show.
    EXPECT_EQ(essence->changes, 0);
}

TEST(ReadModeGuard, HoldsSmallReadsOverItsScopeAndRestoresTheModeOnEveryWayOut) {
    const auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    const auto buffer = essence->getBuffer();
    // Starts from a known mode, so that the checks after each scope have something definite to
    // find restored.
    buffer->setMode(IEssenceBuffer::kModeReads);
    {
        const tnRandomAccessGuard guard(essence);
        EXPECT_EQ(guard.buffer(), buffer);
        // Each of these checks sets the mode it expects to be in force, so it leaves the buffer
        // unchanged when the expectation holds.
        EXPECT_EQ(buffer->setMode(IEssenceBuffer::kModeSmallReads), IEssenceBuffer::kModeSmallReads);
    }
    EXPECT_EQ(buffer->setMode(IEssenceBuffer::kModeReads), IEssenceBuffer::kModeReads);

    // The exception unwinds the block before it is caught, which runs the guard's destructor. The
    // first scope used tnRandomAccessGuard and this one tnMxfReadModeGuard; both have to put the
    // mode back.
    EXPECT_THROW(
        {
            const tnMxfReadModeGuard guard(essence);
            throw std::runtime_error("scan failed");
        },
        std::runtime_error);
    EXPECT_EQ(buffer->setMode(IEssenceBuffer::kModeReads), IEssenceBuffer::kModeReads);
}

}  // namespace
