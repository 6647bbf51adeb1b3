/*
 * Writes small MXF files into memory through the parser's write calls, then checks them by bytes
 * at fixed offsets, with the KLV walker, or by parsing them into a second model. A helper bundles
 * the memory file, its wrapper and the writing parser, and can write a whole file while noting
 * where the partitions start. Sets meant for the header are added before that call, because the
 * header's size is fixed when its pack goes out. The tests for the index partition and for write
 * errors call the stages themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "KLVWriter.h"
#include "MemoryEssence.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace test = halvex::test;

namespace {

// Reads a big-endian number of width bytes, at most 8 for a 64-bit result; 00 00 00 28 gives 40.
// at() throws past the end, so a file that is too short fails the test.
std::uint64_t be(const std::vector<std::uint8_t>& bytes, std::size_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes.at(at + i);
    return value;
}

// The members initialise in the order they stand: the wrapper is made over the file, and the
// parser is a reference obtained from the wrapper, so these lines must keep their order.
struct Writer {
    std::shared_ptr<MemoryEssence> file = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnMxf> wrapper = tnMxf::create(file);
    tnMxfParser& parser = *wrapper->parser();

    // Header partition (written by the writer itself), one body of essence,
    // the footer closing every partition, and the RIP.
    void writeFile(bool close) {
        // A test may have set the pattern before and added sets since. This second call has to
        // leave them in place, as AWrittenModelIsReadBackSetForSet relies on it.
        ASSERT_EQ(parser.setOperationalPattern(tnMxfParser::kOp1a, 512, wrapper->labelTable(), false), TN_S_OK);
        MXFpackHeader& pack = parser.writerPack();
        pack.headerByteCount = kagAlignedSize(512, parser.headerMetadataSize(512));
        parser.ripEntries()[0] = 0;
        ASSERT_EQ(pack.write(*file, tnULDictionary::entry(ul::PartitionPackHeader), false, false), TN_S_OK);
        ASSERT_EQ(file->writeKagFill(512), TN_S_OK);
        const std::uint64_t metadataAt = file->position();
        ASSERT_EQ(parser.writeHeaderMetadata(512, *file), TN_S_OK);
        // The announced size was computed before the metadata was written, so this compares the
        // forecast with the real length.
        EXPECT_EQ(file->position() - metadataAt, pack.headerByteCount);
        bodyAt = file->position();
        ASSERT_EQ(parser.writeBodyPartition(*file, 0, 0, 1, 0), TN_S_OK);
        ASSERT_EQ(file->writeFill(300), TN_S_OK);
        footerAt = file->position();
        ASSERT_EQ(parser.writeFooterPartition(*file, 0, false, close), TN_S_OK);
        ripAt = file->position();
        ASSERT_EQ(parser.writeRandomIndexPack(*file), TN_S_OK);
    }
    std::uint64_t bodyAt = 0, footerAt = 0, ripAt = 0;
};

TEST(MxfWriteModel, AnEmptyModelsHeaderMetadataIsThePrimerRoundedToTheKag) {
    Writer w;
    EXPECT_EQ(w.parser.headerMetadataSize(512), 2560u);
}

// The two expected labels differ at index 14 alone, where the multi-track flag adds 0x08 and turns
// 0x01 into 0x09. Partition pack and preface must carry the same label.
TEST(MxfWriteModel, TheOperationalPatternCarriesTheMultiTrackQualifier) {
    for (const bool multiTrack : {true, false}) {
        Writer w;
        ASSERT_EQ(w.parser.setOperationalPattern(tnMxfParser::kOp1a, 512, w.wrapper->labelTable(), multiTrack),
                  TN_S_OK);
        const tnUL::Bytes expected{0x06, 0x0E, 0x2B, 0x34, 0x04,
                                   0x01, 0x01, 0x01, 0x0D, 0x01,
                                   0x02, 0x01, 0x01, 0x01, static_cast<std::uint8_t>(multiTrack ? 0x09 : 0x01),
                                   0x00};
        EXPECT_EQ(w.parser.writerPack().operationalPattern->bytes(), expected);
        EXPECT_EQ(w.parser.preface()->operationalPattern->bytes(), expected);
        EXPECT_EQ(w.parser.writerPack().kagSize, 512u);
        EXPECT_EQ(w.parser.preface()->contentStorage, w.parser.contentStorage().instanceUid());
    }
}

TEST(MxfWriteModel, ClosingTheFilePatchesEveryPartitionAndTheRipListsThem) {
    Writer w;
    w.writeFile(true);
    const std::vector<std::uint8_t>& bytes = w.file->bytes;
    // Byte 14 of the key is the status, 4 for closed and complete. Key and BER length take 20
    // bytes, two version numbers and the KAG size 8 more; then come this, the previous and the
    // footer partition's offset at 28, 36 and 44.
    for (const std::uint64_t at : {std::uint64_t{0}, w.bodyAt, w.footerAt}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(bytes.at(at + 14), 4);
        EXPECT_EQ(be(bytes, at + 44, 8), w.footerAt);
    }
    EXPECT_EQ(be(bytes, w.bodyAt + 36, 8), 0u);  // the body's PreviousPartition: the header
    EXPECT_EQ(be(bytes, w.footerAt + 36, 8), w.bodyAt);
    // Three partitions: BER length 40, the pack's whole length 60 at the end.
    EXPECT_EQ(bytes.at(w.ripAt + 16), 0x83);
    // An entry is a 4-byte BodySID and an 8-byte offset, so the value is 3 * 12 plus 4 for the
    // closing length field. The second entry starts 12 bytes into the value, which itself starts
    // at 20.
    EXPECT_EQ(be(bytes, w.ripAt + 17, 3), 40u);
    EXPECT_EQ(be(bytes, w.ripAt + 20 + 12, 4), 1u);
    EXPECT_EQ(be(bytes, w.ripAt + 20 + 16, 8), w.bodyAt);
    EXPECT_EQ(bytes.size(), w.ripAt + 60);
    EXPECT_EQ(be(bytes, bytes.size() - 4, 4), 60u);

    // Our own parser reads the model back.
    auto reread = tnMxf::create(std::make_shared<MemoryEssence>(bytes));
    tnComposition composition(false);
    ASSERT_EQ(reread->parser()->parseModel(composition), TN_S_OK);
    EXPECT_TRUE(reread->parser()->headerClosed());
    EXPECT_TRUE(reread->parser()->headerComplete());
    ASSERT_NE(reread->parser()->preface(), nullptr);
    EXPECT_EQ(reread->parser()->preface()->version, 0x0102);
    EXPECT_EQ(reread->parser()->pack().operationalPattern->bytes(), w.parser.writerPack().operationalPattern->bytes());
    const auto rip = reread->parser()->readRIP();
    ASSERT_TRUE(rip.has_value());
    // The pairs are BodySID and offset, the other way round from ripEntries(), which is keyed by
    // offset.
    EXPECT_EQ(*rip, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0, 0}, {1, w.bodyAt}, {0, w.footerAt}}));
}

// The earlier packs keep what they were written with: status 1, open and incomplete, for the
// header and 3, open and complete, for the body. The header's footer offset stays 0, as it was
// unknown when that pack went out.
TEST(MxfWriteModel, WithoutClosingOnlyTheFooterIsClosed) {
    Writer w;
    w.writeFile(false);
    EXPECT_EQ(w.file->bytes.at(14), 1);
    EXPECT_EQ(w.file->bytes.at(w.bodyAt + 14), 3);
    EXPECT_EQ(w.file->bytes.at(w.footerAt + 14), 4);
    EXPECT_EQ(be(w.file->bytes, 44, 8), 0u);
}

TEST(MxfWriteModel, TheKlvWalkerAcceptsTheWrittenFile) {
    HALVEX_NEED_TOOLS("python3");
    Writer w;
    w.writeFile(true);
    const auto path = test::freshDir("mxfwrite") / "model.mxf";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the walker opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.file->bytes.data()), static_cast<std::streamsize>(w.file->bytes.size()));
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), path.string()});
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    // Packs, primer, preface, content storage, fills, RIP: every byte walked.
    std::istringstream lines(walked.out);
    std::string line, last;
    int sets = 0;
    while (std::getline(lines, line)) {
        if (line.find(" set ") != std::string::npos) ++sets;
        last = line;
    }
    // The two are the preface and the content storage. The last line must begin with the RIP's
    // offset, which shows that the walk kept its place to the end.
    EXPECT_EQ(sets, 2);
    EXPECT_EQ(last.substr(0, last.find(' ')), std::to_string(w.ripAt));
}

TEST(MxfWriteModel, AnIndexPartitionIsReadBackEntryForEntry) {
    Writer w;
    ASSERT_EQ(w.parser.setOperationalPattern(tnMxfParser::kOp1a, 512, w.wrapper->labelTable(), false), TN_S_OK);
    MXFpackHeader& pack = w.parser.writerPack();
    pack.headerByteCount = kagAlignedSize(512, w.parser.headerMetadataSize(512));
    w.parser.ripEntries()[0] = 0;
    ASSERT_EQ(pack.write(*w.file, tnULDictionary::entry(ul::PartitionPackHeader), false, false), TN_S_OK);
    ASSERT_EQ(w.file->writeKagFill(512), TN_S_OK);
    ASSERT_EQ(w.parser.writeHeaderMetadata(512, *w.file), TN_S_OK);
    // An edit unit size of 0 means that frames may differ in size, so the segment needs an entry
    // per frame, added by the loop below.
    ASSERT_EQ(w.parser.addIndexTableSegment(false, (25ull << 32) | 1, 0, 0, 0, 2, 1, nullptr), TN_S_OK);
    const std::int16_t references[] = {0, 3, 1, 2};
    for (std::uint16_t p = 0; p < 4; ++p)
        w.parser.addIndexEntry(p * 1000u, p, references[p], static_cast<std::int8_t>(-p), p ? 0x22 : 0xC0, 0, 0, 0, 0);
    const std::uint64_t indexAt = w.file->position();
    ASSERT_EQ(w.parser.writeIndexPartition(*w.file, 0, 0), TN_S_OK);
    const std::uint64_t footerAt = w.file->position();
    EXPECT_EQ(footerAt - indexAt, 512 + w.parser.indexByteCount(512));
    ASSERT_EQ(w.parser.writeFooterPartition(*w.file, 0, false, true), TN_S_OK);
    ASSERT_EQ(w.parser.writeRandomIndexPack(*w.file), TN_S_OK);

    auto reread = tnMxf::create(std::make_shared<MemoryEssence>(w.file->bytes));
    tnComposition composition(false);
    tnMxfParser& back = *reread->parser();
    ASSERT_EQ(back.parseModel(composition), TN_S_OK);
    ASSERT_EQ(back.readPartitionIndex(indexAt), TN_S_OK);
    ASSERT_EQ(back.index().segments().size(), 1u);
    const MXFindexTableSegment& segment = **back.index().segments().begin();
    ASSERT_EQ(segment.indexEntries.size(), 4u);
    // references holds the display position of each stored frame, and the offset at display
    // position d is that frame's stored position minus d. Position 1 comes from stored frame 2,
    // giving 1; position 2 from stored frame 3, giving 1; position 3 from stored frame 1, giving
    // -2.
    const int offsets[] = {0, 1, 1, -2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segment.indexEntries[i].streamOffset, i * 1000);
        EXPECT_EQ(segment.indexEntries[i].temporalOffset, offsets[i]);
        EXPECT_EQ(segment.indexEntries[i].keyFrameOffset, -static_cast<int>(i));
    }
}

// Samples are length * 48000 / rate: 25 frames at 25/1 last 1 s and give 48000, 30 frames at
// 30000/1001 last 1.001 s and give 48048. All ones marks an unknown length, which must reach both
// clip and sequence unscaled.
TEST(MxfWriteModel, SoundClipsInSamplesCountAt48kHz) {
    struct Case {
        std::uint64_t rate;
        std::uint64_t length;
        std::uint64_t duration;
    };
    const std::uint64_t unknown = ~std::uint64_t{0};
    for (const Case c : {Case{(25ull << 32) | 1, 25, 48000}, Case{(30000ull << 32) | 1001, 30, 48048},
                         Case{(25ull << 32) | 1, unknown, unknown}}) {
        SCOPED_TRACE(c.length);
        Writer w;
        w.parser.setOperationalPattern(tnMxfParser::kOp1a, 512, w.wrapper->labelTable(), false);
        tnUMID material;
        material.generate(0x0F);
        tnUID* package = w.parser.addMaterialPackage(&material, L"m");
        tnUID* sequence = w.parser.addTrack(package, 2, 0, 0, 4, c.rate, nullptr);
        ASSERT_EQ(w.parser.addSourceClip(sequence, 4, c.length, c.rate, nullptr, 0, true), TN_S_OK);
        ASSERT_EQ(w.parser.sourceClips().size(), 1u);
        EXPECT_EQ(static_cast<std::uint64_t>(w.parser.sourceClips().begin()->second->duration), c.duration);
        EXPECT_EQ(static_cast<std::uint64_t>(w.parser.sequences().begin()->second->duration), c.duration);
    }
}

TEST(MxfWriteModel, AWrittenModelIsReadBackSetForSet) {
    Writer w;
    ASSERT_EQ(w.parser.setOperationalPattern(tnMxfParser::kOp1a, 512, w.wrapper->labelTable(), false), TN_S_OK);
    w.parser.addIdentification();
    tnUMID material, source;
    material.generate(0x0F);
    source.generate(0x0D);
    MXFsoundEssenceDescriptor descriptor(tnULDictionary::entry(ul::SoundEssenceDescriptor));
    descriptor.sampleRate = (48000ull << 32) | 1;
    descriptor.audioSamplingRate = (48000ull << 32) | 1;
    descriptor.channelCount = 2;
    descriptor.quantizationBits = 24;
    descriptor.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Op1a));
    const std::uint64_t rate = (25ull << 32) | 1;
    tnUID* materialPackage = w.parser.addMaterialPackage(&material, L"clip");
    tnUID* timecode = w.parser.addTrack(materialPackage, 1, 0, 0, 2, rate, L"TC");
    ASSERT_EQ(w.parser.addTimecodeSegment(timecode, 3, 90000, 25, 0), TN_S_OK);
    tnUID* sound = w.parser.addTrack(materialPackage, 2, 0, 0, 4, rate, nullptr);
    // The clip names its source by UMID and track id, so it can be added before the source package
    // itself exists in the model.
    ASSERT_EQ(w.parser.addSourceClip(sound, 4, 3, rate, &source, 2, false), TN_S_OK);
    tnUID* sourcePackage = w.parser.addSourcePackage(&source, descriptor, nullptr);
    tnUID* sourceSound = w.parser.addTrack(sourcePackage, 2, 0x16010101, 0, 4, rate, nullptr);
    ASSERT_EQ(w.parser.addSourceClip(sourceSound, 4, 3, rate, nullptr, 0, false), TN_S_OK);
    ASSERT_EQ(w.parser.addEssenceContainerData(&source), TN_S_OK);
    // The same label added twice must leave one entry in the pack and one in the preface.
    for (int twice = 0; twice < 2; ++twice) w.parser.addEssenceContainerLabel(tnULDictionary::entry(ul::Op1a));
    EXPECT_EQ(w.parser.writerPack().essenceContainers.size(), 1u);
    EXPECT_EQ(w.parser.preface()->essenceContainers.size(), 1u);
    w.writeFile(true);

    auto reread = tnMxf::create(std::make_shared<MemoryEssence>(w.file->bytes));
    tnComposition composition(false);
    tnMxfParser& back = *reread->parser();
    ASSERT_EQ(back.parseModel(composition), TN_S_OK);
    ASSERT_EQ(back.identifications().size(), 1u);
    EXPECT_EQ((*back.identifications().begin())->productName, L"Halvex");
    EXPECT_EQ((*back.identifications().begin())->companyName, L"Tolvern Dirudaroz");
    ASSERT_EQ(back.materialPackages().size(), 1u);
    EXPECT_EQ(back.materialPackages().begin()->second->packageName, L"clip");
    EXPECT_EQ(back.materialPackages().begin()->second->tracks.size(), 2u);
    ASSERT_EQ(back.sourcePackages().size(), 1u);
    EXPECT_EQ(back.sourcePackages().begin()->second->packageUid->value(), source.value());
    EXPECT_EQ(back.soundDescriptors().size(), 1u);
    ASSERT_EQ(back.timecodeSegments().size(), 1u);
    EXPECT_EQ(back.timecodeSegments().begin()->second->startTimecode, 90000);
    // One clip in each package's sound track; the timecode segment is counted apart. The three
    // tracks are the material package's timecode and sound and the source package's sound.
    EXPECT_EQ(back.sourceClips().size(), 2u);
    EXPECT_EQ(back.essenceContainerData().size(), 1u);
    EXPECT_EQ(back.tracks().size(), 3u);
}

// Runs each stage on a new file that is set to fail, and expects the file's own error code back,
// not the result of a later step.
TEST(MxfWriteModel, TheFirstWriteErrorIsReported) {
    // Each stage fails on a full disk instead of answering 0.
    for (const int stage : {0, 1, 2, 3}) {
        SCOPED_TRACE(stage);
        Writer w;
        ASSERT_EQ(w.parser.setOperationalPattern(tnMxfParser::kOp1a, 512, w.wrapper->labelTable(), false), TN_S_OK);
        w.parser.ripEntries()[0] = 0;
        w.file->failAfter = 100;
        tnResult result = TN_S_OK;
        switch (stage) {
            case 0:
                result = w.parser.writeHeaderMetadata(512, *w.file);
                break;
            case 1:
                result = w.parser.writeBodyPartition(*w.file, 0, 0, 1, 0);
                break;
            case 2:
                result = w.parser.writeFooterPartition(*w.file, 0, true, true);
                break;
            default:
                // With one entry the RIP would take 16 + 4 + 12 + 4 = 36 bytes and stay below the
                // limit of 100. Nine more entries bring it to 144, so the write meets the error.
                for (std::uint64_t at : {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000})
                    w.parser.ripEntries()[at] = 1;
                result = w.parser.writeRandomIndexPack(*w.file);
        }
        EXPECT_EQ(result, MemoryEssence::kWriteFailed);
    }
}

}  // namespace
