// The parser's header pass over small files made with the system's own set
// classes: each shows one structure or fault that ffmpeg's files do not.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "MxfFixture.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnMxfParser.h"

using mxf_test::append;
using mxf_test::File;
using mxf_test::klv;
using mxf_test::Model;
using mxf_test::Parsed;

namespace {

MXFmaterialPackage* onlyMaterial(const tnMxfParser& parser) {
    return parser.materialPackages().size() == 1 ? parser.materialPackages().begin()->second : nullptr;
}

// Material package -> track -> sequence -> source clip -> source package -> descriptor.
const MXFcdciEssenceDescriptor* descriptorThroughLinks(const tnMxfParser& parser) {
    const MXFmaterialPackage* material = onlyMaterial(parser);
    if (!material || material->tracks.size() != 1) return nullptr;
    auto* track = dynamic_cast<MXFtrack*>(mxfSetOf(material->tracks[0]));
    auto* sequence = track ? dynamic_cast<MXFsequence*>(mxfSetOf(track->sequence)) : nullptr;
    if (!sequence || sequence->structuralComponents.size() != 1) return nullptr;
    auto* clip = dynamic_cast<MXFsourceClip*>(mxfSetOf(sequence->structuralComponents[0]));
    auto* source = clip ? dynamic_cast<MXFsourcePackage*>(mxfPackageOf(clip->sourcePackageId)) : nullptr;
    return source ? dynamic_cast<MXFcdciEssenceDescriptor*>(mxfSetOf(source->descriptor)) : nullptr;
}

TEST(MxfParser, ClosedCompleteHeaderLinksItsSetsAndReadsNoFooter) {
    Model model;
    File file;
    file.partition(ul::PartitionPackHeader, true, true, model.metadata(), true, 999999);
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    const tnMxfParser& parser = *parsed.parser;
    EXPECT_EQ(parser.opKind(), tnMxfParser::kOp1a);
    EXPECT_TRUE(parser.headerClosed());
    EXPECT_TRUE(parser.headerComplete());
    ASSERT_NE(parser.preface(), nullptr);
    EXPECT_EQ(mxfSetOf(parser.preface()->contentStorage), &parsed.parser->contentStorage());
    EXPECT_EQ(parsed.parser->contentStorage().packages.size(), 2u);
    const auto* descriptor = descriptorThroughLinks(parser);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->storedWidth, 720u);
    EXPECT_EQ(&descriptor->pictureEssenceCoding->label(), &tnULDictionary::entry(ul::DVIEC61834));
    EXPECT_EQ(parser.identifications().size(), 1u);
    EXPECT_EQ(parser.partitionTable().size(), 1u);
}

// Offsets in packs and in the RIP count from the header's pack: the footer
// of an open header is found past a run-in too.
TEST(MxfParser, RunInBeforeTheHeaderIsPassedOver) {
    for (const bool closedComplete : {true, false}) {
        Model model;
        File file;
        file.bytes.assign(3000, 0x5A);
        file.runIn = 3000;
        file.partition(ul::PartitionPackHeader, closedComplete, closedComplete, model.metadata());
        // A body partition in the run-in's length before the footer.
        file.partition(ul::PartitionPackBody, true, true, std::vector<std::uint8_t>(1000, 0), false, 0, 1);
        model.material.packageName = L"footer";
        file.partition(ul::PartitionPackFooter, true, true, model.metadata());
        file.rip();
        Parsed parsed(file.bytes);
        ASSERT_EQ(parsed.parse(), TN_S_OK) << closedComplete;
        EXPECT_EQ(parsed.parser->runIn(), 3000u);
        EXPECT_NE(descriptorThroughLinks(*parsed.parser), nullptr);
        EXPECT_EQ(parsed.parser->partitionTable().begin()->first, 3000u);
        EXPECT_EQ(onlyMaterial(*parsed.parser)->packageName, closedComplete ? L"header" : L"footer");
        const auto rip = parsed.parser->readRIP();
        ASSERT_TRUE(rip.has_value());
        ASSERT_EQ(rip->size(), 3u);
        EXPECT_EQ(rip->front().second, 3000u) << "file positions, the run-in counted";
        // The index pass enters the RIP's partitions at their file offsets.
        std::vector<std::uint64_t> offsets;
        for (const auto& [at, entry] : parsed.parser->partitionTable()) offsets.push_back(at);
        std::vector<std::uint64_t> listed;
        for (const auto& [sid, offset] : file.ripEntries) listed.push_back(file.runIn + offset);
        EXPECT_EQ(offsets, listed);
    }
}

