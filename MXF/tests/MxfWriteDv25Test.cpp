// A DV25 OP1a file written through the writer's model as a writer would: the
// write set-up, the attribute objects of the tracks, header metadata with the
// material and the file package, one body of frame-wrapped DIF frames (and,
// with sound, their BWF elements in the same content packages), an index
// partition, the closing footer and the RIP. Judged by ffprobe, mediainfo,
// GStreamer's demuxer, the KLV walker and our own parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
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

// Writes a three-frame DV file for each track layout and lets outside tools and the parser read it
// back. The fixture cuts raw frames out of ffmpeg's output, hands them to the writer class, and
// keeps frames and partition offsets as expected values. Order matters in the write: the model is
// filled before the header is sized, the essence goes out before the index size is checked against
// it, and the footer comes last but for the RIP, when the offsets to patch are known.
constexpr std::uint32_t kFrames = 3;
constexpr std::uint32_t kDifFrameBytes = 144000;
// Two 16-bit channels of 1920 samples a frame.
constexpr std::uint32_t kPcmFrameBytes = 1920 * 2 * 2;
constexpr std::uint32_t kKag = 512;
// Rates carry the numerator in the high 32 bits and the denominator in the low ones, here 25/1.
constexpr std::uint64_t kRate = (25ull << 32) | 1;
// 10:00:00:00 at 25 frames a second.
constexpr std::uint64_t kStartTimecode = 10ull * 3600 * 25;

// What ffmpeg writes into the file with these arguments, cut into frames of
// the given size.
std::vector<std::string> ffmpegFrames(const fs::path& file, std::vector<std::string> arguments,
                                      std::size_t frameBytes) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(file.string());
    const auto made = test::run(argv);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A short file yields too few frames, and the fixture's count check then
    // stops the test.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = test::readFile(file);
    std::vector<std::string> frames;
    // A tail shorter than a frame is dropped: 20000 bytes cut at 7680 give two frames, and the
    // last 4640 bytes are ignored.
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.push_back(bytes.substr(at, frameBytes));
    return frames;
}

// Three DV25 625-line frames.
std::vector<std::string> difFrames(const fs::path& folder) {
    return ffmpegFrames(folder / "source.dv",
                        {"testsrc=size=720x576:rate=25", "-frames:v", std::to_string(kFrames), "-c:v", "dvvideo",
                         "-pix_fmt", "yuv420p", "-f", "dv"},
                        kDifFrameBytes);
}

// Three frames of two-channel 16-bit PCM at 48 kHz.
std::vector<std::string> pcmFrames(const fs::path& folder) {
    // 0.12 s at 48 kHz is 5760 samples, or 3 * 1920, so the headerless output of 23040 bytes cuts
    // evenly into three frames. The duration is a literal and has to follow kFrames.
    return ffmpegFrames(folder / "source.pcm",
                        {"sine=r=48000:f=440", "-ac", "2", "-t", "0.12", "-c:a", "pcm_s16le", "-f", "s16le"},
                        kPcmFrameBytes);
}

// The last four bytes of the element key, read big-endian, are the number that links an element in
// the body to its track in the file package. A key ending in 16 01 01 01 gives 0x16010101.
std::uint32_t trackNumberOf(const tnUL& elementKey) {
    const auto& key = elementKey.bytes();
    return std::uint32_t{key[12]} << 24 | std::uint32_t{key[13]} << 16 | std::uint32_t{key[14]} << 8 | key[15];
}

// The tracks of a file: DV alone, or DV with a sound track whose edit rate is
// the pictures' or the sample rate.
enum class Tracks { DvAlone, DvAndSound, DvAndSoundInSamples };

