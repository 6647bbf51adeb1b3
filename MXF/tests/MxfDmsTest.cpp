// Descriptive metadata in the header pass: the DMS-1 sets read under the
// file's own dynamic tags and described, and the modules of the program
// folder asked for keys that the label dictionary lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MxfFixture.h"
#include "TestSupport.h"
#include "dmsSets.h"
#include "tnComposition.h"
#include "tnDmsModule.h"
#include "tnMxfParser.h"

using mxf_test::append;
using mxf_test::encoded;
using mxf_test::File;
using mxf_test::klv;
using mxf_test::Model;
using mxf_test::Parsed;

namespace {

namespace fs = std::filesystem;

// The labels of the DMS-1 items that have no static tag, as the standard
// gives them, under the tags a file chose for them.
struct DynamicLabel {
    // The two-byte local tag that stands for the label inside a set; MXF leaves tags from 0x8000
    // up to be assigned by a file's primer, and the tags below start at 0xFF01.
    std::uint16_t tag;
    tnUL::Bytes label;
};
// The order matters: the encoding test picks entries by index, so index 12 is tag 0xFF0D, 13 is
// 0xFF0E and 14 is 0xFF0F. Add new entries at the end.
const std::vector<DynamicLabel> kDynamicLabels = {
    {0xFF01, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01, 0x02, 0x02, 0x13, 0x00, 0x00}},
    {0xFF02, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01, 0x02, 0x03, 0x11, 0x00, 0x00}},
    {0xFF03, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x02, 0x15, 0x01, 0x00, 0x00}},
    {0xFF04, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x04, 0x00}},
    {0xFF05, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x0D, 0x00}},
    {0xFF06, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x05, 0x40, 0x06, 0x00}},
    {0xFF07, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x02, 0x40, 0x1D, 0x00}},
    {0xFF08, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x0E, 0x01, 0x00, 0x00}},
    {0xFF09, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x0A, 0x01, 0x00, 0x00}},
    {0xFF0A, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x09, 0x01, 0x00, 0x00}},
    {0xFF0B, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0xFF0C, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {0xFF0D, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0xFF0E, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0xFF0F, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x02, 0x0A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
};

// Builds a primer pack by hand: key and length from klv, then an 8-byte batch header (item count,
// item length) and one 18-byte item per label, a 2-byte tag followed by the 16-byte label. The
// numbers are big-endian, as in the rest of the file format.
std::vector<std::uint8_t> primerOf(const std::vector<DynamicLabel>& labels) {
    // For the 15 labels above this is 8 + 18 * 15 = 278 bytes.
    const std::size_t valueLength = 8 + 18 * labels.size();
    std::vector<std::uint8_t> bytes = klv(tnULDictionary::entry(ul::PrimerPack).bytes(), valueLength);
    // Skips the 16 key bytes and the 4 length bytes that klv writes (0x83 and three more).
    std::uint8_t* value = bytes.data() + 20;
    const auto count = static_cast<std::uint32_t>(labels.size());
    // The shift binds more loosely than the multiplication, so the count moves by 24, 16, 8 and 0
    // bits. For 15 labels the bytes become 0, 0, 0, 15.
    for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(count >> 8 * (3 - i));
    // The item length takes bytes 4 to 7; the three high bytes keep the zeros that klv filled in.
    value[7] = 18;
    std::size_t at = 8;
    for (const DynamicLabel& entry : labels) {
        value[at] = static_cast<std::uint8_t>(entry.tag >> 8);
        value[at + 1] = static_cast<std::uint8_t>(entry.tag);
        std::copy(entry.label.begin(), entry.label.end(), value + at + 2);
        at += 18;
    }
    return bytes;
}

// A production framework with titles, an annotation and two identifications,
// and the DM segment that places it; written by a wrapper that holds the
// primer's tags, so a reader finds them only by the labels.
struct DescribedFile {
    Model model;
    std::vector<std::uint8_t> bytes;

    DescribedFile() {
        // Registers the tags before any set is encoded, so that the items go out under the same
        // tags that primerOf lists. If the two differed, a reader would match the items to the
        // wrong labels or to none.
        for (const DynamicLabel& entry : kDynamicLabels) model.wrapper->registerLabel(tnUL(entry.label), entry.tag);
        tnMxf& wrapper = *model.wrapper;
        dmsProdFramework production(wrapper);
        dmsTitles titles(wrapper);
        dmsAnnotation annotation(wrapper);
        dmsIdentification isan(wrapper);
        dmsIdentification house(wrapper);
        dmsSegment segment;
        // The sets get their identities first, because the reference fields below are filled from
        // instanceUid().
        for (KLVset* set : std::vector<KLVset*>{&production, &titles, &annotation, &isan, &house, &segment}) {
            set->newInstanceUid();
        }
        production.languageCode = "en";
        production.spokenLanguageCode = "eng";
        production.thesaurus = L"house";
        // Reference lists hold pointers to UIDs, not sets. The sets are locals of this
        // constructor, so they must be encoded before it returns; what stays usable afterwards is
        // the byte vector.
        production.titles = {titles.instanceUid()};
        production.annotations = {annotation.instanceUid()};
        production.identifications = {isan.instanceUid(), house.instanceUid()};
        titles.mainTitle = L"Évening news";
        titles.versionTitle = L"v2";
        annotation.kind = L"note";
        annotation.description = L"first cut";
        annotation.synopsis = L"the day";
        isan.kind = "ISAN";
        isan.value = "0000-0001";
        isan.issuingAuthority = L"agency";
        house.kind = "house";
        house.value = "N-17";
        house.issuingAuthority = L"us";
        segment.dataDefinition = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Picture));
        segment.duration = 25;
        segment.eventStartPosition = 100;
        segment.eventComment = L"chapter one";
        // The one link from the segment to the framework. The parse test follows it with mxfSetOf.
        segment.dmFramework = production.instanceUid();
        segment.trackIds = {1, 2};

        // The primer goes in front of the sets, since a reader needs its tag table before it can
        // interpret their dynamic items.
        std::vector<std::uint8_t> metadata = primerOf(kDynamicLabels);
        append(metadata, model.metadata());
        // The segment is not listed in the model's sequence, so nothing in the file refers to it;
        // the parser has to collect it by its kind as it reads the header.
        for (KLVset* set : std::vector<KLVset*>{&segment, &production, &titles, &annotation, &isan, &house}) {
            append(metadata, encoded(*set));
        }
        File file;
        file.partition(ul::PartitionPackHeader, true, true, metadata);
        bytes = file.bytes;
    }
};

