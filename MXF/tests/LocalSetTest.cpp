/*
 * Checks how KLVset and its items read and write local sets, the tag, length and value lists
 * inside a KLV triplet. Tests build item bytes with localItem and concat, read them into a
 * SmallSet or SampleSet through a MemoryParser, and compare the members that the set's items fill;
 * for writing, a set goes into a MemoryEssence and its bytes are examined. UIDs and UMIDs that are
 * read belong to the parser, so sets read through one parser share them, and several tests depend
 * on that. The rest covers damaged lengths, missing values and failing writes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "KLVWriter.h"
#include "KLVset.h"
#include "KLVtimeStamp.h"
#include "KlvTestSupport.h"
#include "MemoryEssence.h"
#include "SampleSet.h"
#include "tnKlvCoding.h"
#include "tnKlvParser.h"
#include "tnUL.h"
#include "tnVersion.h"

using halvex::test::CapturedLog;
using klv_test::failureOf;
using klv_test::hex;
using klv_test::hexOf;
using klv_test::MemoryParser;

namespace {

// A set of a few items, for reading hand-made values.
struct SmallSet : KLVset {
    // Each item is tied to a member below, so that reading fills the member and writing takes the
    // value from it. The final true makes the item optional. The InstanceUID is not added here, as
    // KLVset brings its own.
    explicit SmallSet(const tnUL& key = tnULDictionary::entry(ul::ContentStorage)) : KLVset(key) {
        addBytesItem(0x3B07, KLVsetItem::k32BitValue, number, true);
        addUidListItem(0x1901, uids, true);
        addStringItem(0x3C01, name, true);
        addItem(std::make_unique<KLVindexEntry>(0x3F0A, entries, true));
        addBytesItem(0x3F0C, KLVsetItem::k64BitValue, after, true);
    }
    std::uint32_t number = 0;
    std::vector<tnUID*> uids;
    std::wstring name;
    std::vector<MXFindexEntry> entries;
    // Its tag follows the index entries in the test data, so a correct value shows that reading
    // resumed at the right byte after the array.
    std::uint64_t after = 0;
};

// Builds tag and length as two big-endian bytes each, then the value: tag 0x3B07 with 01 00 gives
// 3B 07 00 02 01 00. UINT32_MAX means the value's real size; another length is written as given,
// even if it contradicts the value, which is how the tests make damaged items.
std::vector<std::uint8_t> localItem(std::uint16_t tag, const std::vector<std::uint8_t>& value,
                                    std::uint32_t length = UINT32_MAX) {
    if (length == UINT32_MAX) length = static_cast<std::uint32_t>(value.size());
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag),
                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Reads a set's value as a file holds it, from the parser's position 0.
tnResult readValue(tnKlvParser& parser, KLVset& set, std::size_t length) {
    // The length covers the items only, without the set's key and length. Reading goes on from
    // where the parser stands, so two calls on one input read two sets that lie one after the
    // other.
    return set.read(parser, static_cast<std::uint32_t>(length));
}

// The local tags of a written set, in order, with their lengths.
std::vector<std::pair<std::uint16_t, std::uint16_t>> tagsOf(const std::vector<std::uint8_t>& triplet) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tags;
    // Starts behind the 16-byte key and the 4-byte length. The loop ends once fewer than the 4
    // bytes of an item header are left.
    for (std::size_t at = 20; at + 4 <= triplet.size();) {
        const auto tag = static_cast<std::uint16_t>(triplet[at] << 8 | triplet[at + 1]);
        const auto length = static_cast<std::uint16_t>(triplet[at + 2] << 8 | triplet[at + 3]);
        tags.emplace_back(tag, length);
        at += 4 + length;
    }
    return tags;
}

// Returns the whole triplet, key and length included, which is the form that tagsOf and readBack
// expect.
std::vector<std::uint8_t> written(KLVset& set) {
    MemoryEssence out;
    EXPECT_EQ(set.write(out), TN_S_OK);
    return out.bytes;
}

// Reads back a whole written triplet into a fresh set.
template <typename Set>
void readBack(tnKlvParser& parser, Set& set) {
    // The set's key and length have to be consumed first, as read expects the parser at the first
    // item. A failed ASSERT leaves this helper only; the calling test goes on.
    tnUL key;
    parser.readKey(key);
    const std::uint32_t length = parser.readBerLength();
    ASSERT_EQ(set.read(parser, length), TN_S_OK);
}

// Fills the items of a SampleSet, writes it, reads it into a second set and writes that again.
// Values are compared through bytes or value() where the reader makes its own objects, and by
// address where a dictionary entry is expected.
TEST(LocalSet, EveryItemKindRoundTrips) {
    SampleSet out;
    out.newInstanceUid();
    out.version = 0x0102;
    out.objectModel = 7;
    // A rational in one number: the numerator 25 (0x19) in the upper 32 bits, the denominator 1 in
    // the lower.
    out.editRate = 0x0000001900000001ULL;
    out.blockAlign = 4;
    timeStampFromSeconds(out.modified, 1709382896);
    tnUID storage;
    storage.generate(nullptr);
    out.storage = &storage;
    tnUMID source, package;
    source.generate(0x0D);
    package.generate(0x0F);
    out.source = &source;
    out.package = &package;
    out.pattern = &tnULDictionary::entry(ul::Op1a);
    // A label that is compared by its bytes after reading, in contrast to the dictionary labels,
    // which are compared by address.
    tnUL unknownCoding(hex("06 0E 2B 34 04 01 01 7F 7F 7F 7F 7F 01 02 03 04").data());
    out.coding = std::make_unique<tnULRef>(unknownCoding);
    tnUID trackA, trackB;
    trackA.generate(nullptr);
    trackB.generate(nullptr);
    // Put in as B, A, and read back in that order: a UID list keeps its sequence, while the
    // packages map below is sorted by hash.
    out.tracks = {&trackB, &trackA};
    insertUid(out.packages, &trackA);
    insertUid(out.packages, &trackB);
    // U+1F3AC does not fit in 16 bits, so it takes more than one unit of the file's 16-bit text
    // and tests more than plain letters would.
    out.company = L"Tolvern \U0001F3AC caf\u00E9";
    out.iso = "en-GB";
    // The -1 shows that the sign of a 32-bit element survives.
    out.lines = {21, -1, 584};
    out.layout = {'Y', 8, 'U', 8, 0, 0};
    out.blocks.push_back({});
    out.blocks.back().fill(0x24);
    out.containers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::MultipleWrappings)));
    out.containers.back()->tail() = {0x02, 0x7F, 0x01, 0x09};  // found with byte 15 as a wildcard
    out.product = {tnVersion::kMajor, tnVersion::kMinor, tnVersion::kRelease, tnVersion::kBuild, 1};
    out.schemes = {&tnULDictionary::entry(ul::DMS1), &unknownCoding};
    out.deltas = {{0, 0, 0}, {-1, 1, 1000}};
    out.entries.resize(2);
    // Slots are not kept when read: the round trip holds for entries without.
    out.entries[0] = {0, -3, 0xC0, 0x1234567890ULL, {}};
    out.entries[1] = {-1, 0, 0x22, 0x2000, {}};
    out.dark = {1, 2, 3};

    const std::vector<std::uint8_t> bytes = written(out);
    // size() covers the items only; the other 20 bytes are the 16-byte key and the 4-byte length.
    ASSERT_EQ(bytes.size(), 20u + out.size());
    EXPECT_EQ(tagsOf(bytes).size(), out.itemCount()) << "every filled item is written";

    MemoryParser input(bytes);
    SampleSet in;
    readBack(input.parser, in);
    EXPECT_EQ(input.essence->position(), bytes.size());
    EXPECT_EQ(in.instanceUid()->value(), out.instanceUid()->value());
    // Reading also ties the UID to the set that carries it, as the package UMID is tied through
    // link() further down.
    EXPECT_EQ(in.instanceUid()->owner(), &in);
    EXPECT_EQ(in.version, 0x0102);
    EXPECT_EQ(in.objectModel, 7u);
    EXPECT_EQ(in.editRate, 0x0000001900000001ULL);
    EXPECT_EQ(in.blockAlign, 4);
    EXPECT_EQ(in.modified, out.modified);
    EXPECT_EQ(in.storage->value(), storage.value());
    EXPECT_EQ(in.source->value(), source.value());
    EXPECT_EQ(in.package->value(), package.value());
    EXPECT_EQ(in.package->link(), &in);
    // Compared by address: a known label is read as the dictionary's own entry, not as a copy.
    EXPECT_EQ(in.pattern, &tnULDictionary::entry(ul::Op1a));
    EXPECT_EQ(in.coding->bytes(), out.coding->bytes());
    ASSERT_EQ(in.tracks.size(), 2u);
    EXPECT_EQ(in.tracks[0]->value(), trackB.value());
    EXPECT_EQ(in.tracks[1]->value(), trackA.value());
    ASSERT_EQ(in.packages.size(), 2u);
    EXPECT_EQ(in.packages.begin()->first, out.packages.begin()->first);
    EXPECT_EQ(in.company, out.company);
    EXPECT_EQ(in.iso, "en-GB");
    EXPECT_EQ(in.lines, out.lines);
    EXPECT_EQ(in.layout, out.layout);
    EXPECT_EQ(in.blocks, out.blocks);
    ASSERT_EQ(in.containers.size(), 1u);
    EXPECT_EQ(&in.containers[0]->label(), &tnULDictionary::entry(ul::MultipleWrappings));
    EXPECT_EQ(in.containers[0]->bytes(), out.containers[0]->bytes());
    EXPECT_EQ(in.product, out.product);
    ASSERT_EQ(in.schemes.size(), 2u);
    EXPECT_EQ(in.schemes[0], &tnULDictionary::entry(ul::DMS1));
    EXPECT_EQ(in.schemes[1]->bytes(), unknownCoding.bytes());
    ASSERT_EQ(in.deltas.size(), 2u);
    EXPECT_EQ(in.deltas[1].posTableIndex, -1);
    EXPECT_EQ(in.deltas[1].elementDelta, 1000u);
    ASSERT_EQ(in.entries.size(), 2u);
    EXPECT_EQ(in.entries[0].keyFrameOffset, -3);
    EXPECT_EQ(in.entries[0].streamOffset, 0x1234567890ULL);
    EXPECT_EQ(in.entries[1].flags, 0x22);
    EXPECT_EQ(in.dark, out.dark);
    EXPECT_TRUE(in.allItemsSet());
    EXPECT_EQ(hexOf(written(in)), hexOf(bytes)) << "what was read writes back byte for byte";
}

// An optional item is left out for being empty, not for being 0: a 0 that came from a file or was
// marked as set has to be written, or copying a set would lose it.
TEST(LocalSet, OptionalItemsAreLeftOutWhileEmptyAndWrittenOnceSet) {
    const struct {
        const char* what;
        bool readZero;  // the file gave the optional 32-bit item 0
        bool markSet;
        bool written;
    } cases[] = {
        {"never read, 0", false, false, false},
        {"0 read from a file", true, false, true},
        {"0 marked set", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallSet set;
        set.newInstanceUid();
        EXPECT_FALSE(set.allItemsSet());
        if (c.readZero) {
            MemoryParser input(localItem(0x3B07, hex("00 00 00 00")));
            // The 8 bytes are 4 of tag and length and 4 of value.
            ASSERT_EQ(readValue(input.parser, set, 8), TN_S_OK);
        }
        if (c.markSet) set.markItemSet(0x3B07, true);
        const auto tags = tagsOf(written(set));
        // Looks for the tag together with its length 4, so an item written with another size would
        // not count.
        const bool has =
            std::find(tags.begin(), tags.end(), std::make_pair<std::uint16_t, std::uint16_t>(0x3B07, 4)) != tags.end();
        EXPECT_EQ(has, c.written);
        // The InstanceUID is always written, in tag order with the others.
        EXPECT_NE(std::find(tags.begin(), tags.end(), std::make_pair<std::uint16_t, std::uint16_t>(0x3C0A, 16)),
                  tags.end());
        // Pairs compare by tag first, so this checks that the tags ascend.
        EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    }
}

// The item 0x3B07 with the value 256 serves as a marker: where it follows a skipped item, reading
// it correctly shows that the skip ended at the right byte.
TEST(LocalSet, ReadingHandMadeValues) {
    const auto uid = hex("00112233 44556677 8899AABB CCDDEEFF");
    const struct {
        const char* what;
        std::vector<std::uint8_t> value;
        const char* failure;   // nullptr: read whole
        const char* raisedIn;  // the source of the check that failed
    } cases[] = {
        {"an undeclared tag is skipped",
         concat({localItem(0x7777, hex("01 02 03")), localItem(0x3B07, hex("00 00 01 00"))}), nullptr, nullptr},
        {"tag 0", concat({localItem(0x0000, hex("01 02")), localItem(0x3B07, hex("00 00 01 00"))}), "null local tag",
         "KLVset.cpp"},
        {"3 bytes left after the last item", concat({localItem(0x3B07, hex("00 00 01 00")), hex("3B 07 00")}),
         "problem with set length", "KLVset.cpp"},
        {"an item longer than the set", localItem(0x3B07, hex("00 00 01 00"), 9), "problem with item length",
         "KLVset.cpp"},
        // An item's own failure keeps its place, with the set's position added.
        {"a 4-byte item of 2 bytes", localItem(0x3B07, hex("01 00")), "baseItem read length not what was expected",
         "KLVitems.cpp"},
        {"a batch count beyond its item", localItem(0x1901, concat({hex("00 00 00 02 00 00 00 10"), uid})),
         "problem with item length", "KLVitems.cpp"},
        {"a UID list of 10 bytes", localItem(0x1901, hex("01 02 03 04 05 06 07 08 09 0A")), "problem with item length",
         "KLVitems.cpp"},
    };
    // Each case gets a fresh parser and set, and the set's length is the true size of the bytes;
    // the damage lies in the items themselves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryParser input(c.value);
        SmallSet set;
        const auto failure = failureOf([&] { readValue(input.parser, set, c.value.size()); });
        if (c.failure) {
            EXPECT_EQ(failure.message, c.failure);
            EXPECT_EQ(failure.code, TN_E_ASSERTION);
            EXPECT_EQ(failure.context, "\\media\\klv.mxf");
            // The exact position depends on which check failed, so only its range is tested: it
            // has to lie within the set's bytes.
            EXPECT_GE(failure.position, 0);
            EXPECT_LE(failure.position, static_cast<std::int64_t>(c.value.size()));
            EXPECT_NE(failure.file.find(c.raisedIn), std::string::npos) << failure.file;
            continue;
        }
        ASSERT_FALSE(failure.thrown) << failure.message;
        EXPECT_EQ(set.number, 256u);
        // A successful read consumes the value exactly, leaving the parser at whatever follows the
        // set.
        EXPECT_EQ(input.essence->position(), c.value.size());
    }
}

TEST(LocalSet, ItemValueForms) {
    // A rational as the file holds it.
    SampleSet rational;
    MemoryParser rate(localItem(0x4B01, hex("00 00 00 19 00 00 00 01")));
    ASSERT_EQ(readValue(rate.parser, rational, 12), TN_S_OK);
    EXPECT_EQ(rational.editRate, 0x0000001900000001ULL);

    // A UID list of exactly 16 bytes is one UID; written back it is a batch.
    SmallSet list;
    list.newInstanceUid();
    MemoryParser one(localItem(0x1901, hex("00112233 44556677 8899AABB CCDDEEFF")));
    // The length 20 is 4 bytes of item header and one bare UID of 16.
    ASSERT_EQ(readValue(one.parser, list, 20), TN_S_OK);
    ASSERT_EQ(list.uids.size(), 1u);
    // The batch form adds 8 bytes for the element count and element size, so 16 bytes read become
    // 24 when written.
    EXPECT_EQ(list.item(0x1901)->valueLength(), 24u);

    // Text stops at the zero character and extends what the member held.
    list.name = L"x";
    // The characters are A, B, zero and C. The C behind the zero is dropped, though its bytes
    // still belong to the item.
    MemoryParser text(localItem(0x3C01, hex("00 41 00 42 00 00 00 43")));
    ASSERT_EQ(readValue(text.parser, list, 12), TN_S_OK);
    EXPECT_EQ(list.name, L"xAB");

    // Versions: a short value leaves the rest 0; a long one's surplus is skipped.
    SampleSet version;
    MemoryParser shortVersion(concat({localItem(0x3C03, hex("00 04 00 01")), localItem(0x3B07, hex("00 00 00 09"))}));
    // Two of the five numbers are present, 4 and 1; the length 16 is 4 + 4 for this item and 4 + 4
    // for the next.
    ASSERT_EQ(readValue(shortVersion.parser, version, 16), TN_S_OK);
    EXPECT_EQ(version.product, (std::array<std::uint16_t, 5>{4, 1, 0, 0, 0}));
    auto& versionItem = static_cast<KLVversionItem&>(*version.item(0x3C03));
    EXPECT_FALSE(versionItem.isZero());
    MemoryParser longVersion(
        concat({localItem(0x3C03, hex("0000 0000 0000 0000 0001 FFFF")), localItem(0x3B07, hex("00 00 00 0A"))}));
    // Read into the same set, so the 4 and 1 from before must be overwritten by zeros. The value
    // is 12 bytes where five numbers need 10, and the last two, FFFF, belong to no number.
    ASSERT_EQ(readValue(longVersion.parser, version, 24), TN_S_OK);
    EXPECT_EQ(version.product, (std::array<std::uint16_t, 5>{0, 0, 0, 0, 1}));
    // The next item reads as 10 only if the two surplus bytes were skipped.
    EXPECT_EQ(version.objectModel, 10u);
    version.product = {};
    // The item looks at the member at the time of the call, so clearing product directly is enough
    // to make it zero.
    EXPECT_TRUE(versionItem.isZero());

    // A batch of two labels.
    std::vector<const tnUL*> labels = {&tnULDictionary::entry(ul::Op1a), &tnULDictionary::entry(ul::Atoms)};
    KLVulBatchItem batch(0x3B0B, labels, false);
    MemoryEssence out;
    ASSERT_EQ(batch.writeToStream(out), TN_S_OK);
    // 8 bytes of count and element size, then two labels of 16.
    ASSERT_EQ(out.bytes.size(), 40u);
    EXPECT_EQ(hexOf({out.bytes.begin(), out.bytes.begin() + 8}), "00 00 00 02 00 00 00 10");
}

// A map keyed by the hash alone would lose one of these two UIDs, so both must be present after
// reading.
TEST(LocalSet, UidMapsKeepUidsOfOneHashApart) {
    const tnUID::Value a = {0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0, 0, 0xE2, 0xD2, 0, 0, 0, 0, 0, 0};
    const tnUID::Value b = {0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0, 0, 0x60, 0xA3, 0x01, 0, 0, 0, 0, 0};
    ASSERT_EQ(tnUL::hash(a.data()), tnUL::hash(b.data()));
    const auto batch = concat({hex("00 00 00 02 00 00 00 10"), {b.begin(), b.end()}, {a.begin(), a.end()}});
    MemoryParser input(localItem(0x1902, batch));
    SmallSet set;
    KLVuidMap map;
    set.addItem(std::make_unique<KLVuidMapItem>(0x1902, map, true));
    // The 4 added bytes are the item's tag and length.
    ASSERT_EQ(readValue(input.parser, set, batch.size() + 4), TN_S_OK);
    ASSERT_EQ(map.size(), 2u) << "one hash, two UIDs";

    // Written in hash order, then by value.
    std::vector<std::uint8_t> memory(set.item(0x1902)->valueLength());
    // writeToBuffer takes the cursor by reference and moves it, so memory keeps the start for the
    // comparison.
    std::uint8_t* cursor = memory.data();
    ASSERT_EQ(set.item(0x1902)->writeToBuffer(cursor, memory.size()), TN_S_OK);
    // The hashes are equal, so the value decides: the two first differ at byte 8, 0x60 in b and
    // 0xE2 in a, which puts b first.
    EXPECT_EQ(hexOf(memory),
              hexOf(concat({hex("00 00 00 02 00 00 00 10"), {b.begin(), b.end()}, {a.begin(), a.end()}})));
}

// When two sets carry the same InstanceUID, ordinary sets log a warning and the later one becomes
// the owner. Index table segments may share a UID, so there the first stays the owner and nothing
// is logged.
TEST(LocalSet, AnInstanceUidNamesItsLastSetExceptAmongIndexSegments) {
    const auto value = localItem(0x3C0A, hex("00112233 44556677 8899AABB CCDDEEFF"));
    const struct {
        ul::Id key;
        bool warned;
        bool secondOwns;
    } cases[] = {
        {ul::ContentStorage, true, true},
        {ul::IndexTableSegment, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warned ? "sets" : "index table segments");
        CapturedLog log;
        MemoryParser input(concat({value, value}));
        // Held by a pointer so that it can be destroyed in the middle of the test, while second
        // still refers to the shared UID.
        auto first = std::make_unique<SmallSet>(tnULDictionary::entry(c.key));
        SmallSet second(tnULDictionary::entry(c.key));
        ASSERT_EQ(readValue(input.parser, *first, value.size()), TN_S_OK);
        ASSERT_EQ(readValue(input.parser, second, value.size()), TN_S_OK);
        // Both sets read through one parser, which returns one object per UID value; the ownership
        // checks below depend on this.
        ASSERT_EQ(first->instanceUid(), second.instanceUid());
        EXPECT_EQ(log.contains("Duplicate KLV set found in file \\media\\klv.mxf"), c.warned);
        EXPECT_EQ(second.instanceUid()->owner(), c.secondOwns ? &second : static_cast<const void*>(first.get()));
        first.reset();
        // Destroying first must clear the ownership only where first still held it. For sets the
        // owner is second by now and must stay; for index segments it was first, so nothing is
        // left.
        EXPECT_EQ(second.instanceUid()->owner(), c.secondOwns ? &second : nullptr)
            << "a set that goes no longer owns its UID";
    }
}

// The same rule for UMIDs: both sets get one UMID object, the second reading warns and takes over
// the link.
TEST(LocalSet, APackageUmidReadTwiceWarnsAndNamesTheLaterPackage) {
    const auto value = localItem(0x4401, std::vector<std::uint8_t>(32, 0x33));
    CapturedLog log;
    MemoryParser input(concat({value, value}));
    auto first = std::make_unique<SampleSet>();
    SampleSet second;
    ASSERT_EQ(readValue(input.parser, *first, value.size()), TN_S_OK);
    // Checked between the two reads, since the log keeps what it has captured and could not show
    // afterwards which read caused the warning.
    EXPECT_FALSE(log.contains("Duplicate UMID value encountered"));
    ASSERT_EQ(readValue(input.parser, second, value.size()), TN_S_OK);
    EXPECT_TRUE(log.contains("Duplicate UMID value encountered"));
    ASSERT_EQ(first->package, second.package);
    EXPECT_EQ(second.package->link(), &second);
    first.reset();
    // The link already names second, so the end of first must not clear it.
    EXPECT_EQ(second.package->link(), &second);
}

// An item's length has 16 bits and cannot state more than 65,535, while 7000 entries of 11 bytes
// need 8 + 77,000 = 77,008. With the length 0xFFFF the array's own count and size decide how far
// to read; with 256 the same mismatch is an error. The 5000 entries need 55,008 and fit.
TEST(LocalSet, AvidIndexEntryArraysOverflowingTheirItemLength) {
    const struct {
        const char* what;
        std::uint32_t count;
        std::uint32_t size;
        std::uint32_t itemLength;
        std::uint32_t extra;  // bytes the item holds beyond the array
        const char* failure;
        const char* logged;
    } cases[] = {
        {"Avid: the array runs past 0xFFFF", 7000, 11, 0xFFFF, 0, nullptr,
         "Avid MXF index table length exceeded tag length"},
        {"within the item", 5000, 11, 55008, 0, nullptr, nullptr},
        {"an item too short", 5000, 11, 256, 0, "Unmatched item type", "MXF Index entry length exceeds tag length"},
        {"extra bytes", 3, 19, 8 + 57 + 5, 5, nullptr,
         "Skipping extra bytes in Index Table Index Entry array. Index table is invalid - attempting to recover."},
        {"elements too small for an entry", 2, 10, 28, 0, "problem with item length", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The array header is two big-endian 32-bit numbers, the count and the element size. The
        // sizes used here fit in 16 bits, so the upper two bytes of the second number are 0.
        std::vector<std::uint8_t> array = {static_cast<std::uint8_t>(c.count >> 24),
                                           static_cast<std::uint8_t>(c.count >> 16),
                                           static_cast<std::uint8_t>(c.count >> 8),
                                           static_cast<std::uint8_t>(c.count),
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(c.size >> 8),
                                           static_cast<std::uint8_t>(c.size)};
        for (std::uint32_t i = 0; i < c.count; ++i) {
            std::vector<std::uint8_t> entry(c.size, 0);
            // Byte 2 of an entry holds the flags, after the one-byte temporal and key frame
            // offsets.
            entry[2] = 0x80;
            // Byte 10 is the lowest byte of the 8-byte stream offset, so it numbers the entries.
            // The 10-byte elements of the last case have no such byte, which the test on the size
            // allows for.
            if (entry.size() > 10) entry[10] = static_cast<std::uint8_t>(i);
            array.insert(array.end(), entry.begin(), entry.end());
        }
        // The surplus is not zero, so taking it for the next item's header would not go unnoticed.
        array.resize(array.size() + c.extra, 0xEE);
        // The set goes on after the array with one more item.
        const auto value =
            concat({localItem(0x3F0A, array, c.itemLength), localItem(0x3F0C, hex("00 00 00 00 00 00 00 2A"))});
        CapturedLog log;
        MemoryParser input(value);
        SmallSet set;
        // The set's length is the real size of all bytes, so it covers the whole array even where
        // the item's own 16-bit length cannot.
        const auto failure = failureOf([&] { readValue(input.parser, set, value.size()); });
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        if (c.failure) {
            EXPECT_EQ(failure.message, c.failure);
            continue;
        }
        ASSERT_FALSE(failure.thrown) << failure.message;
        ASSERT_EQ(set.entries.size(), c.count);
        EXPECT_EQ(set.entries.back().flags, 0x80);
        // Checks that the last entry is really the last one: for 7000 entries its number is 6999,
        // whose low byte is 0x57.
        EXPECT_EQ(set.entries.back().streamOffset & 0xFF, (c.count - 1) & 0xFF);
        EXPECT_EQ(set.after, 42u) << "the set goes on after the array";
    }
}

// Elements of one array share one size, and the first entry sets it: 11 bytes plus two slots of 4
// make 19 (0x13). The array is 8 + 2 * 19 = 46 bytes.
TEST(LocalSet, IndexEntriesAreWrittenWithTheFirstEntrysSlotCount) {
    std::vector<MXFindexEntry> entries(2);
    entries[0].slots = {7, 9};
    entries[1].slots = {5, 0, 3};  // a zero slot would cut this entry short
    KLVindexEntry item(0x3F0A, entries, false);
    EXPECT_EQ(item.valueLength(), 8u + 2 * 19);
    std::vector<std::uint8_t> memory(item.valueLength());
    std::uint8_t* cursor = memory.data();
    ASSERT_EQ(item.writeToBuffer(cursor, memory.size()), TN_S_OK);
    EXPECT_EQ(cursor, memory.data() + memory.size());
    EXPECT_EQ(hexOf({memory.begin(), memory.begin() + 8}), "00 00 00 02 00 00 00 13");
    // The second entry ends with its slots 5 and 0; its third slot, 3, has no room in the shared
    // element size and is not written.
    EXPECT_EQ(hexOf({memory.end() - 8, memory.end()}), "00 00 00 05 00 00 00 00");

    // Ten bytes would hold the 8-byte array header but no entry. The room is checked before the
    // cursor moves, so it still points to the start after the refusal.
    std::vector<std::uint8_t> small(10);
    cursor = small.data();
    EXPECT_EQ(item.writeToBuffer(cursor, small.size()), KLVWriterBuffer::kNoRoom);
    EXPECT_EQ(cursor, small.data());
}

TEST(LocalSet, WritesThatCannotBeWholeWriteNothingAndSayWhy) {
    struct Outcome {
        tnResult result;
        std::size_t bytes;
    };
    // Writes into a new MemoryEssence each time, so the byte count belongs to this attempt alone.
    // failAfter makes the output fail; the default is too large to be reached.
    const auto attempt = [](KLVset& set, std::uint64_t failAfter = UINT64_MAX) {
        MemoryEssence out;
        out.failAfter = failAfter;
        const tnResult result = set.write(out);
        return Outcome{result, out.bytes.size()};
    };

    SmallSet noUid;  // the InstanceUID is required
    EXPECT_EQ(attempt(noUid).result, KLVsetItem::kMissingValue);
    // The second attempt on the same set also shows that a refused write leaves nothing behind in
    // the output.
    EXPECT_EQ(attempt(noUid).bytes, 0u);

    // This set has its InstanceUID, so the missing value is that of another required item.
    SampleSet noPackage;
    noPackage.newInstanceUid();
    EXPECT_EQ(attempt(noPackage).result, KLVsetItem::kMissingValue);

    SmallSet tooLong;
    tooLong.newInstanceUid();
    // 70,000 bytes are more than the 65,535 that the two length bytes of a local item can state.
    std::vector<std::uint8_t> dark(70000, 1);
    tooLong.addDarkSetItem(0x7F01, dark);
    EXPECT_EQ(attempt(tooLong).result, tnKlv::kBerLengthRefused);
    EXPECT_EQ(attempt(tooLong).bytes, 0u);

    SmallSet fine;
    fine.newInstanceUid();
    // The output fails after 10 bytes, before even the 16-byte key is complete. The same set is
    // then written without trouble, so a failed write does not spoil it.
    EXPECT_EQ(attempt(fine, 10).result, MemoryEssence::kWriteFailed);
    EXPECT_EQ(attempt(fine).result, TN_S_OK);
    // 16 bytes of key, 4 of length, 4 of item header and 16 of InstanceUID; the optional items are
    // empty and left out.
    EXPECT_EQ(attempt(fine).bytes, 40u);
}

TEST(LocalSet, EmptySetsAndClosedFiles) {
    MemoryParser input(hex("3C 0A 00 00"));
    SmallSet set;
    // A length of 0 is a valid empty set and reads without error, although the input has bytes
    // left.
    EXPECT_EQ(set.read(input.parser, 0), TN_S_OK);
    input.essence->close();
    // The same set and parser with a length above 0 fail once the essence is closed.
    EXPECT_EQ(failureOf([&] { set.read(input.parser, 4); }).message, "problem with file");

    MemoryParser truncated(hex("3B 07 00 04 00 00"));
    // The item's 4 bytes fit the stated set length of 8, so the length checks find nothing wrong;
    // the failure comes from the input, which ends after 2 of them.
    EXPECT_EQ(failureOf([&] { set.read(truncated.parser, 8); }).message, "read past the end of the file");
}

}  // namespace