// One element of a content package, and the fill to the KAG after it.
void writeElement(tnEssence& out, const tnUL& key, const std::string& value) {
    // Key, BER length and value go out in this order, and the fill puts the next element on the
    // grid. A failed ASSERT leaves just this helper; the caller's loop goes on with the fatal
    // failure recorded.
    ASSERT_EQ(out.write(key.bytes().data(), 16), TN_S_OK);
    ASSERT_EQ(out.writeBerLength(value.size()), TN_S_OK);
    ASSERT_EQ(out.write(value.data(), static_cast<std::uint32_t>(value.size())), TN_S_OK);
    ASSERT_EQ(out.writeKagFill(kKag), TN_S_OK);
}

// Feeds both the writer's set-up and the attribute objects, which derive labels and descriptors
// from it. The sound fields are set when a sound track is wanted; 1920 samples are 48000 / 25, one
// picture's worth.
compositionInfo dv25Description(bool withSound) {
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
    if (withSound) {
        info.channelCount = 2;
        info.outputChannelCount = 2;
        info.audioTrackCount = 1;
        info.bitsPerSample = 16;
        info.audioSamplesPerGroup = 1920;
    }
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

    // Pictures, and sound frames for a file with a sound track.
    void write(const std::vector<std::string>& pictures, const std::vector<std::string>& sounds, Tracks tracks,
               Layout& layout) {
        const bool withSound = tracks != Tracks::DvAlone;
        const bool inSamples = tracks == Tracks::DvAndSoundInSamples;
        // The model is a reference obtained through this local writer, so it is for use inside
        // this function. The UMIDs and descriptors that its sets refer to are members and live
        // longer.
        auto writer = tnMxfOp1aFileExLegacy::create(m_essence);
        const compositionInfo info = dv25Description(withSound);
        ASSERT_EQ(writer->setupWrite(tnWriteComposition(info), 0), TN_S_OK);
        ASSERT_EQ(writer->setKag(-1), TN_S_OK);
        tnMxfParser& model = *writer->currentParser();

        // The attribute object supplies the container label, the coding label and the element key.
        // The key serves twice below, for the file package's track number and for the elements in
        // the body; the two must agree, or a reader cannot match them.
        std::shared_ptr<tnMxfAttr> video;
        ASSERT_EQ(tnMxf::makeVideoAttr(info, 0, video), TN_S_OK);
        video->m_Aspect = 1;
        std::unique_ptr<tnUL> pictureContainer;
        std::unique_ptr<tnULRef> coding;
        std::unique_ptr<tnUL> pictureKey;
        ASSERT_EQ(video->essenceLabels(writer->videoFrameWrapping, pictureContainer, coding, pictureKey), TN_S_OK);
        m_picture = std::make_unique<MXFcdciEssenceDescriptor>(*writer);
        video->fillDescriptor(*m_picture);
        m_picture->containerDuration = kFrames;
        m_picture->essenceContainer = std::make_unique<tnULRef>(*pictureContainer);
        m_picture->pictureEssenceCoding = std::move(coding);
        // The file package takes a single descriptor: the picture's own for DV alone, or the
        // multiple descriptor that the branch below puts in its place.
        MXFfileDesc* descriptor = m_picture.get();

        std::unique_ptr<tnUL> soundContainer;
        std::unique_ptr<tnUL> soundKey;
        if (withSound) {
            std::shared_ptr<tnMxfAttr> sound;
            ASSERT_EQ(tnMxf::makeSoundAttr(info, tnMxfAttr::kBwf, sound), TN_S_OK);
            ASSERT_EQ(sound->soundLabels(writer->audioFrameWrapping, soundContainer, soundKey), TN_S_OK);
            sound->soundDescriptors(m_sounds, 0, soundContainer.get());
            ASSERT_EQ(m_sounds.size(), 1u);
            // In the descriptor's own rate: 48 kHz samples.
            m_sounds[0]->containerDuration = kFrames * 1920;
            // These ids have to equal the track ids given to addTrack below, 2 for pictures and 3
            // for sound, as they tell a reader which descriptor describes which track.
            m_sounds[0]->linkedTrackId = 3;
            m_picture->linkedTrackId = 2;
            m_multiple = std::make_unique<MXFmultiEssence>(tnULDictionary::entry(ul::MultiEssenceDescriptor));
            m_multiple->sampleRate = kRate;
            m_multiple->containerDuration = kFrames;
            m_multiple->essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::MultipleWrappings));
            m_multiple->subDescriptors = {m_picture->newInstanceUid(), m_sounds[0]->newInstanceUid()};
            descriptor = m_multiple.get();
        }

        model.addIdentification();
        tnUID* material = model.addMaterialPackage(&m_material, L"dv25");
        tnUID* file = model.addSourcePackage(&m_source, *descriptor, nullptr);
        // Both packages get the same tracks. In the material package the track numbers are 0 and
        // the clips point to the file package by UMID and track id. In the file package the tracks
        // carry the element numbers, and the clips have a null source because the chain ends
        // there.
        for (tnUID* package : {material, file}) {
            const bool top = package == material;
            ASSERT_EQ(model.addTimecodeSegment(model.addTrack(package, 1, 0, 0, 2, kRate, L"TC1"), kFrames,
                                               kStartTimecode, 25, 0),
                      TN_S_OK);
            tnUID* picture = model.addTrack(package, 2, top ? 0 : trackNumberOf(*pictureKey), 0, 3, kRate, L"V1");
            ASSERT_EQ(model.addSourceClip(picture, 3, kFrames, kRate, top ? &m_source : nullptr, top ? 2 : 0, false),
                      TN_S_OK);
            if (!withSound) continue;
            // At the pictures' edit rate every edit unit holds one frame's
            // samples; at the sample rate the clips count samples.
            const std::uint64_t soundRate = inSamples ? (48000ull << 32) | 1 : kRate;
            tnUID* sound = model.addTrack(package, 3, top ? 0 : trackNumberOf(*soundKey), 0, 4, soundRate, L"A1");
            // The length is given in pictures whatever the track's rate. With inSamples set it is
            // converted, so 3 pictures become 3 * 48000 / 25 = 5760.
            ASSERT_EQ(model.addSourceClip(sound, 4, kFrames, kRate, top ? &m_source : nullptr, top ? 3 : 0, inSamples),
                      TN_S_OK);
        }
        ASSERT_EQ(model.addEssenceContainerData(&m_source), TN_S_OK);
        // The labels are entered in the partition pack as well as in the preface, so they have to
        // be added before the header pack is written.
        model.addEssenceContainerLabel(*pictureContainer);
        if (withSound) model.addEssenceContainerLabel(*soundContainer);

        // The header partition is the writer's own; the closing rewrites its
        // status and footer offset.
        MXFpackHeader& pack = model.writerPack();
        // The pack precedes the metadata whose size it announces, so the size is computed in
        // advance. A set added after this line would make the count wrong.
        pack.headerByteCount = kagAlignedSize(kKag, model.headerMetadataSize(kKag));
        // The map goes from a partition's offset to its BodySID. The header is entered by hand
        // because its pack is written directly; the later partitions are entered by the model's
        // own write calls.
        model.ripEntries()[0] = 0;
        ASSERT_EQ(pack.write(*m_essence, tnULDictionary::entry(ul::PartitionPackHeader), false, false), TN_S_OK);
        ASSERT_EQ(m_essence->writeKagFill(kKag), TN_S_OK);
        ASSERT_EQ(model.writeHeaderMetadata(kKag, *m_essence), TN_S_OK);

        layout.bodyAt = m_essence->position();
        ASSERT_EQ(model.writeBodyPartition(*m_essence, 0, 0, 1, 0), TN_S_OK);
        const std::uint64_t essenceAt = m_essence->position();
        // The picture comes first and its sound second, as the index layout below counts the sound
        // as the trailing element. at() throws if sound frames are missing.
        for (std::size_t n = 0; n < pictures.size(); ++n) {
            writeElement(*m_essence, *pictureKey, pictures[n]);
            if (withSound) writeElement(*m_essence, *soundKey, sounds.at(n));
        }
        const std::uint64_t bodyBytes = m_essence->position() - essenceAt;

        // Every content package the same elements, each with its fill: a
        // constant-size index.
        tnMxfDeltaLayout elements{};
        // 16 bytes of key, 4 of BER length and 144000 of value make 144020, rounded up to 282 *
        // 512 = 144384.
        elements.mainElementSize = static_cast<std::uint32_t>(kagAlignedSize(kKag, 16 + 4 + kDifFrameBytes));
        std::uint32_t packageBytes = elements.mainElementSize;
        if (withSound) {
            elements.trailingElementCount = 1;
            elements.trailingElementSize = static_cast<std::uint32_t>(kagAlignedSize(kKag, 16 + 4 + kPcmFrameBytes));
            packageBytes += elements.trailingElementSize;
        }
        std::shared_ptr<MXFindexTableSegment> segment;
        // The index is stream 2 and describes body stream 1. With a fixed edit unit size no entry
        // per frame is needed: frame n starts at n * packageBytes, so for DV alone frame 2 is at
        // 288768.
        ASSERT_EQ(model.addIndexTableSegment(false, kRate, 0, kFrames, packageBytes, 2, 1, &elements, &segment),
                  TN_S_OK);
        // Ties the computed size to the bytes written: 3 * 144384 = 433152 for DV alone. With
        // sound a package grows by 8192 to 152576, and three of them take 457728.
        ASSERT_EQ(std::uint64_t{packageBytes} * kFrames, bodyBytes);
        const auto [indexPartition, footerMetadata] = writer->footerLayout();
        ASSERT_TRUE(indexPartition);
        layout.indexAt = m_essence->position();
        ASSERT_EQ(model.writeIndexPartition(*m_essence, 0, 0), TN_S_OK);
        layout.footerAt = m_essence->position();
        // The last argument closes the file: the earlier packs get their final status and the
        // footer's offset. The RIP has to come after this call, since it lists the footer too.
        ASSERT_EQ(model.writeFooterPartition(*m_essence, 0, footerMetadata, true), TN_S_OK);
        ASSERT_EQ(model.writeRandomIndexPack(*m_essence), TN_S_OK);
        ASSERT_EQ(m_essence->close(), TN_S_OK);
    }

