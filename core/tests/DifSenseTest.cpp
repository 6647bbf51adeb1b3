/*
 * Checks what senseDif makes of a buffer of raw DIF data, using clips that ffmpeg encodes during
 * the run and, for the refusals, buffers filled by hand. The table-driven test takes a source from
 * each row, has dv_test::makeDv encode it, reads the start of the file with probe and compares the
 * attributes and flags that come back. The wanted frame rate travels in through attr.m_FrameRate,
 * so a test that asks for one sets it before the call. Separate tests cover a rate that disagrees
 * with the recording, a clip of a single frame and data that is no DIF frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DvFixtures.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnDifSense.h"

namespace keys = tnAttributeKeys;
namespace test = halvex::test;
using dv_test::DvSource;

namespace {

struct Expected {
    const wchar_t* codec;
    const wchar_t* chroma;
    std::int32_t bitRate;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    // Differs from the stored width where the pixels are not square: 16:9 material stored as
    // 720x576 is shown as 1024x576, and 720x480 as 864x480, while the 4:3 rows repeat the stored
    // 720.
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    EFrameRate rate;
    // Bytes of one whole frame over all its channels. A 625-line DV25 frame has 12 sequences of
    // 150 blocks of 80 bytes, which is 144000; the two channels of DVCPRO 50 double that to
    // 288000.
    std::uint32_t frameBytes;
    // 1 stands for 4:3 and 2 for 16:9, as the rows' sources show.
    std::int32_t aspect;
    const wchar_t* scan;  // null: no scan to compare
};

struct SenseCase {
    const char* name;
    DvSource source;
    // The rate put into the attributes before sensing, which need not be the rate the clip was
    // encoded at.
    EFrameRate requested;
    bool clearAppIds;
    Expected expected;
};

const wchar_t* const kInterlace = L"interlace";
const wchar_t* const kProgressive = L"progressive";

// Some rows share a source on purpose. DV25_525 and DVCPRO25_525 encode the same clip, so only the
// cleared application ids turn the expected codec from dvcpro25 into dv25; the last row repeats
// DVCPRO25_525 with another requested rate.
const SenseCase kCases[] = {
    {"DV25_625", {"720x576", "25", "yuv420p", "4:3"}, TN_FR_25, false,
     {L"dv25", L"420", 25000000, 720, 576, 720, 576, TN_FR_25, 144000, 1, kInterlace}},
    {"DV25_625_wide", {"720x576", "25", "yuv420p", "16:9"}, TN_FR_25, false,
     {L"dv25", L"420", 25000000, 720, 576, 1024, 576, TN_FR_25, 144000, 2, kInterlace}},
    // The encoder marks its 525-line frames as DVCPRO; with the application
    // ids cleared they are IEC 61834 DV.
    {"DV25_525", {"720x480", "30000/1001", "yuv411p", "4:3"}, TN_FR_29_97, true,
     {L"dv25", L"411", 25000000, 720, 480, 720, 480, TN_FR_29_97, 120000, 1, kInterlace}},
    {"DV25_525_wide", {"720x480", "30000/1001", "yuv411p", "16:9"}, TN_FR_29_97, true,
     {L"dv25", L"411", 25000000, 720, 480, 864, 480, TN_FR_29_97, 120000, 2, kInterlace}},
    {"DVCPRO25_525", {"720x480", "30000/1001", "yuv411p", "4:3"}, TN_FR_29_97, false,
     {L"dvcpro25", L"411", 25000000, 720, 480, 720, 480, TN_FR_29_97, 120000, 1, nullptr}},
    {"DVCPRO25_625_wide", {"720x576", "25", "yuv411p", "16:9"}, TN_FR_25, false,
     {L"dvcpro25", L"411", 25000000, 720, 576, 1024, 576, TN_FR_25, 144000, 2, nullptr}},
    {"DVCPRO50_625", {"720x576", "25", "yuv422p", "4:3"}, TN_FR_25, false,
     {L"dvcpro50", L"422", 50000000, 720, 576, 720, 576, TN_FR_25, 288000, 1, nullptr}},
    {"DVCPRO50_525_wide", {"720x480", "30000/1001", "yuv422p", "16:9"}, TN_FR_29_97, false,
     {L"dvcpro50", L"422", 50000000, 720, 480, 864, 480, TN_FR_29_97, 240000, 2, nullptr}},
    {"DVCPROHD_1080i50", {"1440x1080", "25", "yuv422p", "16:9"}, TN_FR_25, false,
     {L"dvcprohd", L"422", 100000000, 1440, 1080, 1920, 1080, TN_FR_25, 576000, 2, nullptr}},
    {"DVCPROHD_1080i60", {"1280x1080", "30000/1001", "yuv422p", "16:9"}, TN_FR_29_97, false,
     {L"dvcprohd", L"422", 100000000, 1280, 1080, 1920, 1080, TN_FR_29_97, 480000, 2, nullptr}},
    {"DVCPROHD_720p50", {"960x720", "50", "yuv422p", "16:9"}, TN_FR_50, false,
     {L"dvcprohd", L"422", 100000000, 960, 720, 1280, 720, TN_FR_50, 288000, 2, kProgressive}},
    {"DVCPROHD_720p60", {"960x720", "60000/1001", "yuv422p", "16:9"}, TN_FR_59_94, false,
     {L"dvcprohd", L"422", 100000000, 960, 720, 1280, 720, TN_FR_59_94, 240000, 2, kProgressive}},
    // Film material carried at 29.97 keeps the rate asked for.
    {"DVCPRO25_525_at_23.976", {"720x480", "30000/1001", "yuv411p", "4:3"}, TN_FR_23_976, false,
     {L"dvcpro25", L"411", 25000000, 720, 480, 720, 480, TN_FR_23_976, 120000, 1, nullptr}},
};

class DifSense : public testing::TestWithParam<SenseCase> {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the body can rely on the
    // encoder being present.
    void SetUp() override {
        if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    }
};

std::string caseName(const testing::TestParamInfo<SenseCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // GoogleTest accepts only letters, digits and underscores in a parameterised name, so
        // "DVCPRO25_525_at_23.976" has to become "DVCPRO25_525_at_23_976".
        if (c == '.') c = '_';
    }
    return name;
}

}  // namespace

TEST_P(DifSense, EncodedFileIsItsPreset) {
    const SenseCase& c = GetParam();
    std::string error;
    const auto file = dv_test::makeDv(c.source, test::freshDir("dv"), error);
    ASSERT_FALSE(file.empty()) << error;
    std::vector<std::uint8_t> buffer = dv_test::probe(file, kDifProbeBytes);
    // Changes the copy in memory, not the file. The stride of 120000 is one 525-line DV25 frame,
    // so the header of each frame in the buffer is reached; another raster would need its own
    // stride.
    if (c.clearAppIds) dv_test::clearApplicationIds(buffer, 120000);

    tnEssenceAttr attr;
    tnDifFlags flags;
    attr.m_FrameRate = c.requested;
    // The same rate is compared twice, here as the return value and further down as
    // attr.m_FrameRate, because the caller's requested value sits in that field beforehand.
    ASSERT_EQ(senseDif(attr, flags, buffer), c.expected.rate);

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
    if (e.scan) {
        EXPECT_EQ(vs.getString(keys::kScan, L""), e.scan);
    }
    EXPECT_EQ(attr.m_FrameRate, e.rate);
    EXPECT_EQ(attr.m_FrameBytes, e.frameBytes);
    EXPECT_EQ(attr.m_Aspect, e.aspect);

    EXPECT_TRUE(flags.sensed);
    EXPECT_TRUE(flags.hasVideo);
    // Twelve sequences belong to the 25 and 50 Hz rasters, ten to the others. Height 576 finds the
    // SD rows, width 1440 the 1080i50 row and the 50 Hz rate the 720p50 row; 720p60, with 960
    // stored pixels and 59.94 Hz, falls through to 10.
    EXPECT_EQ(flags.difSequences, e.storedHeight == 576 || e.storedWidth == 1440 || e.rate == TN_FR_50 ? 12 : 10);
    // The codec is a plain wide character pointer, so it is wrapped in a string to compare the
    // text and not the address.
    EXPECT_EQ(flags.dvcproHD, std::wstring(e.codec) == L"dvcprohd");
    // The two flags exclude each other: HD rows expect dvcpro to be false, and the dv25 rows
    // expect both to be false.
    EXPECT_EQ(flags.dvcpro, std::wstring(e.codec) == L"dvcpro25" || std::wstring(e.codec) == L"dvcpro50");
}

INSTANTIATE_TEST_SUITE_P(Encoded, DifSense, testing::ValuesIn(kCases), caseName);

// One recording, 720x576 at 25 Hz with two channels, is sensed twice. Only the requested rate
// differs, and it decides between the HD and the DVCPRO 50 reading.
TEST(DifSenseRates, TwoChannelsAreDvcproHdOnlyAtFieldRates) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    std::string error;
    const auto file = dv_test::makeDv({"720x576", "25", "yuv422p", "4:3"}, test::freshDir("dv"), error);
    ASSERT_FALSE(file.empty()) << error;
    const auto buffer = dv_test::probe(file, kDifProbeBytes);

    LogCapture log;
    tnEssenceAttr attr;
    tnDifFlags flags;
    attr.m_FrameRate = TN_FR_50;
    EXPECT_EQ(senseDif(attr, flags, buffer), TN_FR_25) << "the raster's own rate is kept";
    EXPECT_TRUE(flags.dvcproHD);
    EXPECT_EQ(attr.m_Sampling.getString(keys::kCodec, L""), L"dvcprohd");
    EXPECT_TRUE(log.contains("Different Frame Rates encountered : Expected 50 Hz, found 25 Hz"));

    // Fresh attributes and flags, so that nothing from the first call carries over. The log
    // capture is shared, but the second message names an undefined rate and so cannot be satisfied
    // by the first.
    tnEssenceAttr none;
    tnDifFlags noneFlags;
    EXPECT_EQ(senseDif(none, noneFlags, buffer), TN_FR_25) << "no rate asked: DVCPRO 50";
    EXPECT_TRUE(noneFlags.dvcpro);
    EXPECT_FALSE(noneFlags.dvcproHD);
    EXPECT_TRUE(log.contains("Different Frame Rates encountered : Expected undefined rate, found 25 Hz"));
}

TEST(DifSenseRates, OneFrameOfAShortFileIsEnough) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    std::string error;
    // The trailing 1 replaces the default of four frames. The file is then one 288000-byte frame,
    // and whatever the probe wants beyond it is zeros.
    const auto file = dv_test::makeDv({"720x576", "25", "yuv422p", "4:3", 1}, test::freshDir("dv"), error);
    ASSERT_FALSE(file.empty()) << error;
    tnEssenceAttr attr;
    tnDifFlags flags;
    attr.m_FrameRate = TN_FR_25;
    EXPECT_EQ(senseDif(attr, flags, dv_test::probe(file, kDifProbeBytes)), TN_FR_25);
    EXPECT_EQ(attr.m_Sampling.getString(keys::kCodec, L""), L"dvcpro50") << "both channels of the one frame count";
}

TEST(DifSenseRefusals, BuffersThatHoldNoDifFrame) {
    LogCapture log;
    struct Refusal {
        const char* name;
        std::vector<std::uint8_t> buffer;
        const char* line;  // null: no line to look for
    };
    // The top three bits of a block's first byte give its section type: 0x1F is 0, a header; 0x3F
    // is 1, a subcode; 0xFF is 7, which has no name. All zeros therefore pass as a header and fail
    // only at the second block.
    std::vector<std::uint8_t> subcodeFirst(kDifProbeBytes, 0);
    subcodeFirst[0] = 0x3F;  // a subcode block where the header belongs
    std::vector<std::uint8_t> wrongSubcode(kDifProbeBytes, 0);
    wrongSubcode[0] = 0x1F;
    // Blocks are 80 bytes long, so offset 80 starts the second one, and its byte 2 holds the block
    // number.
    wrongSubcode[80] = 0x3F;
    wrongSubcode[82] = 1;  // subcode block 1 where block 0 belongs
    std::vector<std::uint8_t> unknownType(kDifProbeBytes, 0);
    unknownType[0] = 0xFF;
    const Refusal refusals[] = {
        {"zeros", std::vector<std::uint8_t>(kDifProbeBytes, 0), "Unexpected Section Type HEADER, 0 - expected SUBCODE, 0"},
        {"subcode first", subcodeFirst, "Unexpected Section Type SUBCODE, 0 - expected HEADER, 0"},
        {"wrong block number", wrongSubcode, "Unexpected DIF block SUBCODE,1 - expected 0"},
        {"unknown section type", unknownType, "Unexpected Section Type unknown SCT code 07, 0 - expected HEADER, 0"},
        {"shorter than the first blocks", std::vector<std::uint8_t>(639, 0), nullptr},
        {"empty", {}, nullptr},
    };
    for (const auto& r : refusals) {
        tnEssenceAttr attr;
        tnDifFlags flags;
        attr.m_FrameRate = TN_FR_25;
        // The undefined rate must come back although 25 Hz was asked for, so a refusal cannot be
        // mistaken for an echo of the request.
        EXPECT_EQ(senseDif(attr, flags, r.buffer), TN_FR_UNDEF) << r.name;
        EXPECT_FALSE(flags.sensed) << r.name;
        // The capture collects the messages of all the cases, which works because each expected
        // line has its own text.
        if (r.line) {
            EXPECT_TRUE(log.contains(r.line)) << r.name;
        }
    }
}
