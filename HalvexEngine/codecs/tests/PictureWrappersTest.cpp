/*
 * Checks the YUV decoder and encoder pair and the upscaling encoder by the pictures they hand on.
 * The first test sends v210 frames through the decoder into one cache and through the encoder into
 * a second, then compares the 8-bit result with ffmpeg's own decoding, sample by sample. The other
 * tests put a KeepingEncoder behind the upscaler and look at what reached it. The upscaler owns
 * that encoder, so each test takes a raw pointer before the move and may use it only while the
 * upscaler lives. Every wrapper is initialised before its first PassData.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderYUV.h"
#include "CEncoderUpscaling.h"
#include "DecoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// Both codes start at -1, so the expectations hold only if the read sets each of them to 0. When
// no buffer comes out the result is null, which callers must check before they use the picture.
std::shared_ptr<UncompressedVideoFrame> takeOne(CReaderFrameCache& cache, std::int32_t frame) {
    tnResult status = -1;
    tnResult result = -1;
    const auto out = cache.read(frame, status, result);
    EXPECT_EQ(result, 0) << frame;
    EXPECT_EQ(status, 0) << frame;
    return out ? UncompressedVideoFrame::fromTransferBuffer(out) : nullptr;
}

// The encoder an upscaler wraps: it keeps every picture it is given.
class KeepingEncoder : public IDecoderEncoder {
public:
    explicit KeepingEncoder(const tnVS& sampling) : m_vs(sampling) {}
    IOutputFrameCache* getOutputCache() override { return nullptr; }
    tnResult Initialise() override { return TN_S_OK; }
    tnResult Uninitialise() override { return TN_S_OK; }
    void Start() override {}
    void Stop() override {}
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        // The shared pointer keeps the picture alive after PassData returns, which is when the
        // tests look at it.
        pictures.push_back(UncompressedVideoFrame::fromTransferBuffer(frame));
        return TN_S_OK;
    }
    tnResult Flush(int) override { return TN_S_OK; }
    void setFrameNumber(std::int32_t) override {}
    // This is how the destination reaches the upscaler: its constructor gets the wrapped encoder
    // and two aspect numbers, but no sampling of its own.
    tnVS getVideoSampling() override { return m_vs; }

    std::vector<std::shared_ptr<UncompressedVideoFrame>> pictures;

private:
    tnVS m_vs;
};

// An 8-bit picture of one colour.
std::shared_ptr<UncompressedVideoFrame> flat(const tnVS& sampling, std::uint8_t cb, std::uint8_t y, std::uint8_t cr) {
    auto picture = std::make_shared<UncompressedVideoFrame>(sampling);
    for (std::uint32_t row = 0; row < picture->storedHeight(); ++row) {
        std::uint8_t* at = picture->pixelAddress(0, row);
        // Two pixels share four bytes in the order Cb, Y, Cr, Y, so the loop writes a pair at a
        // time and needs an even width. Asking for the address of every row leaves room for
        // padding between rows.
        for (std::uint32_t p = 0; p < picture->storedWidth(); p += 2, at += 4) {
            at[0] = cb;
            at[1] = y;
            at[2] = cr;
            at[3] = y;
        }
    }
    return picture;
}

struct Colour {
    int cb;
    int y;
    int cr;
};

// The colour of a pixel of an 8-bit picture.
Colour colourAt(const UncompressedVideoFrame& picture, std::uint32_t x, std::uint32_t y) {
    // Clearing the lowest bit of x finds the start of the pair. For x = 5 the pair starts at pixel
    // 4, the luma is byte 1 + 2 * 1 = 3, and the chroma is shared with pixel 4.
    const std::uint8_t* pair = picture.pixelAddress(x & ~1u, y);
    return {pair[0], pair[1 + 2 * (x & 1)], pair[2]};
}

// Each component may be off by 2, which leaves room for the rounding of scaling and depth
// conversion but is far less than the distance between the colours compared here.
bool near(const Colour& a, const Colour& b) {
    return std::abs(a.cb - b.cb) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.cr - b.cr) <= 2;
}

}  // namespace

TEST(PictureWrappers, TheYuvPairConvertsTheFramesOfAnFfmpegMadeV210Movie) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("yuv");
    // 0.12 seconds at 25 frames a second makes 3 frames, the count that the size checks and the
    // loop below rely on.
    const fs::path movie = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=0.12", "-c:v", "v210"}, dir / "movie.mov");
    // Copying the stream takes the v210 bytes out of the movie undecoded, as input for the decoder
    // under test. The second run decodes the same movie into planes, which give the expected
    // samples.
    const auto copied = halvex::test::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-c", "copy", "-f",
                                           "rawvideo", (dir / "frames.v210").string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt",
                                            "yuv422p10le", (dir / "decoded.yuv").string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string frames = halvex::test::readFile(dir / "frames.v210");
    const std::string planes = halvex::test::readFile(dir / "decoded.yuv");
    // A v210 row is padded to whole groups of 48 pixels in 128 bytes: 1280 pixels need 27 groups,
    // and 27 * 128 = 3456.
    constexpr std::size_t kFrameBytes = 3456 * 720;
    // Planar 4:2:2 has as many chroma samples as luma samples, at two bytes each: 1280 * 720 * 2 *
    // 2.
    constexpr std::size_t kPlanesBytes = 1280 * 720 * 4;
    ASSERT_EQ(frames.size(), 3 * kFrameBytes);
    ASSERT_EQ(planes.size(), 3 * kPlanesBytes);

    Event stop(ResetMode::Manual);
    Event quit(ResetMode::Manual);
    // The decoder and the encoder write the same frame numbers, 0 to 2, so each needs a cache of
    // its own.
    CReaderFrameCache transfer(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    CReaderFrameCache output(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    transfer.initialise(static_cast<std::int32_t>(kFrameBytes), 1, 4);
    output.initialise(1280 * 720 * 2, 1, 4);
    const tnVS source = tnVideoSampling2::makeYUV(10, L"v210", L"progressive", 1280, 720, 1280);
    const auto decoder = createDecoder(source, TN_FR_25, &transfer, &stop, &quit, false);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialise(), 0);
    CEncoderYUV encoder(tnVideoSampling2::makeYUV(8, L"uyvy", L"progressive", 1280, 720, 1280), TN_FR_25, &output,
                        &stop, &quit);
    ASSERT_EQ(encoder.Initialise(), 0);

    for (std::int32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames.data() + n * kFrameBytes);
        auto read = std::make_shared<VideoTransferBuffer>(bytes, kFrameBytes, kFrameBytes, source);
        // The number set here is the one under which the decoder's picture is read from the
        // transfer cache.
        read->setFrameNumber(static_cast<std::uint32_t>(n));
        ASSERT_EQ(decoder->PassData(read), 0);
        const auto picture = takeOne(transfer, n);
        ASSERT_NE(picture, nullptr);
        // This compares addresses, not contents: the picture must be the very buffer that was
        // passed in.
        EXPECT_EQ(picture->data(), read->data()) << "already in the decoder's depth: not copied";
        ASSERT_EQ(encoder.PassData(picture), 0);
        const auto eight = takeOne(output, n);
        ASSERT_NE(eight, nullptr);
        ASSERT_EQ(eight->length(), 1280u * 720 * 2);

        const auto* plane = reinterpret_cast<const std::uint8_t*>(planes.data() + n * kPlanesBytes);
        // Joins a little-endian 16-bit sample and drops its two lowest bits. The encoder is thus
        // held to truncation: a 10-bit 943 must become 235, where rounding would give 236.
        auto sample = [&](std::size_t index) { return (plane[2 * index] | plane[2 * index + 1] << 8) >> 2; };
        std::size_t differ = 0;
        for (std::size_t y = 0; y < 720; ++y) {
            const std::uint8_t* row = eight->pixelAddress(0, static_cast<std::uint32_t>(y));
            for (std::size_t p = 0; p < 1280; ++p) {
                differ += row[2 * p + 1] != sample(y * 1280 + p);
                // Chroma exists once for two pixels, so it is compared at even p only. For p = 2
                // the Cb is row byte 4 and the Cr byte 6, and both are sample 1 of their plane's
                // row; the Cb plane follows the luma plane and the Cr plane follows the Cb plane.
                if (p % 2 == 0) {
                    differ += row[2 * p] != sample(1280 * 720 + y * 640 + p / 2);
                    differ += row[2 * p + 2] != sample(1280 * 720 + 640 * 720 + y * 640 + p / 2);
                }
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST(PictureWrappers, TheUpscalerPlacesThePictureByAspectAndRaster) {
    const Colour grey{100, 180, 150};
    const Colour black{128, 16, 128};
    const tnVS sd = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 486, 720);
    const tnVS pal = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 576, 720);
    const tnVS hd = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 1920, 1080, 1920);
    // No preset is used for this raster, so its attributes are set by hand. It has 608 lines, 32
    // more than the 576-line source.
    tnVS imx(L"mpeg2", L"mpeg2");
    imx.set(keys::kBrand, L"imx");
    imx.set(keys::kBitDepth, 8);
    imx.set(keys::kScan, keys::kScanInterlace);
    for (const auto* key : {&keys::kStoredWidth, &keys::kDisplayWidth}) imx.set(*key, 720);
    for (const auto* key : {&keys::kStoredHeight, &keys::kDisplayHeight}) imx.set(*key, 608);
    const struct {
        const char* what;
        tnVS source;
        tnVS destination;
        std::int32_t sourceAspect;
        // At 4:3 a height of 1080 gives a width of 1440, and (1920 - 1440) / 2 = 240 columns stay
        // black on each side. In the 608-line raster the picture keeps its 576 lines and sits at
        // the bottom, below 608 - 576 = 32 black lines.
        VideoRect picture;  // where the source goes; black around it
    } cases[] = {
        {"4:3 SD into 16:9 HD", sd, hd, 1, {240, 0, 1440, 1080}},
        {"4:3 SD into 16:9 10-bit HD",
         sd,
         tnVideoSampling2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920),
         1,
         {240, 0, 1440, 1080}},
        {"16:9 into 16:9", hd, hd, 2, {0, 0, 1920, 1080}},
        {"SD into IMX", pal, imx, 2, {0, 32, 720, 576}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto keeping = std::make_unique<KeepingEncoder>(c.destination);
        KeepingEncoder* encoder = keeping.get();
        CEncoderUpscaling upscaler(std::move(keeping), c.sourceAspect, 2);
        ASSERT_EQ(upscaler.Initialise(), 0);
        auto input = flat(c.source, 100, 180, 150);
        // The number and the status are values a fresh picture would hardly have by chance, so
        // finding them on the output shows that the upscaler carries them over.
        input->setFrameNumber(31);
        input->setFrameStatus(TN_S_POSTCHARGE);
        ASSERT_EQ(upscaler.PassData(input), 0);
        ASSERT_EQ(encoder->pictures.size(), 1u);
        const auto& out = encoder->pictures[0];
        EXPECT_EQ(out->storedWidth(), static_cast<std::uint32_t>(c.destination.intValue(keys::kStoredWidth)));
        EXPECT_EQ(out->storedHeight(), static_cast<std::uint32_t>(c.destination.intValue(keys::kStoredHeight)));
        EXPECT_EQ(out->bitDepth(), c.destination.intValue(keys::kBitDepth));
        EXPECT_EQ(out->frameNumber(), 31u);
        EXPECT_EQ(out->frameStatus(), TN_S_POSTCHARGE);
        // One case has a 10-bit destination, and colourAt reads 8-bit pairs only, so the output is
        // brought to 8 bits before its colours are read.
        const auto eight =
            UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(8, L"uyvy", out));
        const VideoRect& p = c.picture;
        std::uint32_t wrong = 0;
        // Both steps are odd, so the grid meets lines of both fields and both pixels of a pair
        // without visiting every pixel.
        for (std::uint32_t y = 0; y < eight->storedHeight(); y += 7) {
            for (std::uint32_t x = 0; x < eight->storedWidth(); x += 5) {
                const bool inside = x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
                const Colour seen = colourAt(*eight, x, y);
                if (inside ? !near(seen, grey) : !near(seen, black)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The grid can step over an edge: with a picture from column 240 to 1679 it visits 240 but
        // neither 239 nor 1679. The borders are therefore checked at their exact positions.
        for (const std::uint32_t y : {p.y, p.y + p.height - 1}) {
            EXPECT_TRUE(near(colourAt(*eight, p.x, y), grey)) << "first column of the picture, line " << y;
            EXPECT_TRUE(near(colourAt(*eight, p.x + p.width - 1, y), grey)) << "last column of the picture";
        }
        if (p.y > 0) {
            EXPECT_TRUE(near(colourAt(*eight, p.x, p.y - 1), black)) << "the line above the picture";
        }
        // Column 239 shares its chroma with 238, not with 240, so it must be wholly black although
        // the picture starts right beside it.
        if (p.x > 0) {
            EXPECT_TRUE(near(colourAt(*eight, p.x - 1, p.y), black)) << "the column left of the picture";
        }
        EXPECT_EQ(upscaler.Uninitialise(), 0);
    }
}

// The two fields get very different luma, 200 and 40. Scaling the frame as a whole would blend
// neighbouring lines into values in between, while scaling 288 lines to 540 within each field
// keeps both values intact.
TEST(PictureWrappers, AnInterlacedUpscaleScalesEachFieldIntoItsOwnLines) {
    auto keeping =
        std::make_unique<KeepingEncoder>(tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 1920, 1080, 1920));
    KeepingEncoder* encoder = keeping.get();
    CEncoderUpscaling upscaler(std::move(keeping), 2, 2);
    ASSERT_EQ(upscaler.Initialise(), 0);
    // First-field lines light, second-field lines dark.
    auto input = flat(tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 576, 720), 128, 200, 128);
    for (std::uint32_t y = 1; y < 576; y += 2) {
        std::uint8_t* row = input->pixelAddress(0, y);
        // The odd bytes of a row are its luma, so the chroma stays at the neutral 128. A row of
        // 720 pixels has 1440 bytes.
        for (std::uint32_t i = 1; i < 1440; i += 2) row[i] = 40;
    }
    ASSERT_EQ(upscaler.PassData(input), 0);
    ASSERT_EQ(encoder->pictures.size(), 1u);
    const auto& out = *encoder->pictures[0];
    std::uint32_t mixed = 0;
    for (std::uint32_t y = 0; y < 1080; ++y) {
        // Source and destination have the same aspect number, so there are no black bars and every
        // sampled pixel must have its field's value.
        const int expected = y % 2 == 0 ? 200 : 40;
        for (std::uint32_t x = 0; x < 1920; x += 3) mixed += std::abs(colourAt(out, x, y).y - expected) > 2;
    }
    EXPECT_EQ(mixed, 0u);
}

TEST(PictureWrappers, TheUpscalerRefusesA420PictureBeforeTheEncoderSeesIt) {
    auto keeping =
        std::make_unique<KeepingEncoder>(tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 1920, 1080, 1920));
    KeepingEncoder* encoder = keeping.get();
    CEncoderUpscaling upscaler(std::move(keeping), 1, 2);
    ASSERT_EQ(upscaler.Initialise(), 0);
    tnVS fourTwoZero = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 576, 720);
    // Only the chroma attribute differs from a picture the upscaler accepts, so nothing else can
    // be the cause of the refusal.
    fourTwoZero.set(keys::kChromaSampling, L"420");
    // The exception is caught by hand because its code, its message and the file it names are all
    // checked; reaching the line after PassData is itself a failure.
    try {
        upscaler.PassData(std::make_shared<UncompressedVideoFrame>(fourTwoZero));
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_VIDEO_TYPE_UNSUPPORTED);
        EXPECT_EQ(e.message(), L"Re-scaling non 4:2:2 YUV not yet supported");
        EXPECT_NE(e.file().find(L"CEncoderUpscaling.cpp"), std::wstring::npos) << e.file();
    }
    EXPECT_TRUE(encoder->pictures.empty());
}
