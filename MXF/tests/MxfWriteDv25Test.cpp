// A DV25 OP1a file written through the writer's model as a writer would: the
// write set-up, the attribute object of the picture track, header metadata
// with the material and the file package, one body of frame-wrapped DIF
// frames, an index partition, the closing footer and the RIP. Judged by
// ffprobe, mediainfo, the KLV walker and our own parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KLVWriter.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxfAttr.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"
#include "tnWriteComposition.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
namespace keys = tnAttributeKeys;

constexpr std::uint32_t kFrames = 3;
constexpr std::uint32_t kDifFrameBytes = 144000;
constexpr std::uint32_t kKag = 512;
constexpr std::uint64_t kRate = (25ull << 32) | 1;
// 10:00:00:00 at 25 frames a second.
constexpr std::uint64_t kStartTimecode = 10ull * 3600 * 25;

// Three DV25 625-line frames by ffmpeg.
std::vector<std::string> difFrames(const fs::path& folder) {
    const fs::path dv = folder / "source.dv";
    const auto made =
        test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v",
                   std::to_string(kFrames), "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv", dv.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = test::readFile(dv);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kDifFrameBytes <= bytes.size(); at += kDifFrameBytes)
        frames.push_back(bytes.substr(at, kDifFrameBytes));
    return frames;
}

compositionInfo dv25Description() {
    compositionInfo info;
    tnVS sampling;
    sampling.set(keys::kFamily, L"dv");
    sampling.set(keys::kCodec, L"dv25");
    sampling.set(keys::lowered(L"chroma sampling"), L"420");
    sampling.set(keys::lowered(L"scan"), L"interlace");
    sampling.set(keys::lowered(L"display width"), 720);
    sampling.set(keys::lowered(L"display height"), 576);
    info.videoSamplings.push_back(sampling);
    info.videoFrameRate = TN_FR_25;
    info.duration = kFrames;
    return info;
}

std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file, std::uint32_t buffer) {
    auto essence = std::make_shared<tnEssenceFile>(buffer, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

// Where the writer put things.
struct Layout {
    std::uint64_t bodyAt = 0;
    std::uint64_t indexAt = 0;
    std::uint64_t footerAt = 0;
};

// The writer's side, as the Legacy OP1a writer builds its file.
class Dv25Writer {
public:
    explicit Dv25Writer(const fs::path& file) : m_essence(essenceOn(file, 256)) {
        m_material.generate(0x0F);
        m_source.generate(0x0D);
    }

    void write(const std::vector<std::string>& frames, Layout& layout) {
        auto writer = tnMxfOp1aFileExLegacy::create(m_essence);
        const compositionInfo info = dv25Description();
        ASSERT_EQ(writer->setupWrite(tnWriteComposition(info), 0), TN_S_OK);
        ASSERT_EQ(writer->setKag(-1), TN_S_OK);
        tnMxfParser& model = *writer->currentParser();
        std::shared_ptr<tnMxfAttr> attr;
        ASSERT_EQ(tnMxf::makeVideoAttr(info, 0, attr), TN_S_OK);
        attr->m_Aspect = 1;

        std::unique_ptr<tnUL> container;
        std::unique_ptr<tnULRef> coding;
        std::unique_ptr<tnUL> elementKey;
        ASSERT_EQ(attr->essenceLabels(writer->videoFrameWrapping, container, coding, elementKey), TN_S_OK);
        m_descriptor = std::make_unique<MXFcdciEssenceDescriptor>(*writer);
        attr->fillDescriptor(*m_descriptor);
        m_descriptor->containerDuration = kFrames;
        m_descriptor->essenceContainer = std::make_unique<tnULRef>(*container);
        m_descriptor->pictureEssenceCoding = std::move(coding);
        const auto& key = elementKey->bytes();
        const std::uint32_t trackNumber =
            std::uint32_t{key[12]} << 24 | std::uint32_t{key[13]} << 16 | std::uint32_t{key[14]} << 8 | key[15];

        model.addIdentification();
        tnUID* material = model.addMaterialPackage(&m_material, L"dv25");
        ASSERT_EQ(model.addTimecodeSegment(model.addTrack(material, 1, 0, 0, 2, kRate, L"TC1"), kFrames, kStartTimecode,
                                           25, 0),
                  TN_S_OK);
        ASSERT_EQ(model.addSourceClip(model.addTrack(material, 2, 0, 0, 3, kRate, L"V1"), 3, kFrames, kRate, &m_source,
                                      2, false),
                  TN_S_OK);
        tnUID* file = model.addSourcePackage(&m_source, *m_descriptor, nullptr);
        ASSERT_EQ(
            model.addTimecodeSegment(model.addTrack(file, 1, 0, 0, 2, kRate, L"TC1"), kFrames, kStartTimecode, 25, 0),
            TN_S_OK);
        ASSERT_EQ(model.addSourceClip(model.addTrack(file, 2, trackNumber, 0, 3, kRate, L"V1"), 3, kFrames, kRate,
                                      nullptr, 0, false),
                  TN_S_OK);
        ASSERT_EQ(model.addEssenceContainerData(&m_source), TN_S_OK);
        model.addEssenceContainerLabel(*container);

        // The header partition is the writer's own; the closing rewrites its
        // status and footer offset.
        MXFpackHeader& pack = model.writerPack();
        pack.headerByteCount = kagAlignedSize(kKag, model.headerMetadataSize(kKag));
        model.ripEntries()[0] = 0;
        ASSERT_EQ(pack.write(*m_essence, tnULDictionary::entry(ul::PartitionPackHeader), false, false), TN_S_OK);
        ASSERT_EQ(m_essence->writeKagFill(kKag), TN_S_OK);
        ASSERT_EQ(model.writeHeaderMetadata(kKag, *m_essence), TN_S_OK);

        layout.bodyAt = m_essence->position();
        ASSERT_EQ(model.writeBodyPartition(*m_essence, 0, 0, 1, 0), TN_S_OK);
        const std::uint64_t essenceAt = m_essence->position();
        for (const std::string& frame : frames) {
            ASSERT_EQ(m_essence->write(key.data(), 16), TN_S_OK);
            ASSERT_EQ(m_essence->writeBerLength(frame.size()), TN_S_OK);
            ASSERT_EQ(m_essence->write(frame.data(), static_cast<std::uint32_t>(frame.size())), TN_S_OK);
            ASSERT_EQ(m_essence->writeKagFill(kKag), TN_S_OK);
        }
        const std::uint64_t bodyBytes = m_essence->position() - essenceAt;

        // Every edit unit one element and its fill: a constant-size index.
        tnMxfDeltaLayout elements{};
        elements.mainElementSize = 16 + 4 + kDifFrameBytes;
        std::shared_ptr<MXFindexTableSegment> segment;
        ASSERT_EQ(
            model.addIndexTableSegment(true, kRate, 0, kFrames, 16 + 4 + kDifFrameBytes, 2, 1, &elements, &segment),
            TN_S_OK);
        ASSERT_EQ(std::uint64_t{segment->editUnitByteCount} * kFrames, bodyBytes);
        const auto [indexPartition, footerMetadata] = writer->footerLayout();
        ASSERT_TRUE(indexPartition);
        layout.indexAt = m_essence->position();
        ASSERT_EQ(model.writeIndexPartition(*m_essence, 0, 0), TN_S_OK);
        layout.footerAt = m_essence->position();
        ASSERT_EQ(model.writeFooterPartition(*m_essence, 0, footerMetadata, true), TN_S_OK);
        ASSERT_EQ(model.writeRandomIndexPack(*m_essence), TN_S_OK);
        ASSERT_EQ(m_essence->close(), TN_S_OK);
    }

private:
    std::shared_ptr<tnEssenceFile> m_essence;
    // Referenced by the model's sets, so they outlive it.
    tnUMID m_material;
    tnUMID m_source;
    std::unique_ptr<MXFcdciEssenceDescriptor> m_descriptor;
};

class MxfWriteDv25 : public testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3");
        const fs::path folder = test::freshDir("mxfdv25");
        m_frames = difFrames(folder);
        ASSERT_EQ(m_frames.size(), kFrames);
        m_file = folder / "dv25.mxf";
        Dv25Writer writer(m_file);
        writer.write(m_frames, m_layout);
    }

    fs::path m_file;
    std::vector<std::string> m_frames;
    Layout m_layout;
};

