// The index tables over hand-made files: lazy reading partition by partition,
// the partition walk without a RIP, files taken as being recorded, broken
// chains, constant-size segments, Avid's doubled entries, the key-frame
// repair, and writing segments.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KLVWriter.h"
#include "MemoryEssence.h"
#include "MxfFixture.h"
#include "tnComposition.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

using mxf_test::append;
using mxf_test::encoded;

// An essence that keeps the record state it is told.
class RecordedEssence : public MemoryEssence {
public:
    using MemoryEssence::MemoryEssence;
    // Keeps the last state the parser reports, so tests can tell a file taken as being recorded
    // from one about which nothing was decided.
    void setRecordState(std::int32_t state) override { told = state; }
    std::int32_t told = kRecordStateUnknown;
};

struct Entry {
    std::uint64_t streamOffset;
    std::int8_t keyFrameOffset = 0;
    std::uint8_t flags = 0;
};

// A byte count other than zero makes a constant-size segment, which needs no entries; zero goes
// with a list of entries. The duration is not derived from that list, so tests can make the two
// disagree.
std::shared_ptr<MXFindexTableSegment> segment(std::int64_t start, std::int64_t duration, std::uint32_t byteCount,
                                              const std::vector<Entry>& entries = {}) {
    auto made = std::make_shared<MXFindexTableSegment>();
    made->newInstanceUid();
    made->indexEditRate = mxfRational(25, 1);
    made->indexStartPosition = start;
    made->indexDuration = duration;
    made->editUnitByteCount = byteCount;
    // These numbers must agree with the rest of the fixture: build() writes index stream 2 into
    // the packs, and the body partitions are made with body stream 1.
    made->indexSID = 2;
    made->bodySID = 1;
    for (const Entry& entry : entries) {
        MXFindexEntry indexEntry;
        indexEntry.streamOffset = entry.streamOffset;
        indexEntry.keyFrameOffset = entry.keyFrameOffset;
        indexEntry.flags = entry.flags;
        made->indexEntries.push_back(indexEntry);
    }
    return made;
}

// Variable-size entries of frames of 100 bytes from the edit unit first.
std::vector<Entry> frames(std::uint64_t first, int count) {
    // The offsets count in the essence stream and not in the file: frames(4, 4) gives 400, 500,
    // 600 and 700.
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) entries.push_back({(first + i) * 100});
    return entries;
}

// A body stream of 0 marks a partition without essence, such as the footer. bodyOffset is where
// the partition's essence starts in the stream, so it has to equal the bytes of the frames in the
// partitions before it.
struct Partition {
    explicit Partition(ul::Id k, std::uint32_t sid = 0, std::uint64_t offset = 0)
        : key(k), bodySID(sid), bodyOffset(offset) {}
    ul::Id key;
    std::uint32_t bodySID = 0;
    std::uint64_t bodyOffset = 0;
    std::vector<std::shared_ptr<MXFindexTableSegment>> segments;
    int frames = 0;     // picture KLVs of 100 bytes each
    bool clip = false;  // the frames in one KLV, back to back
};

// The header is not listed, as build() puts it in front. brokenAt counts with it, so 1 is the
// first listed partition, and -1 breaks none.
struct Layout {
    std::vector<Partition> partitions;
    bool rip = true;
    bool footerOffset = true;
    ul::Id pattern = ul::Op1a;
    // Which partition's previous-partition offset points at itself instead.
    int brokenAt = -1;
};

