/*
 * Checks the ProRes decoder and encoder wrappers against frames and pictures made by ffmpeg, and
 * checks what they refuse. ffmpegProRes makes a movie, cuts its stream into frames and has ffmpeg
 * decode the same movie for comparison. A Coding holds the events and the output cache of a run;
 * tests pass a frame or picture to a wrapper, then take the result from that cache by its frame
 * number. The last two tests work as a pair: one starts this program again without the bridge
 * library, and the other is what runs there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CDecoderEncoderProRes.h"
#include "CapturedLog.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2ProRes.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// ProRes frames one after another, each opening with its 32-bit size.
std::vector<std::string> proResFrames(const std::string& stream) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    // A frame needs at least 8 bytes, its size and its tag, so a shorter rest ends the loop.
    while (at + 8 <= stream.size()) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(stream.data() + at);
        // The size is big-endian and counts its own four bytes: 00 01 E2 40 is 123456, and the
        // next frame starts that many bytes further on.
        const std::size_t size = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        // A size below 8 could leave the position unmoved and loop for ever, and one past the end
        // would give a cut frame. Both end the search without an error, so callers must check the
        // number of frames.
        if (size < 8 || at + size > stream.size()) break;
        frames.push_back(stream.substr(at, size));
        at += size;
    }
    return frames;
}

struct Coding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    // The cache is built with the stop event, so the event has to stay declared above it.
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};

    // 4 << 20 is 4194304 bytes, enough for the largest picture decoded here, a v210 one of 3456 *
    // 720 = 2488320 bytes.
    Coding() { output.initialise(4 << 20, 1, 16); }
    std::shared_ptr<TransferBuffer> take(std::int32_t frame) {
        // Starting both codes at -1 means that a read which leaves either of them unset fails the
        // expectations.
        tnResult status = -1;
        tnResult result = -1;
        auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out;
    }
};

std::shared_ptr<TransferBuffer> bytesOf(const std::string& frame, std::uint32_t number) {
    auto buffer = std::make_shared<TransferBuffer>(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                   static_cast<std::uint32_t>(frame.size()),
                                                   static_cast<std::uint32_t>(frame.size()));
    buffer->setFrameNumber(number);
    return buffer;
}

std::wstring thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_PARSE_INTERPRET);
        return e.message();
    }
    // No message expected by a caller equals this text, so a call that throws nothing fails the
    // comparison. Exceptions of other types pass through and fail the test.
    return L"(nothing thrown)";
}

// Samples of two v210 pictures of 1280-pixel rows more than one step apart
// (the row padding is not compared).
std::size_t v210Differences(const std::uint8_t* ours, const char* theirs, std::size_t rows) {
    std::size_t differ = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        // The division comes first: 1280 / 6 is 213 whole blocks of six pixels, at four words each
        // 852 words. The partly filled block at the end of the row is left out together with the
        // padding.
        for (std::size_t word = 0; word < 1280 / 6 * 4; ++word) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            std::memcpy(&a, ours + row * 3456 + word * 4, 4);
            std::memcpy(&b, theirs + row * 3456 + word * 4, 4);
            // A word holds three 10-bit samples, at bits 0, 10 and 20; its two top bits are
            // ignored.
            for (int shift = 0; shift < 30; shift += 10) {
                const int x = static_cast<int>((a >> shift) & 0x3FF);
                const int y = static_cast<int>((b >> shift) & 0x3FF);
                differ += std::abs(x - y) > 1;
            }
        }
    }
    return differ;
}

// Two frames of a 1280x720 ProRes HQ movie ffmpeg makes of its pattern, and
// ffmpeg's own decoding of them with the output options given.
struct FfmpegProRes {
    std::vector<std::string> frames;
    std::string pictures;
};

// 0.08 seconds at 25 frames a second gives the two frames. A failed run is only recorded, since a
// function that returns a value cannot use the fatal assertions; callers therefore check the sizes
// before they index into the results.
FfmpegProRes ffmpegProRes(const std::vector<std::string>& decoding) {
    const fs::path dir = halvex::test::freshDir("prores");
    const fs::path movie =
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=0.08", "-pix_fmt",
                                  "yuv422p10le", "-c:v", "prores_ks", "-profile:v", "3"},
                                 dir / "movie.mov");
    EXPECT_EQ(halvex::test::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v", "-c", "copy", "-f",
                                 "rawvideo", (dir / "frames.bin").string()})
                  .exitCode,
              0);
    std::vector<std::string> decode{"ffmpeg", "-v", "error", "-i", movie.string()};
    // The caller's options go after the input and before the output, where ffmpeg takes them as
    // output options.
    decode.insert(decode.end(), decoding.begin(), decoding.end());
    decode.insert(decode.end(), {"-f", "rawvideo", (dir / "pictures.raw").string()});
    EXPECT_EQ(halvex::test::run(decode).exitCode, 0);
    return {proResFrames(halvex::test::readFile(dir / "frames.bin")), halvex::test::readFile(dir / "pictures.raw")};
}

// A 720p ProRes HQ source, its width changed after the preset (which knows
// only the standard rasters) where one is given.
tnVS proResSource(std::int32_t bitDepth, std::int32_t width = 1280) {
    // The preset is asked for the standard 1280 columns whatever the width wanted, and the
    // attributes are overwritten afterwards.
    tnVS source = tnVideoSampling2::makeProRes(L"hq", L"progressive", 1280, 720, 1280);
    source.set(keys::kStoredHeight, 720);
    source.set(keys::kStoredWidth, width);
    source.set(keys::kDisplayWidth, width);
    source.set(keys::kBitDepth, bitDepth);
    return source;
}

}  // namespace

TEST(ProResCodec, AnFfmpegMade10BitFrameDecodesToFfmpegsV210PictureAndEncodesBack) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const auto [frames, pictures] = ffmpegProRes({"-c:v", "v210"});
    ASSERT_EQ(frames.size(), 2u);
    constexpr std::size_t kPictureBytes = 3456 * 720;
    ASSERT_EQ(pictures.size(), 2 * kPictureBytes);

    Coding run;
    const tnVS source = proResSource(10);
    const auto decoder = createDecoder(source, TN_FR_25, &run.output, &run.stop, &run.quit, false);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialise(), 0);
    const auto encoder = createEncoder(source, source, TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->Initialise(), 0);
    // Decoder and encoder share one cache. The decoder fills frames 0 and 1, so the encoder counts
    // from 2 and its output does not collide with them.
    encoder->setFrameNumber(2);
    for (std::uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(decoder->PassData(bytesOf(frames[n], n)), 0);
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(run.take(static_cast<std::int32_t>(n)));
        EXPECT_EQ(picture->yuvType(), L"v210");
        // v210Differences steps through both pictures by 3456 bytes a row, so another row length
        // must stop the test here.
        ASSERT_EQ(picture->bytesPerRow(), 3456u);
        EXPECT_EQ(v210Differences(picture->data(), pictures.data() + n * kPictureBytes, 720), 0u);

        ASSERT_EQ(encoder->PassData(picture), 0);
        // The picture still has number n, but the coded frame is found at n + 2: the encoder goes
        // by its own count, not by the picture's number.
        const auto coded = run.take(static_cast<std::int32_t>(n + 2));
        ASSERT_GT(coded->length(), 8u);
        // Bytes 0 to 3 are the frame's size, and the tag that marks a ProRes frame follows them.
        // The coded picture itself is not decoded again.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(coded->data()) + 4, 4), "icpf");
    }
}

TEST(ProResCodec, DestinationsTheCodecCannotMakeFailWithTheirReason) {
    Coding run;
    const auto picture = std::make_shared<UncompressedVideoFrame>(
        tnVideoSampling2::makeYUV(8, L"uyvy", L"progressive", 1280, 720, 1280));
    tnVS quad = tnVideoSampling2::makeProRes(L"4444", L"progressive", 1280, 720, 1280);
    tnVS noScan = tnVideoSampling2::makeProRes(L"hq", L"progressive", 1280, 720, 1280);
    // Without the attribute the scan reads as empty text, which is why the expected message has
    // nothing between its quotes.
    noScan.remove(keys::kScan);
    const struct {
        tnVS destination;
        const wchar_t* text;
    } cases[] = {
        {quad, L"ProRes quality \"4444\" not supported"},
        {noScan, L"ProRes scan \"\" not supported"},
    };
    for (const auto& c : cases) {
        CEncoderProRes encoder(c.destination, TN_FR_25, &run.output, &run.stop, &run.quit);
        // Initialise accepts even these destinations; the refusal comes with the first picture.
        // The picture's samples are never set, as they play no part in it.
        ASSERT_EQ(encoder.Initialise(), 0);
        EXPECT_EQ(thrownText([&] { encoder.PassData(picture); }), c.text);
    }
}

TEST(ProResCodec, APictureShorterThanTheDestinationLeavesWithItsUsedHeight) {
    Coding run;
    tnVS sampling = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 486, 720);
    sampling.set(keys::kUsedY, 6);
    sampling.set(keys::kUsedHeight, 480);
    auto used = std::make_shared<UncompressedVideoFrame>(sampling);
    used->fillRectBlack({0, 0, 720, 486});
    CEncoderProRes encoder(tnVideoSampling2::makeProRes(L"normal", L"interlace", 720, 486, 720), TN_FR_29_97,
                           &run.output, &run.stop, &run.quit);
    ASSERT_EQ(encoder.Initialise(), 0);
    ASSERT_EQ(encoder.PassData(used), 0);
    // The sampling belongs to the video kind of buffer, so the cast must succeed before the height
    // can be read. That height is 480, although the destination asks for 486.
    const auto coded = std::dynamic_pointer_cast<VideoTransferBuffer>(run.take(0));
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->sampling().intValue(keys::kStoredHeight), 480);
}

// An 8-bit source decodes into "uyvy" ('2vuy') pictures, ffmpeg's 8-bit
// decoding of the frames give or take a step of rounding.
TEST(ProResCodec, AnEightBitSourceDecodesToUyvyPictures) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const auto [frames, pictures] = ffmpegProRes({"-pix_fmt", "uyvy422"});
    ASSERT_EQ(frames.size(), 2u);
    constexpr std::size_t kRowBytes = 1280 * 2;
    ASSERT_EQ(pictures.size(), 2 * kRowBytes * 720);
    Coding run;
    // These are 10-bit coded frames, as in the first test. The bit depth in the source attributes,
    // not the stream, makes the decoder deliver 8 bits.
    CDecoderProRes decoder(proResSource(8), TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_EQ(decoder.Initialise(), 0);
    for (std::uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(decoder.PassData(bytesOf(frames[n], n)), 0);
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(run.take(static_cast<std::int32_t>(n)));
        EXPECT_EQ(picture->yuvType(), L"uyvy");
        EXPECT_EQ(picture->bitDepth(), 8);
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < 720; ++y) {
            const std::uint8_t* ours = picture->pixelAddress(0, y);
            // ffmpeg writes its rows without padding, so row y of picture n starts at (n * 720 +
            // y) * 2560. Our rows are found through pixelAddress, which need not be packed as
            // tightly.
            const auto* theirs = reinterpret_cast<const std::uint8_t*>(pictures.data()) + (n * 720 + y) * kRowBytes;
            for (std::size_t x = 0; x < kRowBytes; ++x) differ += std::abs(ours[x] - theirs[x]) > 1;
        }
        EXPECT_EQ(differ, 0u);
    }
}

// A decoder whose encoder rounds every picture to 8 bits first gives
// "uyvy" pictures with the very samples that rounding makes of its 10-bit
// ones; a limit above the source's depth leaves its pictures as they are.
TEST(ProResCodec, ADepthLimitGivesTheDeeperPicturesAsTheEncoderRoundsThem) {
    HALVEX_NEED_TOOLS("ffmpeg");
    // Only the coded frames are used here: the two decoders are compared with each other, not with
    // ffmpeg's pictures.
    const auto [frames, pictures] = ffmpegProRes({"-pix_fmt", "yuv422p10le"});
    ASSERT_EQ(frames.size(), 2u);
    // Both decoders write frames 0 and 1, so each has a cache and events of its own.
    Coding deep;
    Coding limited;
    CDecoderProRes tenBit(proResSource(10), TN_FR_25, &deep.output, &deep.stop, &deep.quit);
    CDecoderProRes eightBit(proResSource(10), TN_FR_25, &limited.output, &limited.stop, &limited.quit);
    // The limit is set before Initialise, here and for the third decoder below.
    eightBit.setDepthLimit(8);
    ASSERT_EQ(tenBit.Initialise(), 0);
    ASSERT_EQ(eightBit.Initialise(), 0);
    for (std::uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(tenBit.PassData(bytesOf(frames[n], n)), 0);
        ASSERT_EQ(eightBit.PassData(bytesOf(frames[n], n)), 0);
        const auto rounded = UncompressedVideoFrame::fromTransferBuffer(
            UncompressedVideoFrame::convertDepth(8, L"uyvy", deep.take(static_cast<std::int32_t>(n))));
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(limited.take(static_cast<std::int32_t>(n)));
        EXPECT_EQ(picture->yuvType(), L"uyvy");
        ASSERT_EQ(picture->bitDepth(), 8);
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < 720; ++y) {
            // The rows must match byte for byte, with no step of tolerance, because both sides
            // start from the same decoding. The count is of differing rows, not samples.
            differ += std::memcmp(picture->pixelAddress(0, y), rounded->pixelAddress(0, y), 1280 * 2) != 0;
        }
        EXPECT_EQ(differ, 0u) << "rows";
    }

    Coding eightBitSource;
    CDecoderProRes unchanged(proResSource(8), TN_FR_25, &eightBitSource.output, &eightBitSource.stop,
                             &eightBitSource.quit);
    // The limit is a ceiling and not a target: 8 bits under a limit of 10 stay 8 bits, while 10
    // bits under a limit of 8 become 8.
    unchanged.setDepthLimit(10);
    ASSERT_EQ(unchanged.Initialise(), 0);
    ASSERT_EQ(unchanged.PassData(bytesOf(frames[0], 0)), 0);
    EXPECT_EQ(UncompressedVideoFrame::fromTransferBuffer(eightBitSource.take(0))->bitDepth(), 8);
}

// A source whose width is not of whole 16 pixels is refused and nothing
// goes out. The picture's preset knows only the standard rasters, all of
// whole 16 pixels, so it refuses such a width before the codec's own
// alignment checks are reached.
TEST(ProResCodec, ASourceWidthNotOfWhole16PixelsIsRefused) {
    Coding run;
    // 1272 is 79 * 16 + 8, half a block too wide. Initialise still succeeds, so the refusal is
    // expected from PassData.
    CDecoderProRes decoder(proResSource(10, 1272), TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_EQ(decoder.Initialise(), 0);
    const std::string frame(4096, '\0');
    EXPECT_THROW(decoder.PassData(bytesOf(frame, 0)), tnException);
    std::int32_t last = -1;
    EXPECT_FALSE(run.output.lastWrittenFrame(last)) << "nothing sent for the frame";
}

// Run by WithoutTheBridgeBothWrappersFailToInitialise in a copy of this
// program that has no bridge beside it; skipped where the bridge is there.
TEST(ProResCodec, RunsWithoutTheBridge) {
    // This program's own folder: the bridge is looked for there first.
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    // In a normal run of all tests the library is present and the failure cannot be provoked, so
    // the test steps aside.
    if (fs::exists(folder / kProResBridgeLibrary)) GTEST_SKIP() << "the bridge is beside this program";
    Coding run;
    CDecoderProRes decoder(proResSource(10), TN_FR_25, &run.output, &run.stop, &run.quit);
    CEncoderProRes encoder(proResSource(10), TN_FR_25, &run.output, &run.stop, &run.quit);
    for (CDecoderEncoderProRes* wrapper :
         {static_cast<CDecoderEncoderProRes*>(&decoder), static_cast<CDecoderEncoderProRes*>(&encoder)}) {
        // Each wrapper gets a fresh capture, so the single line expected below is counted per
        // wrapper: the second one must report the failure again.
        halvex::test::CapturedLog log;
        EXPECT_EQ(wrapper->Initialise(), TN_E_FAIL);
        // Each line once, at its level (the line's first word), from the engine.
        for (const auto& [text, level] :
             {std::pair{"ProResBridge not available", "info"}, std::pair{"Failed to create ProResBridge", "notice"}}) {
            // The prefix ties the text to the start of the message, right after the bracketed part
            // of the line. Exactly one match is asserted, which also guards the use of said[0].
            const auto said = log.linesWith(std::string("] : ") + text);
            ASSERT_EQ(said.size(), 1u) << log.text();
            EXPECT_TRUE(std::regex_search(said[0], std::regex(std::string("^ *") + level + " +: .* HalvexEngine \\[")))
                << said[0];
        }
    }
}

TEST(ProResCodec, WithoutTheBridgeBothWrappersFailToInitialise) {
    // The second argument is the full name of the test above and has to change with it.
    const auto result = halvex::test::runWithoutLibrary(kProResBridgeLibrary, "ProResCodec.RunsWithoutTheBridge");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The exit code alone proves little: a GoogleTest program also ends with 0 when its filter
    // matches no test or when the test is skipped. The output must therefore show one passed test
    // and no skipped one.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("SKIPPED"), std::string::npos) << result.out;
}