// An open incomplete header sends the parser to the footer through the RIP;
// the footer's copies of the sets replace the header's.
TEST(MxfParser, OpenIncompleteHeaderReadsTheFooterFoundThroughTheRip) {
    Model model;
    File file;
    file.partition(ul::PartitionPackHeader, false, false, model.metadata());
    model.material.packageName = L"footer";
    file.partition(ul::PartitionPackFooter, true, true, model.metadata());
    file.rip();
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    const tnMxfParser& parser = *parsed.parser;
    EXPECT_TRUE(parser.headerClosed() && parser.headerComplete());
    ASSERT_NE(onlyMaterial(parser), nullptr);
    EXPECT_EQ(onlyMaterial(parser)->packageName, L"footer");
    EXPECT_NE(descriptorThroughLinks(parser), nullptr);
    EXPECT_EQ(parser.partitionTable().size(), 2u);
    // The preface and the content storage, read twice into one object each,
    // list what the footer lists, not the header's and the footer's together.
    ASSERT_NE(parser.preface(), nullptr);
    EXPECT_EQ(parser.preface()->identifications.size(), 1u);
    EXPECT_EQ(parser.preface()->essenceContainers.size(), 1u);
    EXPECT_EQ(parsed.parser->contentStorage().essenceContainerData.size(), 1u);
}

// Without a RIP (and without FooterPartition) an open header, or a closed
// incomplete one, is all that is read.
TEST(MxfParser, WithoutRipAnOpenHeaderIsAllThatIsRead) {
    for (const bool closed : {false, true}) {
        Model model;
        File file;
        file.partition(ul::PartitionPackHeader, closed, false, model.metadata());
        model.material.packageName = L"footer";
        file.partition(ul::PartitionPackFooter, true, true, model.metadata());
        Parsed parsed(file.bytes);
        ASSERT_EQ(parsed.parse(), TN_S_OK) << closed;
        ASSERT_NE(onlyMaterial(*parsed.parser), nullptr);
        EXPECT_EQ(onlyMaterial(*parsed.parser)->packageName, L"header") << closed;
        EXPECT_EQ(parsed.parser->headerClosed(), closed);
        EXPECT_FALSE(parsed.parser->headerComplete());
    }
}

// An open header's FooterPartition is not trusted: the RIP's last entry is.
TEST(MxfParser, OfTwoFootersTheRipsLastIsRead) {
    Model model;
    File file;
    const std::vector<std::uint8_t> header = model.metadata();
    // The first footer follows the header's 20-byte key and length, its
    // 104-byte pack value and its metadata.
    file.partition(ul::PartitionPackHeader, false, false, header, true, 20 + 104 + header.size());
    model.material.packageName = L"first footer";
    ASSERT_EQ(file.partition(ul::PartitionPackFooter, true, true, model.metadata()), 20 + 104 + header.size());
    model.material.packageName = L"second footer";
    file.partition(ul::PartitionPackFooter, true, false, model.metadata());
    file.rip();
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_EQ(onlyMaterial(*parsed.parser)->packageName, L"second footer");
    EXPECT_TRUE(parsed.parser->headerClosed());
    EXPECT_FALSE(parsed.parser->headerComplete());
}

// A second set claiming an InstanceUID takes it over, with a warning.
TEST(MxfParser, DuplicateInstanceUidGoesToTheLaterSet) {
    Model model;
    MXFsourcePackage twin;
    twin.setInstanceUid(model.source.instanceUid());
    twin.packageUid = &model.sourceUmid;
    twin.packageName = L"twin";
    twin.descriptor = model.descriptor.instanceUid();
    std::vector<std::uint8_t> metadata = model.metadata();
    append(metadata, mxf_test::encoded(twin));
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    halvex::test::CapturedLog log;
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    const auto& sources = parsed.parser->sourcePackages();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources.begin()->second->packageName, L"twin");
    EXPECT_EQ(mxfSetOf(sources.begin()->second->instanceUid()), sources.begin()->second);
    EXPECT_EQ(mxfPackageOf(sources.begin()->second->packageUid), sources.begin()->second);
    EXPECT_TRUE(log.contains("Duplicate KLV set found in file \\media\\klv.mxf"));
}