// A file of a header (with the one-track model's metadata) and the given
// partitions, each pack pointing back at the one before.
std::vector<std::uint8_t> build(const Layout& layout, mxf_test::Model& model, std::vector<std::uint64_t>& offsets) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> rip;
    // With the header at index 0, offsets[0] is the header's and offsets[1] that of the first
    // listed partition. The tests rely on this numbering.
    std::vector<Partition> all = {Partition{ul::PartitionPackHeader}};
    all.insert(all.end(), layout.partitions.begin(), layout.partitions.end());
    // Pack sizes do not depend on offsets: lay out once to learn them.
    for (int pass = 0; pass < 2; ++pass) {
        bytes.clear();
        rip.clear();
        // Saved before the list is cleared, because the second pass needs the footer's offset
        // while it writes the header, long before it gets to the footer again.
        const std::vector<std::uint64_t> known = offsets;
        offsets.clear();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Partition& partition = all[i];
            std::vector<std::uint8_t> index;
            for (const auto& made : partition.segments) append(index, encoded(*made));
            const std::vector<std::uint8_t> metadata = i == 0 ? model.metadata() : std::vector<std::uint8_t>{};
            MXFpackHeader pack;
            const std::uint64_t offset = bytes.size();
            pack.thisPartition = offset;
            // The partition's own offset is added at the end of the loop body, so the last one in
            // the list still belongs to the pack before.
            pack.previousPartition = i == 0 ? 0 : offsets.back();
            if (static_cast<int>(i) == layout.brokenAt) pack.previousPartition = offset;
            // The last partition is taken as the footer, so a layout without one has to switch
            // footerOffset off. In the first pass the field stays as it is, which does not change
            // the size of the pack.
            if (layout.footerOffset && pass == 1) pack.footerPartition = known.back();
            pack.headerByteCount = metadata.size();
            pack.indexByteCount = index.size();
            // A pack without index bytes must not name an index stream.
            pack.indexSID = index.empty() ? 0 : 2;
            pack.bodySID = partition.bodySID;
            pack.bodyOffset = partition.bodyOffset;
            pack.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(layout.pattern));
            pack.essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV)));
            MemoryEssence out;
            pack.write(out, tnULDictionary::entry(partition.key), true, true);
            append(bytes, out.bytes);
            append(bytes, metadata);
            append(bytes, index);
            if (partition.clip) {
                // One key and length for the whole clip, so its value holds the full 100 bytes of
                // each frame: 12 frames make 1200 bytes. Stream offsets then count from the value.
                append(bytes,
                       mxf_test::klv(tnULDictionary::entry(ul::CPdvDifItem).bytes(), partition.frames * 100, 0x11));
            } else {
                for (int frame = 0; frame < partition.frames; ++frame) {
                    // 80 bytes of value with the 16-byte key and 4-byte length make the 100 bytes
                    // that the index entries assume. Here stream offsets count from the key.
                    append(bytes, mxf_test::klv(tnULDictionary::entry(ul::CPdvDifItem).bytes(), 80, 0x11));
                }
            }
            offsets.push_back(offset);
            // Each partition is entered, the header and the footer too, with the body stream it
            // carries or 0.
            rip.emplace_back(partition.bodySID, offset);
        }
    }
    // Added after both passes, behind the last partition, so no offset already written is moved by
    // it.
    if (layout.rip) {
        mxf_test::File file;
        file.bytes = bytes;
        file.ripEntries = rip;
        file.rip();
        bytes = file.bytes;
    }
    return bytes;
}

struct Opened {
    std::shared_ptr<RecordedEssence> essence;
    std::shared_ptr<tnMxf> wrapper;
    tnResult parsed = 0;
    tnMxfParser& parser() { return *wrapper->parser(); }
};

// The essence is kept under its own type so that tests can read the state it was told. The
// composition is dropped, since they look at the parser.
Opened open(std::vector<std::uint8_t> bytes) {
    Opened opened;
    opened.essence = std::make_shared<RecordedEssence>(std::move(bytes));
    opened.wrapper = tnMxf::create(opened.essence);
    tnComposition composition(false);
    opened.parsed = opened.wrapper->parser()->parseModel(composition);
    return opened;
}

// Three body partitions of four frames each, then a footer.
Layout threeBodies(bool constantSize) {
    // Body n holds the edit units 4n to 4n + 3 and starts at 400n in the stream. In the offsets
    // from build(), 1 to 3 are the bodies and 4 is the footer.
    Layout layout;
    for (int body = 0; body < 3; ++body) {
        Partition partition{ul::PartitionPackBody, 1, static_cast<std::uint64_t>(body) * 400};
        partition.segments.push_back(constantSize ? segment(body * 4, 4, 100)
                                                  : segment(body * 4, 4, 0, frames(body * 4, 4)));
        partition.frames = 4;
        layout.partitions.push_back(std::move(partition));
    }
    layout.partitions.push_back(Partition{ul::PartitionPackFooter});
    return layout;
}

