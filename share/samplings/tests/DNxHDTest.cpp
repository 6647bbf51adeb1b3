/*
 * Builds small VC-3 frame headers by hand, runs them through the sensing in tnDNxHDAttr and checks
 * the attributes it fills. A header goes from header() to senseAt(), which sets the frame rate
 * first because the sensing looks up an id together with a rate. Success returns that rate and a
 * refusal returns TN_FR_UNDEF, so the return value is the verdict and the fields are details. One
 * parameterised suite repeats this with frames encoded by ffmpeg. The remaining tests cover the
 * bit-rate, frame-size and CDCI helpers and the resolution table behind them.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "EncodedDnxFrame.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnDNxHDAttr.h"
#include "tnException.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
namespace helper = tnVideoSamplingHelper;
namespace test = halvex::test;

namespace {

// The first bytes of a VC-3 frame: only the raster and compression id words
// matter to the sensing.
std::vector<std::uint8_t> header(std::uint32_t id, std::uint16_t width, std::uint16_t height, bool bigEndian = true) {
    // Bytes that are not set below stay zero, so a test can only depend on the three words written
    // here.
    std::vector<std::uint8_t> bytes(tnDNxHDAttr::kSenseBytes, 0);
    const auto put16 = [&](std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(bigEndian ? v >> 8 : v);
        bytes[at + 1] = static_cast<std::uint8_t>(bigEndian ? v : v >> 8);
    };
    // Height comes before width in the header, the reverse of this function's parameters.
    put16(24, height);
    put16(26, width);
    for (int i = 0; i < 4; ++i) {
        // For id 1235 (0x04D3) the shifts 24, 16, 8, 0 store 00 00 04 D3 at bytes 40 to 43;
        // little-endian order uses 0, 8, 16, 24 and stores D3 04 00 00.
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[40 + i] = static_cast<std::uint8_t>(id >> shift);
    }
    return bytes;
}

// The rate is an input as well as the result: it has to be in m_FrameRate before sense() runs.
EFrameRate senseAt(tnDNxHDAttr& attr, const std::vector<std::uint8_t>& bytes, EFrameRate rate) {
    attr.m_FrameRate = rate;
    return attr.sense(bytes);
}

tnVS withId(std::int32_t id) {
    tnVS vs(L"dnxhd", L"dnxhd");
    vs.set(keys::kDnxhdResolutionId, id);
    return vs;
}

}  // namespace

TEST(DNxHDSense, KnownResolutionFillsTheAttributes) {
    tnDNxHDAttr attr;
    ASSERT_EQ(senseAt(attr, header(1235, 1920, 1080), TN_FR_25), TN_FR_25);
    EXPECT_TRUE(attr.m_Identified);
    EXPECT_EQ(attr.m_FrameBytes, 917504u);
    EXPECT_EQ(attr.m_BitsPerSample, 10);
    // The bit rate is the nominal 185 Mb/s, not a product of the frame size: 917504 x 25 x 8 would
    // give 183500800.
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kBitRate, 0), 185000000);
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kDnxhdResolutionId, 0), 1235);
    EXPECT_EQ(attr.m_Aspect, 2);
    EXPECT_EQ(attr.m_Channels, 1u);
    EXPECT_EQ(attr.m_FrameRate, TN_FR_25);
    EXPECT_EQ(attr.m_Resolution.resolutionId, 1235);
}

TEST(DNxHDSense, FieldsAndByteOrders) {
    tnDNxHDAttr field;
    // The raster of an interlaced id is matched against the 540 lines of a single field, not the
    // 1080 of the frame.
    EXPECT_EQ(senseAt(field, header(1241, 1920, 540), TN_FR_29_97), TN_FR_29_97) << "one field of an interlaced frame";
    EXPECT_EQ(field.m_Sampling.getInt(keys::kBitRate, 0), 220000000);

    tnDNxHDAttr stored;
    EXPECT_EQ(senseAt(stored, header(1253, 1920, 1080, false), TN_FR_29_97), TN_FR_29_97)
        << "an id stored little-endian is found too, with its sizes as stored";
    EXPECT_EQ(stored.m_Sampling.getInt(keys::kBitRate, 0), 45000000);
}

TEST(DNxHDSense, RefusalsAreLogged) {
    halvex::test::CapturedLog log;
    tnDNxHDAttr noRow;
    EXPECT_EQ(senseAt(noRow, header(1250, 1280, 720), TN_FR_25), TN_FR_UNDEF) << "1250 has no 25 Hz row";
    EXPECT_FALSE(noRow.m_Identified);
    // 1280 is stored as 05 00, which read low byte first is 5; 720 is stored as 02 D0, which gives
    // 0xD002 = 53250. The id in the same message is already in its right order.
    EXPECT_TRUE(log.contains("DNxHD Sense - failed to identify resolution ID (Width[5] Height[53250] ResID[1250])"))
        << "the raster words as stored, before any swap";

    tnDNxHDAttr wrongRaster;
    EXPECT_EQ(senseAt(wrongRaster, header(1235, 1280, 1080), TN_FR_25), TN_FR_UNDEF);
    // Id and rate select the row before the raster is compared, so m_Identified and the frame size
    // are filled even though the call is refused. Callers have to go by the returned rate, not by
    // the flag.
    EXPECT_TRUE(wrongRaster.m_Identified) << "the row stays matched";
    EXPECT_EQ(wrongRaster.m_FrameBytes, 917504u);
    EXPECT_TRUE(
        log.contains("DNxHD Sense - unexpected dimensions for resolution (Width[1280] Height[1080] ResID[1235])"));

    tnDNxHDAttr tooShort;
    const auto shortHeader = header(1235, 1920, 1080);
    tooShort.m_FrameRate = TN_FR_25;
    // The id occupies bytes 40 to 43, so 43 bytes end one short of it.
    EXPECT_EQ(tooShort.sense(std::span(shortHeader).first(43)), TN_FR_UNDEF);
    EXPECT_FALSE(tooShort.m_Identified);
}

// A rate read from a message or a file may be none of the eight: the sensing
// answers "not sensed" instead of throwing from a log line's text.
TEST(DNxHDSense, RatesOutsideTheKnownEightAreNotSensed) {
    halvex::test::CapturedLog log;
    // One id with fixed table rows and one DNxHR id, as both have to turn the unknown rate down.
    for (const std::uint32_t id : {1235u, 1273u}) {
        tnDNxHDAttr attr;
        EXPECT_EQ(senseAt(attr, header(id, 1920, 1080), static_cast<EFrameRate>(42)), TN_FR_UNDEF) << id;
        EXPECT_FALSE(attr.m_Identified);
    }
    EXPECT_TRUE(log.contains("DNxHD Sense - unknown frame rate 42"));
}

TEST(DNxHDSense, DnxhrTakesTheSensedRaster) {
    tnDNxHDAttr attr;
    // 1000x562 is no standard raster: a DNxHR id accepts the size found in the header and computes
    // the frame size from it.
    ASSERT_EQ(senseAt(attr, header(1273, 1000, 562), TN_FR_25), TN_FR_25);
    EXPECT_EQ(attr.m_Resolution.width, 1000);
    EXPECT_EQ(attr.m_Resolution.height, 562);
    EXPECT_EQ(attr.m_FrameBytes, 167936u);
    EXPECT_EQ(attr.m_Resolution.frameBytes, 167936u);
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kStoredWidth, 0), 1000);
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kDisplayHeight, 0), 562);
    // 167936 x 25 x 8 = 33587200, which becomes 34000000.
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kBitRate, 0), 34000000) << "167936 x 25 x 8 rounded up to whole Mb/s";
    EXPECT_EQ(attr.m_BitsPerSample, 8);

    tnDNxHDAttr noRate;
    // Unlike the unknown rate 42 above, an undefined rate still lets the id be identified; only
    // the result is a refusal.
    EXPECT_EQ(senseAt(noRate, header(1271, 1920, 1080), TN_FR_UNDEF), TN_FR_UNDEF) << "no rate, no stream";
    EXPECT_TRUE(noRate.m_Identified);
}

// A DNxHR header whose raster the frame-size library cannot size gives no
// frame size; a stream sensed with it would read frames of 0 bytes.
TEST(DNxHDSense, DnxhrRasterWithoutAFrameSizeIsRefused) {
    const struct {
        const char* what;
        std::uint16_t width;
        std::uint16_t height;
    } cases[] = {
        {"no width", 0, 1080},
        {"no height", 1920, 0},
        {"no raster", 0, 0},
    };
    for (const auto& c : cases) {
        tnDNxHDAttr attr;
        // The rate is valid in each case, so the refusal can only come from the raster.
        EXPECT_EQ(senseAt(attr, header(1272, c.width, c.height), TN_FR_25), TN_FR_UNDEF) << c.what;
    }
}

// Real frames: the sensed frame size is the size of the encoder's packet.
struct EncodedFrame {
    const char* name;
    int width;
    int height;
    // The rate as ffmpeg spells it; it must name the same rate as the next field, such as
    // 30000/1001 and TN_FR_29_97, or the sensing looks up another row than the one encoded.
    const char* ffmpegRate;
    EFrameRate rate;
    const char* pixelFormat;
    std::vector<std::string> options;
    std::int32_t resolutionId;
};

// Lets GoogleTest print the case by name in its reports instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const EncodedFrame& f) { return out << f.name; }

class DNxHDEncodedFrame : public ::testing::TestWithParam<EncodedFrame> {};

TEST_P(DNxHDEncodedFrame, SensedSizeIsThePacketSize) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const EncodedFrame& f = GetParam();
    const EncodedDnxFrame frame = encodeDnxFrame(f.width, f.height, f.ffmpegRate, f.pixelFormat, f.options);
    ASSERT_TRUE(frame.error.empty()) << frame.error;
    // The start of the frame is enough for the sensing; the minimum keeps the end iterator inside
    // a frame shorter than 1024 bytes.
    const std::vector<std::uint8_t> bytes(frame.bytes.begin(),
                                          frame.bytes.begin() + std::min<std::size_t>(frame.bytes.size(), 1024));
    tnDNxHDAttr attr;
    ASSERT_EQ(senseAt(attr, bytes, f.rate), f.rate);
    EXPECT_EQ(attr.m_Resolution.resolutionId, f.resolutionId);
    EXPECT_EQ(attr.m_FrameBytes, frame.packetSize);
    // Recomputes the size from the sampling alone, so the sampling that sense() fills must carry
    // enough to reach the same number.
    EXPECT_EQ(helper::maxFrameBytes(attr.m_Sampling, f.rate), frame.packetSize);
}

// GoogleTest builds test names from these strings, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoded, DNxHDEncodedFrame,
    ::testing::Values(
        EncodedFrame{
            "id1242_fields", 1920, 1080, "25", TN_FR_25, "yuv422p", {"-b:v", "120M", "-flags", "+ildct"}, 1242},
        EncodedFrame{"id1253", 1920, 1080, "30000/1001", TN_FR_29_97, "yuv422p", {"-b:v", "45M"}, 1253},
        EncodedFrame{"id1251", 1280, 720, "50", TN_FR_50, "yuv422p", {"-b:v", "180M"}, 1251},
        EncodedFrame{"dnxhr_hq_720", 1280, 720, "50", TN_FR_50, "yuv422p", {"-profile:v", "dnxhr_hq"}, 1272},
        EncodedFrame{"dnxhr_444", 1920, 1080, "24", TN_FR_24, "yuv444p10le", {"-profile:v", "dnxhr_444"}, 1270}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DNxHDBitRate, ByResolutionAndRate) {
    EXPECT_EQ(helper::dnxhdBitRate(withId(1241), TN_FR_29_97), 220000000);
    EXPECT_EQ(helper::dnxhdBitRate(withId(1252), TN_FR_23_976), 60000000);
    EXPECT_EQ(helper::dnxhdBitRate(tnVS(L"dnxhd", L"dnxhd"), TN_FR_25), 0) << "no id, no rate";
    {
        halvex::test::CapturedLog log;
        // Id 1241 exists but has no 24 Hz row: the helper logs the mismatch and falls back to the
        // id's first rate instead of returning 0.
        EXPECT_EQ(helper::dnxhdBitRate(withId(1241), TN_FR_24), 185000000) << "the id's first rate";
        EXPECT_TRUE(log.contains(
            "The framerate of the movie (24 Hz) does not match the allowed DNx resolution rate (res-id 1241)"));
    }
    try {
        // An id without any row has no first rate to fall back on, so this throws where the
        // mismatch above only logs.
        helper::dnxhdBitRate(withId(1236), TN_FR_25);
        ADD_FAILURE() << "1236 accepted";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        EXPECT_EQ(e.message(), L"DNxHD nResolutionID 1236 not supported at frame rate of 25 Hz");
    }
}

TEST(DNxHDBitRate, DnxhrFromTheFrameSize) {
    const tnVS lb = tnVideoSampling2::makeDNxHDSized(1274, 1920, 1080);  // 188416-byte frames
    EXPECT_EQ(helper::dnxhdFrameBytes(lb), 188416u);
    // 188416 x 25 x 8 = 37683200, raised to the next whole Mb/s.
    EXPECT_EQ(helper::dnxhdBitRate(lb, TN_FR_25), 38000000);     // 37683200 rounded up
    EXPECT_EQ(helper::dnxhdBitRate(lb, TN_FR_29_97), 46000000);  // 45174553 rounded up
    EXPECT_EQ(helper::dnxhdBitRate(lb, TN_FR_UNDEF), 0);
    EXPECT_EQ(helper::dnxhdFrameBytes(tnVideoSampling2::makeDNxHD(1274)), 0u) << "a wildcard raster has no size";
}

TEST(DNxHDCdci, FixedRecordsAndDnxhr) {
    tnCdciDimensions fields;
    ASSERT_TRUE(helper::dnxhdCdciDimensions(withId(1242), fields));
    tnCdciDimensions expected;
    expected.resolutionId = 1242;
    // An interlaced id has a first line for each of its two fields, and its heights count the 540
    // lines of one field.
    expected.videoLineMap1 = 21;
    expected.videoLineMap2 = 584;
    expected.storedWidth = expected.sampledWidth = expected.displayWidth = 1920;
    expected.storedHeight = expected.sampledHeight = expected.displayHeight = 540;
    EXPECT_EQ(fields, expected);

    tnCdciDimensions progressive;
    ASSERT_TRUE(helper::dnxhdCdciDimensions(withId(1250), progressive));
    EXPECT_EQ(progressive.videoLineMap1, 26);
    EXPECT_EQ(progressive.storedHeight, 720);

    tnVS dnxhr = tnVideoSampling2::makeDNxHDSized(1273, 2048, 1080);
    // The display width is made narrower than the stored one to show that it is taken from its own
    // attribute, while the sampled width stays at the stored 2048.
    dnxhr.set(keys::kDisplayWidth, 1998);
    tnCdciDimensions built;
    ASSERT_TRUE(helper::dnxhdCdciDimensions(dnxhr, built));
    EXPECT_EQ(built.resolutionId, 1273);
    EXPECT_EQ(built.videoLineMap1, 26);
    EXPECT_EQ(built.videoLineMap2, 0);
    EXPECT_EQ(built.sampledWidth, 2048);
    EXPECT_EQ(built.displayWidth, 1998);
    EXPECT_EQ(built.displayHeight, 1080);

    halvex::test::CapturedLog log;
    // Starts from a filled record, so the comparison below proves that a failed call leaves its
    // output argument as it was.
    tnCdciDimensions untouched = built;
    EXPECT_FALSE(helper::dnxhdCdciDimensions(withId(1236), untouched));
    EXPECT_EQ(untouched, built);
    EXPECT_TRUE(log.contains("tnMxfDNxHDAttr: Failed to determine appropriate CDCI dimensions"));
}

TEST(DNxHDTable, FortyRowsAndOneRowPerIdAndRate) {
    const auto rows = dnxhdResolutions();
    EXPECT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Starting at i + 1 compares each pair once. Ids may repeat with other rates, but a
        // repeated id and rate would make the lookup depend on row order.
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            EXPECT_FALSE(rows[i].resolutionId == rows[j].resolutionId && rows[i].frameRate == rows[j].frameRate)
                << rows[i].resolutionId;
        }
    }
    // A negative megabit value marks the DNxHR rows, whose bit rate follows from the frame size;
    // isDNxHR() has to agree with that mark in each row.
    for (const auto& row : rows) EXPECT_EQ(helper::isDNxHR(row.resolutionId), row.megabitsPerSecond < 0);
}