// Unknown keys, known keys without a set class, and a key that the test's
// descriptive-metadata module in the program folder claims.
TEST(MxfParser, DarkSetsAreSkippedAndAModuleClaimsItsKey) {
    Model model;
    std::vector<std::uint8_t> metadata = model.metadata();
    append(metadata,
           klv({0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 40,
               0xEE));
    append(metadata, klv(tnULDictionary::entry(ul::EventTrack).bytes(), 30, 0xEE));
    struct NoteSet : KLVset {
        explicit NoteSet(const tnUL& key) : KLVset(key) { addStringItem(0x8100, note, false); }
        std::wstring note;
    } note(tnUL(
        tnUL::Bytes{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
    note.newInstanceUid();
    note.note = L"claimed";
    const std::vector<std::uint8_t> noteBytes = mxf_test::encoded(note);
    append(metadata, noteBytes);
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_NE(descriptorThroughLinks(*parsed.parser), nullptr);
    EXPECT_EQ(parsed.parser->dmsModuleCount(), 1u);
    ASSERT_EQ(parsed.parser->moduleSets().size(), 1u);
    std::vector<std::uint8_t> again;
    ASSERT_EQ(parsed.parser->moduleSets()[0]->encode(again), TN_S_OK);
    EXPECT_EQ(again, noteBytes);
}

// A folder without a loadable module is listed once per parser, not for
// every unknown key; modules load by their full path in that folder.
TEST(MxfParser, AModuleScanThatLoadsNoneIsNotRepeated) {
    namespace fs = std::filesystem;
    const fs::path folder = halvex::test::freshDir("dms");
    halvex::test::writeFile(folder / "dmsJunk.so", "not a library");
    halvex::test::CapturedLog log;
    Parsed first(std::vector<std::uint8_t>{});
    EXPECT_FALSE(first.parser->loadDmsModules(folder));
    EXPECT_TRUE(log.contains("Failed to load Application Specific DMS module <dmsJunk.so>"));
    fs::copy_file(halvex::test::buildBin() / "dmsHalvexTest.so", folder / "dmsHalvexTest.so");
    EXPECT_FALSE(first.parser->loadDmsModules(folder));
    EXPECT_EQ(first.parser->dmsModuleCount(), 0u);
    Parsed second(std::vector<std::uint8_t>{});
    EXPECT_TRUE(second.parser->loadDmsModules(folder));
    EXPECT_EQ(second.parser->dmsModuleCount(), 1u);
}

TEST(MxfParser, HeaderByteCountsThatDoNotMatchFailTheParse) {
    Model model;
    const std::vector<std::uint8_t> metadata = model.metadata();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> after;
        std::uint64_t headerByteCount;
    } cases[] = {
        {"stops inside a KLV", metadata, metadata.size() - 5},
        {"zero key ends the scan",
         [&] {
             auto bytes = metadata;
             bytes.resize(bytes.size() + 40, 0);
             return bytes;
         }(),
         metadata.size() + 40},
    };
    for (const auto& c : cases) {
        File file;
        file.partition(ul::PartitionPackHeader, true, true, c.after, false);
        // Patch HeaderByteCount (pack value bytes 32 to 39, after a 20-byte key and length).
        for (int i = 0; i < 8; ++i)
            file.bytes[20 + 32 + i] = static_cast<std::uint8_t>(c.headerByteCount >> 8 * (7 - i));
        halvex::test::CapturedLog log;
        Parsed parsed(file.bytes);
        EXPECT_EQ(parsed.parse(), tnMxfParser::kStructureFailure) << c.name;
        EXPECT_NE(log.text().find("nHeaderMetadataSoFar ("), std::string::npos) << c.name;
    }
}

TEST(MxfParser, AFillItemRightAfterThePackIsNotCounted) {
    Model model;
    std::vector<std::uint8_t> after = klv(tnULDictionary::entry(ul::FillV2).bytes(), 100);
    append(after, model.metadata());
    File file;
    file.partition(ul::PartitionPackHeader, true, true, after, false);
    const std::uint64_t count = after.size() - 120;
    for (int i = 0; i < 8; ++i) file.bytes[20 + 32 + i] = static_cast<std::uint8_t>(count >> 8 * (7 - i));
    Parsed parsed(file.bytes);
    EXPECT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_NE(descriptorThroughLinks(*parsed.parser), nullptr);
}

std::vector<std::uint8_t> primer(std::uint32_t count, std::uint32_t itemLength,
                                 const std::vector<std::pair<std::uint16_t, tnUL::Bytes>>& entries,
                                 std::size_t valueLength) {
    std::vector<std::uint8_t> bytes = klv(tnULDictionary::entry(ul::PrimerPack).bytes(), valueLength);
    std::uint8_t* value = bytes.data() + 20;
    for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(count >> 8 * (3 - i));
    for (int i = 0; i < 4; ++i) value[4 + i] = static_cast<std::uint8_t>(itemLength >> 8 * (3 - i));
    std::size_t at = 8;
    for (const auto& [tag, label] : entries) {
        value[at] = static_cast<std::uint8_t>(tag >> 8);
        value[at + 1] = static_cast<std::uint8_t>(tag);
        std::copy(label.begin(), label.end(), value + at + 2);
        at += itemLength;
    }
    return bytes;
}

// The file's own dynamic tags are the ones the sets are declared under.
TEST(MxfParser, PrimerTagsOfUnknownLabelsDeclareTheDescriptorsDynamicItems) {
    tnUL::Bytes bitRate{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0B, 0x00, 0x00};
    std::vector<std::uint8_t> metadata = primer(
        3, 18,
        {{0x3C0A, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00}},
         {0x9123, bitRate},
         {0xA000, tnULDictionary::entry(ul::Preface).bytes()}},
        8 + 3 * 18);
    // An MPEG-2 descriptor whose bit rate sits under the primer's tag.
    Model model;
    MXFmpeg2EssenceDescriptor written(*model.wrapper);
    written.newInstanceUid();
    written.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MPEG));
    written.pictureEssenceCoding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MPEG2422PMLLongGOP));
    std::vector<std::uint8_t> set = mxf_test::encoded(written);
    std::vector<std::uint8_t> item = {0x91, 0x23, 0x00, 0x04, 0x00, 0x4C, 0x4B, 0x40};  // 5000000
    set.insert(set.end(), item.begin(), item.end());
    const std::uint32_t valueLength = static_cast<std::uint32_t>(set.size() - 20);
    set[17] = static_cast<std::uint8_t>(valueLength >> 16);
    set[18] = static_cast<std::uint8_t>(valueLength >> 8);
    set[19] = static_cast<std::uint8_t>(valueLength);
    append(metadata, mxf_test::encoded(model.preface));
    append(metadata, set);
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    halvex::test::CapturedLog log;
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    ASSERT_EQ(parsed.parser->pictureDescriptors().size(), 1u);
    auto* mpeg = dynamic_cast<MXFmpeg2EssenceDescriptor*>(parsed.parser->pictureDescriptors().begin()->second);
    ASSERT_NE(mpeg, nullptr);
    EXPECT_EQ(mpeg->bitRate, 5000000u);
    // The largest tag of the primer, static or not, decides the next free one.
    ASSERT_NE(parsed.parser->preface(), nullptr);
    EXPECT_EQ(parsed.parser->preface()->isRipPresentTag, 0xA001);
    EXPECT_TRUE(log.contains("Found a local tag that also appears in the main dictionary?"));
}