// File offset of the first essence byte of a body partition of the layout.
std::uint64_t essenceStart(const std::vector<std::uint8_t>& bytes, std::uint64_t packOffset) {
    tnUL key;
    // Takes the length as three bytes behind the 16-byte key and the first length byte, so the
    // next KLV starts 20 bytes plus this length further on.
    const std::uint64_t length = std::uint64_t{bytes[packOffset + 17]} << 16 |
                                 std::uint64_t{bytes[packOffset + 18]} << 8 | bytes[packOffset + 19];
    std::uint64_t at = packOffset + 20 + length;
    // The sixth key byte tells the index segments from the picture KLVs. The loop ends at the
    // first other key, so the partition must hold at least one frame. In the header it would run
    // over the metadata sets as well.
    while (bytes[at + 5] == 0x53) {  // index table segments
        at += 20 + (std::uint64_t{bytes[at + 17]} << 16 | std::uint64_t{bytes[at + 18]} << 8 | bytes[at + 19]);
    }
    return at;
}

TEST(MxfIndex, SegmentsAreReadPartitionByPartitionAsEditUnitsAreAskedFor) {
    mxf_test::Model model;
    std::vector<std::uint64_t> offsets;
    const auto bytes = build(threeBodies(true), model, offsets);
    Opened opened = open(bytes);
    ASSERT_EQ(opened.parsed, TN_S_OK);
    tnMxfParser& parser = opened.parser();
    // The counts are taken between the lookups, because each lookup may read a further partition.
    // Parsing alone reads one segment, asking for edit unit 5 a second and for 11 the third.
    EXPECT_EQ(parser.index().segments().size(), 1u);
    ASSERT_NE(parser.index().findSegment(5), nullptr);
    EXPECT_EQ(parser.index().segments().size(), 2u);
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(parser.frameOffset(5, offset, &size), TN_S_OK);
    // Edit unit 5 is the second of body 1, which holds 4 to 7, so it lies 100 bytes into the
    // essence there. In the same way 11 is the fourth of body 2, at 300.
    EXPECT_EQ(offset, essenceStart(bytes, offsets[2]) + 100);
    ASSERT_EQ(parser.frameOffset(11, offset, &size), TN_S_OK);
    EXPECT_EQ(parser.index().segments().size(), 3u);
    EXPECT_EQ(offset, essenceStart(bytes, offsets[3]) + 300);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(opened.essence->told, tnEssence::kRecordStateUnknown);
}

// What each file lacks or has twice, and whether it should then be taken as still being recorded.
struct WalkCase {
    const char* name;
    bool footerOffset;
    bool secondFooter;
    bool footer;
    bool inRecord;
};

TEST(MxfIndex, WithoutRipThePartitionsAreWalkedBackFromTheLastPack) {
    const WalkCase cases[] = {
        {"footer offset in the header", true, false, true, false},
        {"two footers", true, true, true, false},
        {"last pack searched from the end", false, false, true, false},
        {"no footer: being recorded", false, false, false, true},
    };
    for (const WalkCase& walk : cases) {
        SCOPED_TRACE(walk.name);
        mxf_test::Model model;
        Layout layout = threeBodies(false);
        layout.rip = false;
        layout.footerOffset = walk.footerOffset;
        // The footer offset in the header points at the second footer, so the walk has to pass
        // through the first to reach the bodies.
        if (walk.secondFooter) layout.partitions.push_back(Partition{ul::PartitionPackFooter});
        // Takes off the footer that threeBodies() added, which leaves a body as the last
        // partition.
        if (!walk.footer) layout.partitions.pop_back();
        std::vector<std::uint64_t> offsets;
        const auto bytes = build(layout, model, offsets);
        Opened opened = open(bytes);
        ASSERT_EQ(opened.parsed, TN_S_OK);
        tnMxfParser& parser = opened.parser();
        // The walk read every indexed partition.
        EXPECT_EQ(parser.index().segments().size(), 3u);
        EXPECT_EQ(opened.essence->told == tnEssence::kInRecord, walk.inRecord);
        // Three segments of four entries. The walk meets them last to first, yet the loop below
        // asks for them in stored order.
        ASSERT_EQ(parser.frameEntries().size(), 12u);
        for (std::uint32_t unit = 0; unit < 12; ++unit) {
            std::uint64_t offset = 0;
            std::uint32_t size = 0;
            ASSERT_EQ(parser.frameOffset(unit, offset, &size), TN_S_OK) << unit;
            // For edit unit 6, 6 / 4 = 1 picks the second body, offsets[2], and 6 % 4 = 2 puts it
            // 200 bytes into the essence.
            EXPECT_EQ(offset, essenceStart(bytes, offsets[1 + unit / 4]) + unit % 4 * 100) << unit;
            EXPECT_EQ(size, 100u) << unit;
        }
    }
}