private:
    std::shared_ptr<tnEssenceFile> m_essence;
    // Referenced by the model's sets, so they outlive it.
    tnUMID m_material;
    tnUMID m_source;
    // The descriptors stay the writer's.
    std::unique_ptr<MXFcdciEssenceDescriptor> m_picture;
    std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> m_sounds;
    std::unique_ptr<MXFmultiEssence> m_multiple;
};

class MxfWriteDv25 : public testing::TestWithParam<Tracks> {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3");
        const fs::path folder = test::freshDir("mxfdv25");
        m_frames = difFrames(folder);
        ASSERT_EQ(m_frames.size(), kFrames);
        if (GetParam() != Tracks::DvAlone) {
            m_sounds = pcmFrames(folder);
            ASSERT_EQ(m_sounds.size(), kFrames);
        }
        m_file = folder / "dv25.mxf";
        // A fatal failure inside write() returns just from write(), but it counts against SetUp,
        // and GoogleTest then does not run the test body.
        Dv25Writer writer(m_file);
        writer.write(m_frames, m_sounds, GetParam(), m_layout);
    }

    fs::path m_file;
    std::vector<std::string> m_frames;
    std::vector<std::string> m_sounds;
    Layout m_layout;
};

// GoogleTest puts this into the test's name in place of an index, so the results must be distinct
// and consist of letters, digits or underscores. The default branch stands for the third layout.
std::string tracksName(const testing::TestParamInfo<Tracks>& info) {
    switch (info.param) {
        case Tracks::DvAlone:
            return "DvAlone";
        case Tracks::DvAndSound:
            return "DvAndSound";
        default:
            return "DvAndSoundInSamples";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MxfWriteDv25,
                         testing::Values(Tracks::DvAlone, Tracks::DvAndSound, Tracks::DvAndSoundInSamples), tracksName);

// Counting frames makes ffprobe decode the streams rather than trust the header. The whole text is
// compared, so an extra stream would fail too. The video line has no channels field, and its 3 is
// a literal that must follow kFrames.
TEST_P(MxfWriteDv25, FfprobeDecodesEveryFrame) {
    const auto probed = test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                   "stream=codec_name,channels,nb_read_frames", "-of", "csv=p=0", m_file.string()});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    EXPECT_EQ(probed.out, GetParam() == Tracks::DvAlone ? "dvvideo,3\n" : "dvvideo,3\npcm_s16le,2,3\n");
}

