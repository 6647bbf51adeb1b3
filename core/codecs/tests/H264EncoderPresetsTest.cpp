/*
 * Checks the fixed H.264 tables: encoder presets, proxy formats and the 512-byte blocks of
 * AVC-Intra parameter sets. Lookups are tried with values that find a row and values that must
 * give null or an empty string. The blocks are tested first by the bytes at known offsets, then
 * row by row against ffmpeg: the row index picks class, raster and rate, the encoder writes one
 * frame, and the expected block is put together from the two sets cut out of that stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnH264Attr.h"
#include "tnVideoSampling2.h"

namespace keys = tnAttributeKeys;
namespace test = halvex::test;

TEST(H264EncoderPresets, FindByNumber) {
    const tnH264Preset* preset = tnH264Attr::findPreset(61);
    ASSERT_NE(preset, nullptr);
    EXPECT_STREQ(preset->name, L"XAVC High422 L4.1 35 MBps");
    EXPECT_EQ(preset->bitRate, 35000000);
    EXPECT_TRUE(preset->isXAVC());
    EXPECT_EQ(tnH264Attr::findPreset(7), nullptr);
    const tnH264Preset* intra = tnH264Attr::findPreset(104);
    ASSERT_NE(intra, nullptr);
    EXPECT_FALSE(intra->longGop);
    EXPECT_FALSE(intra->isXAVC()) << "the 4K intra encoders are not the XAVC Long-GOP types";
}

// findPreset takes nothing but the number, so two rows sharing one could not be told apart.
// Starting at i + 1 compares each pair once, 41 * 40 / 2 = 820 pairs.
TEST(H264EncoderPresets, NumbersAreUnique) {
    const auto presets = h264Presets();
    EXPECT_EQ(presets.size(), 41u);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        for (std::size_t j = i + 1; j < presets.size(); ++j) EXPECT_NE(presets[i].number, presets[j].number);
    }
}

TEST(H264EncoderPresets, MatchPrefersExactXavcThenExactPlain) {
    struct Case {
        const char* what;
        int raster;
        std::int32_t profile;
        std::int32_t level;
        bool longGop;
        std::int32_t bitRate;
        std::int32_t expected;  // 0: none
    };
    // The nearest rate wins and need not be equal: 40000000 finds preset 61, which has 35000000. A
    // bit rate of 0 leaves the rate out, so the first matching row is taken. Level 0 matches any
    // level, while the unknown level 99 is dropped and the profile decides.
    const Case cases[] = {
        {"nearest XAVC rate", 3, 122, 41, true, 40000000, 61},
        {"no XAVC of that profile: the plain exact row", 4, 100, 41, true, 50000000, 31},
        {"any bit rate takes the first row", 3, 122, 41, true, 0, 60},
        {"plain rows by rate", 3, 122, 40, true, 25000000, 151},
        {"tie goes to the earlier row", 3, 100, 40, true, 16000000, 21},
        {"unknown level falls back to the profile", 1, 77, 99, true, 10000000, 1},
        {"any level matches exactly", 4, 100, 0, true, 50000000, 31},
        {"intra 4K", 6, 122, 52, false, 480000000, 102},
        {"no row of that raster", 5, 122, 52, true, 0, 0},
    };
    for (const auto& c : cases) {
        const tnH264Preset* preset = tnH264Attr::matchPreset(c.raster, c.profile, c.level, c.longGop, c.bitRate);
        EXPECT_EQ(preset == nullptr ? 0 : preset->number, c.expected) << c.what;
    }
}

// One sampling is changed step by step, so each lookup keeps the keys set before it; the preset of
// -4 still applies to the lookups that must fail.
TEST(H264EncoderPresets, ProxyFormatsByRasterRateAndPreset) {
    tnVS proxy(L"mpeg4", L"h264");
    proxy.set(keys::kDisplayHeight, 1080);
    proxy.set(keys::kScan, keys::kScanInterlace);
    const tnH264ProxyFormat* format = tnH264Attr::GetProxyFormat(proxy, TN_FR_25);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->identifier, 3477);
    EXPECT_EQ(format->storedWidth, 480);
    // Every proxy row's coding label is the dictionary's own entry.
    const tnUL& coding = format->codingLabelEntry();
    EXPECT_TRUE(coding.isDictionaryEntry());
    EXPECT_EQ(coding.name(), L"H.264/AVC (Avid private)");
    EXPECT_EQ(tnULDictionary::instance().lookup(&coding), &coding);

    proxy.set(keys::kH264Preset, 1);
    format = tnH264Attr::GetProxyFormat(proxy, TN_FR_29_97);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->storedWidth, 960);
    // An identifier of -1 belongs to a row that was found; a missing row is a null pointer
    // instead.
    EXPECT_EQ(format->identifier, -1);

    proxy.set(keys::kH264Preset, -4);
    proxy.set(keys::kDisplayHeight, 486);
    proxy.set(keys::kScan, keys::kScanProgressive);
    format = tnH264Attr::GetProxyFormat(proxy, TN_FR_24);
    ASSERT_NE(format, nullptr) << "a negative preset counts as 0";
    EXPECT_EQ(format->identifier, 3481);

    halvex::test::CapturedLog log;
    proxy.set(keys::kDisplayHeight, 720);
    EXPECT_EQ(tnH264Attr::GetProxyFormat(proxy, TN_FR_25), nullptr);
    EXPECT_TRUE(log.contains("tnH264Attr::GetProxyFormat failing [height:720][frameRate:25]"));
    proxy.set(keys::kDisplayHeight, 1088);
    EXPECT_EQ(tnH264Attr::GetProxyFormat(proxy, TN_FR_25), nullptr);
    EXPECT_TRUE(log.contains("tnH264Attr::GetProxyFormat failing [height:1088]"));
}

// The first set starts at 0, the second at 250 and the filler unit at 506, whose 6 bytes end the
// block at 512. The low five bits after a start code are the unit type: 0x67 gives 7, 0x68 gives 8
// and 0x0C gives 12.
TEST(CannedParameterSets, BlocksOfTheLayoutEveryFrameCarries) {
    const std::string block =
        tnH264Attr::cannedParameterSets(tnVideoSampling2::makeMPEG4_AVCIntra100(L"progressive", 1080), TN_FR_59_94);
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(block.substr(0, 5), std::string("\0\0\0\1\x67", 5));
    EXPECT_EQ(static_cast<unsigned char>(block[5]), 122) << "High 4:2:2 Intra";
    EXPECT_EQ(static_cast<unsigned char>(block[7]), 42) << "level 4.2 at 1080p 59.94";
    EXPECT_EQ(block.substr(250, 5), std::string("\0\0\0\1\x68", 5));
    EXPECT_EQ(block.substr(506), std::string("\0\0\0\1\x0C\x80", 6));

    const std::string avc50 =
        tnH264Attr::cannedParameterSets(tnVideoSampling2::makeMPEG4_AVCIntra50(L"progressive", 720), TN_FR_50);
    ASSERT_EQ(avc50.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(avc50[5]), 110) << "High 10 Intra";
    EXPECT_EQ(static_cast<unsigned char>(avc50[7]), 32);
}

TEST(CannedParameterSets, NothingForOtherSamplings) {
    halvex::test::CapturedLog log;
    EXPECT_TRUE(
        tnH264Attr::cannedParameterSets(tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080), TN_FR_23_976)
            .empty());
    EXPECT_TRUE(log.contains("Failed Getting Canned SPS+PPS for AVC-I class 100 1080i"));

    EXPECT_TRUE(tnH264Attr::cannedParameterSets(
                    tnVideoSampling2::makeH264Generic(L"progressive", 8000000, 1080, 1920, 1080, 1920), TN_FR_25)
                    .empty());
    EXPECT_TRUE(log.contains("Getting Canned SPS+PPS for unknown AVC-I class"));

    tnVS anyHeight = tnVideoSampling2::makeMPEG4_AVCIntra50(L"interlace", 1080);
    // The wildcard is the largest signed 32-bit integer, 2^31 - 1 = 2147483647. It is not taken as
    // a match for 1080 or 720, so a block needs a definite height.
    anyHeight.set(keys::kDisplayHeight, tnAttributes::kWildcardInt);
    EXPECT_TRUE(tnH264Attr::cannedParameterSets(anyHeight, TN_FR_25).empty());
    EXPECT_TRUE(log.contains("Getting Canned SPS+PPS for unknown AVC-I frame height [2147483647]"));
}

namespace {

// Each NAL unit of an Annex B stream without its start code, trailing zero
// bytes dropped.
std::vector<std::string> nalUnits(const std::string& stream) {
    std::vector<std::string> units;
    // The three-byte code is also the tail of the four-byte one, so one search finds both. The
    // extra zero of the longer code lands at the end of the unit before it: 00 00 00 01 67 64 00
    // 00 00 01 68 first gives 67 64 00, which is trimmed to 67 64.
    const std::string startCode("\0\0\1", 3);
    std::size_t start = stream.find(startCode);
    while (start != std::string::npos) {
        start += 3;
        const std::size_t next = stream.find(startCode, start);
        std::string unit = stream.substr(start, next == std::string::npos ? std::string::npos : next - start);
        // If the unit is all zeros, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
        // string is erased.
        unit.erase(unit.find_last_not_of('\0') + 1);
        units.push_back(unit);
        start = next;
    }
    return units;
}

// Gives the first unit of the type, or an empty string if there is none. The check for empty comes
// first because nalUnits can return empty units and unit[0] is read next.
std::string unitOfType(const std::vector<std::string>& units, int type) {
    for (const auto& unit : units) {
        if (!unit.empty() && (unit[0] & 0x1F) == type) return unit;
    }
    return {};
}

// Rates such as 29.97 are passed as exact fractions. A rate not listed gives an empty string, so a
// table row with a new rate needs a case here.
const char* ffmpegRate(EFrameRate rate) {
    switch (rate) {
        case TN_FR_25:
            return "25";
        case TN_FR_50:
            return "50";
        case TN_FR_29_97:
            return "30000/1001";
        case TN_FR_59_94:
            return "60000/1001";
        case TN_FR_23_976:
            return "24000/1001";
        default:
            return "";
    }
}

}  // namespace

// How the canned blocks were made: libx264 in its AVC-Intra mode writes one
// frame of each class, raster and rate; its sequence parameter set takes the
// level of the class and raster; both sets, each behind a four-byte start
// code, are padded and followed by the filler unit.
class CannedFromEncoder : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CannedFromEncoder, IsWhatTheAvcIntraEncoderWrites) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const tnAvcIntraParameterSets& sets = avcIntraParameterSets()[GetParam()];
    const bool is50 = sets.avcClass == 50;
    const int height = sets.raster == 2 ? 720 : 1080;
    // Class 50 stores three quarters of the width, 960 of 1280 or 1440 of 1920; class 100 stores
    // it in full.
    const int width = height == 720 ? (is50 ? 960 : 1280) : (is50 ? 1440 : 1920);
    const std::wstring scan = sets.raster == 0 ? keys::kScanInterlace : keys::kScanProgressive;
    const auto file = test::freshDir("avci") / "frame.264";
    std::vector<std::string> argv{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=gray:size=" + std::to_string(width) + "x" + std::to_string(height) +
                                      ":rate=" + ffmpegRate(sets.frameRate),
                                  "-frames:v",
                                  "1",
                                  "-pix_fmt",
                                  is50 ? "yuv420p10le" : "yuv422p10le",
                                  "-c:v",
                                  "libx264",
                                  "-avcintra-class",
                                  std::to_string(sets.avcClass)};
    // ffmpeg applies options to the next file named, so these have to go in before the output
    // path.
    if (sets.raster == 0) argv.insert(argv.end(), {"-x264-params", "interlaced=1:tff=1"});
    argv.insert(argv.end(), {"-f", "h264", file.string()});
    const auto made = test::run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const auto units = nalUnits(test::readFile(file));
    std::string sps = unitOfType(units, 7);
    const std::string pps = unitOfType(units, 8);
    // The level is written at index 3 below, behind the header, profile and constraint bytes, so
    // four bytes are the least the set can have. An empty string from unitOfType stops here too.
    ASSERT_GE(sps.size(), 4u);
    ASSERT_FALSE(pps.empty());
    const bool level42 = !is50 && sets.raster == 1 && (sets.frameRate == TN_FR_50 || sets.frameRate == TN_FR_59_94);
    // Class 50 takes level 40 at 1080 and 32 at 720; class 100 takes 41, or 42 for 1080p at 50 and
    // 59.94. Index 3 becomes offset 7 of the block once the start code is in front.
    sps[3] = static_cast<char>(is50 ? (height == 1080 ? 40 : 32) : (level42 ? 42 : 41));

    std::string expected = std::string("\0\0\0\1", 4) + sps;
    // Padding to a fixed offset keeps the second start code at 250 and the filler at 506, however
    // long the sets are.
    expected.resize(250, '\0');
    expected += std::string("\0\0\0\1", 4) + pps;
    expected.resize(506, '\0');
    expected += std::string("\0\0\0\1\x0C\x80", 6);

    const tnVS description = is50 ? tnVideoSampling2::makeMPEG4_AVCIntra50(scan, height)
                                  : tnVideoSampling2::makeMPEG4_AVCIntra100(scan, height);
    EXPECT_EQ(tnH264Attr::cannedParameterSets(description, sets.frameRate), expected);
}

// GoogleTest wants unique names made of letters, digits and underscores, so the rate goes in as
// its enum number.
std::string rowName(const ::testing::TestParamInfo<std::size_t>& info) {
    const auto& sets = avcIntraParameterSets()[info.param];
    const std::string raster = sets.raster == 0 ? "1080i" : sets.raster == 1 ? "1080p" : "720p";
    return "class" + std::to_string(sets.avcClass) + "_" + raster + "_rate" +
           std::to_string(static_cast<int>(sets.frameRate));
}

// Range leaves out its end, so the indices run from 0 to size - 1 and a row added to the table
// gets its own test.
INSTANTIATE_TEST_SUITE_P(EveryRow, CannedFromEncoder, ::testing::Range(std::size_t{0}, avcIntraParameterSets().size()),
                         rowName);