// A footer that repeats the last body's segment, in a file without a RIP:
// the walk back reads the footer's first, so the body's is the repeat. It is
// neither held nor listed again, and its partition still counts as read and
// indexed, so no later search reads it again.
TEST(MxfIndex, AFooterRepeatingABodysSegmentIsFiledOnceAndBothPartitionsAreMarked) {
    mxf_test::Model model;
    Layout layout = threeBodies(false);
    layout.rip = false;
    // Body stream, start 8 and duration 4 match the third body's segment. The instance UID is a
    // new one, so a repeat has to be recognised by its range and not by its UID.
    layout.partitions.back().segments.push_back(segment(8, 4, 0, frames(8, 4)));
    std::vector<std::uint64_t> offsets;
    Opened opened = open(build(layout, model, offsets));
    ASSERT_EQ(opened.parsed, TN_S_OK);
    tnMxfParser& parser = opened.parser();
    EXPECT_EQ(parser.index().segments().size(), 3u);
    // The list of segments is kept beside the ordered set and must leave out the repeat as well.
    EXPECT_EQ(parser.indexSegments().size(), 3u);
    // The third body and the footer: the one whose segment was refused, and the one whose segment
    // is held.
    for (const std::uint64_t at : {offsets[3], offsets[4]}) {
        const tnMxfPartitionEntry& entry = parser.partitionTable().at(at);
        EXPECT_TRUE(entry.packRead && entry.hasIndex) << at;
    }
    EXPECT_EQ(parser.frameEntries().size(), 12u);
}

TEST(MxfIndex, OffsetsOfPacksAndTheRipCountFromTheHeaderBehindARunIn) {
    // Both ways to the partitions are tried, as the offsets in the random index pack and those in
    // the packs need the same shift.
    for (const bool rip : {true, false}) {
        SCOPED_TRACE(rip);
        mxf_test::Model model;
        Layout layout = threeBodies(false);
        layout.rip = rip;
        std::vector<std::uint64_t> offsets;
        const auto bytes = build(layout, model, offsets);
        constexpr std::uint64_t kRunIn = 1000;
        std::vector<std::uint8_t> withRunIn(kRunIn, 0x5A);
        // Put in front of the finished file, so the offsets written into it still count from the
        // header. An offset in the file is therefore 1000 more than the one written.
        append(withRunIn, bytes);
        Opened opened = open(withRunIn);
        ASSERT_EQ(opened.parsed, TN_S_OK);
        EXPECT_EQ(opened.essence->told, tnEssence::kRecordStateUnknown);
        for (std::uint32_t unit = 0; unit < 12; ++unit) {
            std::uint64_t offset = 0;
            std::uint32_t size = 0;
            ASSERT_EQ(opened.parser().frameOffset(unit, offset, &size), TN_S_OK) << unit;
            // The parser has to return offsets in the file, with the run-in included, although
            // those it reads leave it out.
            EXPECT_EQ(offset, kRunIn + essenceStart(bytes, offsets[1 + unit / 4]) + unit % 4 * 100) << unit;
            EXPECT_EQ(size, 100u) << unit;
        }
    }
}

