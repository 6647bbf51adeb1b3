// The header-metadata set classes as written and read back, and the wrapper's
// table of labels under dynamic local tags.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "CapturedLog.h"
#include "MxfFixture.h"
#include "tnKlvParser.h"

using mxf_test::encoded;

namespace {

// Local tag -> item value of an encoded set (4-byte BER length).
std::map<std::uint16_t, std::vector<std::uint8_t>> itemsOf(const std::vector<std::uint8_t>& set) {
    std::map<std::uint16_t, std::vector<std::uint8_t>> items;
    // Items start after the 16-byte key and the 4-byte length. Each has a big-endian tag and
    // length of two bytes apiece, then the value: 3C 0A 00 10 at offset 20 is followed by 16
    // bytes, and the next item starts at 40. A repeated tag would replace the earlier value.
    for (std::size_t at = 20; at + 4 <= set.size();) {
        const auto tag = static_cast<std::uint16_t>(set[at] << 8 | set[at + 1]);
        const std::size_t length = set[at + 2] << 8 | set[at + 3];
        items[tag].assign(set.begin() + at + 4, set.begin() + at + 4 + length);
        at += 4 + length;
    }
    return items;
}

// Walks the set like itemsOf but keeps the written order and any repeated tags, both of which the
// map loses.
std::vector<std::uint16_t> tagOrder(const std::vector<std::uint8_t>& set) {
    std::vector<std::uint16_t> tags;
    for (std::size_t at = 20; at + 4 <= set.size(); at += 4 + (set[at + 2] << 8 | set[at + 3])) {
        tags.push_back(static_cast<std::uint16_t>(set[at] << 8 | set[at + 1]));
    }
    return tags;
}

// Each test that makes one gets a label table of its own, so dynamic numbering starts again at
// 0x8000. Declared before the descriptors that are built on it, it is also destroyed after them.
struct Wrapper {
    std::shared_ptr<tnMxf> mxf = tnMxf::create(std::make_shared<MemoryEssence>());
};

TEST(MxfLabels, EachLabelKeepsTheTagItWasFirstGiven) {
    Wrapper w;
    const std::array<std::uint8_t, 12> a = {1, 1, 1, 5, 4, 1, 6, 2, 1, 0x0B, 0, 0};
    const std::array<std::uint8_t, 12> b = {1, 1, 1, 5, 4, 1, 6, 2, 1, 0x09, 0, 0};
    EXPECT_EQ(w.mxf->registerNewLabel(a, L"a"), 0x8000);
    EXPECT_EQ(w.mxf->registerNewLabel(b, L"b"), 0x8001);
    // Registering a known label looks up its tag and uses up no number, so the next free tag is
    // still 0x8002.
    EXPECT_EQ(w.mxf->registerNewLabel(a, L"a"), 0x8000);
    EXPECT_EQ(w.mxf->nextDynamicTag(), 0x8002);

    const tnUL given(tnUL::Bytes{0x06, 0x0E, 0x2B, 0x34, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // A tag given by the caller is taken as it is and does not move the counter, even though it
    // lies ahead of it.
    EXPECT_EQ(w.mxf->registerLabel(given, 0x8003), 0x8003);
    EXPECT_EQ(w.mxf->nextDynamicTag(), 0x8002);
    const tnUL assigned(tnUL::Bytes{0x06, 0x0E, 0x2B, 0x34, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12});
    // Tag 0 asks for the next free number. The second call finds the label already held and
    // returns the same tag.
    EXPECT_EQ(w.mxf->registerLabel(assigned, 0), 0x8002);
    EXPECT_EQ(w.mxf->registerLabel(assigned, 0), 0x8002);
    EXPECT_EQ(w.mxf->registerLabel(given, 0x9999), 0x8003) << "a held label keeps its tag";

    w.mxf->clearLabels();
    EXPECT_EQ(w.mxf->labelTable().size(), 0u);
    // The counter stood at 0x8003 after the last assignment. Clearing empties the table but not
    // the counter, so a label that once had 0x8000 now gets a new tag.
    EXPECT_EQ(w.mxf->registerNewLabel(a, L"a"), 0x8003) << "numbering goes on after a clear";
}

TEST(MxfSets, ASetWrittenRightAfterConstructionHasItsRequiredItemsOnly) {
    MXFnetworkLocator locator;
    locator.newInstanceUid();
    // The test sets nothing but the instance UID, yet 0x4001 is written too.
    EXPECT_EQ(tagOrder(encoded(locator)), (std::vector<std::uint16_t>{0x3C0A, 0x4001}));

    Wrapper w;
    MXFcdciEssenceDescriptor cdci(*w.mxf);
    cdci.newInstanceUid();
    // The container and coding labels are filled in before encoding; the other items keep the
    // values the constructor gave them.
    cdci.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV));
    cdci.pictureEssenceCoding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::DVIEC61834));
    const auto items = itemsOf(encoded(cdci));
    EXPECT_EQ(items.at(0x3211), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Optional items that were neither set nor marked must be missing altogether, not written as
    // zero like 0x3211 above.
    for (const std::uint16_t optional : {0x3205, 0x3204, 0x3208, 0x3209, 0x3218, 0x3308}) {
        EXPECT_EQ(items.count(optional), 0u) << std::hex << optional;
    }
    EXPECT_EQ(items.at(0x3001), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1})) << "sample rate 0/1";
    EXPECT_FALSE(cdci.avidItemsDeclared);
    // The total catches an extra item that the checks by tag would miss.
    EXPECT_EQ(items.size(), 16u) << "the always-written items of file, picture and CDCI descriptors";
}