TEST(MxfParser, MalformedPacksAndPrimersFailWithTheStructureCode) {
    Model model;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    std::vector<Case> cases;
    {
        File file;  // a primer whose length is not count x item length + 8
        file.partition(ul::PartitionPackHeader, true, true, primer(2, 18, {}, 30));
        cases.push_back({"primer length", file.bytes});
    }
    {
        File file;  // a primer whose items are too short for a tag and a label
        file.partition(ul::PartitionPackHeader, true, true, primer(4, 2, {}, 16));
        cases.push_back({"primer items", file.bytes});
    }
    {
        std::vector<std::uint8_t> bytes = klv(tnULDictionary::entry(ul::PartitionPackHeader).bytes(), 87);
        cases.push_back({"pack shorter than 88 bytes", bytes});
    }
    {
        File file;  // a body partition first
        file.partition(ul::PartitionPackBody, true, true, model.metadata());
        cases.push_back({"body first", file.bytes});
    }
    cases.push_back({"no pack", std::vector<std::uint8_t>(70000, 0x11)});
    for (const auto& c : cases) {
        Parsed parsed(c.file);
        EXPECT_EQ(parsed.parse(), tnMxfParser::kStructureFailure) << c.name;
    }
    Parsed closed(cases.back().file);
    closed.essence->close();
    EXPECT_EQ(closed.parse(), tnMxfParser::kEssenceNotOpen);
}

TEST(MxfParser, EmptyPrimerIsAccepted) {
    Model model;
    std::vector<std::uint8_t> metadata = primer(0, 18, {}, 8);
    append(metadata, model.metadata());
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_EQ(parsed.parser->preface()->isRipPresentTag, tnMxf::kFirstDynamicTag);
}