TEST(MxfIndex, TheLastEditUnitOfAClipEndsWithTheClip) {
    mxf_test::Model model;
    Layout layout;
    layout.pattern = ul::Atoms;
    Partition body(ul::PartitionPackBody, 1, 0);
    // The last entry, at 1100, has no next entry to give its size. It has to come from the end of
    // the clip: 1200 - 1100 = 100.
    body.segments = {segment(0, 12, 0, frames(0, 12))};
    body.frames = 12;
    body.clip = true;
    layout.partitions = {body, Partition(ul::PartitionPackFooter)};
    std::vector<std::uint64_t> offsets;
    const auto bytes = build(layout, model, offsets);
    Opened opened = open(bytes);
    ASSERT_EQ(opened.parsed, TN_S_OK);
    // The clip's value follows its key and 4-byte length.
    const std::uint64_t clipValue = essenceStart(bytes, offsets[1]) + 20;
    for (std::uint32_t unit = 0; unit < 12; ++unit) {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(opened.parser().frameOffset(unit, offset, &size), TN_S_OK) << unit;
        EXPECT_EQ(offset, clipValue + unit * 100) << unit;
        EXPECT_EQ(size, 100u) << unit;
    }
}

TEST(MxfIndex, ABrokenPartitionChainFailsTheParse) {
    mxf_test::Model model;
    Layout layout = threeBodies(false);
    layout.rip = false;
    // The second body points at itself. Walking back from the footer by way of the third body, the
    // parser would read the same pack again and again unless it noticed that the offset does not
    // go back.
    layout.brokenAt = 2;
    std::vector<std::uint64_t> offsets;
    Opened opened = open(build(layout, model, offsets));
    EXPECT_EQ(opened.parsed, tnMxfParser::kStructureFailure);
}

// One body partition holding the segments given; its essence is not needed.
struct IndexedFile {
    Opened opened;
    std::uint64_t origin = 0;
};

// Puts the segments into one body partition, so parsing finds them without a walk over further
// bodies.
IndexedFile indexed(std::vector<std::shared_ptr<MXFindexTableSegment>> segments) {
    mxf_test::Model model;
    Layout layout;
    Partition body{ul::PartitionPackBody, 1, 0};
    body.segments = std::move(segments);
    // One frame gives essenceStart() a key to stop at. The segments may describe far more edit
    // units than the file holds, since the tests compare computed offsets and read no frames.
    body.frames = 1;
    layout.partitions = {body, Partition{ul::PartitionPackFooter}};
    std::vector<std::uint64_t> offsets;
    const auto bytes = build(layout, model, offsets);
    IndexedFile file;
    file.origin = essenceStart(bytes, offsets[1]);
    file.opened = open(bytes);
    return file;
}