TEST(MxfSets, Mpeg2DescriptorsCarryClosedGopAndLowDelayAndShareTheirTags) {
    Wrapper w;
    MXFmpeg2EssenceDescriptor first(*w.mxf);
    MXFmpeg2EssenceDescriptor second(*w.mxf);
    // Both descriptors register the same labels with one wrapper, so the second is given the tags
    // the first already holds.
    EXPECT_EQ(first.closedGopTag, second.closedGopTag);
    EXPECT_EQ(first.lowDelayTag, second.lowDelayTag);
    // The first number of a fresh table, so this label is registered ahead of the closed GOP and
    // low delay ones.
    EXPECT_EQ(first.subDescriptorsTag, 0x8000);
    first.newInstanceUid();
    first.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MPEG));
    first.pictureEssenceCoding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MPEG2422PMLLongGOP));
    const auto items = itemsOf(encoded(first));
    EXPECT_EQ(items.at(first.closedGopTag), std::vector<std::uint8_t>{0});
    EXPECT_EQ(items.at(first.lowDelayTag), std::vector<std::uint8_t>{0});
    std::size_t dynamic = 0;
    for (const auto& [tag, value] : items) dynamic += tag >= 0x8000;
    // Closed GOP and low delay are the two. The sub-descriptors tag is registered as well, but
    // with nothing to refer to the item is not written.
    EXPECT_EQ(dynamic, 2u);
    EXPECT_EQ(first.key()->bytes(), tnULDictionary::entry(ul::MPEG2EssenceDescriptor).bytes());
}

TEST(MxfSets, RgbaPixelLayoutAndJpeg2000ComponentSizing) {
    Wrapper w;
    MXFrgbaEssenceDescriptor rgba(*w.mxf);
    rgba.setKey(tnULDictionary::entry(ul::RGBAEssenceDescriptor));
    rgba.newInstanceUid();
    rgba.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::NonStd));
    rgba.pictureEssenceCoding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Uncompressed));
    // The pixel layout was never set, but the item is still written, as 16 zero bytes.
    EXPECT_EQ(itemsOf(encoded(rgba)).at(0x3401), std::vector<std::uint8_t>(16, 0));

    J2KSubDescriptor j2k(*w.mxf);
    j2k.newInstanceUid();
    j2k.pictureComponentSizing = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}};
    const std::vector<std::uint8_t> bytes = encoded(j2k);
    const auto items = itemsOf(bytes);
    // Serves as a lookup: the sub-descriptor has registered this label already, so its tag comes
    // back. If it had not, a new tag would be handed out and the at() below would throw.
    const std::uint16_t sizingTag =
        w.mxf->registerNewLabel({0x01, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x06, 0x03, 0x0B, 0x00, 0x00, 0x00}, L"");
    // A batch starts with a four-byte count and a four-byte element size, here 3 and 3, followed
    // by the nine component bytes.
    EXPECT_EQ(items.at(sizingTag), (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 0, 3, 7, 1, 1, 7, 2, 1, 7, 2, 1}));

    // Read back through the same wrapper's tags, it writes the same bytes.
    auto essence = std::make_shared<MemoryEssence>(bytes);
    tnKlvParser parser(essence);
    // The set's read starts behind key and length, so the essence is moved past those 20 bytes and
    // the value size is passed in separately.
    essence->seek(20);
    J2KSubDescriptor copy(*w.mxf);
    ASSERT_EQ(copy.read(parser, static_cast<std::uint32_t>(bytes.size() - 20)), TN_S_OK);
    EXPECT_EQ(copy.pictureComponentSizing, j2k.pictureComponentSizing);
    EXPECT_EQ(encoded(copy), bytes);
}

