/*
 * Tests DV recognition from encoded files and from hand-made buffers. Most of the file-based tests
 * have ffmpeg encode a short clip, open it as an essence, validate it at a requested frame rate
 * and then compare the attributes and flags that sensing left in the codec. The buffer tests call
 * the sensing functions directly, to reach refusals and field-order cases an encoder does not
 * produce. A codec object keeps its sensed state between calls, so several tests validate twice on
 * one object and depend on that order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ScriptedEssence.h"
#include "TestSupport.h"
#include "VideoFixtures.h"
#include "tnAttributeKeys.h"
#include "tnDif.h"
#include "tnDifSense.h"

namespace keys = tnAttributeKeys;
namespace test = halvex::test;
using video_test::Source;

namespace {

// What sensing should report for one encoded file. The sequence count is that of one channel,
// while the frame size covers all channels: 12 sequences of 12000 bytes make 144000 for DV25 at 25
// Hz, two channels make 288000 for DVCPRO 50, and four make 576000 for DVCPRO HD 1080i50. An
// aspect of 1 stands for 4:3 and 2 for 16:9.
struct Expected {
    const wchar_t* codec;
    const wchar_t* chroma;
    std::int32_t bitRate;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    EFrameRate rate;
    std::uint32_t frameBytes;
    std::int32_t aspect;
    const wchar_t* scan;  // null: no scan to compare
    int sequences;
};

// One encoder setup with the rate passed to validate(). The requested rate is kept apart from the
// source's own because the two may differ, as in the 23.976 case.
struct SenseCase {
    const char* name;
    Source source;
    const char* aspect;
    EFrameRate requested;
    bool clearAppIds;
    Expected expected;
};

const wchar_t* const kInterlace = L"interlace";
const wchar_t* const kProgressive = L"progressive";

// Wide 625-line pictures are displayed at 576 * 16 / 9 = 1024 pixels, but wide 525-line ones at
// 864, not at the 853 the same sum would give. Stored sizes stay at 720 in both cases, so only the
// aspect and the display width set a wide entry apart from its 4:3 twin.
const SenseCase kCases[] = {
    {"DV25_625",
     {"720x576", "25", "yuv420p"},
     "4:3",
     TN_FR_25,
     false,
     {L"dv25", L"420", 25000000, 720, 576, 720, 576, TN_FR_25, 144000, 1, kInterlace, 12}},
    {"DV25_625_wide",
     {"720x576", "25", "yuv420p"},
     "16:9",
     TN_FR_25,
     false,
     {L"dv25", L"420", 25000000, 720, 576, 1024, 576, TN_FR_25, 144000, 2, kInterlace, 12}},
    // The encoder marks its 525-line frames as DVCPRO; with the application
    // ids cleared they are IEC 61834 DV.
    {"DV25_525",
     {"720x480", "30000/1001", "yuv411p"},
     "4:3",
     TN_FR_29_97,
     true,
     {L"dv25", L"411", 25000000, 720, 480, 720, 480, TN_FR_29_97, 120000, 1, kInterlace, 10}},
    {"DV25_525_wide",
     {"720x480", "30000/1001", "yuv411p"},
     "16:9",
     TN_FR_29_97,
     true,
     {L"dv25", L"411", 25000000, 720, 480, 864, 480, TN_FR_29_97, 120000, 2, kInterlace, 10}},
    {"DVCPRO25_525",
     {"720x480", "30000/1001", "yuv411p"},
     "4:3",
     TN_FR_29_97,
     false,
     {L"dvcpro25", L"411", 25000000, 720, 480, 720, 480, TN_FR_29_97, 120000, 1, nullptr, 10}},
    {"DVCPRO25_625_wide",
     {"720x576", "25", "yuv411p"},
     "16:9",
     TN_FR_25,
     false,
     {L"dvcpro25", L"411", 25000000, 720, 576, 1024, 576, TN_FR_25, 144000, 2, nullptr, 12}},
    {"DVCPRO50_625",
     {"720x576", "25", "yuv422p"},
     "4:3",
     TN_FR_25,
     false,
     {L"dvcpro50", L"422", 50000000, 720, 576, 720, 576, TN_FR_25, 288000, 1, nullptr, 12}},
    {"DVCPRO50_525_wide",
     {"720x480", "30000/1001", "yuv422p"},
     "16:9",
     TN_FR_29_97,
     false,
     {L"dvcpro50", L"422", 50000000, 720, 480, 864, 480, TN_FR_29_97, 240000, 2, nullptr, 10}},
    {"DVCPROHD_1080i50",
     {"1440x1080", "25", "yuv422p"},
     "16:9",
     TN_FR_25,
     false,
     {L"dvcprohd", L"422", 100000000, 1440, 1080, 1920, 1080, TN_FR_25, 576000, 2, nullptr, 12}},
    {"DVCPROHD_1080i60",
     {"1280x1080", "30000/1001", "yuv422p"},
     "16:9",
     TN_FR_29_97,
     false,
     {L"dvcprohd", L"422", 100000000, 1280, 1080, 1920, 1080, TN_FR_29_97, 480000, 2, nullptr, 10}},
    {"DVCPROHD_720p50",
     {"960x720", "50", "yuv422p"},
     "16:9",
     TN_FR_50,
     false,
     {L"dvcprohd", L"422", 100000000, 960, 720, 1280, 720, TN_FR_50, 288000, 2, kProgressive, 12}},
    {"DVCPROHD_720p60",
     {"960x720", "60000/1001", "yuv422p"},
     "16:9",
     TN_FR_59_94,
     false,
     {L"dvcprohd", L"422", 100000000, 960, 720, 1280, 720, TN_FR_59_94, 240000, 2, kProgressive, 10}},
    // Film material carried at 29.97 keeps the rate asked for.
    {"DVCPRO25_525_at_23.976",
     {"720x480", "30000/1001", "yuv411p"},
     "4:3",
     TN_FR_23_976,
     false,
     {L"dvcpro25", L"411", 25000000, 720, 480, 720, 480, TN_FR_23_976, 120000, 1, nullptr, 10}},
};

class DifSense : public testing::TestWithParam<SenseCase> {
protected:
    // Placed in the fixture so that the check for the encoder comes before the test body, which
    // starts encoding at once.
    void SetUp() override { HALVEX_NEED_TOOLS("ffmpeg"); }
};

std::string caseName(const testing::TestParamInfo<SenseCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so
        // DVCPRO25_525_at_23.976 becomes DVCPRO25_525_at_23_976. Two entries must not end up with
        // the same name.
        if (c == '.') c = '_';
    }
    return name;
}

}  // namespace

TEST_P(DifSense, EncodedFileValidatesAsItsPreset) {
    const SenseCase& c = GetParam();
    std::string error;
    const auto file = video_test::makeDv(c.source, c.aspect, error);
    ASSERT_FALSE(file.empty()) << error;
    // 120000 is the size of one 525-line DV25 frame, 10 sequences of 12000 bytes. Both entries
    // that set this flag are of that format; an entry with another frame size would need a
    // different number here.
    if (c.clearAppIds) video_test::clearApplicationIds(file, 120000);

    auto wrapper = tnDifWrapper::create(video_test::essenceOn(file));
    ASSERT_TRUE(wrapper->validate(c.requested, wrapper->getCodec(), 0));
    tnEssenceAttr attr;
    ASSERT_TRUE(wrapper->getEssenceAttr(attr));
    EXPECT_TRUE(attr.m_Valid);

    const Expected& e = c.expected;
    const tnVS& vs = attr.m_Sampling;
    EXPECT_EQ(vs.getString(keys::kFamily, L""), L"dv");
    EXPECT_EQ(vs.getString(keys::kCodec, L""), e.codec);
    EXPECT_EQ(vs.getString(keys::kChromaSampling, L""), e.chroma);
    EXPECT_EQ(vs.getInt(keys::kBitRate, 0), e.bitRate);
    EXPECT_EQ(vs.getInt(keys::kStoredWidth, 0), e.storedWidth);
    EXPECT_EQ(vs.getInt(keys::kStoredHeight, 0), e.storedHeight);
    EXPECT_EQ(vs.getInt(keys::kDisplayWidth, 0), e.displayWidth);
    EXPECT_EQ(vs.getInt(keys::kDisplayHeight, 0), e.displayHeight);
    // A null scan has to be skipped before comparing, since a wide string cannot be compared with
    // a null pointer.
    if (e.scan) {
        EXPECT_EQ(vs.getString(keys::kScan, L""), e.scan);
    }
    EXPECT_EQ(attr.m_FrameRate, e.rate);
    EXPECT_EQ(attr.m_FrameBytes, e.frameBytes);
    // Checks the sensed size against the file itself: the encoder's output must be exactly that
    // many bytes times the number of frames. The widening comes first, so the product is not
    // limited to 32 bits.
    EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t{e.frameBytes} * c.source.frames)
        << "the frame size is the encoder's";
    EXPECT_EQ(attr.m_Aspect, e.aspect);

    // The cast is unchecked and relies on the wrapper holding a tnDif. The reference points into
    // that codec, so the wrapper must stay alive while the flags are read.
    const auto& flags = static_cast<const tnDif&>(*wrapper->getCodec()).flags();
    EXPECT_TRUE(flags.sensed);
    EXPECT_TRUE(flags.hasVideo);
    EXPECT_EQ(flags.difSequences, e.sequences);
    // The codec name is turned into a string so that the text is compared and not the pointer.
    EXPECT_EQ(flags.dvcproHD, std::wstring(e.codec) == L"dvcprohd");
    EXPECT_EQ(flags.dvcpro, std::wstring(e.codec) == L"dvcpro25" || std::wstring(e.codec) == L"dvcpro50");
}

// A new format needs only another entry in the table; the name function makes it a test of its
// own.
INSTANTIATE_TEST_SUITE_P(Encoded, DifSense, testing::ValuesIn(kCases), caseName);

TEST(DifValidate, RatesTheEssenceDoesNotHave) {
    HALVEX_NEED_TOOLS("ffmpeg");
    struct RateCase {
        const char* name;
        Source source;
        EFrameRate requested;
        bool dvcproHD;
        const char* line;
    };
    // Two channels at a field rate are DVCPRO HD, whose raster then has
    // another rate; without a rate asked for nothing validates.
    const RateCase cases[] = {
        {"DVCPRO 50 at 50",
         {"720x576", "25", "yuv422p"},
         TN_FR_50,
         true,
         "Different Frame Rates encountered : Expected 50 Hz, found 25 Hz"},
        {"DVCPRO 50 at no rate",
         {"720x576", "25", "yuv422p"},
         TN_FR_UNDEF,
         false,
         "Different Frame Rates encountered : Expected undefined rate, found 25 Hz"},
        {"DV25 625 at 29.97",
         {"720x576", "25", "yuv420p"},
         TN_FR_29_97,
         false,
         "Different Frame Rates encountered : Expected 29.97 Hz, found 25 Hz"},
        {"DV25 625 at 23.976",
         {"720x576", "25", "yuv420p"},
         TN_FR_23_976,
         false,
         "Different Frame Rates encountered : Expected 23.976 Hz, found 25 Hz"},
        // A rate from a message or a file may be none of the eight.
        {"DV25 625 at no known rate",
         {"720x576", "25", "yuv420p"},
         static_cast<EFrameRate>(42),
         false,
         "Different Frame Rates encountered : Expected rate 42, found 25 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto file = video_test::makeDv(c.source, "4:3", error);
        ASSERT_FALSE(file.empty()) << error;
        halvex::test::CapturedLog log;
        tnDif codec;
        // The essence returned here is a temporary that lives until the end of the full
        // expression, long enough for validate() to use it.
        EXPECT_EQ(codec.validate(c.requested, *video_test::essenceOn(file)), tnCodec::kNotSensed);
        EXPECT_FALSE(codec.validated());
        tnEssenceAttr attr;
        codec.getEssenceAttr(attr);
        EXPECT_FALSE(attr.m_Valid);
        // The flags are filled in even when validation fails. For DVCPRO 50 asked for at 50 Hz the
        // HD flag is already set, because the requested rate takes part in the decision, and only
        // then does the raster's 25 Hz fail to match.
        EXPECT_EQ(codec.flags().dvcproHD, c.dvcproHD);
        // Two lines are logged for one refusal: one with both rates, then a general one from the
        // validation. The first must also cope with a value outside the enumeration, which it
        // prints as a number.
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(log.contains("DIF validate : Wrong Frame Rate"));
    }
}

TEST(DifValidate, NotDvAndUnopenableEssences) {
    HALVEX_NEED_TOOLS("ffmpeg");
    std::string error;
    const auto dv = video_test::makeDv({"720x576", "25", "yuv420p", 1}, "4:3", error);
    ASSERT_FALSE(dv.empty()) << error;
    const auto other = test::freshDir("other") / "clip.dv";
    // Each 80-byte block of this file starts with the byte of a header block, so the subcode block
    // that has to follow the header is never found.
    test::writeFile(other, std::string(200000, '\x1F'));

    halvex::test::CapturedLog log;
    tnDif codec;
    // Must succeed first: the next check is about a flag that is already set, and would show
    // nothing on a new codec. The order of the three calls matters, since an unopenable essence
    // keeps the flag while one that opens but is not DV clears it.
    ASSERT_EQ(codec.validate(TN_FR_25, *video_test::essenceOn(dv)), TN_S_OK);
    EXPECT_EQ(codec.validate(TN_FR_25, *video_test::essenceOn(test::freshDir("none") / "none.dv")),
              tnCodec::kNotSensed);
    EXPECT_TRUE(codec.validated()) << "an essence that cannot be opened leaves the flag as it was";

    EXPECT_EQ(codec.validate(TN_FR_25, *video_test::essenceOn(other)), tnCodec::kNotSensed);
    EXPECT_FALSE(codec.validated());
    EXPECT_FALSE(codec.flags().sensed);
    EXPECT_TRUE(log.contains("DIF validate : Not a DV file ?"));

    auto missing = tnDifWrapper::create(video_test::essenceOn(test::freshDir("none") / "none.dv"));
    EXPECT_FALSE(missing->validate(TN_FR_25, missing->getCodec(), 0));
}

TEST(DifValidate, AShortEssenceIsSensedFromItsOwnBytesOnly) {
    HALVEX_NEED_TOOLS("ffmpeg");
    std::string error;
    const auto file = video_test::makeDv({"720x576", "25", "yuv422p", 1}, "4:3", error);
    ASSERT_FALSE(file.empty()) << error;
    const std::string bytes = test::readFile(file);
    // An essence that leaves the caller's buffer alone past its end.
    auto essence = std::make_shared<ScriptedEssence>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // The essence is shared and not handed over, so its call list can still be read after the
    // wrapper has used it.
    auto wrapper = tnDifWrapper::create(essence);
    ASSERT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
    // The probe always asks for 576000 bytes, though this single DVCPRO 50 frame has 288000. The
    // rest of the buffer must not be taken for picture data, and the essence is closed again after
    // one read from the start.
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 2", "seek 0", "read 576000", "close"}));
    tnVS sampling;
    ASSERT_TRUE(wrapper->getVideoSampling(sampling));
    EXPECT_EQ(sampling.getString(keys::kCodec, L""), L"dvcpro50") << "both channels of the one frame count";
}

TEST(DifValidate, ASecondEssenceIsSensedAfreshAfterTheFirst) {
    HALVEX_NEED_TOOLS("ffmpeg");
    std::string error;
    const auto hd = video_test::makeDv({"1440x1080", "25", "yuv422p", 1}, "16:9", error);
    ASSERT_FALSE(hd.empty()) << error;
    const auto sd = video_test::makeDv({"720x576", "25", "yuv420p", 1}, "4:3", error);
    ASSERT_FALSE(sd.empty()) << error;
    tnDif codec;
    // The HD clip goes first on purpose: if sensing did not reset the flags, its HD flag would
    // still be set for the DV25 clip and give the wrong codec and raster.
    ASSERT_EQ(codec.validate(TN_FR_25, *video_test::essenceOn(hd)), TN_S_OK);
    ASSERT_TRUE(codec.flags().dvcproHD);
    ASSERT_EQ(codec.validate(TN_FR_25, *video_test::essenceOn(sd)), TN_S_OK);
    EXPECT_FALSE(codec.flags().dvcproHD);
    tnVS sampling;
    codec.getVideoSampling(sampling);
    EXPECT_EQ(sampling.getString(keys::kCodec, L""), L"dv25");
    EXPECT_EQ(sampling.getInt(keys::kStoredHeight, 0), 576);
}

TEST(DifValidate, ACloneKeepsWhatWasSensed) {
    HALVEX_NEED_TOOLS("ffmpeg");
    std::string error;
    // Two 720p50 frames of 288000 bytes fill the 576000-byte probe exactly.
    const auto file = video_test::makeDv({"960x720", "50", "yuv422p", 2}, "16:9", error);
    ASSERT_FALSE(file.empty()) << error;
    tnDif codec;
    tnEssenceAttr fresh;
    codec.getEssenceAttr(fresh);
    EXPECT_EQ(fresh.m_Sampling.getString(keys::kFamily, L""), L"dv");
    EXPECT_EQ(fresh.m_Sampling.size(), 1u) << "a new codec knows only the family";

    ASSERT_EQ(codec.validate(TN_FR_50, *video_test::essenceOn(file)), TN_S_OK);
    // Unlike the null codec's clone, this one takes over the validated state, the flags and the
    // attributes, so it can be used without sensing the essence again. The reference below is
    // valid only as long as the clone exists.
    const auto clone = codec.clone();
    const auto& copy = static_cast<const tnDif&>(*clone);
    EXPECT_EQ(copy.number(), tnCodec::kNumberDif);
    EXPECT_TRUE(copy.validated());
    EXPECT_TRUE(copy.flags().dvcproHD);
    EXPECT_EQ(copy.flags().difSequences, 12);
    tnEssenceAttr original;
    tnEssenceAttr copied;
    codec.getEssenceAttr(original);
    clone->getEssenceAttr(copied);
    EXPECT_TRUE(copied.m_Sampling == original.m_Sampling);
    EXPECT_EQ(copied.m_FrameBytes, 288000u);
    EXPECT_EQ(copied.m_FrameRate, TN_FR_50);
    EXPECT_EQ(clone->probeBytes(), 576000u);
}

TEST(DifSenseRefusals, BuffersThatHoldNoDifFrame) {
    halvex::test::CapturedLog log;
    struct Refusal {
        const char* name;
        std::vector<std::uint8_t> buffer;
        const char* line;  // null: no line to look for
    };
    // The top three bits of a block's first byte give its section type: 0x1F is type 0, the
    // header, 0x3F is type 1, a subcode block, and 0xFF is type 7, which is unknown. Blocks are 80
    // bytes long, so index 80 starts the second block, and index 82 holds its block number.
    std::vector<std::uint8_t> subcodeFirst(kDifProbeBytes, 0);
    subcodeFirst[0] = 0x3F;  // a subcode block where the header belongs
    std::vector<std::uint8_t> wrongSubcode(kDifProbeBytes, 0);
    wrongSubcode[0] = 0x1F;
    wrongSubcode[80] = 0x3F;
    wrongSubcode[82] = 1;  // subcode block 1 where block 0 belongs
    std::vector<std::uint8_t> unknownType(kDifProbeBytes, 0);
    unknownType[0] = 0xFF;
    // All zeros pass as a header, type 0, and fail only at the second block, where a subcode block
    // is due. The 639-byte buffer is one byte short of eight blocks of 80.
    const Refusal refusals[] = {
        {"zeros", std::vector<std::uint8_t>(kDifProbeBytes, 0),
         "Unexpected Section Type HEADER, 0 - expected SUBCODE, 0"},
        {"subcode first", subcodeFirst, "Unexpected Section Type SUBCODE, 0 - expected HEADER, 0"},
        {"wrong block number", wrongSubcode, "Unexpected DIF block SUBCODE,1 - expected 0"},
        {"unknown section type", unknownType, "Unexpected Section Type unknown SCT code 07, 0 - expected HEADER, 0"},
        {"shorter than the first blocks", std::vector<std::uint8_t>(639, 0), nullptr},
        {"empty", {}, nullptr},
    };
    // One log serves all the cases, which works because no two of the expected lines are alike.
    for (const auto& r : refusals) {
        tnEssenceAttr attr;
        tnDifFlags flags;
        // A valid rate is set beforehand, so the undefined result comes from the buffer and not
        // from the input attributes.
        attr.m_FrameRate = TN_FR_25;
        EXPECT_EQ(senseDif(attr, flags, r.buffer), TN_FR_UNDEF) << r.name;
        EXPECT_FALSE(flags.sensed) << r.name;
        if (r.line) {
            EXPECT_TRUE(log.contains(r.line)) << r.name;
        }
    }
}

TEST(DifFieldOrder, TheVscPackTellsTheFirstFieldOfSdFrames) {
    HALVEX_NEED_TOOLS("ffmpeg");
    // The VSC pack of the first sequence: pack 10 of its third VAUX block.
    constexpr std::size_t kVscPack = 5 * 80 + 3 + 5 * 10;
    enum class Change { None, FirstFieldTop, NoVscPack };
    const struct {
        const char* name;
        Source source;
        EFrameRate rate;
        Change change;
        // SD frames count as bottom field first unless the pack says otherwise, so losing the pack
        // changes nothing. The DVCPRO HD rows expect false for interlaced and progressive material
        // alike.
        bool bottomFirst;
    } cases[] = {
        {"DV25 625 as ffmpeg codes it", {"720x576", "25", "yuv420p", 1}, TN_FR_25, Change::None, true},
        {"DVCPRO50 525 as ffmpeg codes it", {"720x480", "30000/1001", "yuv422p", 1}, TN_FR_29_97, Change::None, true},
        {"DV25 625 flagged top first", {"720x576", "25", "yuv420p", 1}, TN_FR_25, Change::FirstFieldTop, false},
        {"DV25 625 without a VSC pack", {"720x576", "25", "yuv420p", 1}, TN_FR_25, Change::NoVscPack, true},
        {"DVCPRO HD 1080i50", {"1440x1080", "25", "yuv422p", 1}, TN_FR_25, Change::None, false},
        {"DVCPRO HD 720p50", {"960x720", "50", "yuv422p", 1}, TN_FR_50, Change::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto file = video_test::makeDv(c.source, "16:9", error);
        ASSERT_FALSE(file.empty()) << error;
        std::string bytes = halvex::test::readFile(file);
        // Confirms the offset before anything is edited; if the layout were different, the changes
        // below would hit unrelated bytes and the results would mean nothing.
        ASSERT_EQ(static_cast<std::uint8_t>(bytes[kVscPack]), 0x61);
        // Clears one bit in the fourth byte of the pack and keeps the others, so the field order
        // is all that changes.
        if (c.change == Change::FirstFieldTop) bytes[kVscPack + 3] = static_cast<char>(bytes[kVscPack + 3] & ~0x40);
        // Overwrites all five bytes of the pack, its id included, so it no longer reads as a VSC
        // pack. The length stays the same, which keeps every later block in place.
        if (c.change == Change::NoVscPack) bytes.replace(kVscPack, 5, 5, '\xFF');
        tnEssenceAttr attr;
        tnDifFlags flags;
        attr.m_FrameRate = c.rate;
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        ASSERT_NE(senseDif(attr, flags, {data, bytes.size()}), TN_FR_UNDEF);
        EXPECT_EQ(flags.bottomFieldFirst, c.bottomFirst);
    }
}

TEST(DifSequenceHeaders, TheHeaderBlockOfEverySequenceOfWholeBlocks) {
    // The frame has 12 sequences of 12000 bytes, each made of 150 blocks of 80. Spoiling the one
    // at 24000 must drop only that offset: the search goes on to 36000 and the remaining 11
    // headers are still found.
    std::vector<std::uint8_t> frame(144000, 0x9F);  // video blocks
    for (std::size_t at = 0; at < frame.size(); at += 12000) frame[at] = 0x1F;
    frame[24000] = 0x3F;  // a subcode block where a header belongs
    std::vector<std::size_t> expected;
    for (std::size_t at = 0; at < frame.size(); at += 12000) {
        if (at != 24000) expected.push_back(at);
    }
    EXPECT_EQ(difSequenceHeaders(frame), expected);
    const std::span<const std::uint8_t> whole(frame);
    // The second header begins at 12000 and needs its full 80 bytes, so it counts from a length of
    // 12080 but not at 12079.
    EXPECT_EQ(difSequenceHeaders(whole.first(12079)), (std::vector<std::size_t>{0})) << "a block cut short";
    EXPECT_EQ(difSequenceHeaders(whole.first(12080)), (std::vector<std::size_t>{0, 12000}));
    EXPECT_TRUE(difSequenceHeaders({}).empty());
}