// Flattens a description, depth first, into strings that can be compared as a list. An entry gives
// "name=value", and the entries of its children follow with the child name in front, such as
// "TitlesSets=" and then "Titles/MainTitle=Évening news". The recursion ends only if the
// references form no cycle.
std::vector<std::wstring> namesAndValues(const std::vector<dmsDescription>& described) {
    std::vector<std::wstring> texts;
    for (const dmsDescription& entry : described) {
        texts.push_back(entry.name + L"=" + entry.value);
        for (const dmsFramework* child : entry.children) {
            std::vector<dmsDescription> inner;
            child->describe(inner);
            for (const std::wstring& text : namesAndValues(inner)) texts.push_back(entry.childName + L"/" + text);
        }
    }
    return texts;
}

TEST(MxfDms, TheDmsSetsAreReadUnderTheFilesTagsAndDescribedThroughTheirReferences) {
    DescribedFile file;
    Parsed parsed(file.bytes);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    const tnMxfParser& parser = *parsed.parser;
    ASSERT_EQ(parser.dmSegments().size(), 1u);
    // The size check before this line is an ASSERT because begin() must not be dereferenced on an
    // empty collection. The same holds for the production framework below.
    const dmsSegment& segment = **parser.dmSegments().begin();
    EXPECT_EQ(segment.duration, 25);
    EXPECT_EQ(segment.eventStartPosition, 100);
    EXPECT_EQ(segment.eventComment, L"chapter one");
    EXPECT_EQ(segment.trackIds, (std::vector<std::int32_t>{1, 2}));
    ASSERT_EQ(parser.productionFrameworks().size(), 1u);
    const dmsProdFramework& production = **parser.productionFrameworks().begin();
    // Compares addresses: the reference must resolve to the very object that the parser lists, not
    // to an equal copy.
    EXPECT_EQ(mxfSetOf(segment.dmFramework), &production);
    // DescribedFile never sets this name, so it does not come from the values given there.
    EXPECT_EQ(production.frameworkName, L"ProductionFramework");
    EXPECT_EQ(production.thesaurus, L"house");
    EXPECT_EQ(parser.titles().size(), 1u);
    EXPECT_EQ(parser.annotations().size(), 1u);
    EXPECT_EQ(parser.dmsIdentifications().size(), 2u);

    std::vector<dmsDescription> described;
    production.describe(described);
    // The exact order counts: plain items, then the referenced sets, with ISAN before house as in
    // the reference list. The thesaurus was read, as checked above, but is not part of the
    // description.
    EXPECT_EQ(namesAndValues(described), (std::vector<std::wstring>{
                                             L"FrameworkExtendedTextLanguageCode=en",
                                             L"PrimaryExtendedSpokenLanguageCode=eng",
                                             L"TitlesSets=",
                                             L"Titles/MainTitle=Évening news",
                                             L"Titles/VersionTitle=v2",
                                             L"AnnotationSets=",
                                             L"Annotation/AnnotationKind=note",
                                             L"Annotation/AnnotationDescription=first cut",
                                             L"Annotation/AnnotationSynopsis=the day",
                                             L"IdentificationSets=",
                                             L"Identification/IdentifierKind=ISAN",
                                             L"Identification/IdentifierValue=0000-0001",
                                             L"Identification/IdentificationIssuingAuthority=agency",
                                             L"Identification/IdentifierKind=house",
                                             L"Identification/IdentifierValue=N-17",
                                             L"Identification/IdentificationIssuingAuthority=us",
                                         }));
}