// Pictures are counted by buffer, one per frame. Sound is judged by its total of 3 * 7680 = 23040
// bytes, which does not depend on how the demuxer splits it.
TEST_P(MxfWriteDv25, GstreamerReadsEveryFrame) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    if (GetParam() == Tracks::DvAndSoundInSamples) {
        // The demuxer asks every track of an interleaved file package for one
        // edit rate. Our writers run their sound tracks at the picture rate;
        // this layout is here for our reader, as other writers make it.
        GTEST_SKIP() << "mxfdemux wants one edit rate for an interleaved package's tracks";
    }
    const auto judged = test::gstDemux(m_file, "mxfdemux");
    EXPECT_TRUE(judged.ok()) << judged.output;
    const auto* video = judged.pad("video/x-dv");
    ASSERT_NE(video, nullptr) << judged.output;
    EXPECT_EQ(video->buffers, kFrames);
    if (GetParam() == Tracks::DvAndSound) {
        const auto* sound = judged.pad("audio/x-raw");
        ASSERT_NE(sound, nullptr) << judged.output;
        EXPECT_EQ(sound->bytes, std::uint64_t{kFrames} * kPcmFrameBytes);
    }
}

// The header pack first goes out open, so this text can appear only if the closing went back and
// rewrote its status.
TEST_P(MxfWriteDv25, MediainfoSeesAClosedCompleteOp1aFile) {
    const auto info =
        test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%|%Format_Settings%", m_file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "MXF|OP-1a|Closed / Complete\n");
}