TEST(MxfIndex, ConstantSizeSegmentsAreSummedBackToTheFirstEditUnit) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<MXFindexTableSegment>> segments;
        std::uint32_t editUnit;
        tnResult result;
        std::uint64_t streamOffset;
        std::uint32_t size;
    };
    // A duration of 0 leaves the segment open-ended, so 7 lies at 7 * 1000. In the second case 100
    // * 1000 for the first segment and 50 * 2000 in the next make 200000. With a gap, the bytes of
    // units 0 to 99 are unknown and no sum is possible. A segment of 100 units ends at 99, so 100
    // is outside.
    const Case cases[] = {
        {"open-ended", {segment(0, 0, 1000)}, 7, TN_S_OK, 7000, 1000},
        {"second segment", {segment(0, 100, 1000), segment(100, 100, 2000)}, 150, TN_S_OK, 200000, 2000},
        {"gap before", {segment(100, 100, 2000)}, 150, tnMxfParser::kNotIndexed, 0, 0},
        {"beyond", {segment(0, 100, 1000)}, 100, tnMxfParser::kNotIndexed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedFile file = indexed(c.segments);
        ASSERT_EQ(file.opened.parsed, TN_S_OK);
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(file.opened.parser().frameOffset(c.editUnit, offset, &size), c.result);
        // Offset and size carry a meaning just on success, so they are left alone for the failing
        // cases.
        if (c.result == TN_S_OK) {
            EXPECT_EQ(offset, file.origin + c.streamOffset);
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(MxfIndex, AvidDoubledEntriesAreHalvedOnlyWhenEveryPairIsEqual) {
    std::vector<Entry> doubled;
    // Two identical entries for each of four edit units. Their key-frame offset of -3 counts
    // doubled entries too.
    for (std::uint64_t unit = 0; unit < 4; ++unit) {
        doubled.push_back({unit * 100, -3, 0x22});
        doubled.push_back({unit * 100, -3, 0x22});
    }
    {
        IndexedFile file = indexed({segment(0, 8, 0, doubled)});
        ASSERT_EQ(file.opened.parsed, TN_S_OK);
        const auto& read = *file.opened.parser().index().segments().begin();
        // Halving takes the duration from 8 to 4 and keeps one entry of each pair, so index 3 is
        // the former pair 6 and 7 at 300. The key-frame offset -3 becomes -1, the half rounded
        // toward zero.
        EXPECT_EQ(read->indexDuration, 4);
        ASSERT_EQ(read->indexEntries.size(), 4u);
        EXPECT_EQ(read->indexEntries[3].streamOffset, 300u);
        EXPECT_EQ(read->indexEntries[3].keyFrameOffset, -1);
        EXPECT_EQ(read->indexEntries[3].flags, 0x22);
    }
    // Entry 5 is the second of the pair at 200. This one difference leaves the whole segment as it
    // is, with 8 entries, because the pairs may then be real edit units.
    doubled[5].streamOffset = 250;
    IndexedFile file = indexed({segment(0, 8, 0, doubled)});
    ASSERT_EQ(file.opened.parsed, TN_S_OK);
    const auto& read = *file.opened.parser().index().segments().begin();
    EXPECT_EQ(read->indexDuration, 8);
    EXPECT_EQ(read->indexEntries.size(), 8u);
}

TEST(MxfIndex, AKeyFrameClaimIsCheckedAgainstTheNextEditUnit) {
    std::vector<Entry> entries = frames(0, 14);
    // The plain state first: unit n counts back n to the key frame at 0. The lines below then
    // change units 10 to 13.
    for (int unit = 0; unit < 14; ++unit) {
        entries[unit].keyFrameOffset = static_cast<std::int8_t>(-unit);
        entries[unit].flags = unit == 0 ? 0x00 : 0x22;
    }
    // Edit unit 10 claims to be a key frame, but 11 counts back to 7.
    entries[10].keyFrameOffset = 0;
    // 11 - 4 = 7, so unit 11 places its key frame before unit 10 and contradicts the claim. The
    // flags of 10 are left at 0x22.
    entries[11].keyFrameOffset = -4;
    // Edit unit 12 claims it too and 13 agrees.
    entries[12].keyFrameOffset = 0;
    entries[12].flags = 0x00;
    // 13 - 1 = 12, which confirms the claim of the unit before.
    entries[13].keyFrameOffset = -1;
    IndexedFile file = indexed({segment(0, 14, 0, entries)});
    ASSERT_EQ(file.opened.parsed, TN_S_OK);
    tnMxfParser& parser = file.opened.parser();
    // The claimed 0 is replaced using unit 11: its key frame is 7, and 10 - 7 = 3. Units whose
    // entries are not contradicted keep their own distance, as 12, 5 and 0 show.
    EXPECT_EQ(parser.keyFrameOffset(10, false), 3);
    EXPECT_EQ(parser.keyFrameOffset(12, false), 0);
    EXPECT_EQ(parser.keyFrameOffset(5, false), 5);
    EXPECT_EQ(parser.keyFrameOffset(0, false), 0);
    // The search passes over unit 10, whose claim fell, and stops at 12. Searching back from 12
    // leaves out 12 itself and reaches 0. When nothing is found, the flag is false and the number
    // 0.
    EXPECT_EQ(parser.nextIntraFrame(1), std::make_pair(true, 12u));
    EXPECT_EQ(parser.previousIntraFrame(12), std::make_pair(true, 0u));
    EXPECT_EQ(parser.nextIntraFrame(13), std::make_pair(false, 0u));
    EXPECT_FALSE(parser.isOpenGopFrame(12));
    EXPECT_TRUE(parser.isOpenGopFrame(10));
}

TEST(MxfIndex, EntryCountsThatDoNotMatchTheDurationFailTheParse) {
    // Five entries against durations of 3 and 6: two entries too many, or one too few, make the
    // parse fail.
    for (const std::int64_t duration : {3, 6}) {
        SCOPED_TRACE(duration);
        IndexedFile file = indexed({segment(0, duration, 0, frames(0, 5))});
        EXPECT_EQ(file.opened.parsed, tnMxfParser::kStructureFailure);
    }
    // One entry more than the duration is accepted, so 5 entries for 4 edit units still parse.
    IndexedFile file = indexed({segment(0, 4, 0, frames(0, 5))});
    EXPECT_EQ(file.opened.parsed, TN_S_OK);
}

TEST(MxfIndex, WritingMarksLeadingBPicturesBackwardOnlyAndPadsEachSegmentToTheKag) {
    // The wrapper needs an essence to be created on; the segments are written to a separate one
    // further down.
    auto scratch = std::make_shared<MemoryEssence>();
    auto wrapper = tnMxf::create(scratch);
    tnMxfParser& parser = *wrapper->parser();
    auto first = std::make_shared<MXFindexTableSegment>();
    first->newInstanceUid();
    // Five entries of one edit unit each, which give the duration of 5 checked below. Their flags
    // are the input for the rewriting of the second entry.
    for (std::uint8_t flags : {0x00, 0x33, 0x13, 0x03, 0x33}) first->addIndexEntry(0, nullptr, 0, 0, 0, flags, 1);
    auto second = std::make_shared<MXFindexTableSegment>();
    second->newInstanceUid();
    second->indexStartPosition = 5;
    // These two calls, with 2 and 3 as their last argument, leave three entries but a duration of
    // 1. Entries and edit units are therefore not counted alike here.
    second->addIndexEntry(500, nullptr, 0, -1, -2, 0x33, 2);
    second->addIndexEntry(600, nullptr, 0, 0, 0, 0x33, 3);
    second->addDeltaEntry(0, 3, 0);
    // The parser shares these segments, so changes made to them while writing can be seen through
    // first and second.
    parser.openIndexSegments() = {first, second};

    EXPECT_EQ(first->indexDuration, 5);
    EXPECT_EQ(second->indexDuration, 1);
    ASSERT_EQ(second->indexEntries.size(), 3u);
    EXPECT_EQ(second->indexEntries[0].temporalOffset, -2);
    EXPECT_EQ(second->indexEntries[1].keyFrameOffset, -4);
    EXPECT_EQ(second->sliceCount, 3);

    // Each segment is rounded up by itself. Two of 600 bytes, say, would take 1024 each and 2048
    // together, where rounding their sum of 1200 would give 1536.
    const std::uint64_t expected =
        kagAlignedSize(512, first->size() + 15 + 20) + kagAlignedSize(512, second->size() + 15 + 20);
    // The count asked for in advance has to equal the bytes written afterwards, because a
    // partition pack states it ahead of the index.
    EXPECT_EQ(parser.indexByteCount(512), expected);
    MemoryEssence out;
    ASSERT_EQ(parser.writeIndexSegments(512, out), TN_S_OK);
    EXPECT_EQ(out.bytes.size(), expected);
    std::vector<std::uint8_t> flags;
    // Writing changes the flags in the segment itself. The 0x33 right behind the opening 0x00
    // becomes 0x13, while the one after 0x03 stays.
    for (const auto& entry : first->indexEntries) flags.push_back(entry.flags);
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0x00, 0x13, 0x13, 0x03, 0x33}));
    // The second segment does not open with a 0x00 entry, and its first 0x33 is left as it was.
    EXPECT_EQ(second->indexEntries[0].flags, 0x33);
}

}  // namespace