// Covers two reasons for leaving an entry out: a text that is empty, and a reference that resolves
// to no set. No file is parsed; the sets are described directly.
TEST(MxfDms, EmptyValuesAndReferencesToSetsTheFileLacksAreNotDescribed) {
    Model model;
    dmsIdentification identification(*model.wrapper);
    identification.value = "N-17";
    std::vector<dmsDescription> described;
    identification.describe(described);
    EXPECT_EQ(namesAndValues(described), (std::vector<std::wstring>{L"IdentifierValue=N-17"}));

    dmsProdFramework production(*model.wrapper);
    // A UID that belongs to no set. It is used both in a list and as a single reference, and
    // neither may leave even an entry without children. It must outlive the describe call, as
    // production keeps its address.
    tnUID missing;
    production.titles = {&missing};
    production.pictureFormat = &missing;
    described.clear();
    production.describe(described);
    EXPECT_TRUE(described.empty());
}

// 8-bit texts end with one zero byte; a required text is written even
// when empty, an optional one is left out.
TEST(MxfDms, IsoTextsEndWithTheirZeroAndOnlyRequiredEmptyItemsAreWritten) {
    Model model;
    dmsIdentification identification(*model.wrapper);
    identification.newInstanceUid();
    identification.kind = "ISAN";
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(identification.encode(bytes), TN_S_OK);
    // This wrapper was not given the tags of kDynamicLabels, so the test asks it for the tag that
    // it holds for a label instead of expecting 0xFF0D and the like.
    const auto tagOf = [&](std::size_t label) {
        return model.wrapper->registerLabel(tnUL(kDynamicLabels[label].label), 0);
    };
    // Searches for a whole local item: tag, 2-byte length, value. Since the length is part of the
    // pattern, a longer value with the same start does not match. The high length byte is fixed at
    // 0, which limits the value to 255 bytes.
    const auto contains = [&](std::uint16_t tag, std::vector<std::uint8_t> value) {
        std::vector<std::uint8_t> item = {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), 0,
                                          static_cast<std::uint8_t>(value.size())};
        item.insert(item.end(), value.begin(), value.end());
        return std::search(bytes.begin(), bytes.end(), item.begin(), item.end()) != bytes.end();
    };
    // "ISAN" takes five bytes with its zero, so the pattern is the tag, 0, 5, the four letters and
    // 0.
    EXPECT_TRUE(contains(tagOf(12), {'I', 'S', 'A', 'N', 0}));
    EXPECT_TRUE(contains(tagOf(13), {0}));
    // The issuing authority is a wide text, stored in 16-bit units, so its terminating zero takes
    // two bytes where the 8-bit text above takes one.
    EXPECT_TRUE(contains(tagOf(14), {0, 0}));

    dmsProdFramework production(*model.wrapper);
    production.newInstanceUid();
    // The vector still holds the identification's bytes; the size below is right only if encode
    // replaces them rather than appending.
    ASSERT_EQ(production.encode(bytes), TN_S_OK);
    // Key 16, length 4, the item's tag and length 4, UID 16: 40 bytes in all.
    EXPECT_EQ(bytes.size(), 16u + 4 + 4 + 16);  // the InstanceUID alone
}

