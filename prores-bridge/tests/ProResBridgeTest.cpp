/*
 * Drives the bridge as a host would and checks sizes, coded frames, decoded pictures and refusals.
 * A Picture owns packed pixels and lends them out as a buffer record; testPattern fills one
 * through ffmpeg, encode and decode pass it through a bridge object, and psnr compares samples
 * brought to a common 10-bit scale. Frames also cross to ffmpeg and back, so that an error shared
 * by the bridge's own encoder and decoder cannot hide. Failing requests are held to two manners: a
 * negative result for bad data or parameters, an exception for an operation the mode does not
 * offer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ProResBridge.h"
#include "TestSupport.h"
#include "tnException.h"

namespace {

using halvex::test::ffmpegMake;
using halvex::test::freshDir;
using halvex::test::readFile;
using halvex::test::run;

// The most significant byte comes first, so 0x61703468 reads "ap4h". The text serves in failure
// traces and as the movie tag handed to ffmpeg.
std::string fourccText(std::uint32_t fourcc) {
    return {char(fourcc >> 24), char(fourcc >> 16), char(fourcc >> 8), char(fourcc)};
}

// A packed 4:2:2 picture in memory, rows as the usual tools lay them out.
struct Picture {
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    // Stays 0 for a format the constructor does not know, which also leaves the pixel store empty.
    std::int32_t rowBytes = 0;
    std::vector<std::uint8_t> bytes;

    Picture(std::uint32_t f, int w, int h) : format(f), width(w), height(h) {
        // Two pixels share one Cb and one Cr, so an odd width is rounded up to a whole pair: 1263
        // pixels make 632 pairs, 2528 bytes a row in 2vuy and 5056 in v216.
        const int pairs = (w + 1) / 2;
        // Rows of v210 are padded to whole blocks of 48 pixels in 128 bytes: 1280 pixels take 27
        // blocks, 3456 bytes, though 26 and two thirds would hold them.
        if (f == kPixelV210) rowBytes = (w + 47) / 48 * 128;
        if (f == kPixel2vuy) rowBytes = pairs * 4;
        if (f == kPixelV216) rowBytes = pairs * 8;
        bytes.assign(static_cast<std::size_t>(rowBytes) * h, 0);
    }
    // The record only points into this picture's bytes, so the picture must outlive it, and
    // changes to the bytes show through it.
    ProResPixelBuffer buffer() { return {bytes.data(), rowBytes, format, width, height}; }

    // The picture's samples on a 10-bit scale, in row order Cb Y0 Cr Y1.
    std::vector<int> samples() const {
        std::vector<int> out;
        out.reserve(static_cast<std::size_t>((width + 1) / 2) * 4 * height);
        // Counts the samples of whole pairs and not the row's bytes, so v210 padding is left out
        // of comparisons. For an odd width the second luma sample of the last pair is still
        // included.
        const std::size_t perRow = static_cast<std::size_t>((width + 1) / 2) * 4;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * rowBytes;
            for (std::size_t k = 0; k < perRow; ++k) {
                // Eight bits are scaled by four, so 255 becomes 1020 and not 1023; both sides of a
                // comparison go through the same scaling.
                if (format == kPixel2vuy) out.push_back(row[k] << 2);
                if (format == kPixelV216) out.push_back((row[2 * k] | (row[2 * k + 1] << 8)) >> 6);
                if (format == kPixelV210) {
                    std::uint32_t word;
                    // A v210 word carries three samples from its low bits up, with the top two
                    // bits unused. Sample 7 of a row lies in the word at byte 8, shifted down by
                    // 10.
                    std::memcpy(&word, row + k / 3 * 4, 4);
                    out.push_back(static_cast<int>((word >> (10 * (k % 3))) & 0x3FF));
                }
            }
        }
        return out;
    }
};

// Peak signal to noise ratio in decibels for a peak of 1023. If every sample is off by one the
// mean square is 1 and the result about 60.2. Lists of unequal length record a failure, and the
// sum then stops at the shorter one.
double psnr(const std::vector<int>& a, const std::vector<int>& b) {
    EXPECT_EQ(a.size(), b.size());
    double squares = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) squares += double(a[i] - b[i]) * (a[i] - b[i]);
    // Equal pictures would divide by zero below; infinity passes any minimum a test sets.
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(1023.0 * 1023.0 / (squares / double(a.size())));
}

std::string size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// ffmpeg's test pattern in one of the packed formats; 'v216' is made here from
// ffmpeg's planar 10-bit picture, shifted to 16 bits.
Picture testPattern(std::uint32_t format, int width, int height) {
    Picture picture(format, width, height);
    const auto file = freshDir("pattern") / "picture.raw";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size(width, height), "-frames:v", "1"};
    if (format == kPixelV210) args.insert(args.end(), {"-pix_fmt", "yuv422p10le", "-c:v", "v210"});
    if (format == kPixel2vuy) args.insert(args.end(), {"-pix_fmt", "uyvy422"});
    if (format == kPixelV216) args.insert(args.end(), {"-pix_fmt", "yuv422p10le"});
    args.insert(args.end(), {"-f", "rawvideo"});
    const std::string raw = readFile(ffmpegMake(args, file));
    // For these two formats ffmpeg's raw output already has the row layout of Picture, so it is
    // copied whole. The size check guards that assumption, and the copy is bounded by the smaller
    // of the two sizes.
    if (format != kPixelV216) {
        EXPECT_EQ(raw.size(), picture.bytes.size());
        std::memcpy(picture.bytes.data(), raw.data(), std::min(raw.size(), picture.bytes.size()));
        return picture;
    }
    // Reads one 16-bit sample, with the plane's start in bytes but the index in samples; memcpy
    // avoids depending on the alignment of the text buffer.
    const auto plane = [&](std::size_t offset, std::size_t index) {
        std::uint16_t value;
        std::memcpy(&value, raw.data() + offset + 2 * index, 2);
        return value;
    };
    // The raw file holds all luma, then all Cb, then all Cr, each chroma plane half the luma's
    // size. At 1280x720 luma takes 1843200 bytes, so Cb starts there and Cr at 2764800. The halved
    // width is exact for even widths only.
    const std::size_t lumaBytes = std::size_t(width) * height * 2, chromaWidth = width / 2;
    EXPECT_EQ(raw.size(), lumaBytes * 2);
    for (int y = 0; y < height; ++y) {
        for (std::size_t pair = 0; pair < chromaWidth; ++pair) {
            const std::uint16_t sample[4] = {
                plane(lumaBytes, y * chromaWidth + pair), plane(0, std::size_t(y) * width + 2 * pair),
                plane(lumaBytes * 3 / 2, y * chromaWidth + pair), plane(0, std::size_t(y) * width + 2 * pair + 1)};
            for (int i = 0; i < 4; ++i) {
                // Moves the ten bits to the top of sixteen, so 1023 becomes 65472; samples()
                // shifts back by the same six bits and loses nothing.
                const std::uint16_t wide = static_cast<std::uint16_t>(sample[i] << 6);
                std::memcpy(picture.bytes.data() + std::size_t(y) * picture.rowBytes + (pair * 4 + i) * 2, &wide, 2);
            }
        }
    }
    return picture;
}

// Uses EXPECT because a fatal assertion is not allowed in a function that returns a value; a test
// that has to stop on an empty pointer asserts it again itself.
std::shared_ptr<ProResBridge> bridge(std::int32_t mode) {
    auto made = ProResBridge::create(mode, L"ProResTest");
    EXPECT_TRUE(made) << "the bridge library beside the test program";
    return made;
}

// A failed encode leaves the frame empty and the result non-zero, so a frame's size means
// something only after the result has been checked.
struct Encoded {
    std::int32_t result = 0;
    std::int32_t maximum = 0;
    std::vector<std::uint8_t> frame;
};

Encoded encode(ProResBridge& encoder, std::uint32_t fourcc, Picture& source, bool interlaced) {
    Encoded out;
    encoder.getFrameSizes(fourcc, source.width, source.height, &out.maximum, nullptr);
    // The room offered is exactly the announced maximum, so an encode through this helper also
    // tests that the maximum is enough.
    out.frame.assign(static_cast<std::size_t>(out.maximum), 0);
    const ProResEncodeParams params{fourcc, interlaced ? 1 : 0, 0, 0, source.width, source.height};
    const ProResPixelBuffer pixels = source.buffer();
    std::int32_t written = -1;
    out.result = encoder.encodeFrame(&params, &pixels, out.frame.data(), out.maximum, &written);
    // The count is trusted only on success. Had the encoder reported success without setting it,
    // the starting -1 would become a huge size and resize would throw instead of passing
    // unnoticed.
    out.frame.resize(out.result == 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::int32_t decode(ProResBridge& decoder, const std::vector<std::uint8_t>& frame, Picture& destination) {
    const ProResPixelBuffer pixels = destination.buffer();
    return decoder.decodeFrame(frame.data(), static_cast<std::int32_t>(frame.size()), &pixels, 0);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct RoundTrip {
    std::uint32_t fourcc;
    std::uint32_t format;
    int width;
    int height;
    bool interlaced;
    double minimumPsnr;
};

// The four rows use each of these flavours once and all three packed formats, both progressive and
// interlaced. Heights 1080 and 486 are not multiples of 16, so partly filled macroblock rows are
// covered. The required quality falls as the flavour gets lighter.
const RoundTrip kRoundTrips[] = {
    {kProResHQ, kPixelV210, 1920, 1080, false, 45},
    {kProResStandard, kPixelV210, 1920, 1080, true, 40},
    {kProResLT, kPixelV216, 1280, 720, false, 38},
    {kProResProxy, kPixel2vuy, 720, 486, true, 34},
};

TEST(ProResBridge, EncodedPicturesFitTheMaximumAndDecodeCloseToTheSource) {
    // One encoder and one decoder serve all the rows, so flavour, size and scan change between
    // pictures of the same object.
    auto encoder = bridge(ProResBridge::kEncoder);
    auto decoder = bridge(ProResBridge::kDecoder);
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(fourccText(c.fourcc) + " " + fourccText(c.format) + " " + size(c.width, c.height));
        Picture source = testPattern(c.format, c.width, c.height);
        const Encoded encoded = encode(*encoder, c.fourcc, source, c.interlaced);
        ASSERT_EQ(encoded.result, 0);
        EXPECT_GT(encoded.frame.size(), 0u);
        EXPECT_LE(encoded.frame.size(), static_cast<std::size_t>(encoded.maximum));

        Picture decoded(c.format, c.width, c.height);
        ASSERT_EQ(decode(*decoder, encoded.frame, decoded), 0);
        EXPECT_GT(psnr(source.samples(), decoded.samples()), c.minimumPsnr);
    }
}

// The encoded frame, put in a movie by ffmpeg, is ProRes of the flavour to an
// outside decoder, which sees the test pattern in it.
TEST(ProResBridge, OutsideToolsReadEncodedFrames) {
    const struct {
        std::uint32_t fourcc;
        std::uint32_t format;
        int width;
        int height;
        bool interlaced;
        const char* profile;
    } cases[] = {
        {kProResHQ, kPixelV210, 1920, 1080, false, "HQ"},
        {kProResStandard, kPixel2vuy, 720, 486, true, "Standard"},
        {kProResLT, kPixelV216, 1280, 720, false, "LT"},
    };
    auto encoder = bridge(ProResBridge::kEncoder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Picture source = testPattern(c.format, c.width, c.height);
        const Encoded encoded = encode(*encoder, c.fourcc, source, c.interlaced);
        ASSERT_EQ(encoded.result, 0);
        const auto folder = freshDir("wrap");
        halvex::test::writeFile(folder / "frame.prores", std::string(encoded.frame.begin(), encoded.frame.end()));
        const auto movie = (folder / "frame.mov").string();
        // The image2 reader hands the file over as one packet and the stream is copied, so the
        // movie holds the encoder's bytes unaltered; a re-encode would hide faults in them.
        auto result = run({"ffmpeg", "-v", "error", "-f", "image2", "-c:v", "prores", "-i",
                           (folder / "frame.prores").string(), "-c", "copy", "-tag:v", fourccText(c.fourcc), movie});
        ASSERT_EQ(result.exitCode, 0) << result.err;

        result = run({"ffprobe", "-v", "error", "-show_entries",
                      "stream=codec_name,profile,width,height:frame=interlaced_frame,top_field_first", "-of",
                      "default=nw=1", movie});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("codec_name=prores\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("profile=" + std::string(c.profile) + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("width=" + std::to_string(c.width) + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("interlaced_frame=" + std::to_string(c.interlaced) + "\n"), std::string::npos)
            << result.out;
        // The same flag is expected for both fields: interlaced frames must say top field first,
        // and progressive ones must carry neither mark.
        EXPECT_NE(result.out.find("top_field_first=" + std::to_string(c.interlaced) + "\n"), std::string::npos)
            << result.out;

        // The psnr filter reports its average on the error stream at info level, hence the louder
        // setting than in the calls above. Both inputs are converted to one pixel format, as the
        // filter compares like with like.
        result = run({"ffmpeg", "-v", "info", "-i", movie, "-f", "lavfi", "-i", "testsrc2=s=" + size(c.width, c.height),
                      "-frames:v", "1", "-lavfi", "[0:v]format=yuv422p10le[a];[1:v]format=yuv422p10le[b];[a][b]psnr",
                      "-f", "null", "-"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::smatch match;
        // The filter prints "inf" for identical pictures, and stod turns that into infinity, which
        // passes the limit.
        ASSERT_TRUE(std::regex_search(result.err, match, std::regex("average:([0-9.]+|inf)"))) << result.err;
        EXPECT_GT(std::stod(match[1]), 38.0);
    }
}

// Frames of outside encoders, 4:4:4 included, decode into each packed format
// close to ffmpeg's own picture of the same pattern.
TEST(ProResBridge, DecodesFramesOfOutsideEncoders) {
    const struct {
        std::vector<std::string> encoder;
        std::uint32_t format;
    } cases[] = {
        {{"-pix_fmt", "yuv422p10le", "-c:v", "prores_aw", "-profile:v", "3"}, kPixelV210},
        {{"-pix_fmt", "yuv422p10le", "-c:v", "prores_aw", "-profile:v", "2"}, kPixel2vuy},
        {{"-pix_fmt", "yuv444p10le", "-c:v", "prores_ks", "-profile:v", "4444"}, kPixelV210},
    };
    auto decoder = bridge(ProResBridge::kDecoder);
    for (const auto& c : cases) {
        // Relies on the order of the arguments in the table: index 1 is the pixel format and index
        // 3 the encoder name. New rows must keep that order.
        SCOPED_TRACE(c.encoder[3] + " " + c.encoder[1] + " to " + fourccText(c.format));
        const auto file = freshDir("outside") / "frame.prores";
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1"};
        args.insert(args.end(), c.encoder.begin(), c.encoder.end());
        // The rawvideo muxer writes the packet with no container around it, so the file is just
        // the one frame that decodeFrame expects.
        args.insert(args.end(), {"-f", "rawvideo"});
        ffmpegMake(args, file);
        // Counts every failure recorded so far in this test, so a poor result in an earlier row
        // ends the loop here as well.
        ASSERT_FALSE(HasFailure());

        Picture decoded(c.format, 1280, 720);
        ASSERT_EQ(decode(*decoder, bytesOf(readFile(file)), decoded), 0);
        EXPECT_GT(psnr(testPattern(c.format, 1280, 720).samples(), decoded.samples()), 38.0);
    }
}

// Full-scale noise in every plane is the hardest picture for the encoder; the
// maximum must hold it too, whatever the flavour. The bound is per macroblock,
// so a small picture shows it for every flavour; one large one shows it in the
// large. Interlaced coding makes the larger frames.
TEST(ProResBridge, MaximumHoldsTheHardestPictures) {
    const struct {
        std::uint32_t fourcc;
        int width;
        int height;
        bool interlaced;
    } cases[] = {
        {kProResHQ, 720, 486, true},    {kProResStandard, 720, 486, true}, {kProResLT, 720, 486, true},
        {kProResProxy, 720, 486, true}, {kProResHQ, 1920, 1080, true},
    };
    auto encoder = bridge(ProResBridge::kEncoder);
    // A fixed seed makes the noise repeatable. The generator runs on from row to row, so inserting
    // a case changes the noise of those after it.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(fourccText(c.fourcc) + " " + size(c.width, c.height) + (c.interlaced ? " interlaced" : ""));
        Picture noise(kPixelV210, c.width, c.height);
        for (std::size_t i = 0; i + 3 < noise.bytes.size(); i += 4) {
            std::uint32_t word = 0;
            // Each of the three samples in a word is either 0 or 1023, chosen by one random bit:
            // draws of 1, 0, 1 give 0x3FF003FF.
            for (int k = 0; k < 3; ++k) word |= (random() & 1 ? 0x3FFu : 0u) << (10 * k);
            std::memcpy(&noise.bytes[i], &word, 4);
        }
        const Encoded encoded = encode(*encoder, c.fourcc, noise, c.interlaced);
        // This is the deciding check: a frame that does not fit comes back as a failure with an
        // empty frame, which would satisfy the size comparison below.
        EXPECT_EQ(encoded.result, 0);
        EXPECT_LE(encoded.frame.size(), static_cast<std::size_t>(encoded.maximum));
    }
}

TEST(ProResBridge, FrameSizesGrowWithFlavourAndPicture) {
    auto sizes = bridge(ProResBridge::kSizesOnly);
    const std::uint32_t flavours[] = {kProResProxy, kProResLT, kProResStandard, kProResHQ};  // lightest first
    const std::pair<int, int> pictures[] = {{720, 576}, {1920, 1080}, {3840, 2160}};         // smallest first
    // Holds the last maximum for each flavour, while previousFlavour starts afresh for each
    // picture; together they demand strict growth along both axes, so the order of both tables
    // matters.
    std::int32_t previousPicture[4] = {};
    for (const auto& [width, height] : pictures) {
        std::int32_t previousFlavour = 0;
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(fourccText(flavours[f]) + " " + size(width, height));
            std::int32_t maximum = -1, target = -1;
            sizes->getFrameSizes(flavours[f], width, height, &maximum, &target);
            EXPECT_EQ(maximum % 4096, 0);
            // The target is eight ninths of the maximum, rounded down: 4096 gives 3640. The
            // product is taken in 64 bits because eight times a large maximum can pass the 32-bit
            // range.
            EXPECT_EQ(target, static_cast<std::int32_t>(std::int64_t(maximum) * 8 / 9));
            EXPECT_GT(maximum, previousFlavour);
            EXPECT_GT(maximum, previousPicture[f]);
            previousFlavour = previousPicture[f] = maximum;

            // Either result pointer may be null, and leaving one out must not change the other
            // value.
            std::int32_t onlyMaximum = -1;
            sizes->getFrameSizes(flavours[f], width, height, &onlyMaximum, nullptr);
            EXPECT_EQ(onlyMaximum, maximum);
            std::int32_t onlyTarget = -1;
            sizes->getFrameSizes(flavours[f], width, height, nullptr, &onlyTarget);
            EXPECT_EQ(onlyTarget, target);
        }
    }
}

TEST(ProResBridge, FrameSizesOfWhatCannotBeEncodedAreZero) {
    auto sizes = bridge(ProResBridge::kSizesOnly);
    const struct {
        std::uint32_t fourcc;
        int width;
        int height;
    } cases[] = {
        {ProResFourCC('a', 'p', '4', 'h'), 1920, 1080},  // 4:4:4 is decoded, never encoded
        {kProResHQ, 0, 1080},
        {kProResHQ, 1920, -1},
        {kProResHQ, 1 << 30, 1 << 30},  // beyond the 32-bit results
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the zeros were written by the call and not left over.
        std::int32_t maximum = -1, target = -1;
        sizes->getFrameSizes(c.fourcc, c.width, c.height, &maximum, &target);
        EXPECT_EQ(maximum, 0) << fourccText(c.fourcc) << " " << size(c.width, c.height);
        EXPECT_EQ(target, 0);
    }
}

TEST(ProResBridge, ModeZeroIsRefused) {
    try {
        ProResBridge::create(0, L"ProResTest");
        // Reached only if create returns; a refused mode has to throw, not hand back an empty
        // pointer.
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"ProRes Codec - invalid initialisation");
        EXPECT_NE(e.file().find(L"ProResBridgeImpl.cpp"), std::wstring::npos) << e.file();
    }
}

// Each mode opens only its own codec; the other operation throws.
TEST(ProResBridge, ModesAllowOnlyTheirOwnCodec) {
    // Modes 1 and 4 still give an object that answers size questions but refuses both operations,
    // so an unfamiliar non-zero mode is not an error at creation.
    const struct {
        std::int32_t mode;
        bool encodes;
        bool decodes;
    } cases[] = {{1, false, false}, {2, true, false}, {3, false, true}, {4, false, false}};
    Picture picture(kPixelV210, 64, 32);
    const ProResPixelBuffer pixels = picture.buffer();
    const ProResEncodeParams params{kProResHQ, 0, 0, 0, 64, 32};
    std::vector<std::uint8_t> out(1 << 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto made = bridge(c.mode);
        ASSERT_TRUE(made);
        std::int32_t maximum = 0;
        made->getFrameSizes(kProResHQ, 64, 32, &maximum, nullptr);
        EXPECT_GT(maximum, 0);

        std::int32_t written = 0;
        try {
            EXPECT_EQ(made->encodeFrame(&params, &pixels, out.data(), static_cast<std::int32_t>(out.size()), &written),
                      0);
            // Runs only when nothing was thrown, and the handler checks the opposite, so both a
            // missing exception and an unexpected one fail the test.
            EXPECT_TRUE(c.encodes);
            EXPECT_GT(written, 0);
        } catch (const tnException& e) {
            EXPECT_FALSE(c.encodes);
            EXPECT_EQ(e.code(), TN_E_CODEC_START);
            EXPECT_EQ(e.message(), L"ProRes codec not initialised to encode video frame");
        }
        try {
            // Sixteen zero bytes are no frame, so a decoder answers with a negative result; that
            // keeps bad data apart from a wrong mode, which throws.
            const std::uint8_t junk[16] = {};
            EXPECT_LT(made->decodeFrame(junk, sizeof junk, &pixels, 0), 0);
            EXPECT_TRUE(c.decodes);
        } catch (const tnException& e) {
            EXPECT_FALSE(c.decodes);
            EXPECT_EQ(e.code(), TN_E_CODEC_START);
            EXPECT_EQ(e.message(), L"ProRes codec not initialised to decode video frame");
        }
    }
}

TEST(ProResBridge, BadEncodeRequestsFailWithoutWriting) {
    auto encoder = bridge(ProResBridge::kEncoder);
    Picture picture(kPixelV210, 64, 32);
    const ProResEncodeParams good{kProResHQ, 0, 0, 0, 64, 32};
    const ProResPixelBuffer goodPixels = picture.buffer();
    // Each row departs from the good request in one respect, so a failure points to one check. For
    // the short rows, 64 pixels of v210 need 256 bytes by the layout above, and 64 are given.
    const struct {
        const char* what;
        ProResEncodeParams params;
        ProResPixelBuffer pixels;
        std::int32_t outputBytes;
    } cases[] = {
        {"no room for the frame", good, goodPixels, 64},
        {"4:4:4 flavour", {ProResFourCC('a', 'p', '4', 'h'), 0, 0, 0, 64, 32}, goodPixels, 1 << 16},
        {"empty picture", {kProResHQ, 0, 0, 0, 0, 32}, goodPixels, 1 << 16},
        {"area beyond the picture", {kProResHQ, 0, 0, 0, 64, 48}, goodPixels, 1 << 16},
        {"unknown pixel format",
         good,
         {picture.bytes.data(), picture.rowBytes, ProResFourCC('y', 'u', 'v', '2'), 64, 32},
         1 << 16},
        {"rows too short", good, {picture.bytes.data(), 64, kPixelV210, 64, 32}, 1 << 16},
        {"no pixels", good, {nullptr, picture.rowBytes, kPixelV210, 64, 32}, 1 << 16},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(c.outputBytes), 0xEE);
        // Starts at -1 so that the zero expected after a refusal must come from the encoder; a
        // host can then rely on the count even when it ignores the result.
        std::int32_t written = -1;
        EXPECT_LT(encoder->encodeFrame(&c.params, &c.pixels, out.data(), c.outputBytes, &written), 0) << c.what;
        EXPECT_EQ(written, 0) << c.what;
    }
    // The encoder still works after the refusals.
    std::vector<std::uint8_t> out(1 << 16);
    std::int32_t written = 0;
    EXPECT_EQ(encoder->encodeFrame(&good, &goodPixels, out.data(), static_cast<std::int32_t>(out.size()), &written), 0);
    EXPECT_GT(written, 0);
}

// A host may let its picture go once the encoder has taken it: the frame
// coded afterwards is the one-step frame of that picture, whatever the host's
// memory then holds. A picture taken is coded once.
TEST(ProResBridge, APictureTakenIsCodedFromTheEncodersOwnCopy) {
    auto oneStep = bridge(ProResBridge::kEncoder);
    auto twoSteps = bridge(ProResBridge::kEncoder);
    ASSERT_TRUE(oneStep && twoSteps);
    for (const std::uint32_t format : {kPixel2vuy, kPixelV210}) {
        SCOPED_TRACE(fourccText(format));
        Picture source = testPattern(format, 128, 64);
        // Coded with the interlaced flag set, as in the parameters below; the two frames can be
        // equal byte for byte only if all parameters agree.
        const Encoded expected = encode(*oneStep, kProResHQ, source, true);
        ASSERT_EQ(expected.result, 0);
        const ProResEncodeParams params{kProResHQ, 1, 0, 0, 128, 64};
        const ProResPixelBuffer pixels = source.buffer();
        ASSERT_EQ(twoSteps->takePicture(&params, &pixels), 0);
        // Wiping the source after the take is the heart of the test: an encoder that had kept the
        // pointer would now code zeros and the frames would differ.
        std::fill(source.bytes.begin(), source.bytes.end(), std::uint8_t{0});
        std::vector<std::uint8_t> out(static_cast<std::size_t>(expected.maximum));
        std::int32_t written = -1;
        ASSERT_EQ(twoSteps->encodeTaken(out.data(), expected.maximum, &written), 0);
        out.resize(static_cast<std::size_t>(written));
        EXPECT_EQ(out, expected.frame);
        EXPECT_LT(twoSteps->encodeTaken(out.data(), expected.maximum, &written), 0) << "coded once";
        EXPECT_EQ(written, 0);
    }
    // A refused take leaves nothing to code, even after a good one.
    Picture picture(kPixelV210, 64, 32);
    const ProResPixelBuffer pixels = picture.buffer();
    const ProResEncodeParams good{kProResHQ, 0, 0, 0, 64, 32};
    const ProResEncodeParams empty{kProResHQ, 0, 0, 0, 0, 32};
    std::vector<std::uint8_t> out(1 << 16);
    std::int32_t written = -1;
    ASSERT_EQ(twoSteps->takePicture(&good, &pixels), 0);
    // The refused take must also drop the good picture taken just before, otherwise the next call
    // would code a picture the host no longer means.
    EXPECT_LT(twoSteps->takePicture(&empty, &pixels), 0);
    EXPECT_LT(twoSteps->encodeTaken(out.data(), static_cast<std::int32_t>(out.size()), &written), 0);
    EXPECT_EQ(written, 0);

    auto decoder = bridge(ProResBridge::kDecoder);
    ASSERT_TRUE(decoder);
    // The parameters and pixels are good here, so the mode alone is the reason, and that is
    // reported by an exception and not by a negative result.
    EXPECT_THROW(decoder->takePicture(&good, &pixels), tnException) << "a decoder takes no picture to code";
}

TEST(ProResBridge, BadDecodeRequestsFail) {
    auto encoder = bridge(ProResBridge::kEncoder);
    auto decoder = bridge(ProResBridge::kDecoder);
    Picture source = testPattern(kPixelV210, 128, 64);
    const Encoded encoded = encode(*encoder, kProResHQ, source, false);
    ASSERT_EQ(encoded.result, 0);

    std::vector<std::uint8_t> truncated(encoded.frame.begin(), encoded.frame.begin() + encoded.frame.size() / 3);
    // Random bytes of the same length as the real frame, so that only the content, not the size,
    // can give them away.
    std::vector<std::uint8_t> garbage(encoded.frame.size());
    std::mt19937 random(3);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    Picture right(kPixelV210, 128, 64), larger(kPixelV210, 144, 64);
    const struct {
        const char* what;
        const std::vector<std::uint8_t>* frame;
        Picture* destination;
    } cases[] = {
        {"truncated frame", &truncated, &right},
        {"not a ProRes frame", &garbage, &right},
        {"destination larger than the picture", &encoded.frame, &larger},
    };
    for (const auto& c : cases) EXPECT_LT(decode(*decoder, *c.frame, *c.destination), 0) << c.what;
    const ProResPixelBuffer pixels = right.buffer();
    EXPECT_LT(decoder->decodeFrame(nullptr, 100, &pixels, 0), 0);
    EXPECT_LT(decoder->decodeFrame(encoded.frame.data(), 0, &pixels, 0), 0);

    // A smaller destination gets the picture's top left part; good frames
    // decode after bad ones.
    Picture smaller(kPixelV210, 96, 48);
    ASSERT_EQ(decode(*decoder, encoded.frame, smaller), 0);
    ASSERT_EQ(decode(*decoder, encoded.frame, right), 0);
    EXPECT_GT(psnr(source.samples(), right.samples()), 40.0);
    const auto full = right.samples(), part = smaller.samples();
    for (int y = 0; y < 48; ++y) {
        // Samples per row are twice the width: 256 for the 128-pixel picture and 192 for the
        // 96-pixel one. Each short row must equal the start of the full row exactly, as cropping
        // involves no rescaling.
        const auto rowStart = full.begin() + y * 256;
        EXPECT_TRUE(std::equal(rowStart, rowStart + 192, part.begin() + y * 192)) << "row " << y;
    }
}

}  // namespace

// An 8-bit picture is the 16-bit one rounded to the nearest 8-bit step (the
// top step where rounding up would pass it), to the last pixel whatever the
// width, so an 8-bit encoder after the decoder codes what it would have made
// of the deeper picture.
TEST(ProResBridge, EightBitPicturesAreTheDeepOnesRounded) {
    HALVEX_NEED_TOOLS("ffmpeg");
    Picture source = testPattern(kPixelV210, 1280, 720);
    const Encoded encoded = encode(*bridge(ProResBridge::kEncoder), kProResHQ, source, false);
    ASSERT_EQ(encoded.result, 0);
    auto decoder = bridge(ProResBridge::kDecoder);
    // Whole runs of sixteen pixels, runs with pixels over, an odd last pixel.
    for (const int width : {1280, 1270, 1263, 14}) {
        SCOPED_TRACE(width);
        Picture deep(kPixelV216, width, 720);
        Picture eight(kPixel2vuy, width, 720);
        ASSERT_EQ(decode(*decoder, encoded.frame, deep), 0);
        ASSERT_EQ(decode(*decoder, encoded.frame, eight), 0);
        // Mismatches are counted and checked once per width, which avoids a separate failure
        // message for each of what could be over a million bytes.
        std::size_t differ = 0;
        for (int y = 0; y < 720; ++y) {
            const std::uint8_t* wide = deep.bytes.data() + static_cast<std::size_t>(y) * deep.rowBytes;
            const std::uint8_t* narrow = eight.bytes.data() + static_cast<std::size_t>(y) * eight.rowBytes;
            // Both formats keep the order Cb Y Cr Y, so byte k of the narrow row matches the
            // 16-bit sample k of the wide one. The row length covers whole pairs, so the filler
            // pixel after an odd width is compared too.
            for (std::int32_t k = 0; k < eight.rowBytes; ++k) {
                const int sixteen = wide[2 * k] | (wide[2 * k + 1] << 8);
                // Adding 128 rounds to nearest: 0x1280 gives 0x13. For 65472 the sum shifts down
                // to 256, which does not fit a byte, hence the cap at 255.
                differ += narrow[k] != std::min(255, (sixteen + 128) >> 8);
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

// A host coding several pictures at once gives each object fewer threads:
// what is coded and decoded must not depend on how many.
TEST(ProResBridge, SliceThreadsChangeNothingCodedOrDecoded) {
    HALVEX_NEED_TOOLS("ffmpeg");
    Picture source = testPattern(kPixelV210, 1280, 720);
    // The reference objects never have their thread count set, so the default behaviour is the
    // yardstick for the others.
    auto reference = bridge(ProResBridge::kEncoder);
    auto referenceDecoder = bridge(ProResBridge::kDecoder);
    const Encoded expected = encode(*reference, kProResHQ, source, true);
    ASSERT_EQ(expected.result, 0);
    Picture expectedPicture(kPixelV210, 1280, 720);
    ASSERT_EQ(decode(*referenceDecoder, expected.frame, expectedPicture), 0);
    for (const std::int32_t threads : {1, 3, 0}) {
        SCOPED_TRACE(threads);
        auto encoder = bridge(ProResBridge::kEncoder);
        auto decoder = bridge(ProResBridge::kDecoder);
        // Set before the first picture and again between pictures.
        encoder->setSliceThreads(threads == 0 ? 2 : threads);
        decoder->setSliceThreads(threads == 0 ? 2 : threads);
        ASSERT_EQ(encode(*encoder, kProResHQ, source, true).frame, expected.frame);
        // For 1 and 3 this repeats the value already set; for the last case it changes 2 to 0 on
        // an object that has already coded a picture, so switching in mid-use is covered.
        encoder->setSliceThreads(threads);
        decoder->setSliceThreads(threads);
        // A failed encode yields an empty frame, which cannot equal the reference, so the result
        // needs no check of its own.
        ASSERT_EQ(encode(*encoder, kProResHQ, source, true).frame, expected.frame);
        Picture decoded(kPixelV210, 1280, 720);
        ASSERT_EQ(decode(*decoder, expected.frame, decoded), 0);
        // Compares the whole store, row padding included; both pictures start zeroed, so any
        // difference comes from the decoder.
        EXPECT_EQ(decoded.bytes, expectedPicture.bytes);
    }
}
