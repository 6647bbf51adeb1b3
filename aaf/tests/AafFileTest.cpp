// AAF files written by the tests' python3 writer, checked by libgsf's `gsf
// list` and libolecf's `olecfinfo`, read through the reader's own layer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AafFixtures.h"
#include "AxInit.h"
#include "StringUtilities.h"
#include "tnAAFFile.h"
#include "tnAAFParserMobCrawler.h"
#include "tnAAFReader.h"

using aaf::ObjectKind;
using aaf::test::fixture;
using aaf::test::fixtureBytes;

namespace {

// Identifiers of properties that are read by AUID through getPropertyValue, as they have no getter
// of their own in these tests. They have to match what the fixture writer stores.
constexpr aaf::AUID kFrameSize{0xCE2ACA50, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kResolutionID{0xCE2ACA4D, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kMobAttributes{0x60958183, 0x47B1, 0x11D4, {0xA0, 0x1C, 0x00, 0x04, 0xAC, 0x96, 0x9F, 0x50}};
constexpr aaf::AUID kMarkerUser{0xC4C45D9A, 0x0967, 0x11D4, {0xA0, 0x8A, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kMarkerColour{0xE96E6D44, 0xC383, 0x11D3, {0xA0, 0x69, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
// A type, not a property: it is handed to propertyRecord16 as the record type the marker's colour
// must have.
constexpr aaf::AUID kRGBColour{0xE96E6D43, 0xC383, 0x11D3, {0xA0, 0x69, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kVC3{0x04010202, 0x7126, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D}};

// Drains the enumerator into a vector so tests can count and index the objects. An exception from
// nextOne passes through, so a damaged entry fails the test instead of shortening the result.
std::vector<tnAAFHandle> all(tnAAFHandleEnumerator enumerator) {
    std::vector<tnAAFHandle> out;
    tnAAFHandle next;
    while (enumerator.nextOne(next)) out.push_back(next);
    return out;
}

std::vector<std::wstring> names(const std::vector<tnAAFHandle>& objects) {
    std::vector<std::wstring> out;
    for (const auto& object : objects) out.push_back(object.getName());
    return out;
}

// The code an operation raises, or TN_S_OK.
tnResult codeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const AxExHResult& e) {
        return e.failedCode();
    }
    return TN_S_OK;
}

// memcpy is used because the offset need not be aligned for a 32-bit read. The caller must keep at
// + 4 within the buffer, and the bytes are taken in the host's order, so the host has to be
// little-endian like the file.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The counterpart of le32, with the same conditions. It overwrites four bytes in place and does
// not grow the buffer.
void putLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

class AafFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixtures come from a python3 script, so the tool is asked for before a test requests
        // one.
        HALVEX_NEED_TOOLS("python3");
        // Runs before each test of the fixture, on the one process-wide instance, so the object
        // layer is ready before a file is opened.
        AxInit::processWide().ensureLoaded();
    }
};

}  // namespace

TEST_F(AafFile, WrittenFilesOpenAndOutsideToolsListThem) {
    // Only this test runs the outside tools, so they are required here and not in SetUp; the other
    // tests need python3 alone.
    HALVEX_NEED_TOOLS("gsf", "olecfinfo");
    struct Case {
        const char* kind;
        unsigned sectorSize;
        const char* storage;  // one storage both tools must list
    };
    const Case cases[] = {
        {"composition", 512, "Slots-4403{5}"},
        {"composition4k", 4096, "Slots-4403{5}"},
        {"master", 512, "EssenceDescription-4701"},
    };
    for (const auto& c : cases) {
        const auto path = fixture(c.kind);
        const auto gsf = halvex::test::run({"gsf", "list", path.string()});
        EXPECT_EQ(gsf.exitCode, 0) << c.kind << gsf.err;
        EXPECT_EQ(gsf.err, "") << c.kind;
        // A path from the header down to the first mob, so the listing shows that the nested
        // storages are reachable and not just that the container opens.
        EXPECT_NE(gsf.out.find("Header-2/Content-3b03/Mobs-1901{0}"), std::string::npos) << c.kind;
        EXPECT_NE(gsf.out.find(c.storage), std::string::npos) << c.kind;
        const auto ole = halvex::test::run({"olecfinfo", path.string()});
        EXPECT_EQ(ole.exitCode, 0) << c.kind << ole.err;
        // The tabs belong to the tool's output format. The size is checked here and again through
        // the reader below, so the two have to agree on 512 and 4096.
        EXPECT_NE(ole.out.find("Sector size\t\t: " + std::to_string(c.sectorSize)), std::string::npos) << ole.out;
        EXPECT_NE(ole.out.find(c.storage), std::string::npos) << c.kind;

        const auto file = tnAAFFile::openExistingRead(path.string());
        EXPECT_EQ(file->sectorSize(), c.sectorSize) << c.kind;
        // Finding a master mob shows that the reader gets through to the objects, beyond the
        // container's header.
        EXPECT_FALSE(all(file->getHeader().getMobs(aaf::MobCriteria::ofKind(ObjectKind::MasterMob))).empty()) << c.kind;
    }
    // The compound file without AAF objects is a sound one for both tools.
    EXPECT_EQ(halvex::test::run({"gsf", "list", fixture("plain").string()}).exitCode, 0);
    // This matters for the refusal test below: the same file is turned down there with
    // TN_E_AAF_NOT_AAF, which must be due to its content and not to a broken container.
    EXPECT_EQ(halvex::test::run({"olecfinfo", fixture("plain").string()}).exitCode, 0);
}

TEST_F(AafFile, MobsAreFoundByKindUsageAndId) {
    // Both fixtures hold the same objects in different sector sizes, so one set of expectations
    // serves for both.
    for (const char* kind : {"composition", "composition4k"}) {
        const auto file = tnAAFFile::openExistingRead(fixture(kind).string());
        const tnAAFHeaderHandle header = file->getHeader();
        using aaf::MobCriteria;
        EXPECT_EQ(names(all(header.getMobs(MobCriteria::ofKind(ObjectKind::CompositionMob)))),
                  std::vector<std::wstring>{L"Sequence 1"});
        EXPECT_EQ(names(all(header.getMobs(MobCriteria::ofUsage(aaf::kUsageTopLevel)))),
                  std::vector<std::wstring>{L"Sequence 1"});
        // A usage that no mob has gives an empty enumeration, not an exception.
        EXPECT_TRUE(all(header.getMobs(MobCriteria::ofUsage(aaf::kUsageSubClip))).empty());
        EXPECT_EQ(names(all(header.getMobs(MobCriteria::ofKind(ObjectKind::MasterMob)))),
                  std::vector<std::wstring>{L"Clip A"});
        // The tape mob is a source mob but no file mob.
        EXPECT_EQ(names(all(header.getMobs(MobCriteria::fileMob()))),
                  (std::vector<std::wstring>{L"clip.mxf", L"a b.mxf"}));
        // Empty criteria match every mob: one composition, one master, two file mobs and the tape
        // mob make five.
        EXPECT_EQ(all(header.getMobs(MobCriteria())).size(), 5u);

        const tnAAFHandle composition = all(header.getMobs(MobCriteria::ofKind(ObjectKind::CompositionMob))).front();
        const aaf::TimeStamp created = composition.getCreateTime();
        EXPECT_EQ(std::vector<int>({created.year, created.month, created.day, created.hour, created.minute,
                                    created.second, created.hundredths}),
                  std::vector<int>({2024, 3, 9, 14, 30, 5, 50}));
        // lookupSlot takes a slot's ID while getComponentAt takes an index from zero. Slot 2 is
        // the picture track, and its component 1 is the clip after the leading filler.
        const tnAAFHandle clip = composition.lookupSlot(2).getSegment().getComponentAt(1);
        const aaf::SourceRef reference = clip.getSourceReference();
        EXPECT_EQ(reference.slotID, 1u);
        EXPECT_EQ(clip.getLength(), 50);
        // Follows the reference out of the composition: the clip's sourceID names a mob, and the
        // header finds that mob in the same file.
        const tnAAFHandle master = header.lookupMob(reference.sourceID);
        EXPECT_EQ(master.getName(), L"Clip A");
        EXPECT_TRUE(master.isA(ObjectKind::MasterMob));
        EXPECT_FALSE(master.isA(ObjectKind::CompositionMob));

        aaf::MobID unknown{};
        unknown[31] = 7;
        // An id that no mob has raises a code; the caller does not get an empty handle to test.
        EXPECT_EQ(codeOf([&] { header.lookupMob(unknown); }), TN_E_AAF_OBJECT_NOT_FOUND);
    }
}

TEST_F(AafFile, SlotsSegmentsAndTheirKindsReadAsStored) {
    const auto file = tnAAFFile::openExistingRead(fixture("composition").string());
    const tnAAFHandle mob =
        all(file->getHeader().getMobs(aaf::MobCriteria::ofKind(ObjectKind::CompositionMob))).front();
    const auto slots = all(mob.getSlots());
    // An assertion, because the lines below index up to slots[5] and would read past the end of a
    // shorter vector.
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(mob.countSlots(), 6u);
    EXPECT_EQ(names(slots), (std::vector<std::wstring>{L"TC1", L"V1", L"A1", L"A2", L"Markers", L"Segmentation"}));
    EXPECT_TRUE(slots[0].isA(ObjectKind::TimelineMobSlot));
    EXPECT_TRUE(slots[4].isA(ObjectKind::EventMobSlot));
    // The two slot kinds are siblings: an event slot does not pass as a timeline slot.
    EXPECT_FALSE(slots[4].isA(ObjectKind::TimelineMobSlot));
    EXPECT_EQ(slots[0].getEditRate().numerator, 25);
    // Index 4 holds the slot with ID 5, so in this file the IDs run one ahead of the indexes.
    EXPECT_EQ(slots[4].getSlotID(), 5u);

    const tnAAFHandle timecode = slots[0].getSegment();
    ASSERT_TRUE(timecode.isA(ObjectKind::Timecode));
    const aaf::TimecodeValue value = timecode.getTimecode();
    // 90000 frames at 25 frames a second are 3600 seconds, a start of 01:00:00:00. The length of
    // 250 below is ten seconds.
    EXPECT_EQ(value.startFrame, 90000);
    EXPECT_EQ(value.fps, 25);
    EXPECT_EQ(value.drop, 0u);
    EXPECT_EQ(timecode.getLength(), 250);

    const tnAAFHandle picture = slots[1].getSegment();
    EXPECT_TRUE(picture.getDataDef().isPictureKind());
    EXPECT_FALSE(picture.getDataDef().isSoundKind());
    EXPECT_TRUE(slots[2].getSegment().getDataDef().isSoundKind());
    ASSERT_EQ(picture.countComponents(), 5u);
    // The second clip is of a private class whose meta-dictionary entry
    // derives it from the source clip.
    const std::vector<ObjectKind> kinds = {ObjectKind::Filler, ObjectKind::SourceClip, ObjectKind::Transition,
                                           ObjectKind::SourceClip, ObjectKind::Filler};
    // isA follows the class's ancestry, so the private class at index 3 answers as a source clip.
    // Code that compared class identifiers exactly would miss it.
    for (std::uint32_t i = 0; i < kinds.size(); ++i) EXPECT_TRUE(picture.getComponentAt(i).isA(kinds[i])) << i;
    EXPECT_TRUE(picture.getComponentAt(2).getOperationGroup().isA(ObjectKind::OperationGroup));
    // Five components have the indexes 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(codeOf([&] { picture.getComponentAt(5); }), TN_E_AAF_INDEX_RANGE);
    // The segment is a sequence, so a timecode getter has no interface to use. Ask isA first when
    // the kind is not known.
    EXPECT_EQ(codeOf([&] { picture.getTimecode(); }), TN_E_NOINTERFACE);

    // The crawler and the queries over the stored segments.
    tnAAFReader reader;
    tnAAFSourceClipList clips;
    AxComponent pictureComponent(picture);
    EXPECT_TRUE(reader.collectSourceClips(pictureComponent, clips));
    // Of the five components only the two source clips are listed; the fillers and the transition
    // add none. The private class is collected like a plain clip.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->getLength(), 50);
    EXPECT_EQ(clips[1]->getSourceReference().startTime, 50);
    AxComponent a1(slots[2].getSegment());
    AxComponent a2(slots[3].getSegment());
    EXPECT_FALSE(reader.isFillOnly(a1));
    // The second sound track holds no clip, so its fill test is true, while the first one's clip
    // makes that test false.
    EXPECT_TRUE(reader.isFillOnly(a2));

    // Markers: events of the event slot, and the spanned ones of "Segmentation".
    const tnAAFHandle markers = slots[4].getSegment();
    ASSERT_EQ(markers.countComponents(), 2u);
    // In an event slot a marker carries its own position, 12 here. The spanned markers below sit
    // in a sequence with fillers and are measured by length instead.
    const tnAAFHandle marker = markers.getComponentAt(0);
    EXPECT_TRUE(marker.isA(ObjectKind::CommentMarker));
    EXPECT_EQ(marker.getPosition(), 12);
    EXPECT_EQ(marker.getComment(), L"Check colour");
    const tnAAFHandle spanned = slots[5].getSegment();
    EXPECT_EQ(spanned.getComponentAt(1).getLength(), 50);
    EXPECT_TRUE(spanned.getComponentAt(2).isA(ObjectKind::Filler));
}

TEST_F(AafFile, TaggedValuesDescriptorsLocatorsAndPrivateProperties) {
    const auto file = tnAAFFile::openExistingRead(fixture("composition").string());
    const tnAAFHeaderHandle header = file->getHeader();
    const tnAAFHandle composition = all(header.getMobs(aaf::MobCriteria::ofKind(ObjectKind::CompositionMob))).front();

    const auto comments = all(composition.getComments());
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].getName(), L"TapeID");
    aaf::AUID type;
    // Returns the raw bytes and writes their type through the pointer; the bytes mean nothing
    // until the type is known, so it is checked before decoding.
    const auto value = comments[0].getValue(&type);
    EXPECT_EQ(type, aaf::kTypeString);
    // The last two bytes are the UTF-16 terminator and are left out. "TAPE 1" takes 12 bytes and
    // the terminator 2, so 12 of 14 are decoded.
    EXPECT_EQ(tnUtils::Strings::FromUtf16LE(value.data(), value.size() - 2), L"TAPE 1");

    // A private property holding tagged values, by its AUID.
    const aaf::PropertyValue attributes = composition.getPropertyValue(kMobAttributes);
    // The type decides which part of the value is filled: a vector of tagged values arrives as
    // objects, which are wrapped in handles to be read.
    EXPECT_EQ(attributes.type, aaf::kTypeTaggedValueVector);
    ASSERT_EQ(attributes.objects.size(), 1u);
    const tnAAFHandle start(attributes.objects[0]);
    EXPECT_EQ(start.getName(), L"_START");
    EXPECT_EQ(start.getValue().size(), 4u);

    const auto fileMobs = all(header.getMobs(aaf::MobCriteria::fileMob()));
    ASSERT_EQ(fileMobs.size(), 2u);
    const tnAAFHandle picture = fileMobs[0].getEssenceDescriptor();
    EXPECT_TRUE(picture.isA(ObjectKind::CDCIDescriptor));
    // The descriptor answers to its own class and to the more general image class, so code can ask
    // for the general one to cover several kinds.
    EXPECT_TRUE(picture.isA(ObjectKind::DigitalImageDescriptor));
    EXPECT_EQ(picture.getCompression(), kVC3);
    EXPECT_EQ(picture.getFrameLayout(), 1u);
    EXPECT_EQ(propertyInt32(picture.getPropertyValue(kFrameSize)), 288000);
    EXPECT_EQ(propertyInt32(picture.getPropertyValue(kResolutionID)), 1237);
    ASSERT_EQ(picture.countLocators(), 2u);
    EXPECT_TRUE(picture.getLocatorAt(0).isA(ObjectKind::NetworkLocator));
    // The path comes back as stored, still percent-encoded; turning %20 into a space is left to
    // the caller.
    EXPECT_EQ(picture.getLocatorAt(0).getPath(), L"file:///D:/Media%20Files/clip.mxf");

    // The sound descriptor's class has no picture properties; the marker
    // user and colour are the comment marker's.
    const tnAAFHandle sound = fileMobs[1].getEssenceDescriptor();
    EXPECT_EQ(sound.getLocatorAt(0).getPath(), L"file://server/share/a%20b.mxf");
    // The code says that this class does not define the property at all. The last check of this
    // test is the other case, a defined property that the object does not carry, and it has a
    // different code.
    EXPECT_EQ(codeOf([&] { sound.getPropertyValue(kFrameSize); }), TN_E_AAF_PROPERTY_DEF_NOT_FOUND);
    const tnAAFHandle marker = composition.lookupSlot(5).getSegment().getComponentAt(0);
    EXPECT_EQ(propertyText(marker.getPropertyValue(kMarkerUser)), L"editor");
    const aaf::PropertyValue colour = marker.getPropertyValue(kMarkerColour);
    // The record has three 16-bit fields, and both the type and the field count must match. Asking
    // for two fields below is refused, although the type is right.
    EXPECT_EQ(propertyRecord16(colour, kRGBColour, 3), (std::vector<std::uint16_t>{0x1000, 0x2000, 0x3000}));
    // Read as another type than its own.
    for (const auto& wrongRead : std::vector<std::function<void()>>{
             [&] { propertyInt32(colour); }, [&] { propertyText(colour); },
             [&] { propertyRecord16(colour, aaf::kTypeString, 3); }, [&] { propertyRecord16(colour, kRGBColour, 2); }})
        EXPECT_EQ(codeOf(wrongRead), TN_E_AAF_WRONG_TYPE);
    // A private property defined for the class but absent on this object.
    const tnAAFHandle master = all(header.getMobs(aaf::MobCriteria::ofKind(ObjectKind::MasterMob))).front();
    EXPECT_EQ(codeOf([&] { master.getPropertyValue(kMobAttributes); }), TN_E_AAF_PROPERTY_NOT_PRESENT);
}

TEST_F(AafFile, AMasterMobOnlyFileHasNoComposition) {
    // Opened from memory instead of a path; the header and mobs are then read in the same way.
    const auto file = tnAAFFile::openBuffer(fixtureBytes("master"));
    const tnAAFHeaderHandle header = file->getHeader();
    EXPECT_TRUE(all(header.getMobs(aaf::MobCriteria::ofKind(ObjectKind::CompositionMob))).empty());
    const auto masters = all(header.getMobs(aaf::MobCriteria::ofKind(ObjectKind::MasterMob)));
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(all(masters[0].getComments()).front().getName(), L"TapeID");
    // The master mob's slot refers to the file's source mob, so the chain from clip name to media
    // file can be followed without a composition.
    const tnAAFHandle source = header.lookupMob(masters[0].lookupSlot(1).getSegment().getSourceReference().sourceID);
    EXPECT_TRUE(source.isA(ObjectKind::SourceMob));
    EXPECT_EQ(source.getName(), L"clip.mxf");
}

// The cases damage a sound file in one place each and expect the refusal while it is being opened,
// before a header is asked for. The codes tell apart a file that is no compound file, a damaged
// container and a sound container without AAF.
TEST_F(AafFile, FilesThatAreNotSoundAafAreRefusedWithACode) {
    const auto composition = fixtureBytes("composition");
    const std::size_t sector = 512;
    // Read from the header of the undamaged file, so the offsets follow the writer's layout and
    // are not fixed here.
    const std::uint32_t firstDirectory = le32(composition, 0x30);
    const std::uint32_t firstFat = le32(composition, 0x4C);
    // The header takes up the first 512 bytes, so sector n starts at (n + 1) * 512; sector 0 is at
    // 512 and sector 3 at 2048.
    const std::size_t fat = (firstFat + 1) * sector;
    const std::size_t directory = (firstDirectory + 1) * sector;

    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> bytes;
        tnResult code;
    };
    const Case cases[] = {
        {"a compound file without AAF objects", [] { return fixtureBytes("plain"); }, TN_E_AAF_NOT_AAF},
        {"cut in half",
         [&] { return std::vector<std::uint8_t>(composition.begin(), composition.begin() + composition.size() / 2); },
         TN_E_AAF_DAMAGED_CONTAINER},
        {"cut inside the header",
         [&] { return std::vector<std::uint8_t>(composition.begin(), composition.begin() + 300); },
         TN_E_AAF_NOT_COMPOUND_FILE},
        {"no compound file at all", [] { return std::vector<std::uint8_t>(4096, 'x'); }, TN_E_AAF_NOT_COMPOUND_FILE},
        {"empty", [] { return std::vector<std::uint8_t>(); }, TN_E_AAF_NOT_COMPOUND_FILE},
        {"a directory chain that loops",
         [&] {
             auto bytes = composition;
             // Allocation entries are four bytes each and name the next sector of a chain. The
             // directory's second sector, taken to lie right after the first, is pointed back at
             // the first, so a reader that did not watch for repeats would not finish.
             putLe32(bytes, fat + 4 * (firstDirectory + 1), firstDirectory);
             return bytes;
         },
         TN_E_AAF_DAMAGED_CONTAINER},
        {"a directory entry linked back to the root",
         [&] {
             auto bytes = composition;
             // Directory entries are 128 bytes and the root is entry 0. Offset 76 in it holds the
             // number of its child, the top of the tree of stored entries.
             const std::uint32_t top = le32(bytes, directory + 76);
             // Offset 68 is the left link of that child. Writing 0 there makes the root a
             // descendant of itself, which a plain walk of the tree would follow for ever.
             putLe32(bytes, directory + top * 128 + 68, 0);
             return bytes;
         },
         TN_E_AAF_DAMAGED_CONTAINER},
        {"more allocation sectors than the file has",
         [&] {
             auto bytes = composition;
             // The header's count of allocation sectors, set to over two thousand million. It has
             // to be checked against the file's size before memory is reserved or sectors are read
             // for it.
             putLe32(bytes, 0x2C, 0x7FFFFFFF);
             return bytes;
         },
         TN_E_AAF_DAMAGED_CONTAINER},
        {"an allocation sector cut short at the file's end",
         [&] {
             auto bytes = composition;
             bytes.resize(bytes.size() - 100);
             // The division rounds down to the sector that was cut. With ten sectors the file
             // shrinks from 5632 to 5532 bytes, and 5020 / 512 gives 9, the last one, with 412
             // bytes left. Using it as the allocation table would read past the end.
             putLe32(bytes, 0x4C, static_cast<std::uint32_t>((bytes.size() - sector) / sector));
             return bytes;
         },
         TN_E_AAF_DAMAGED_CONTAINER},
        {"a sector size of no version",
         [&] {
             auto bytes = composition;
             // The size is stored as a power of two, so 10 means 1024 bytes. Only 9 and 12, for
             // 512 and 4096, belong to a version of the format.
             bytes[0x1E] = 10;
             return bytes;
         },
         TN_E_AAF_DAMAGED_CONTAINER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { tnAAFFile::openBuffer(c.bytes()); }), c.code) << c.name;
    }
    EXPECT_EQ(codeOf([] { tnAAFFile::openExistingRead("/no/such/file.aaf"); }), TN_E_AAF_FILE_OPEN);
    const auto folder = halvex::test::freshDir("aaf-folder");
    // On some systems a folder can be opened like a file and fails only when read, so it is tested
    // apart from the missing path. Both give the same code.
    EXPECT_EQ(codeOf([&] { tnAAFFile::openExistingRead(folder.string()); }), TN_E_AAF_FILE_OPEN);
}

TEST_F(AafFile, ANestingPastAnyEditorsEndsTheCrawlWithTheParseException) {
    const auto file = tnAAFFile::openExistingRead(fixture("deep").string());
    const tnAAFHandle composition =
        all(file->getHeader().getMobs(aaf::MobCriteria::ofKind(ObjectKind::CompositionMob))).front();
    // The deep nesting sits on the picture track, slot ID 2 as in the other compositions.
    AxComponent picture(composition.lookupSlot(2).getSegment());
    tnAAFSourceClipList clips;
    try {
        tnAAFReader().collectSourceClips(picture, clips);
        FAIL();
    } catch (const tnAAFSeqParseException& e) {
        // The same message and context as for the fake graph, so the bound holds for stored
        // objects too, where the handles come from a file.
        EXPECT_EQ(e.messages(), std::list<std::wstring>{L"Processing Component - nested deeper than 256 levels"});
        EXPECT_EQ(e.contextTexts(), std::list<std::wstring>{L"Getting Source Clips from Component"});
    }
    // The crawl stopped at the bound before it reached a clip, so the caller's list is left as it
    // was.
    EXPECT_TRUE(clips.empty());
}
