/*
 * Checks DNX_GetCompressedBufferSize against frames that ffmpeg really encodes, and against fixed
 * expectations for input it must refuse. Each encoder case produces one frame, confirms the
 * compression id in its header and only then compares the computed size with the packet size. The
 * remaining tests need no encoder and pin down the edges, where a result of 0 means that no size
 * can be given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DnxFrameSize.h"
#include "EncodedDnxFrame.h"
#include "TestSupport.h"

namespace test = halvex::test;

namespace {

// Leaves structSize at the record's own default, so the non-zero results also show that this
// default is accepted.
std::uint32_t frameSize(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint32_t depth = 8) {
    DnxCompressionParams params;
    params.compressionId = id;
    params.width = width;
    params.height = height;
    params.bitDepth = depth;
    return DNX_GetCompressedBufferSize(&params);
}

// One frame made by ffmpeg: the options that pick the compression id, and the
// id the frame header must then carry.
struct EncodedCase {
    const char* name;
    int width;
    int height;
    const char* rate;
    const char* pixelFormat;
    std::vector<std::string> options;
    std::uint32_t expectedId;
};

// GoogleTest prints a failing parameter through this operator, so the case shows its name.
std::ostream& operator<<(std::ostream& out, const EncodedCase& c) { return out << c.name; }

class DnxAgainstEncoder : public ::testing::TestWithParam<EncodedCase> {};

// The cast to unsigned char stops bytes from 0x80 up being sign-extended over the earlier ones.
// The bytes 00 00 04 D5 give 1237. Reading past the end throws, so callers check the length first.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

}  // namespace

// The sizes are what a real encoder writes: one frame per case, the packet
// size read back with ffprobe, the compression id from the frame header.
TEST_P(DnxAgainstEncoder, FrameSizeEqualsThePacketSize) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const EncodedCase& c = GetParam();
    const EncodedDnxFrame frame = encodeDnxFrame(c.width, c.height, c.rate, c.pixelFormat, c.options);
    ASSERT_TRUE(frame.error.empty()) << frame.error;
    // The id occupies bytes 40 to 43, hence at least 44 bytes.
    ASSERT_GE(frame.bytes.size(), 44u);
    ASSERT_EQ(bigEndian32(frame.bytes, 40), c.expectedId) << "the encoder chose another compression id";

    // The depth comes from the format's name: "yuv422p10le" gives 10, "yuv422p" gives 8. A new
    // case with another depth needs more than this test.
    const std::uint32_t depth = std::string(c.pixelFormat).find("10") != std::string::npos ? 10 : 8;
    EXPECT_EQ(frameSize(c.expectedId, c.width, c.height, depth), frame.packetSize);
}

// Here raster, rate, bit rate, depth and interlacing together pick the id: 8-bit 1080 at 25 takes
// 1253 at 36M, 1237 at 120M and 1238 at 185M, while "+ildct" turns the 120M case into 1242. Names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Dnxhd, DnxAgainstEncoder,
    ::testing::Values(EncodedCase{"id1235", 1920, 1080, "25", "yuv422p10le", {"-b:v", "185M"}, 1235},
                      EncodedCase{"id1237", 1920, 1080, "25", "yuv422p", {"-b:v", "120M"}, 1237},
                      EncodedCase{"id1238", 1920, 1080, "25", "yuv422p", {"-b:v", "185M"}, 1238},
                      EncodedCase{"id1242", 1920, 1080, "25", "yuv422p", {"-b:v", "120M", "-flags", "+ildct"}, 1242},
                      EncodedCase{"id1250", 1280, 720, "60000/1001", "yuv422p10le", {"-b:v", "220M"}, 1250},
                      EncodedCase{"id1252", 1280, 720, "50", "yuv422p", {"-b:v", "120M"}, 1252},
                      EncodedCase{"id1253", 1920, 1080, "25", "yuv422p", {"-b:v", "36M"}, 1253}),
    [](const auto& info) { return std::string(info.param.name); });

// The profile alone decides the id here and the size follows the raster, so 1274 is tried at both
// 3840x2160 and 256x144. In 1000x562 neither side is a multiple of 16, which exercises the
// rounding to whole macroblocks.
INSTANTIATE_TEST_SUITE_P(
    Dnxhr, DnxAgainstEncoder,
    ::testing::Values(EncodedCase{"lb_uhd", 3840, 2160, "25", "yuv422p", {"-profile:v", "dnxhr_lb"}, 1274},
                      EncodedCase{"lb_smallest", 256, 144, "25", "yuv422p", {"-profile:v", "dnxhr_lb"}, 1274},
                      EncodedCase{"sq_odd_raster", 1000, 562, "25", "yuv422p", {"-profile:v", "dnxhr_sq"}, 1273},
                      EncodedCase{"hq_720", 1280, 720, "50", "yuv422p", {"-profile:v", "dnxhr_hq"}, 1272},
                      EncodedCase{"hqx_sd", 720, 576, "25", "yuv422p10le", {"-profile:v", "dnxhr_hqx"}, 1271},
                      EncodedCase{"r444_1080", 1920, 1080, "25", "yuv444p10le", {"-profile:v", "dnxhr_444"}, 1270}),
    [](const auto& info) { return std::string(info.param.name); });

// Even a raster of 0x0 gives the size for 1253, whereas 1272 below refuses a zero side.
TEST(DnxFrameSize, FixedSizesIgnoreTheRaster) {
    EXPECT_EQ(frameSize(1253, 1920, 1080), 188416u);
    EXPECT_EQ(frameSize(1253, 0, 0), 188416u);
}

TEST(DnxFrameSize, RefusesWhatItCannotSize) {
    EXPECT_EQ(DNX_GetCompressedBufferSize(nullptr), 0u);
    DnxCompressionParams shortRecord;
    // Id 1253 has a size whatever the raster, so only the short structSize can be the cause of the
    // 0.
    shortRecord.structSize = 24;
    shortRecord.compressionId = 1253;
    EXPECT_EQ(DNX_GetCompressedBufferSize(&shortRecord), 0u);

    EXPECT_EQ(frameSize(1236, 1920, 1080), 0u) << "no such compression id";
    EXPECT_EQ(frameSize(1272, 0, 1080), 0u);
    EXPECT_EQ(frameSize(1272, 1920, 0), 0u);
    // A wildcard raster of a sampling must not wrap to a small size.
    EXPECT_EQ(frameSize(1270, 0x7FFFFFFF, 0x7FFFFFFF), 0u);
    // One side over the limit is enough for a refusal, even with an ordinary height.
    EXPECT_EQ(frameSize(1270, 65536, 1080), 0u);
    // 65535 is still accepted on both sides, one below the refused 65536. Only a non-zero result
    // is asked for, not an exact figure.
    EXPECT_GT(frameSize(1270, 65535, 65535), 0u);
}
