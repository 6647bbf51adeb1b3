// The composition over hand-made files: external essence named by a network
// locator, and reads that must stop rather than copy or loop too far.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "MemoryEssence.h"
#include "MxfFixture.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxf.h"
#include "tnMxfClipHelpers.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"

using mxf_test::append;
using mxf_test::encoded;
using mxf_test::File;
using mxf_test::Model;

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;

// A one-partition file of the model, its descriptor pointing at url.
std::vector<std::uint8_t> referringFile(const std::wstring& url) {
    // The model supplies the usual sets, and this adds what makes the essence external: a locator
    // on the descriptor and a source package track with a sequence and one clip. Sets refer to
    // each other by instance UID, so a UID must exist before another set stores it.
    Model model;
    MXFnetworkLocator locator;
    locator.newInstanceUid();
    locator.urlString = url;
    model.descriptor.locators.push_back(locator.instanceUid());
    // The source package's own track.
    MXFtrack track;
    MXFsequence sequence;
    MXFsourceClip clip;
    // All three UIDs are made before the links below are set. A UID made later would leave the
    // links pointing at nothing.
    for (KLVset* set : std::initializer_list<KLVset*>{&track, &sequence, &clip}) set->newInstanceUid();
    track.trackId = 1;
    track.editRate = mxfRational(25, 1);
    track.sequence = sequence.instanceUid();
    // The sequence owns its label through a unique_ptr, while the clip below takes the address of
    // the dictionary's entry.
    sequence.dataDefinition = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Picture));
    sequence.structuralComponents.push_back(clip.instanceUid());
    clip.dataDefinition = &tnULDictionary::entry(ul::Picture);
    clip.duration = 25;
    model.source.tracks.push_back(track.instanceUid());
    // Taken after the last change to the model, since the bytes are a snapshot. The four sets made
    // here are only referred to by the model, so they are encoded and appended by hand.
    std::vector<std::uint8_t> metadata = model.metadata();
    for (KLVset* set : std::initializer_list<KLVset*>{&locator, &track, &sequence, &clip})
        append(metadata, encoded(*set));
    File file;
    file.partition(ul::PartitionPackHeader, true, true, metadata);
    return file.bytes;
}

// The composition is held by value, so parseFile builds the struct on the heap and hands out the
// pointer, and the address that the parse saw stays valid.
struct OnDisk {
    std::shared_ptr<tnMxf> wrapper;
    tnComposition composition{false};
    tnResult parsed = TN_E_FAIL;
};

// The referring files have no footer: they are taken as being recorded, and
// their reads must not wait for growth.
struct NoRecordPolls {
    // The delay is set by name and outlives this call, so the destructor puts it back, also when a
    // parse throws, and other tests keep the usual wait.
    NoRecordPolls() { tnUtils::Delays::set(L"MxfParser.RecordPoll", std::chrono::milliseconds(1)); }
    ~NoRecordPolls() { tnUtils::Delays::reset(L"MxfParser.RecordPoll"); }
};

std::unique_ptr<OnDisk> parseFile(const fs::path& path) {
    // Lives until the function returns, so it covers the parse but not reads that a test makes
    // afterwards.
    const NoRecordPolls noPolls;
    auto opened = std::make_unique<OnDisk>();
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(path.string())));
    opened->wrapper = tnMxf::create(essence);
    opened->parsed = opened->wrapper->parse(opened->composition);
    return opened;
}

// An ffmpeg OP-Atom file of ten DNxHD frames at path.
bool makeAtom(const fs::path& path) {
    // The result is returned, not asserted, so that the tests can stop with ASSERT_TRUE when the
    // file could not be made.
    return test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=1920x1080:r=25", "-frames:v", "10",
                      "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-f", "mxf_opatom", path.string()})
               .exitCode == 0;
}

