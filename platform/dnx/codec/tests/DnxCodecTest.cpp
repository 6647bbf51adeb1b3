/*
 * Tests the codec library through its C-style calls, with the ffmpeg program as the independent
 * judge. Our encodes of ffmpeg's test pattern are decoded by ffmpeg and compared by luma PSNR,
 * while our decodes of ffmpeg's streams must equal its own decodes byte for byte. Records builds
 * the parameter records of a case, the Encoder and Decoder guards release the handles, and
 * unpackRow turns packed rows into comparable samples. The library's readiness is shared by the
 * whole process, so each test has it initialized first, and the one that finalizes it initializes
 * it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DnxCodec.h"
#include "DnxPixels.h"
#include "TestSupport.h"

namespace test = halvex::test;
namespace fs = std::filesystem;

namespace dnx_codec_test {

const DnxEncodeOperationParams kEncodeOp;
const DnxDecodeOperationParams kDecodeOp;

// The two records a creation call takes, kept in step: componentType and rowBytes both follow from
// the depth, so 1920 pixels give 5120 bytes a row at 10 bits and 3840 at 8. Tests start from a
// valid pair and change fields to provoke a refusal.
struct Records {
    DnxCompressionParams compression;
    DnxUncompressedParams uncompressed;

    Records(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
        compression.compressionId = id;
        compression.width = width;
        compression.height = height;
        compression.bitDepth = depth;
        const auto layout =
            depth == 10 ? halvex::platform::dnx::PackedLayout::V210 : halvex::platform::dnx::PackedLayout::Uyvy8;
        uncompressed.componentType = depth == 10 ? 1024 : 1;
        uncompressed.rowBytes = halvex::platform::dnx::packedRowBytes(layout, width);
    }
    std::size_t pictureBytes() const { return std::size_t{uncompressed.rowBytes} * compression.height; }
};

// Frees what the test made, whatever it asserts.
struct Encoder {
    DNX_Encoder handle = nullptr;
    ~Encoder() {
        if (handle != nullptr) DNX_DeleteEncoder(handle);
    }
};
struct Decoder {
    DNX_Decoder handle = nullptr;
    ~Decoder() {
        if (handle != nullptr) DNX_DeleteDecoder(handle);
    }
};

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // at() throws on a frame shorter than the bytes asked for, which fails the test instead of
    // reading past the vector.
    return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
           std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
}

// A picture of ffmpeg's pattern in the record's packing (made by ffmpeg).
std::string patternPicture(const Records& r) {
    const std::string size = std::to_string(r.compression.width) + "x" + std::to_string(r.compression.height);
    const bool tenBit = r.uncompressed.componentType == 1024;
    // The "v210" encoder is named because plain rawvideo would write 10-bit planes, not packed
    // groups. The EachId test compares the file's size with pictureBytes, which also confirms that
    // ffmpeg pads rows as packedRowBytes does.
    const fs::path file =
        test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "1", "-pix_fmt",
                          tenBit ? "yuv422p10le" : "uyvy422", "-c:v", tenBit ? "v210" : "rawvideo", "-f", "rawvideo"},
                         test::freshDir("dnxpattern") / (size + (tenBit ? ".v210" : ".uyvy")));
    return test::readFile(file);
}

// Luma PSNR of two pictures of the same packing.
double lumaPsnr(const std::string& a, const std::string& b, const Records& r) {
    using namespace halvex::platform::dnx;
    const auto layout = r.uncompressed.componentType == 1024 ? PackedLayout::V210 : PackedLayout::Uyvy8;
    const std::uint32_t width = r.compression.width;
    std::vector<std::uint16_t> la(width), lb(width), c1(width), c2(width);
    double squares = 0;
    for (std::uint32_t y = 0; y < r.compression.height; ++y) {
        const auto* rowA = reinterpret_cast<const std::uint8_t*>(a.data()) + std::size_t{y} * r.uncompressed.rowBytes;
        const auto* rowB = reinterpret_cast<const std::uint8_t*>(b.data()) + std::size_t{y} * r.uncompressed.rowBytes;
        unpackRow(layout, rowA, width, {la, c1, c2});
        unpackRow(layout, rowB, width, {lb, c1, c2});
        for (std::uint32_t x = 0; x < width; ++x) squares += std::pow(double(la[x]) - double(lb[x]), 2);
    }
    const double mse = squares / (double(width) * r.compression.height);
    // Identical pictures have no error to divide by, so 99 stands for a perfect match. The peak is
    // 1023 since even 8-bit samples arrive as 10-bit ones: an error of one 8-bit step everywhere
    // is 4 here, a mean square of 16, and gives about 48.2 dB.
    return mse == 0 ? 99 : 10 * std::log10(1023.0 * 1023.0 / mse);
}

// "v210" rows as 16-bit little-endian planes of luma, Cb and Cr.
std::string planesOf(const std::string& v210, const Records& r) {
    using namespace halvex::platform::dnx;
    const std::uint32_t width = r.compression.width;
    const std::uint32_t height = r.compression.height;
    // Needs an even width: for an odd one unpackRow writes (width + 1) / 2 chroma samples, one
    // more than these hold.
    std::vector<std::uint16_t> luma(width), cb(width / 2), cr(width / 2);
    // 4 bytes a pixel: 2 of luma and 1 each for Cb and Cr, whose planes have half the samples. For
    // 400 x 240 that is 384000 bytes, with Cb from 192000 and Cr from 288000.
    std::string planes(std::size_t{width} * height * 4, '\0');
    auto put = [&](std::size_t at, const std::vector<std::uint16_t>& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            planes[at + 2 * i] = static_cast<char>(samples[i] & 0xFF);
            planes[at + 2 * i + 1] = static_cast<char>(samples[i] >> 8);
        }
    };
    const std::size_t lumaPlane = std::size_t{width} * height * 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        unpackRow(PackedLayout::V210,
                  reinterpret_cast<const std::uint8_t*>(v210.data()) + std::size_t{y} * r.uncompressed.rowBytes, width,
                  {luma, cb, cr});
        put(std::size_t{y} * width * 2, luma);
        put(lumaPlane + std::size_t{y} * width, cb);
        put(lumaPlane + lumaPlane / 2 + std::size_t{y} * width, cr);
    }
    return planes;
}

class Library : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so none depends on the readiness an earlier one left;
    // a fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(DNX_Initialize(), 0); }
};

struct IdCase {
    std::uint32_t id;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    // What the header's interlace flag should say; it depends on the id, not on the frame layout
    // asked for.
    bool fields;
};

class EachId : public ::testing::TestWithParam<IdCase> {};

}  // namespace dnx_codec_test

using namespace dnx_codec_test;

// Each id the wrappers ask for is the id the frame header carries, coded as
// fields only for the interlaced ids, of the size the frame-size function
// gives, and ffmpeg's own decoder reads the picture back.
TEST_P(EachId, IsTheOneItsFramesCarry) {
    HALVEX_NEED_TOOLS("ffmpeg");
    ASSERT_EQ(DNX_Initialize(), 0);
    const IdCase& c = GetParam();
    {
        Records r(c.id, c.width, c.height, c.depth);
        // A field layout for a progressive id, as a 1080i source into 1253 might ask.
        r.uncompressed.frameLayout = c.id == 1253 ? 1 : 64;
        Encoder encoder;
        ASSERT_EQ(DNX_CreateEncoder(&r.compression, &r.uncompressed, &kEncodeOp, &encoder.handle), 0);
        const std::string picture = patternPicture(r);
        ASSERT_EQ(picture.size(), r.pictureBytes());
        const std::uint32_t capacity = DNX_GetCompressedBufferSize(&r.compression);
        std::vector<std::uint8_t> frame(capacity);
        std::uint32_t written = 0;
        ASSERT_EQ(DNX_EncodeFrame(encoder.handle, picture.data(), frame.data(),
                                  static_cast<std::uint32_t>(picture.size()), capacity, &written),
                  0);
        frame.resize(written);
        // Bytes 40 to 43 of a VC-3 frame header hold the compression id, high byte first; bit 1 of
        // byte 5 marks a frame coded as fields.
        EXPECT_EQ(bigEndian32(frame, 40), c.id);
        EXPECT_EQ((frame.at(5) & 2) != 0, c.fields);
        // Ids below 1270 have a fixed frame size, so the frame must fill the computed size
        // exactly. For the DNxHR ids the test asks only that the encode succeed within it.
        if (c.id < 1270) {
            EXPECT_EQ(written, capacity);
        }

        const fs::path coded = test::freshDir("dnxid") / "frame.dnxhd";
        test::writeFile(coded, std::string(frame.begin(), frame.end()));
        const fs::path back = coded.parent_path() / "back.raw";
        const bool tenBit = c.depth == 10;
        const auto decoded = test::run({"ffmpeg", "-v", "error", "-y", "-f", "dnxhd", "-i", coded.string(), "-pix_fmt",
                                        tenBit ? "yuv422p10le" : "uyvy422", "-c:v", tenBit ? "v210" : "rawvideo", "-f",
                                        "rawvideo", back.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        // A floor and not equality, since the coding is lossy; 1274, the low-bandwidth DNxHR
        // profile, gets a lower one.
        EXPECT_GT(lumaPsnr(picture, test::readFile(back), r), c.id == 1274 ? 28 : 32);
    }
}

// The last argument names each case by its id, so an id may appear only once. Of the 10-bit
// widths, 1920 is 320 whole "v210" groups, while 1280 and 320 leave 2 pixels for the part-group
// loop of unpackRow.
INSTANTIATE_TEST_SUITE_P(DnxCodec, EachId,
                         ::testing::Values(IdCase{1235, 1920, 1080, 10, false}, IdCase{1237, 1920, 1080, 8, false},
                                           IdCase{1238, 1920, 1080, 8, false}, IdCase{1241, 1920, 1080, 10, true},
                                           IdCase{1242, 1920, 1080, 8, true}, IdCase{1243, 1920, 1080, 8, true},
                                           IdCase{1250, 1280, 720, 10, false}, IdCase{1251, 1280, 720, 8, false},
                                           IdCase{1252, 1280, 720, 8, false}, IdCase{1253, 1920, 1080, 8, false},
                                           IdCase{1271, 320, 240, 10, false}, IdCase{1272, 320, 240, 8, false},
                                           IdCase{1273, 320, 240, 8, false}, IdCase{1274, 640, 360, 8, false}),
                         [](const ::testing::TestParamInfo<IdCase>& info) { return std::to_string(info.param.id); });

// Our decodes of ffmpeg-made frames are ffmpeg's own decodes, sample for
// sample: 8-bit frames into "uyvy", 10-bit into "v210".
TEST_F(Library, DecodesEqualFfmpegsOwn) {
    HALVEX_NEED_TOOLS("ffmpeg");
    // The options make ffmpeg code the id named beside them, and our decoder is created for that
    // id, so the two must be changed together.
    const struct {
        IdCase id;
        std::vector<std::string> options;
    } cases[] = {
        {{1237, 1920, 1080, 8, false}, {"-b:v", "120M", "-pix_fmt", "yuv422p"}},
        {{1243, 1920, 1080, 8, true}, {"-b:v", "185M", "-flags", "+ildct", "-pix_fmt", "yuv422p"}},
        {{1250, 1280, 720, 10, false}, {"-b:v", "90M", "-pix_fmt", "yuv422p10le"}},
        {{1271, 400, 240, 10, false}, {"-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.id);
        const std::string size = std::to_string(c.id.width) + "x" + std::to_string(c.id.height);
        const fs::path dir = test::freshDir("dnxdec");
        // Two frames, so that the second shows an instance giving right pictures after its first
        // use.
        std::vector<std::string> make{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "2"};
        make.insert(make.end(), c.options.begin(), c.options.end());
        make.insert(make.end(), {"-c:v", "dnxhd", "-f", "dnxhd"});
        const std::string stream = test::readFile(test::ffmpegMake(make, dir / "two.dnxhd"));
        const bool tenBit = c.id.depth == 10;
        const fs::path back = dir / "back.raw";
        // No "v210" here: for 10 bits ffmpeg writes bare planes, and planesOf brings ours to that
        // form.
        const auto decoded =
            test::run({"ffmpeg", "-v", "error", "-y", "-f", "dnxhd", "-i", (dir / "two.dnxhd").string(), "-pix_fmt",
                       tenBit ? "yuv422p10le" : "uyvy422", "-f", "rawvideo", back.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string theirs = test::readFile(back);

        Records r(c.id.id, c.id.width, c.id.height, c.id.depth);
        // 10-bit: their planes against our "v210" rows unpacked to planes.
        const std::size_t theirBytes = tenBit ? std::size_t{c.id.width} * c.id.height * 4 : r.pictureBytes();
        ASSERT_EQ(theirs.size(), 2 * theirBytes);
        Decoder decoder;
        ASSERT_EQ(DNX_CreateDecoder(&r.compression, &r.uncompressed, &kDecodeOp, &decoder.handle), 0);
        // The two frames are taken to be coded to the same size, so the second begins halfway
        // through the stream.
        const std::size_t frameBytes = stream.size() / 2;
        for (int n = 0; n < 2; ++n) {
            std::string ours(r.pictureBytes(), '\0');
            ASSERT_EQ(DNX_DecodeFrame(decoder.handle, stream.data() + n * frameBytes, ours.data(),
                                      static_cast<std::uint32_t>(frameBytes), static_cast<std::uint32_t>(ours.size())),
                      0);
            const std::string expected = theirs.substr(n * theirBytes, theirBytes);
            // Compared inside EXPECT_TRUE so that a mismatch prints the frame number and not
            // megabytes of picture bytes.
            EXPECT_TRUE((tenBit ? planesOf(ours, r) : ours) == expected) << n;
        }
    }
}

// A frame narrower than the record's raster fills the left of each 8-bit
// row as the frame of the record's own width does, and black the rest.
TEST_F(Library, ANarrowerFrameFillsTheLeftOfEachRowAndBlackTheRest) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const std::string frame = test::readFile(
        test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=256x128:rate=25", "-frames:v", "1", "-pix_fmt", "yuv422p",
                          "-profile:v", "dnxhr_lb", "-c:v", "dnxhd", "-f", "dnxhd"},
                         test::freshDir("dnxnarrow") / "one.dnxhd"));
    // Decodes the same 256-wide frame against a record of the given width. EXPECT stands in place
    // of ASSERT because gtest's fatal assertions cannot be used in a function that returns a
    // value.
    auto decode = [&](std::uint32_t width) {
        Records r(1274, width, 128, 8);
        Decoder decoder;
        EXPECT_EQ(DNX_CreateDecoder(&r.compression, &r.uncompressed, &kDecodeOp, &decoder.handle), 0);
        // 0xEE is neither black chroma nor black luma, so bytes the decoder skips are told apart
        // from black.
        std::vector<std::uint8_t> picture(r.pictureBytes(), 0xEE);
        EXPECT_EQ(DNX_DecodeFrame(decoder.handle, frame.data(), picture.data(),
                                  static_cast<std::uint32_t>(frame.size()), static_cast<std::uint32_t>(picture.size())),
                  0);
        return picture;
    };
    const auto own = decode(256);
    const auto wider = decode(320);
    // A "uyvy" row is 2 bytes a pixel: 640 bytes for 320 pixels, of which the frame's own 256 take
    // the first 512.
    ASSERT_EQ(wider.size(), 640u * 128);
    std::size_t left = 0;
    std::size_t right = 0;
    for (std::size_t y = 0; y < 128; ++y) {
        left += std::memcmp(wider.data() + y * 640, own.data() + y * 512, 512) != 0;
        // In Cb Y Cr Y order the even bytes are chroma and the odd ones luma; black is 0x80 for
        // the first and 0x10 for the second.
        for (std::size_t x = 512; x < 640; ++x) right += wider[y * 640 + x] != (x % 2 == 0 ? 0x80 : 0x10);
    }
    EXPECT_EQ(left, 0u) << "rows whose left differs";
    EXPECT_EQ(right, 0u) << "samples right of the frame not black";
}

TEST_F(Library, ADecodeWritesNoRowPastThePicture) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const std::string frame =
        test::readFile(test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "1",
                                         "-pix_fmt", "yuv422p", "-b:v", "60M", "-c:v", "dnxhd", "-f", "dnxhd"},
                                        test::freshDir("dnxshort") / "one.dnxhd"));
    Records r(1252, 1280, 720, 8);
    Decoder decoder;
    ASSERT_EQ(DNX_CreateDecoder(&r.compression, &r.uncompressed, &kDecodeOp, &decoder.handle), 0);
    // Room for 100 rows and a part of one, then bytes that must stay.
    const std::uint32_t room = r.uncompressed.rowBytes * 100 + 7;
    // Rows are 2560 bytes, so room is 256007, and 64 more bytes stand behind it as a guard the
    // decoder is not told about.
    std::vector<std::uint8_t> picture(room + 64, 0xEE);
    ASSERT_EQ(
        DNX_DecodeFrame(decoder.handle, frame.data(), picture.data(), static_cast<std::uint32_t>(frame.size()), room),
        0);
    // Starts right after the hundredth row, so the 7 bytes of the part row must stay untouched as
    // well as the guard.
    for (std::size_t i = r.uncompressed.rowBytes * 100; i < picture.size(); ++i) ASSERT_EQ(picture[i], 0xEE) << i;
    // Shows that rows were written at all; without it a decoder that did nothing would pass.
    EXPECT_NE(picture[0], 0xEE);
}

TEST_F(Library, RefusedCreationsAndFrames) {
    auto create = [](Records r) {
        Encoder encoder;
        const DnxEncodeOperationParams operation;
        return DNX_CreateEncoder(&r.compression, &r.uncompressed, &operation, &encoder.handle);
    };
    // The valid starting point: each case below turns a copy of it into records that must be
    // refused with the code listed.
    Records good(1237, 1920, 1080, 8);
    const struct {
        const char* what;
        std::function<void(Records&)> change;
        int error;
    } cases[] = {
        {"unknown id", [](Records& r) { r.compression.compressionId = 1300; }, kDnxUnknownCompression},
        {"raster of another id", [](Records& r) { r.compression.width = 1280; }, kDnxRasterNotOfCompression},
        {"DNxHR too small", [](Records& r) { r = Records(1274, 200, 100, 8); }, kDnxRasterNotOfCompression},
        {"component type", [](Records& r) { r.uncompressed.componentType = 2; }, kDnxUnsupportedPixels},
        {"colour format", [](Records& r) { r.uncompressed.colorFormat = 3; }, kDnxUnsupportedPixels},
        {"frame layout", [](Records& r) { r.uncompressed.frameLayout = 2; }, kDnxBadParams},
        {"short rows", [](Records& r) { r.uncompressed.rowBytes = 3838; }, kDnxBadParams},
        // An odd last pixel is written as a whole pair: a row of two bytes a
        // pixel has no room for it.
        {"8-bit rows of an odd width without the last pair",
         [](Records& r) {
             // 1274 takes a 257-pixel raster, which leaves the row size as the ground for refusal:
             // 129 pairs need 516 bytes and 2 * 257 is 514.
             r = Records(1274, 257, 256, 8);
             r.uncompressed.rowBytes = 2 * 257;
         },
         kDnxBadParams},
        {"short record", [](Records& r) { r.uncompressed.structSize = 36; }, kDnxBadParams},
        {"bit depth of another id", [](Records& r) { r.compression.bitDepth = 10; }, kDnxBadParams},
        {"4:4:4 from 4:2:2", [](Records& r) { r = Records(1270, 1920, 1080, 10); }, kDnxUnsupportedPixels},
    };
    // The unchanged records must pass first, or the refusals below would prove nothing.
    ASSERT_EQ(create(good), 0);
    for (const auto& c : cases) {
        Records r = good;
        c.change(r);
        EXPECT_EQ(create(r), c.error) << c.what;
    }

    Encoder encoder;
    ASSERT_EQ(DNX_CreateEncoder(&good.compression, &good.uncompressed, &kEncodeOp, &encoder.handle), 0);
    std::vector<std::uint8_t> picture(good.pictureBytes(), 0x80);
    std::vector<std::uint8_t> frame(1000);
    // A start value other than 0, so the check after the two refused encodes shows that it was
    // reset.
    std::uint32_t written = 99;
    // One byte short leaves 1079 whole rows of 3840 bytes, fewer than the raster's 1080.
    EXPECT_EQ(DNX_EncodeFrame(encoder.handle, picture.data(), frame.data(),
                              static_cast<std::uint32_t>(picture.size() - 1), 1000, &written),
              kDnxPictureTooSmall);
    EXPECT_EQ(DNX_EncodeFrame(encoder.handle, picture.data(), frame.data(), static_cast<std::uint32_t>(picture.size()),
                              1000, &written),
              kDnxOutputTooSmall);
    EXPECT_EQ(written, 0u);

    Decoder decoder;
    ASSERT_EQ(DNX_CreateDecoder(&good.compression, &good.uncompressed, &kDecodeOp, &decoder.handle), 0);
    const std::vector<std::uint8_t> garbage(5000, 0x5A);
    EXPECT_EQ(DNX_DecodeFrame(decoder.handle, garbage.data(), picture.data(), 5000,
                              static_cast<std::uint32_t>(picture.size())),
              kDnxBadFrame);
    EXPECT_EQ(DNX_DecodeFrame(nullptr, garbage.data(), picture.data(), 5000, 1), kDnxNoInstance);
}

TEST_F(Library, FinalizeStopsCreationsUntilTheNextInitialize) {
    Records r(1274, 256, 144, 8);
    const DnxDecodeOperationParams operation;
    // The counters belong to the process and other tests add to them, so only the differences are
    // checked.
    const auto before = halvex::platform::dnx::libraryCalls();
    ASSERT_EQ(DNX_Finalize(), 0);
    Decoder refused;
    EXPECT_EQ(DNX_CreateDecoder(&r.compression, &r.uncompressed, &operation, &refused.handle), kDnxNotInitialized);
    // A refused creation must leave the handle null; otherwise the guard would try to delete an
    // instance that was not made.
    EXPECT_EQ(refused.handle, nullptr);
    ASSERT_EQ(DNX_Initialize(), 0);
    Decoder made;
    EXPECT_EQ(DNX_CreateDecoder(&r.compression, &r.uncompressed, &operation, &made.handle), 0);
    const auto after = halvex::platform::dnx::libraryCalls();
    EXPECT_EQ(after.finalizes, before.finalizes + 1);
    EXPECT_EQ(after.initializes, before.initializes + 1);
    EXPECT_TRUE(after.ready);
}

TEST(DnxLibrary, VersionAndErrorTexts) {
    // The version numbers are zeros until the library is loaded, so major can be expected above 0
    // only after this call.
    ASSERT_EQ(DNX_Initialize(), 0);
    int major = -1, minor = -1, micro = -1, build = -1;
    char type = 0;
    ASSERT_EQ(DNX_GetVersion(&major, &minor, &micro, &build, &type), 0);
    EXPECT_GT(major, 0);
    EXPECT_EQ(type, 'F');
    // Twelve bytes hold 11 characters and the terminator, so the longer text is cut after "Frame
    // size ".
    char text[12];
    ASSERT_EQ(DNX_GetErrorString(kDnxRasterNotOfCompression, text, sizeof text), 0);
    EXPECT_STREQ(text, "Frame size ");
    char whole[80];
    DNX_GetErrorString(-5, whole, sizeof whole);
    EXPECT_STREQ(whole, "Unknown error");
    EXPECT_EQ(DNX_GetErrorString(0, nullptr, 10), kDnxBadParams);
}