// A set under a key the dictionary lacks, which the test module claims.
std::vector<std::uint8_t> fileWithModuleKey() {
    Model model;
    // The model's ordinary sets come first, so the tests can check that they are read whether or
    // not the last set is claimed.
    std::vector<std::uint8_t> metadata = model.metadata();
    struct NoteSet : KLVset {
        explicit NoteSet(const tnUL& key) : KLVset(key) { addStringItem(0x8100, note, false); }
        std::wstring note;
    } note(tnUL(
        tnUL::Bytes{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
    note.newInstanceUid();
    note.note = L"claimed";
    append(metadata, encoded(note));
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    return file.bytes;
}

TEST(MxfDms, WithoutAModuleAKeyTheDictionaryLacksIsSkippedAndReadingGoesOn) {
    Parsed parsed(fileWithModuleKey());
    // The folder holds no modules, so loading reports false; parsing must still succeed without
    // them.
    EXPECT_FALSE(parsed.parser->loadDmsModules(halvex::test::freshDir("nodms")));
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    EXPECT_TRUE(parsed.parser->moduleSets().empty());
    EXPECT_EQ(parsed.parser->sourcePackages().size(), 1u);
    EXPECT_EQ(parsed.parser->pictureDescriptors().size(), 1u);
}

// Modules whose initAss fails or that lack an entry are loaded but not used;
// the next one in the folder is asked.
TEST(MxfDms, BrokenModulesAreNotUsedAndTheNextOneClaimsTheKey) {
    const fs::path folder = halvex::test::freshDir("dms");
    const fs::path bin = halvex::test::buildBin();
    // The copies are named so that the two broken modules sort ahead of the working one.
    fs::copy_file(bin / "brokenDmsInitFails.so", folder / "dmsA.so");
    fs::copy_file(bin / "brokenDmsWithoutEntry.so", folder / "dmsB.so");
    fs::copy_file(bin / "dmsHalvexTest.so", folder / "dmsC.so");

    // What one module is expected to do: the result of bind, and whether it counts as initialised
    // afterwards.
    struct Case {
        const char* file;
        tnResult bound;
        bool initialised;
    } cases[] = {
        {"dmsA.so", TN_E_FAIL, false}, {"dmsB.so", TN_E_DMS_LIBRARY_INITIALISE, false}, {"dmsC.so", TN_S_OK, true}};
    for (const Case& c : cases) {
        dmsModule module;
        // Loading succeeds for the broken modules too; their failure shows only in bind.
        ASSERT_TRUE(module.load(folder / c.file)) << c.file;
        EXPECT_EQ(module.bind(), c.bound) << c.file;
        EXPECT_EQ(module.initialised(), c.initialised) << c.file;
    }

    Parsed parsed(fileWithModuleKey());
    // Modules must be loaded before parse, as that is when the unknown key turns up. One usable
    // module is enough for true, and the count below leaves the broken ones out.
    EXPECT_TRUE(parsed.parser->loadDmsModules(folder));
    EXPECT_EQ(parsed.parser->dmsModuleCount(), 1u);
    ASSERT_EQ(parsed.parse(), TN_S_OK);
    ASSERT_EQ(parsed.parser->moduleSets().size(), 1u);
    const auto* claimed = parsed.parser->moduleSets()[0].get();
    // Index 9 holds the 0x7F of the key built in fileWithModuleKey, which shows that the claimed
    // set is the note.
    EXPECT_EQ(claimed->key()->bytes()[9], 0x7F);
}

}  // namespace