// Follows the chain of offsets: each partition names itself, its predecessor and the same footer.
// The index partition is of body kind, but with IndexSID 2 and BodySID 0, so the RIP lists it
// under stream 0 like the header and the footer.
TEST_P(MxfWriteDv25, EveryPartitionIsClosedAndNamesTheFooter) {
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

TEST_P(MxfWriteDv25, OurParserReadsBackEachFrame) {
    test::CapturedLog log;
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
    // Room for two frames, so a read that runs on too far shows in got instead of being cut at the
    // frame's end.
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
    ASSERT_EQ(composition.getAudioTrackCount(), m_sounds.empty() ? 0u : 1u) << log.text();
    if (m_sounds.empty()) return;
    auto sound = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(composition.audioTrack(0)->firstClip());
    ASSERT_TRUE(sound);
    // The length is 3 in both sound layouts. At the sample rate the clip in the file counts 5760,
    // so the parser has to bring it back to pictures.
    EXPECT_EQ(composition.audioTrack(0)->getLength(), kFrames);
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        ASSERT_EQ(sound->getWrapper()->readFrame(4, sound->getInPoint() + n, 0, 0, kPcmFrameBytes, kPcmFrameBytes, 0,
                                                 buffer.data(), &counter, &got),
                  TN_S_OK);
        ASSERT_EQ(got, kPcmFrameBytes);
        EXPECT_TRUE(buffer.compare(0, got, m_sounds[n]) == 0);
    }
}

}  // namespace
