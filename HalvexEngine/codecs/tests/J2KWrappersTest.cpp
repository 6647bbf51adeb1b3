/*
 * Drives the JPEG 2000 encoder and decoder wrappers with ffmpeg test patterns and seeded noise,
 * and checks what comes out against the source picture, against ffmpeg and opj_dump, and against
 * the log. A picture goes to the encoder through PassData, the coded frame is taken from the
 * output cache the encoder was given, and a second cache receives what a decoder makes of it. The
 * encoder or decoder is initialised before it is passed data, and is flushed before output is
 * taken wherever workers or Start are in play. An interlaced frame is two code-streams back to
 * back, so the checks walk it with j2k::codeStreamEnd, which returns offsets from the start of the
 * buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderEncoderJ2K.h"
#include "CReaderFrameCache.h"
#include "CapturedLog.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

// Named: the unity build puts the suites' helpers side by side.
namespace j2k_test {

// An output cache with the two events a codec is built with. The stop event is declared before the
// cache because the cache is constructed with it and members are initialised in order of
// declaration. The codecs hold pointers to all three, so a Caches object has to outlive its codec;
// the tests get this by declaring it first.
struct Caches {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};
    explicit Caches(std::int32_t entryBytes, std::uint32_t frames = 4) { output.initialise(entryBytes, 1, frames); }

    // Both codes start at -1, so a read that leaves them alone fails the checks instead of passing
    // as 0. The checks are EXPECT and not ASSERT because ASSERT can only be used in a function
    // returning void; callers therefore test the pointer themselves.
    std::shared_ptr<TransferBuffer> take(std::int32_t frame, tnResult wantedStatus = 0) {
        tnResult status = -1;
        tnResult result = -1;
        auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, wantedStatus) << frame;
        return out;
    }
};

// The coded side's description, used for the encoder and the decoder alike. The bit depth is set
// as an attribute afterwards, since makeJ2K is not given it here.
tnVS j2kSampling(const wchar_t* scan, int width, int height, int bitDepth, int profile) {
    tnVS vs = tnVideoSampling2::makeJ2K(scan, width, height, width, height, profile, 0);
    vs.set(keys::kBitDepth, bitDepth);
    return vs;
}

// Only a depth of 10 selects v210; any other value is described as uyvy.
tnVS pictureSampling(int bitDepth, const wchar_t* scan, int width, int height) {
    return tnVideoSampling2::makeYUV(bitDepth, bitDepth == 10 ? L"v210" : L"uyvy", scan, width, height, width);
}

// One picture of an ffmpeg test pattern in 8-bit UYVY or v210.
std::shared_ptr<UncompressedVideoFrame> patternPicture(const fs::path& dir, int bitDepth, const wchar_t* scan,
                                                       int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Depth and size name the file, but the scan does not: the same depth and size in another scan
    // overwrites it, which the -y in the command allows.
    const fs::path raw = dir / ("pattern" + std::to_string(bitDepth) + size + ".raw");
    std::vector<std::string> argv{
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "1"};
    if (bitDepth == 10) {
        // v210 is chosen as a codec, because ffmpeg has no pixel format for its packing, while
        // UYVY is simply a pixel format of raw video.
        argv.insert(argv.end(), {"-c:v", "v210", "-f", "rawvideo"});
    } else {
        argv.insert(argv.end(), {"-pix_fmt", "uyvy422", "-f", "rawvideo"});
    }
    argv.push_back(raw.string());
    const auto made = halvex::test::run(argv);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = halvex::test::readFile(raw);
    // Passed as both lengths of the frame: the file holds exactly one picture and nothing after
    // it.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    return std::make_shared<UncompressedVideoFrame>(reinterpret_cast<const std::uint8_t*>(bytes.data()), length, length,
                                                    pictureSampling(bitDepth, scan, width, height));
}

// The code-streams of a frame, one after another.
std::size_t codeStreams(const TransferBuffer& coded) {
    std::size_t count = 0;
    // Each pass moves to the end of the code-stream that starts at the current offset, and the
    // count goes up after that. An empty buffer gives 0. Bytes that are not a code-stream make
    // codeStreamEnd throw, so stray data fails the calling test instead of being counted.
    for (std::size_t at = 0; at < coded.length(); ++count) at = j2k::codeStreamEnd(coded.data(), coded.length(), at);
    return count;
}

// The markers of each tile-part's header (from after its SOT segment to its
// SOD) of one code-stream, walked by the lengths the code-stream gives.
std::vector<std::vector<std::uint16_t>> tilePartMarkers(const std::uint8_t* bytes, std::size_t length) {
    // Marker codes and lengths in a code-stream are big-endian: the bytes FF 90 read as 0xFF90.
    auto be16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]); };
    std::vector<std::vector<std::uint16_t>> tileParts;
    // Skips the two-byte start marker. The main header's segments then follow, each a marker and a
    // length that counts its own two bytes but not the marker's, so a segment of length 4 moves
    // the offset on by 6, until the first SOT (0xFF90).
    std::size_t at = 2;
    while (at + 4 <= length && be16(at) != 0xFF90) at += 2 + be16(at + 2);
    while (at + 12 <= length && be16(at) == 0xFF90) {
        // The tile-part's length is a 32-bit field six bytes into the SOT segment, read as two
        // halves. It counts from the SOT marker itself, so adding it to the offset lands on the
        // next tile-part or on the end marker.
        const std::size_t tilePart = static_cast<std::size_t>(be16(at + 6)) << 16 | be16(at + 8);
        std::vector<std::uint16_t> markers;
        // The SOT segment takes 12 bytes with its marker, so the tile-part's own segments start
        // there. The walk has to stop at SOD (0xFF93), since packet data follows and has no
        // lengths to step by.
        for (std::size_t m = at + 12; m + 4 <= length && be16(m) != 0xFF93; m += 2 + be16(m + 2)) {
            markers.push_back(be16(m));
        }
        tileParts.push_back(markers);
        // An SOT segment and an SOD marker alone take 14 bytes. A smaller length, 0 included,
        // cannot lead to a next tile-part, and 0 would keep the loop on the same one for ever.
        if (tilePart < 14) break;
        at += tilePart;
    }
    return tileParts;
}

// A 10-bit picture of noise in every sample the v210 rows hold.
std::shared_ptr<UncompressedVideoFrame> noisePicture(const wchar_t* scan, int width, int height) {
    auto picture = std::make_shared<UncompressedVideoFrame>(pictureSampling(10, scan, width, height));
    // The seed is fixed, so two calls with the same scan and size give the same picture. A caller
    // that needs pictures that differ has to change them itself.
    std::uint32_t seed = 12345;
    for (std::uint32_t row = 0; row < picture->storedHeight(); ++row) {
        std::uint8_t* at = picture->pixelAddress(0, row);
        // v210 packs 6 pixels into 4 words of 32 bits, and a partly used group is still written
        // whole. A width of 720 gives 120 groups and 480 words; 1280 gives 214 groups and 856
        // words, the last group running past the picture's edge.
        for (std::uint32_t word = 0; word < (picture->storedWidth() + 5) / 6 * 4; ++word, at += 4) {
            std::uint32_t value = 0;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                // Takes the generator's upper bits, as the low bits of such a generator repeat
                // after short periods. The remainder is 0 to 876, so samples run from 64 to 940.
                // Three of them fill bits 0 to 29 and the top two bits stay 0.
                value |= (64 + (seed >> 16) % 877) << (10 * k);
            }
            // Written byte by byte, lowest first, so the v210 words are little-endian whatever the
            // host's byte order.
            for (int b = 0; b < 4; ++b) at[b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }
    return picture;
}

}  // namespace j2k_test

using namespace j2k_test;

TEST(J2KWrappers, LosslessFramesAndFieldsRoundTripBitExactAndFfmpegDecodesThemAlike) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("j2k");
    // Covers both depths in both scans. The scan's first letter is what the test later uses to
    // tell interlaced from progressive.
    const struct {
        int bitDepth;
        const wchar_t* scan;
        int width;
        int height;
    } cases[] = {{8, L"progressive", 1280, 720},
                 {10, L"progressive", 1280, 720},
                 {8, L"interlace", 720, 576},
                 {10, L"interlace", 1920, 1080}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitDepth) + (c.scan[0] == L'i' ? " interlaced" : " progressive"));
        const auto picture = patternPicture(dir, c.bitDepth, c.scan, c.width, c.height);
        const tnVS coded = j2kSampling(c.scan, c.width, c.height, c.bitDepth, 2);
        Caches encoded(c.width * c.height * 4);
        const auto encoder =
            createEncoder(coded, picture->sampling(), TN_FR_25, &encoded.output, &encoded.stop, &encoded.quit);
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(encoder->Initialise(), 0);
        encoder->Start();
        picture->setFrameNumber(0);
        ASSERT_EQ(encoder->PassData(picture), 0);
        // Output is only taken after this: a started encoder may still hold the picture when
        // PassData returns.
        ASSERT_EQ(encoder->Flush(1), 0) << "started, a picture leaves at the latest when flushed";
        const auto frame = encoded.take(0);
        ASSERT_NE(frame, nullptr);
        const std::size_t fields = c.scan[0] == L'i' ? 2 : 1;
        EXPECT_EQ(codeStreams(*frame), fields) << "one code-stream per field";

        // Bytes after the last end marker are not the code-stream's.
        std::string bytes(reinterpret_cast<const char*>(frame->data()), frame->length());
        // The decoder is handed the padded length, so it has to find the end of the last
        // code-stream by itself and ignore these 4096 bytes.
        bytes.append(4096, '\x5A');
        Caches decoded(c.width * c.height * 4);
        const auto decoder = createDecoder(coded, TN_FR_25, &decoded.output, &decoded.stop, &decoded.quit, false);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->Initialise(), 0);
        decoder->Start();
        auto input = std::make_shared<VideoTransferBuffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                           static_cast<std::uint32_t>(bytes.size()),
                                                           static_cast<std::uint32_t>(bytes.size()), coded);
        // Caught here so that a failure shows the exception's own message, narrowed from wide
        // characters.
        try {
            ASSERT_EQ(decoder->PassData(input), 0);
            ASSERT_EQ(decoder->Flush(1), 0);
        } catch (const tnException& e) {
            FAIL() << tnUtils::Strings::ToNarrow(e.message());
        }
        const auto back = UncompressedVideoFrame::fromTransferBuffer(decoded.take(0));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->bitDepth(), c.bitDepth);
        std::size_t differ = 0;
        // Only the bytes of the picture's width are compared, as a stored row may be longer than
        // that. Differing rows are counted, not stopped at, so a failure tells how much of the
        // picture is wrong.
        const std::uint32_t rowBytes = back->rowBytes(static_cast<std::uint32_t>(c.width));
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(c.height); ++y) {
            differ += std::memcmp(back->pixelAddress(0, y), picture->pixelAddress(0, y), rowBytes) != 0;
        }
        EXPECT_EQ(differ, 0u) << "rows differ";

        // ffmpeg decodes each code-stream to its field of the picture at 10
        // bits: the first to the even rows, the second to the odd ones.
        const auto sixteen =
            c.bitDepth == 10
                ? UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(16, L"uyvy", picture))
                : nullptr;
        // Component 0 Y, 1 Cb, 2 Cr; 8-bit samples are coded two bits up.
        auto ours = [&](int component, std::uint32_t x, std::uint32_t y) -> int {
            // No 16-bit copy means an 8-bit source. In UYVY the bytes run Cb Y Cr Y, so luma x is
            // at 2x+1, and chroma, with x counted in chroma columns, at 4x or 4x+2. A luma of 235
            // becomes 940 at 10 bits.
            if (!sixteen) {
                const std::uint8_t* row = picture->pixelAddress(0, y);
                return (component == 0 ? row[2 * x + 1] : row[4 * x + (component == 1 ? 0 : 2)]) << 2;
            }
            // The same Cb Y Cr Y order with two bytes to a sample, so the offsets double: luma at
            // 4x+2, Cb at 8x, Cr at 8x+4. Going through 16 bits saves unpacking v210 here.
            const std::uint8_t* at =
                sixteen->pixelAddress(0, y) + (component == 0 ? 4 * x + 2 : 8 * x + (component == 1 ? 0 : 4));
            // Little-endian, with the 10 significant bits at the top: the bytes 00 EB make 0xEB00,
            // and 0xEB00 >> 6 is 940.
            return (at[0] | at[1] << 8) >> 6;
        };
        const auto fieldHeight = static_cast<std::uint32_t>(c.height) / fields;
        const auto width = static_cast<std::uint32_t>(c.width);
        // The loop header leaves the offset alone; it moves to the end of each code-stream inside
        // the body, before the ASSERTs that can leave the test.
        for (std::size_t f = 0, at = 0; f < fields; ++f) {
            SCOPED_TRACE(f);
            const std::size_t end = j2k::codeStreamEnd(frame->data(), frame->length(), at);
            const fs::path j2c = dir / "field.j2c";
            // Only this field's bytes go to the file, so ffmpeg decodes one code-stream and gives
            // a picture of field height.
            halvex::test::writeFile(j2c, std::string(reinterpret_cast<const char*>(frame->data()) + at, end - at));
            at = end;
            const fs::path raw = dir / "ffmpeg.yuv";
            const auto run = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "j2k_pipe", "-i", j2c.string(),
                                                "-f", "rawvideo", "-pix_fmt", "yuv422p10le", raw.string()});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::string planes = halvex::test::readFile(raw);
            const std::size_t luma = static_cast<std::size_t>(width) * fieldHeight;
            // Planar 4:2:2 at two bytes a sample: luma takes 2 bytes per pixel and the two
            // half-width chroma planes 1 byte per pixel each, 4 in all. A 720 by 288 field is
            // 829440 bytes. The check also keeps the indexing below within the string.
            ASSERT_EQ(planes.size(), luma * 4);
            // The index counts samples from the start of the Y plane, not bytes. The casts matter
            // because char may be signed, and a byte of 0x80 or more would otherwise spread its
            // sign over the upper bits.
            auto theirs = [&](std::size_t index) {
                return static_cast<std::uint8_t>(planes[2 * index]) | static_cast<std::uint8_t>(planes[2 * index + 1])
                                                                          << 8;
            };
            std::size_t wrong = 0;
            for (std::uint32_t line = 0; line < fieldHeight; ++line) {
                const std::uint32_t y = static_cast<std::uint32_t>(f) + line * static_cast<std::uint32_t>(fields);
                for (std::uint32_t x = 0; x < width; ++x) {
                    wrong += ours(0, x, y) != theirs(static_cast<std::size_t>(line) * width + x);
                }
                for (std::uint32_t x = 0; x < width / 2; ++x) {
                    const std::size_t chroma = static_cast<std::size_t>(line) * (width / 2) + x;
                    // The Cb plane starts right after luma, and Cr another half of luma's samples
                    // later.
                    wrong += ours(1, x, y) != theirs(luma + chroma);
                    wrong += ours(2, x, y) != theirs(luma + luma / 2 + chroma);
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(J2KWrappers, PicturesCodedOnWorkersLeaveInOrderByteEqualToCodingEachAtOnce) {
    constexpr std::uint32_t kPictures = 6;
    constexpr int kWidth = 720;
    constexpr int kHeight = 576;
    std::vector<std::shared_ptr<UncompressedVideoFrame>> pictures;
    for (std::uint32_t n = 0; n < kPictures; ++n) {
        // noisePicture returns the same noise on each call, so without the two bytes changed below
        // a mix-up in the order of pictures would go unseen.
        auto picture = noisePicture(L"interlace", kWidth, kHeight);
        // Each picture its own, in both fields.
        picture->pixelAddress(0, 0)[1] = static_cast<std::uint8_t>(n);
        // Row 1 belongs to the second field. The values 0, 3, 6 and on to 15 differ for each
        // picture, as 0 to 5 do in row 0, so both code-streams of a frame are tied to their
        // picture.
        picture->pixelAddress(0, 1)[5] = static_cast<std::uint8_t>(3 * n);
        pictures.push_back(std::move(picture));
    }
    const std::int32_t entryBytes = kWidth * kHeight * 4;
    for (const std::int32_t profile : {CEncoderJ2K::kLosslessProfile, CEncoderJ2K::kStandardProfile}) {
        SCOPED_TRACE(profile);
        const tnVS coded = j2kSampling(L"interlace", kWidth, kHeight, 10, profile);
        // workers 0: not started, each picture out before PassData returns.
        std::vector<std::string> once;
        // 0 has to come first: that round fills the reference bytes which the round with 2 workers
        // is compared with.
        for (const std::uint32_t workers : {0u, 2u}) {
            SCOPED_TRACE(workers);
            // Room for all six pictures, because none is taken out until all have been passed in
            // and flushed.
            Caches encoded(entryBytes, kPictures);
            CEncoderJ2K encoder(coded, TN_FR_25, &encoded.output, &encoded.stop, &encoded.quit);
            ASSERT_EQ(encoder.Initialise(), 0);
            if (workers != 0) encoder.startWorkers(workers);
            EXPECT_EQ(encoder.workers(), workers);
            for (std::uint32_t n = 0; n < kPictures; ++n) {
                pictures[n]->setFrameNumber(n);
                ASSERT_EQ(encoder.PassData(pictures[n]), 0) << n;
            }
            ASSERT_EQ(encoder.Flush(1), 0);
            // Keeps the coded buffers for the decoder below, which is fed from their data after
            // the encoder has been stopped.
            std::vector<std::shared_ptr<TransferBuffer>> frames;
            for (std::uint32_t n = 0; n < kPictures; ++n) {
                const auto frame = encoded.take(static_cast<std::int32_t>(n));
                ASSERT_NE(frame, nullptr) << n;
                const std::string bytes(reinterpret_cast<const char*>(frame->data()), frame->length());
                if (workers == 0) {
                    once.push_back(bytes);
                } else {
                    // Compared as a bool, so a failure prints the picture's number and not two
                    // whole code-streams.
                    EXPECT_TRUE(bytes == once[n]) << "picture " << n << " differs from coding it at once";
                }
                frames.push_back(frame);
            }
            encoder.Stop();

            // And back through a decoder on as many workers: the pictures as they were.
            Caches decoded(entryBytes, kPictures);
            CDecoderJ2K decoder(coded, TN_FR_25, &decoded.output, &decoded.stop, &decoded.quit);
            ASSERT_EQ(decoder.Initialise(), 0);
            if (workers != 0) decoder.startWorkers(workers);
            for (std::uint32_t n = 0; n < kPictures; ++n) {
                auto input = std::make_shared<VideoTransferBuffer>(frames[n]->data(), frames[n]->length(),
                                                                   frames[n]->length(), coded);
                input->setFrameNumber(n);
                ASSERT_EQ(decoder.PassData(input), 0) << n;
            }
            ASSERT_EQ(decoder.Flush(1), 0);
            // The standard profile is lossy, so its pictures cannot be compared byte for byte. For
            // it the round ends with the decoder having accepted and flushed all six frames.
            if (profile != CEncoderJ2K::kLosslessProfile) continue;
            for (std::uint32_t n = 0; n < kPictures; ++n) {
                const auto back =
                    UncompressedVideoFrame::fromTransferBuffer(decoded.take(static_cast<std::int32_t>(n)));
                ASSERT_NE(back, nullptr) << n;
                std::size_t differ = 0;
                for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(kHeight); ++y) {
                    differ += std::memcmp(back->pixelAddress(0, y), pictures[n]->pixelAddress(0, y),
                                          back->rowBytes(kWidth)) != 0;
                }
                EXPECT_EQ(differ, 0u) << "picture " << n;
            }
        }
    }
}

TEST(J2KWrappers, AFramePassedOverLeavesNoSampleEntry) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("j2kskip");
    const tnVS coded = j2kSampling(L"progressive", 1280, 720, 8, 2);
    const auto picture = patternPicture(dir, 8, L"progressive", 1280, 720);
    Caches encoded(1280 * 720 * 4);
    CEncoderJ2K encoder(coded, TN_FR_25, &encoded.output, &encoded.stop, &encoded.quit);
    ASSERT_EQ(encoder.Initialise(), 0);
    // Neither Start nor startWorkers is called, so the coded frame is in the cache when PassData
    // returns and no flush is needed.
    ASSERT_EQ(encoder.PassData(picture), 0);
    const auto frame = encoded.take(0);
    ASSERT_NE(frame, nullptr);

    // A frame of any status but 0 between two pictures: had it left its
    // entry, the next picture would be taken for a pre- or post-charge frame
    // and dropped, or carry the error frame's status.
    for (const tnResult passedOver : {TN_E_AAF_PARSE, TN_S_PRECHARGE, TN_S_POSTCHARGE}) {
        SCOPED_TRACE(passedOver);
        Caches decoded(1280 * 720 * 4);
        CDecoderJ2K decoder(coded, TN_FR_25, &decoded.output, &decoded.stop, &decoded.quit);
        ASSERT_EQ(decoder.Initialise(), 0);
        // The same coded frame is sent three times, and only the status of the middle one changes.
        // Whatever goes wrong with the third can then only come from the second.
        const tnResult statuses[] = {0, passedOver, 0};
        for (std::uint32_t n = 0; n < 3; ++n) {
            auto input = std::make_shared<VideoTransferBuffer>(frame->data(), frame->length(), frame->length(), coded);
            input->setFrameNumber(n);
            input->setFrameStatus(statuses[n]);
            // Any result that is not negative will do, since a frame passed over need not return
            // plain 0.
            EXPECT_GE(decoder.PassData(input), 0) << n;
        }
        ASSERT_NE(decoded.take(0), nullptr);
        // The input numbered 2 is expected as output 1, as the frame passed over takes no place in
        // the output. take also requires status 0, so a status carried over from the middle frame
        // fails here too.
        ASSERT_NE(decoded.take(1), nullptr) << "the picture after the one passed over";
    }
}

TEST(J2KWrappers, ProfilesThreadsAndCodeStreamBoundaries) {
    // A one-byte entry is enough: the encoder below is only constructed and asked for its profile,
    // and nothing is coded into the cache.
    Caches caches(1);
    EXPECT_EQ(
        CEncoderJ2K(j2kSampling(L"progressive", 1280, 720, 8, 5), TN_FR_25, &caches.output, &caches.stop, &caches.quit)
            .profile(),
        CEncoderJ2K::kLosslessProfile)
        << "an unsupported profile codes losslessly";
    // 0 asks for the default of 8 and -1 for no threads at all, while a positive count is kept as
    // given.
    EXPECT_EQ(j2k::threadCount(0), 8);
    EXPECT_EQ(j2k::threadCount(-1), 0);
    EXPECT_EQ(j2k::threadCount(6), 6);

    // Hand-made code-streams with the offset just past their end marker. In the first, the segment
    // at 2 has length 4, so the end marker is at 2 + 2 + 4 = 8 and the end is 10. In the second,
    // the tile-part at 2 is 14 bytes long, so the walk goes on at 16 and ends at 18; the FF D9 at
    // 14 lies inside the tile-part and must not be taken for the end. 0 can stand for invalid
    // because the start marker alone takes two bytes.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t end;  // 0: invalid
    } walks[] = {
        {"marker segment then end", {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xD9, 0x00}, 10},
        {"tile-part skipped by its length",
         {0xFF, 0x4F, 0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x0E, 0x00, 0x00, 0xFF, 0xD9, 0xFF, 0xD9, 0x11, 0x22},
         18},
        {"tile-part length below 6", {0xFF, 0x4F, 0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, 0},
        {"tile-part past the buffer", {0xFF, 0x4F, 0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0},
        {"segment past the buffer", {0xFF, 0x4F, 0xFF, 0x51, 0x01, 0x00, 0xAA}, 0},
        {"no start marker", {0x00, 0x4F, 0xFF, 0xD9}, 0},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.what);
        if (w.end == 0) {
            try {
                j2k::codeStreamEnd(w.bytes.data(), w.bytes.size(), 0);
                // Reached only if no exception was thrown, which is the failure here: a broken
                // code-stream must not yield an offset.
                ADD_FAILURE() << "walked";
            } catch (const tnException& e) {
                EXPECT_EQ(e.code(), TN_E_J2K_CODESTREAM);
            }
        } else {
            EXPECT_EQ(j2k::codeStreamEnd(w.bytes.data(), w.bytes.size(), 0), w.end);
        }
    }
}

TEST(J2KWrappers, TheFirstFrameLogsTheSettingsAndAnUnknownProfileCodesLosslessly) {
    const std::string lossless = "Configured for Lossless encoding";
    // The logged height is that of a field, so 576 lines interlaced are told as 288. Profiles 0
    // and 5 code losslessly just as 2 does, but only 5 is logged as unsupported. Its three frames
    // are there to show that the lines are not repeated.
    const struct {
        std::int32_t profile;
        const wchar_t* scan;
        std::uint32_t frames;
        std::vector<std::string> logged;
        bool exact;
    } cases[] = {
        {0, L"progressive", 1, {"Configured for 1 fields 720w by 576h", lossless}, true},
        {2, L"interlace", 1, {"Configured for 2 fields 720w by 288h", lossless}, true},
        {5,
         L"progressive",
         3,
         {"Unsupported J2K profile 5, defaulting to lossless (2)", "Configured for 1 fields 720w by 576h", lossless},
         true},
        {1, L"progressive", 1, {"Configured for Avid standard encoding (progressive)"}, false},
        {1, L"interlace", 1, {"Configured for Avid standard encoding (interlaced)"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + tnUtils::Strings::ToNarrow(c.scan));
        // Starts before the encoder is built, so that lines logged by its constructor are caught
        // as well. Each case has its own capture, which keeps the counts below per case.
        halvex::test::CapturedLog log;
        const tnVS coded = j2kSampling(c.scan, 720, 576, 10, c.profile);
        const auto picture = noisePicture(c.scan, 720, 576);
        Caches encoded(720 * 576 * 4);
        CEncoderJ2K encoder(coded, TN_FR_25, &encoded.output, &encoded.stop, &encoded.quit);
        ASSERT_EQ(encoder.Initialise(), 0);
        std::shared_ptr<TransferBuffer> last;
        for (std::uint32_t n = 0; n < c.frames; ++n) {
            picture->setFrameNumber(n);
            ASSERT_EQ(encoder.PassData(picture), 0);
            // Each frame is taken before the next is passed in. The picture's samples never change
            // between frames, so the last one coded can be compared with it below.
            last = encoded.take(static_cast<std::int32_t>(n));
            ASSERT_NE(last, nullptr);
        }
        // Told once, however many frames follow.
        for (const std::string& line : c.logged) {
            EXPECT_EQ(log.linesWith(line).size(), 1u) << line << "\n" << log.text();
        }
        // One frame gives one line; three frames give min(3, 2) = 2.
        EXPECT_EQ(log.linesWith("Encoding Frame with Kakadu Codec").size(), std::min(c.frames, 2u))
            << "the first two frames only";
        if (!c.exact) continue;
        // Lossless: the noise comes back sample for sample.
        Caches decoded(720 * 576 * 4);
        CDecoderJ2K decoder(coded, TN_FR_25, &decoded.output, &decoded.stop, &decoded.quit);
        ASSERT_EQ(decoder.Initialise(), 0);
        ASSERT_GE(decoder.PassData(last), 0);
        const auto back = UncompressedVideoFrame::fromTransferBuffer(decoded.take(0));
        ASSERT_NE(back, nullptr);
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < 576; ++y) {
            differ += std::memcmp(back->pixelAddress(0, y), picture->pixelAddress(0, y), back->rowBytes(720)) != 0;
        }
        EXPECT_EQ(differ, 0u) << "rows differ";
    }
}

TEST(J2KWrappers, TheStandardProfileCodesLevelsOrderBlocksPrecinctsTilePartsAndMarkers) {
    HALVEX_NEED_TOOLS("ffmpeg", "opj_dump");
    const fs::path dir = halvex::test::freshDir("j2kstd");
    const struct {
        const wchar_t* scan;
        const char* block;
    } cases[] = {{L"progressive", "64 x 64"}, {L"interlace", "32 x 32"}};
    for (const auto& c : cases) {
        const auto picture = patternPicture(dir, 10, c.scan, 1920, 1080);
        const tnVS coded = j2kSampling(c.scan, 1920, 1080, 10, CEncoderJ2K::kStandardProfile);
        Caches encoded(1920 * 1080 * 4);
        CEncoderJ2K encoder(coded, TN_FR_25, &encoded.output, &encoded.stop, &encoded.quit);
        ASSERT_EQ(encoder.Initialise(), 0);
        ASSERT_EQ(encoder.PassData(picture), 0);
        const auto frame = encoded.take(0);
        ASSERT_NE(frame, nullptr);
        // For an interlaced frame only the first field's code-stream is inspected; everything
        // below refers to that one.
        const std::size_t first = j2k::codeStreamEnd(frame->data(), frame->length(), 0);
        const fs::path j2c = dir / "field.j2c";
        halvex::test::writeFile(j2c, std::string(reinterpret_cast<const char*>(frame->data()), first));
        const auto dump = halvex::test::run({"opj_dump", "-i", j2c.string()});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        // opj_dump counts resolutions, which is one more than the decomposition levels.
        EXPECT_NE(dump.out.find("numresolutions=6"), std::string::npos) << "5 levels";
        EXPECT_NE(dump.out.find("prg=0x4"), std::string::npos) << "CPRL";
        // Code-block sizes are printed as powers of two, 2^6 being 64 and 2^5 being 32. The line
        // break and tabs are part of opj_dump's layout, so the search depends on how that tool
        // prints.
        const std::string blocks =
            std::string(c.block) == "64 x 64" ? "cblkw=2^6\n\t\t\t cblkh=2^6" : "cblkw=2^5\n\t\t\t cblkh=2^5";
        EXPECT_NE(dump.out.find(blocks), std::string::npos);
        // Exponents again, lowest resolution first: 128 by 128 for that one and 256 by 256 for the
        // other five.
        EXPECT_NE(dump.out.find("(w,h)=(7,7) (8,8) (8,8) (8,8) (8,8) (8,8)"), std::string::npos) << "precincts";
        EXPECT_NE(dump.out.find("qmfbid=0"), std::string::npos) << "irreversible";
        EXPECT_NE(dump.out.find("type=0xff55"), std::string::npos) << "TLM in the main header";
        // A tile-part per component, each with its packet lengths (PLT).
        const auto tileParts = tilePartMarkers(frame->data(), first);
        ASSERT_EQ(tileParts.size(), 3u);
        for (const auto& markers : tileParts) {
            EXPECT_NE(std::find(markers.begin(), markers.end(), 0xFF58), markers.end());
        }
        EXPECT_LT(first, 1367296u) << "within the frame's length";
    }
}

TEST(J2KWrappers, AStandardProfileFrameTakesTheLengthOfItsRasterAndRate) {
    // Noise, so that no code-stream codes below the length it is given; each
    // field of an interlaced frame has a length of its own.
    const struct {
        const wchar_t* scan;
        int width;
        int height;
        EFrameRate rate;
        std::uint32_t bytes;
    } cases[] = {
        {L"progressive", 1280, 720, TN_FR_50, 500000},                           // the table's row at 200 Mb/s
        {L"progressive", 1280, 720, TN_FR_24, CEncoderJ2K::kDefaultFrameBytes},  // no row for 720 lines at 24
        {L"interlace", 720, 576, TN_FR_25, CEncoderJ2K::kInterlacedFieldBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(c.scan) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " " + tnUtils::Strings::ToNarrow(tnFrameRateHelper::toText(c.rate)));
        const tnVS coded = j2kSampling(c.scan, c.width, c.height, 10, CEncoderJ2K::kStandardProfile);
        const auto picture = noisePicture(c.scan, c.width, c.height);
        Caches encoded(c.width * c.height * 4);
        CEncoderJ2K encoder(coded, c.rate, &encoded.output, &encoded.stop, &encoded.quit);
        // Only progressive cases are checked this way: there a frame is one code-stream, while the
        // interlaced case's figure is the length of a single field.
        if (c.scan[0] == L'p') {
            EXPECT_EQ(encoder.frameBytes(), c.bytes);
        }
        ASSERT_EQ(encoder.Initialise(), 0);
        ASSERT_EQ(encoder.PassData(picture), 0);
        const auto frame = encoded.take(0);
        ASSERT_NE(frame, nullptr);
        const std::size_t fields = c.scan[0] == L'i' ? 2 : 1;
        EXPECT_EQ(codeStreams(*frame), fields);
        for (std::size_t at = 0; at < frame->length();) {
            const std::size_t end = j2k::codeStreamEnd(frame->data(), frame->length(), at);
            EXPECT_LE(end - at, c.bytes);
            // The lower bound shows that the length given is really used: at 500000 bytes a
            // code-stream must be longer than 475000. Without it, one coded far too small would
            // pass.
            EXPECT_GT(end - at, c.bytes / 100 * 95);
            at = end;
        }
    }
}