TEST(MxfSets, IdentificationReadKeepsNeitherProductNorToolkitVersion) {
    MXFidentification written;
    written.newInstanceUid();
    written.productUid = written.instanceUid();
    written.companyName = L"Halvex";
    const std::vector<std::uint8_t> plain = encoded(written);
    std::vector<std::uint8_t> withVersions = plain;
    for (const std::uint16_t tag : {0x3C03, 0x3C07}) {
        // Each added item is 14 bytes: tag, a length of 10, and five 16-bit numbers from 1 to 5.
        const std::vector<std::uint8_t> item = {
            static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), 0, 10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
        withVersions.insert(withVersions.end(), item.begin(), item.end());
    }
    const std::size_t length = withVersions.size() - 20;
    // The set has grown by 28 bytes, so its length field at offsets 16 to 19 has to match or the
    // read would stop short of the new items. Patching the low two bytes is enough for a value
    // this small.
    withVersions[18] = static_cast<std::uint8_t>(length >> 8);
    withVersions[19] = static_cast<std::uint8_t>(length);
    auto essence = std::make_shared<MemoryEssence>(withVersions);
    tnKlvParser parser(essence);
    essence->seek(20);
    MXFidentification read(tnULDictionary::entry(ul::Identification));
    ASSERT_EQ(read.read(parser, static_cast<std::uint32_t>(length)), TN_S_OK);
    EXPECT_EQ(read.companyName, L"Halvex");
    // Writing the set again gives the bytes from before the versions were added, so both were
    // dropped and everything else survived.
    EXPECT_EQ(encoded(read), plain);
}

TEST(MxfSets, IndexSegmentWritesItsFixedOrderThenTheRestByTag) {
    MXFindexTableSegment segment;
    segment.newInstanceUid();
    segment.indexEditRate = mxfRational(25, 1);
    segment.indexEntries.push_back({});
    segment.deltaEntries.push_back({});
    // Marking the two tags as set is what brings them into the output; their values are left
    // alone.
    segment.markItemSet(0x3F11, true);
    segment.markItemSet(0x3F13, true);
    std::vector<std::uint8_t> extra;
    // Added with the higher tag first, so the expected 0x0101 before 0x3F0F shows sorting by tag
    // and not the order of adding.
    segment.addDarkSetItem(0x3F0F, extra);
    segment.addDarkSetItem(0x0101, extra);
    extra = {1, 2};
    EXPECT_EQ(tagOrder(encoded(segment)), (std::vector<std::uint16_t>{0x3C0A, 0x3F0B, 0x3F0C, 0x3F0D, 0x3F05, 0x3F08,
                                                                      0x3F11, 0x3F13, 0x3F09, 0x3F0A, 0x0101, 0x3F0F}));
    // Each array has one entry, so index 0 is the last valid one.
    EXPECT_THROW(segment.getEntry(1), tnException);
}