TEST_F(MxfWriteDv25, FfprobeDecodesEveryFrame) {
    const auto probed = test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", m_file.string()});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    EXPECT_EQ(probed.out, "dvvideo,720,576,3\n");
}

TEST_F(MxfWriteDv25, MediainfoSeesAClosedCompleteOp1aFile) {
    const auto info =
        test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%|%Format_Settings%", m_file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "MXF|OP-1a|Closed / Complete\n");
}

TEST_F(MxfWriteDv25, EveryPartitionIsClosedAndNamesTheFooter) {
    const auto walked =
        test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--partitions", m_file.string()});
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    const std::string footer = std::to_string(m_layout.footerAt);
    const std::string body = std::to_string(m_layout.bodyAt);
    const std::string index = std::to_string(m_layout.indexAt);
    // partition <offset> <kind> <status> <this> <previous> <footer> <IndexSID> <BodySID>
    EXPECT_EQ(walked.out, "partition 0 header 4 0 0 " + footer + " 0 0\n" +                                       //
                              "partition " + body + " body 4 " + body + " 0 " + footer + " 0 1\n" +               //
                              "partition " + index + " body 4 " + index + " " + body + " " + footer + " 2 0\n" +  //
                              "partition " + footer + " footer 4 " + footer + " " + index + " " + footer + " 0 0\n" +
                              "rip 0:0 1:" + body + " 0:" + index + " 0:" + footer + "\n");
}

TEST_F(MxfWriteDv25, OurParserReadsBackEachFrame) {
    auto wrapper = tnMxf::create(essenceOn(m_file, 0));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK);
    EXPECT_TRUE(wrapper->parser()->headerClosed());
    EXPECT_TRUE(wrapper->parser()->headerComplete());
    EXPECT_EQ(composition.getDuration(), kFrames);
    EXPECT_EQ(composition.getStartTimecode().toText(), L"10:00:00:00");
    ASSERT_EQ(composition.getVideoTrackCount(), 1u);
    tnAttributes sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    EXPECT_EQ(sampling.getString(keys::kFamily, L""), L"dv");
    EXPECT_EQ(sampling.getString(keys::kCodec, L""), L"dv25");

    auto clip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(composition.getVideoTrack(0)->firstClip());
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->getLength(), kFrames);
    std::string buffer(2 * kDifFrameBytes, '\0');
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        const auto capacity = static_cast<std::uint32_t>(buffer.size());
        ASSERT_EQ(clip->getWrapper()->readFrame(3, clip->getInPoint() + n, 0, 0, capacity, capacity, 0, buffer.data(),
                                                &counter, &got),
                  TN_S_OK);
        ASSERT_EQ(got, kDifFrameBytes);
        EXPECT_TRUE(buffer.compare(0, got, m_frames[n]) == 0);
    }
}

}  // namespace