// Counts from the file never reach past what it holds: a RIP whose length
// promises a billion pairs, a pack with a billion essence containers.
TEST(MxfParser, CountsBeyondTheFileAreBoundedByIt) {
    Model model;
    File file;
    file.partition(ul::PartitionPackHeader, false, false, model.metadata());
    const std::uint64_t footer = file.partition(ul::PartitionPackFooter, true, true, model.metadata());
    file.rip();
    // The RIP's BER length: 0x83 and three bytes after its 16-byte key.
    const std::size_t ripStart = file.bytes.size() - (16 + 4 + 2 * 12 + 4);
    file.bytes[ripStart + 17] = 0xFF;
    file.bytes[ripStart + 18] = 0xFF;
    file.bytes[ripStart + 19] = 0xF0;
    // The footer pack's essence container count (pack value bytes 80 to 83).
    file.bytes[footer + 20 + 80] = 0x3F;
    Parsed parsed(file.bytes);
    auto rip = parsed.parser->readRIP();
    ASSERT_TRUE(rip.has_value());
    EXPECT_EQ(rip->size(), 2u);
    EXPECT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_EQ(parsed.parser->pack().essenceContainers.size(), 1u);
}

TEST(MxfParser, BodyEssenceStartsOneKagFurtherWhenThePaddingCannotHoldAFill) {
    // A body pack ending 10 bytes before a 512-byte boundary; 1000 bytes of
    // header metadata and 24 of index follow the fill.
    Model model;
    File file;
    file.partition(ul::PartitionPackHeader, true, true, model.metadata());
    const std::size_t packBytes = 20 + 88 + 16;
    std::size_t end = file.bytes.size() + packBytes;
    end += (512 + 502 - end % 512) % 512;
    file.bytes.resize(end - packBytes, 0);
    MXFpackHeader body;
    body.kagSize = 512;
    body.bodySID = 1;
    body.bodyOffset = 4096;
    body.headerByteCount = 1000;
    body.indexByteCount = 24;
    body.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Op1a));
    body.essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV)));
    MemoryEssence out;
    body.write(out, tnULDictionary::entry(ul::PartitionPackBody), true, true);
    const std::uint64_t bodyAt = file.bytes.size();
    append(file.bytes, out.bytes);
    ASSERT_EQ(file.bytes.size() % 512, 502u);
    file.bytes.resize(file.bytes.size() + 4000, 0);
    Parsed parsed(file.bytes);
    parsed.essence->seek(bodyAt + 20);
    MXFpackHeader read;
    EXPECT_EQ(parsed.parser->readPartitionPack(20, 88 + 16, read), 0);
    const std::uint64_t start = end + 10 + 512 + 1000 + 24;
    EXPECT_EQ(parsed.essence->dataOffset(), start);
    const auto& entry = parsed.parser->partitionTable().at(bodyAt);
    EXPECT_EQ(entry.bodyOffset, 4096u);
    EXPECT_EQ(entry.essenceOrigin, start - 4096);
    EXPECT_TRUE(entry.packRead);
}

// Whether a file's essence is clip-wrapped, from its operational pattern and
// its essence container labels.
TEST(MxfParser, ClipWrappingComesFromThePatternAndTheContainerLabel) {
    struct Case {
        const char* name;
        ul::Id pattern;
        std::vector<std::pair<ul::Id, std::array<std::uint8_t, 4>>> containers;
        bool clipWrapped;
    } cases[] = {
        {"OP-Atom", ul::Atoms, {{ul::DV, {0x02, 0x02, 0x41, 0x01}}}, true},
        {"OP-Atom ANC", ul::Atoms, {{ul::ANCContainer, {0x02, 0x0E, 0x00, 0x00}}}, false},
        {"OP1a DV clip", ul::Op1a, {{ul::DV, {0x02, 0x02, 0x41, 0x02}}}, true},
        {"OP1a DV frame", ul::Op1a, {{ul::DV, {0x02, 0x02, 0x41, 0x01}}}, false},
        {"OP1a AES clip", ul::Op1a, {{ul::AESBWF, {0x02, 0x06, 0x02, 0x00}}}, true},
        {"OP1a AES frame", ul::Op1a, {{ul::AESBWF, {0x02, 0x06, 0x01, 0x00}}}, false},
        {"OP1a two", ul::Op1a, {{ul::DV, {0x02, 0x02, 0x41, 0x02}}, {ul::AESBWF, {0x02, 0x06, 0x02, 0x00}}}, false},
        {"OP1b", ul::Op1b, {{ul::DV, {0x02, 0x02, 0x41, 0x02}}}, false},
    };
    for (const auto& c : cases) {
        MXFpackHeader pack;
        pack.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(c.pattern));
        for (const auto& [id, tail] : c.containers) {
            pack.essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(id), tail));
        }
        MemoryEssence out;
        pack.write(out, tnULDictionary::entry(ul::PartitionPackHeader), true, true);
        Parsed parsed(out.bytes);
        ASSERT_EQ(parsed.parse(), TN_S_OK) << c.name;
        EXPECT_EQ(parsed.parser->isClipWrapped(), c.clipWrapped) << c.name;
    }
}

}  // namespace