TEST(MxfSets, PartitionPackBytesStatusAndTrailingLabelBytes) {
    MXFpackHeader pack;
    pack.footerPartition = 0x0102030405060708;
    pack.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Op1a));
    // These bytes replace the end of the label when it is written. The read below has to match the
    // dictionary entry in spite of them and still keep them, or the second write would differ.
    pack.operationalPattern->tail() = {0x01, 0x01, 0x09, 0x00};  // a qualifier the entry lacks
    for (const auto& [closed, complete, status] :
         {std::tuple{true, true, 4}, {false, false, 1}, {true, false, 2}, std::tuple{false, true, 3}}) {
        MemoryEssence out;
        ASSERT_EQ(pack.write(out, tnULDictionary::entry(ul::PartitionPackFooter), closed, complete), TN_S_OK);
        ASSERT_EQ(out.bytes.size(), 20u + 88u) << "no essence containers: 88 value bytes";
        // The status is the 15th byte of the key: 1 for open and incomplete, plus 1 if closed,
        // plus 2 if complete. Closed and incomplete gives 2, open and complete 3.
        EXPECT_EQ(out.bytes[14], status);
        // The footer offset begins 24 bytes into the value, at 20 + 24 = 44, and is big-endian, so
        // its highest byte is at 44 and its lowest at 51.
        EXPECT_EQ(out.bytes[44], 0x01);
        EXPECT_EQ(out.bytes[51], 0x08);
    }
    MemoryEssence out;
    pack.write(out, tnULDictionary::entry(ul::PartitionPackHeader), true, true);
    auto essence = std::make_shared<MemoryEssence>(out.bytes);
    tnKlvParser parser(essence);
    essence->seek(20);
    MXFpackHeader read;
    ASSERT_EQ(read.read(parser, 88), TN_S_OK);
    // Compares addresses: the label read must resolve to the dictionary's own entry, not to an
    // equal copy.
    EXPECT_EQ(&read.operationalPattern->label(), &tnULDictionary::entry(ul::Op1a));
    MemoryEssence again;
    read.write(again, tnULDictionary::entry(ul::PartitionPackHeader), true, true);
    EXPECT_EQ(again.bytes, out.bytes);

    // A pattern the dictionary does not know stops the read.
    out.bytes[20 + 64 + 4] = 0x7F;
    auto unknown = std::make_shared<MemoryEssence>(out.bytes);
    tnKlvParser unknownParser(unknown);
    unknown->seek(20);
    MXFpackHeader unread;
    EXPECT_EQ(unread.read(unknownParser, 88), MXFpackHeader::kUnknownPattern);
}

TEST(MxfSets, PatchedDurations) {
    MXFsourceClip audio;
    audio.audio48k = true;
    audio.videoEditRate = mxfRational(30000, 1001);
    audio.patchDuration(300);
    // 300 frames at 30000/1001 last 10.01 seconds, and at 48000 samples a second that is 300 *
    // 48000 * 1001 / 30000 = 480480.
    EXPECT_EQ(audio.duration, 480480);

    MXFsequence sequence;
    // Called through the base class, as code that patches durations without knowing the set type
    // would do. A sequence stores the number unconverted.
    HasPatchableDuration& patchable = sequence;
    patchable.patchDuration(77);
    EXPECT_EQ(sequence.duration, 77);

    halvex::test::CapturedLog log;
    MXFsourceClip unrated;
    unrated.audio48k = true;
    unrated.duration = 5;
    // With no edit rate set, the conversion would divide by zero; the old duration stays and a
    // message is logged.
    unrated.patchDuration(300);
    EXPECT_EQ(unrated.duration, 5) << "a zero edit rate converts nothing";
    EXPECT_TRUE(log.contains("Source clip duration not converted: the video edit rate is zero"));
}

TEST(MxfSets, ActiveFormatIsThereWhenNonZeroReadOrMarked) {
    Wrapper w;
    MXFcdciEssenceDescriptor descriptor(*w.mxf);
    EXPECT_FALSE(descriptor.hasActiveFormat());
    // The value is still zero here, so the mark alone makes the item count as present. The second
    // descriptor shows the other way, a non-zero value with no mark.
    descriptor.markItemSet(0x3218, true);
    EXPECT_TRUE(descriptor.hasActiveFormat());
    MXFcdciEssenceDescriptor other(*w.mxf);
    other.activeFormatDescriptor = 9;
    EXPECT_TRUE(other.hasActiveFormat());
}

}  // namespace