TEST(MxfClip, ANetworkLocatorIsFollowedOnlyToAPlainNameInTheFilesFolder) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path root = test::freshDir("locator");
    fs::create_directories(root / "media");
    // Real files lie both beside the referring file and one folder up. A locator with "../" that
    // was followed would therefore find readable essence and parse well, so its refusal cannot be
    // mistaken for a missing file.
    ASSERT_TRUE(makeAtom(root / "media" / "essence.mxf"));
    ASSERT_TRUE(makeAtom(root / "outside.mxf"));
    const struct {
        const wchar_t* url;
        bool followed;
    } cases[] = {
        {L"essence.mxf", true},       {L"../outside.mxf", false},     {L"..\\outside.mxf", false},
        {L"./../outside.mxf", false}, {L"/etc/passwd", false},        {L"file:///etc/passwd", false},
        {L"C:\\outside.mxf", false},  {L"%2e%2e/outside.mxf", false},
    };
    for (const auto& c : cases) {
        const fs::path referring = root / "media" / "referring.mxf";
        test::writeFile(referring, std::string(reinterpret_cast<const char*>(referringFile(c.url).data()),
                                               referringFile(c.url).size()));
        test::CapturedLog log;
        const auto opened = parseFile(referring);
        const std::string url = tnUtils::Strings::ToNarrow(c.url);
        if (c.followed) {
            ASSERT_EQ(opened->parsed, TN_S_OK) << url << log.text();
            const auto clip =
                std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(opened->composition.getVideoTrack(0)->firstClip());
            ASSERT_TRUE(clip) << url;
            // The clip must read through a wrapper of the referenced file, because the referring
            // file holds metadata and no pictures.
            EXPECT_NE(clip->getWrapper(), opened->wrapper);
            // The model says 25 frames; the referenced file holds 10.
            EXPECT_EQ(clip->getLength(), 10u);
            std::string frame(1 << 20, '\0');
            std::uint32_t counter = 0;
            std::uint32_t got = 0;
            // Frame 9 is the last of the ten. The buffer of 1 MiB is enough for a frame of about
            // 600,000 bytes.
            EXPECT_EQ(clip->getWrapper()->readFrame(3, 9, 0, 0, static_cast<std::uint32_t>(frame.size()),
                                                    static_cast<std::uint32_t>(frame.size()), 0, frame.data(), &counter,
                                                    &got),
                      TN_S_OK);
            EXPECT_GT(got, 0u);
        } else {
            // No clip: the composition has no track and no duration.
            EXPECT_NE(opened->parsed, TN_S_OK) << url;
            EXPECT_EQ(opened->composition.getVideoTrackCount(), 0u) << url;
        }
    }
}

// The name is a plain one in the file's own folder, so the locator rule alone would let it
// through. The main point is that the parse returns at all; the result only has to be a failure,
// as no essence is ever found.
TEST(MxfClip, AFileThatNamesItselfEndsInsteadOfRecursing) {
    const fs::path root = test::freshDir("locator");
    const fs::path self = root / "self.mxf";
    const auto bytes = referringFile(L"self.mxf");
    test::writeFile(self, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto opened = parseFile(self);
    EXPECT_NE(opened->parsed, TN_S_OK);
}

}  // namespace

namespace {

TEST(MxfClip, AvcBitRatesAreScaledToTwentyNineNinetySevenAndRoundedUp) {
    // Nothing is parsed here; the wrapper exists because the descriptor sets are constructed with
    // one.
    auto wrapper = tnMxf::create(std::make_shared<MemoryEssence>());
    MXFcdciEssenceDescriptor descriptor(*wrapper, tnULDictionary::entry(ul::CDCIEssenceDescriptor));
    XAVCSubDescriptor sub(*wrapper);
    // The rows show the order of choice. A maximum of 0xFFFFFFFF or 0 gives way to the average,
    // while a real maximum wins over it. At 60000/1001 the rate is halved, 222000000 to 111000000,
    // and at 30000/1001 it keeps its scale but is rounded up, 50000001 to 50100000.
    const struct {
        std::uint32_t maximum;
        std::uint32_t average;
        std::uint64_t rate;
        std::uint32_t expected;
    } cases[] = {
        {0xFFFFFFFF, 222000000, mxfRational(60000, 1001), 111000000},
        {0, 222000000, mxfRational(60000, 1001), 111000000},
        {100000000, 50000000, mxfRational(30000, 1001), 100000000},
        {50000001, 0, mxfRational(30000, 1001), 50100000},
        {0, 0, mxfRational(25, 1), 0},
        {48000000, 0, 0, 48000000},  // no sample rate: not scaled
    };
    // The descriptor and sub-descriptor are reused, so each round sets all three inputs and
    // nothing carries over from the row before.
    for (const auto& c : cases) {
        sub.maximumBitrate = c.maximum;
        sub.averageBitRate = c.average;
        descriptor.sampleRate = c.rate;
        EXPECT_EQ(normalisedAvcBitRate(descriptor, &sub), c.expected) << c.maximum << " " << c.average;
    }
}

TEST(MxfClip, H264ProfilesFollowTheCodingLabelsLastBytes) {
    // The same variant byte means different things under different kinds, so both must be looked
    // at. The last two rows, an unlisted variant and an unlisted kind, expect 0.
    const struct {
        std::uint8_t kind;
        std::uint8_t variant;
        std::int32_t profile;
    } cases[] = {{0x31, 0x10, 66},  {0x31, 0x40, 100}, {0x31, 0x70, 244}, {0x32, 0x21, 110},
                 {0x32, 0x31, 122}, {0x32, 0x50, 44},  {0x31, 0x80, 0},   {0x33, 0x10, 0}};
    for (const auto& c : cases) {
        // The four bytes replace the end of the dictionary's label; only the middle two change
        // from row to row.
        tnULRef coding(tnULDictionary::entry(ul::AVCH264Coding), {0x01, c.kind, c.variant, 0x00});
        // The int casts make the message show numbers, as a uint8_t would be printed as a
        // character.
        EXPECT_EQ(h264ProfileFromCoding(coding), c.profile) << int(c.kind) << " " << int(c.variant);
    }
}

}  // namespace
