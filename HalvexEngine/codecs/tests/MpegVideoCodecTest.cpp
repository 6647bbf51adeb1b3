/*
 * Drives the MPEG-2 decoder and encoder through their factories and checks what comes out, largely
 * against ffmpeg and ffprobe. For decoding, ffmpeg makes an elementary stream, which is cut into
 * one-picture buffers, pushed through PassData and read back by frame number from an output cache.
 * For encoding, synthetic ramp pictures go in and the coded pictures are joined from the cache
 * into one stream to be probed or searched. PassData and Flush return only a status, so the cache
 * is where results are found. Initialise comes first, and Flush must precede the reading because
 * both codecs hold pictures back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CDecoderMPEGVideo.h"
#include "CEncoderMPEGVideo.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An elementary stream cut as the readers deliver it: one picture a buffer,
// the sequence and GOP headers in front of the picture they open.
std::vector<Bytes> pictures(const std::string& stream) {
    // Works as a scan for 00 00 01 start codes. Bytes in front of the first cut, whatever they
    // are, stay in the first buffer, since begin starts at 0.
    std::vector<Bytes> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t begin = 0;
    bool holdsPicture = false;
    // The bound is written as an addition because size() is unsigned: size() - 3 would wrap to a
    // huge value for a stream of fewer than three bytes.
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const std::uint8_t code = bytes[i + 3];
        const bool opens = code == 0x00 || code == 0xB3 || code == 0xB8;
        // Cuts only when a picture is already in the current buffer. For the codes B3, B8, 00,
        // slices, 00 the first three stay together, and the second 00 closes that buffer and opens
        // the next.
        if (opens && holdsPicture) {
            out.emplace_back(bytes + begin, bytes + i);
            begin = i;
            holdsPicture = false;
        }
        // Must follow the cut, which clears the flag: a picture code that closes one buffer is
        // itself the picture of the next.
        if (code == 0x00) holdsPicture = true;
    }
    // No start code closes the last picture, so it is added here with all that trails it. Headers
    // at the end with no picture after them are dropped.
    if (holdsPicture) out.emplace_back(bytes + begin, bytes + stream.size());
    return out;
}

// A decoder with the output cache and events it works on. Member order matters: output is built
// from stop, so stop must come first, and decoder comes last so that it is destroyed before the
// objects whose addresses it was given.
struct Decoding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Transfer Video Cache", CReaderFrameCache::kVideo, stop};
    std::unique_ptr<CDecoderEncoder> decoder;

    explicit Decoding(const tnVS& source) {
        // 720 * 608 * 2 = 875520 bytes: two bytes a pixel for 608 lines, which leaves room over
        // the 576-line pictures decoded here.
        output.initialise(720 * 608 * 2, 1, 32);
        decoder = createDecoder(source, TN_FR_25, &output, &stop, &quit, false);
    }
    tnResult pass(const Bytes& bytes, std::uint32_t frame, tnResult status = TN_S_OK) {
        // The size is one more than the length, so an empty vector, which stands for a missing
        // frame, still asks for a buffer of 1 byte holding 0.
        auto buffer = std::make_shared<TransferBuffer>(bytes.data(), static_cast<std::uint32_t>(bytes.size() + 1),
                                                       static_cast<std::uint32_t>(bytes.size()));
        buffer->setFrameNumber(frame);
        buffer->setFrameStatus(status);
        return decoder->PassData(buffer);
    }
    std::shared_ptr<UncompressedVideoFrame> take(std::int32_t frame) {
        // Both start at -1 so that the checks for 0 pass only if read() really sets them. The
        // checks are EXPECT because gtest's fatal ASSERT cannot be used in a function that returns
        // a value; callers must therefore test the returned pointer for null.
        tnResult status = -1;
        tnResult result = -1;
        const auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out ? UncompressedVideoFrame::fromTransferBuffer(out) : nullptr;
    }
};

// Rows of an 8-bit picture against ffmpeg's own 4:2:0 planes of it.
std::size_t differences(const UncompressedVideoFrame& picture, const std::uint8_t* planes, std::uint32_t width,
                        std::uint32_t height) {
    // The planes lie one after another: full-size luma, then Cb and Cr at a quarter of its size
    // each. Width and height must be even for these offsets to hold.
    const std::uint8_t* cbPlane = planes + width * height;
    const std::uint8_t* crPlane = cbPlane + width * height / 4;
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.pixelAddress(0, y);
        for (std::uint32_t p = 0; p < width; p += 2, row += 4) {
            // Two rows and two columns share one chroma sample, so the decoder is expected to
            // repeat each chroma line. With a width of 720, y = 3 and p = 4 give 1 * 360 + 2 =
            // 362. The packed bytes run Cb, Y, Cr, Y, and the result counts differing bytes, not
            // pixels.
            const std::size_t c = (y / 2) * (width / 2) + p / 2;
            differ += row[0] != cbPlane[c];
            differ += row[1] != planes[y * width + p];
            differ += row[2] != crPlane[c];
            differ += row[3] != planes[y * width + p + 1];
        }
    }
    return differ;
}

std::string makeStream(const fs::path& dir, const std::string& gop, const std::string& bframes) {
    // 0.4 seconds at 25 frames a second gives 10 pictures. The file name carries only the GOP
    // length, so a second call in the same directory with the same gop but other bframes
    // overwrites the first stream.
    const fs::path stream = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=0.4", "-pix_fmt", "yuv420p", "-c:v", "mpeg2video",
         "-g", gop, "-bf", bframes, "-q:v", "3", "-f", "mpeg2video"},
        dir / ("stream" + gop + ".m2v"));
    return halvex::test::readFile(stream);
}

}  // namespace

TEST(MpegVideoCodec, TheDecoderGivesFfmpegsPicturesOfALongGopStreamInOrder) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("m2vdec");
    const auto frames = pictures(makeStream(dir, "12", "2"));
    ASSERT_EQ(frames.size(), 10u);
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", (dir / "stream12.m2v").string(), "-f",
                                            "rawvideo", "-pix_fmt", "yuv420p", (dir / "decoded.yuv").string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string planes = halvex::test::readFile(dir / "decoded.yuv");
    // 4:2:0 takes one and a half bytes a pixel: 720 * 576 * 3 / 2 = 622080 bytes a picture.
    constexpr std::size_t kPlanesBytes = 720 * 576 * 3 / 2;
    ASSERT_EQ(planes.size(), 10 * kPlanesBytes);

    Decoding run(tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"));
    ASSERT_NE(run.decoder, nullptr);
    ASSERT_EQ(run.decoder->Initialise(), 0);
    // With B pictures the stream is in coding order, so n here is a place in the stream. The loop
    // below expects display order, the order in which ffmpeg writes its decoded pictures, so the
    // decoder has to reorder.
    for (std::uint32_t n = 0; n < frames.size(); ++n) ASSERT_EQ(run.pass(frames[n], n), 0) << n;
    ASSERT_EQ(run.decoder->Flush(1), 0);
    for (std::int32_t n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        const auto picture = run.take(n);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->storedHeight(), 576u);
        const auto* plane = reinterpret_cast<const std::uint8_t*>(planes.data() + n * kPlanesBytes);
        EXPECT_EQ(differences(*picture, plane, 720, 576), 0u);
    }
    EXPECT_EQ(run.decoder->Uninitialise(), 0);
}

TEST(MpegVideoCodec, TheDecoderRepeatsTheLastEntryForAnEmptyFrameAndStopsAfterTheRange) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("m2vrepeat");
    const auto frames = pictures(makeStream(dir, "1", "0"));
    ASSERT_GE(frames.size(), 3u);
    // With a GOP of 1 and no B pictures each picture can be decoded alone. This guards the premise
    // of the test: frame 1 must open an entry, or there would be no entry for the empty frame to
    // repeat.
    ASSERT_TRUE(CDecoderMPEGVideo::opensEntry(frames[1].data(), frames[1].size()));

    Decoding run(tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"));
    ASSERT_EQ(run.decoder->Initialise(), 0);
    ASSERT_EQ(run.pass(frames[0], 0), 0);
    ASSERT_EQ(run.pass(frames[1], 1), 0);
    ASSERT_EQ(run.pass({}, 2), 0);
    ASSERT_EQ(run.decoder->Flush(1), 0);
    // The wanted range ends here. The library holds the first post-charge
    // frame's picture back; a later post-charge frame is then answered
    // without being decoded.
    EXPECT_EQ(run.pass(frames[2], 3, TN_S_POSTCHARGE), 0);
    EXPECT_EQ(run.pass(frames[2], 4, TN_S_POSTCHARGE), TN_S_DECODER_OUTPUT_COMPLETE);
    ASSERT_NE(run.take(0), nullptr);
    const auto second = run.take(1);
    const auto repeated = run.take(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(repeated, nullptr);
    // Compares 1440 bytes, 720 pixels of two bytes, for 576 rows in one go, which relies on the
    // rows lying next to each other in memory.
    EXPECT_EQ(0, std::memcmp(second->data(), repeated->data(), 1440u * 576));
    // Frames 3 and 4 were passed in but must not reach the cache, so the repeated frame 2 stays
    // the last one written.
    std::int32_t last = -1;
    ASSERT_TRUE(run.output.lastWrittenFrame(last));
    EXPECT_EQ(last, 2) << "nothing after the range";
}

namespace {

// A moving 8-bit picture: a luma ramp shifted by the frame number.
std::shared_ptr<UncompressedVideoFrame> ramp(std::uint32_t width, std::uint32_t height, std::uint32_t frame,
                                             const wchar_t* scan) {
    auto picture =
        std::make_shared<UncompressedVideoFrame>(tnVideoSampling2::makeYUV(8, L"uyvy", scan, width, height, width));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* at = picture->pixelAddress(0, y);
        for (std::uint32_t x = 0; x < width; x += 2, at += 4) {
            // The ranges stay inside 8-bit video levels: luma 16 to 234, Cb 64 to 191, Cr 65 to
            // 192. Only luma depends on the frame number; at x = y = 0, frame 60 gives 16 + 240 %
            // 219 = 37.
            at[0] = static_cast<std::uint8_t>(64 + (y / 8) % 128);
            at[1] = static_cast<std::uint8_t>(16 + (x + y + 4 * frame) % 219);
            at[2] = static_cast<std::uint8_t>(192 - (x / 8) % 128);
            at[3] = at[1];
        }
    }
    picture->setFrameNumber(frame);
    return picture;
}

// The encoder's counterpart of Decoding, with the same rule for member order: stop before output,
// encoder last.
struct Encoding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};
    std::unique_ptr<CDecoderEncoder> encoder;

    Encoding(const tnVS& destination, EFrameRate rate) {
        output.initialise(4 << 20, 1, 64);
        encoder = createEncoder(destination, tnVS(), rate, &output, &stop, &quit);
    }
    // Every picture written, in order, as one stream.
    std::string stream(std::size_t& pictures) {
        std::string bytes;
        pictures = 0;
        std::int32_t last = -1;
        // If nothing was written, the result is an empty string and a count of 0. Otherwise
        // numbers 0 to last are read, and one with no buffer is left out of the count, so callers
        // compare the count to notice a gap.
        if (!output.lastWrittenFrame(last)) return bytes;
        for (std::int32_t n = 0; n <= last; ++n) {
            tnResult status = -1;
            tnResult result = -1;
            const auto out = output.read(n, status, result);
            EXPECT_EQ(result, 0) << n;
            if (!out) continue;
            bytes.append(reinterpret_cast<const char*>(out->data()), out->length());
            ++pictures;
        }
        return bytes;
    }
};

std::string probe(const fs::path& file, const std::string& entries) {
    // The output options drop the section wrappers but keep the keys, so each entry comes back as
    // a line of the form key=value, which the callers search for.
    const auto probed = halvex::test::run(
        {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    return probed.out;
}

}  // namespace

TEST(MpegVideoCodec, TheEncoderWritesTheProfileLevelChromaGopAndFieldOrderOfItsSampling) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("m2venc");
    const struct {
        const char* what;
        tnVS destination;
        EFrameRate rate;
        std::uint32_t width;
        std::uint32_t height;
        const wchar_t* scan;
        const char* stream;  // ffprobe's lines that must all be there
        const char* keyFrames;
        bool ga94;
    } cases[] = {
        {"GOP-12 4:2:0 SD", tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"), TN_FR_25, 720,
         576, L"interlace", "profile=Main\nlevel=8\npix_fmt=yuv420p\nfield_order=tt",
         // Closed GOPs of exactly 12 with two B pictures between references
         // (the last pair before the next I one).
         "IBBPBBPBBPBP"
         "IBBPBBPBBPBP",
         false},
        {"IMX 50", tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608), TN_FR_25, 720, 608, L"interlace",
         "profile=4:2:2\nlevel=5\npix_fmt=yuv422p\nfield_order=tt", "IIIIIIIIIIIIIIIIIIIIIIII", false},
        {"XDCAM HD422", tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080), TN_FR_25, 1920, 1080,
         L"interlace", "profile=4:2:2\nlevel=2\npix_fmt=yuv422p\nfield_order=tt",
         "IBBPBBPBBPBP"
         "IBBPBBPBBPBP",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Encoding run(c.destination, c.rate);
        ASSERT_NE(run.encoder, nullptr);
        ASSERT_EQ(run.encoder->Initialise(), 0);
        for (std::uint32_t n = 0; n < 24; ++n) ASSERT_EQ(run.encoder->PassData(ramp(c.width, c.height, n, c.scan)), 0);
        ASSERT_EQ(run.encoder->Flush(1), 0);
        std::size_t pictures = 0;
        const std::string bytes = run.stream(pictures);
        EXPECT_EQ(pictures, 24u);
        // Only the first three characters of the label name the file, giving GOP, IMX and XDC. A
        // new case needs a different beginning to keep its own file.
        const fs::path file = dir / (std::string(c.what).substr(0, 3) + ".m2v");
        halvex::test::writeFile(file, bytes);
        const std::string stream = probe(file, "stream=profile,level,pix_fmt,field_order");
        std::istringstream wanted(c.stream);
        for (std::string want; std::getline(wanted, want);) {
            // The line end is part of the search, so that a value must match whole:
            // pix_fmt=yuv422p is not found in pix_fmt=yuv422p10le.
            EXPECT_NE(stream.find(want + "\n"), std::string::npos) << want << " in\n" << stream;
        }
        std::string types;
        for (const char ch : probe(file, "frame=pict_type")) {
            // The key pict_type is all lower case, so picking out capital letters collects just
            // the values.
            if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
        }
        EXPECT_EQ(types, c.keyFrames);
        std::string record(reinterpret_cast<const char*>(CEncoderMPEGVideo::ga94Record().data()),
                           CEncoderMPEGVideo::ga94Record().size());
        EXPECT_EQ(record.size(), 68u);
        std::size_t carried = 0;
        // Counts the places where the whole record occurs; the search moves on by one byte after
        // each hit. One record a picture makes 24.
        for (std::size_t at = bytes.find(record); at != std::string::npos; at = bytes.find(record, at + 1)) ++carried;
        EXPECT_EQ(carried, c.ga94 ? 24u : 0u);
    }
}

TEST(MpegVideoCodec, TheEncoderSuppressesTheCaptionRecordWhenTheDestinationAsks) {
    Encoding run(tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080), TN_FR_25);
    // The factory returns the base type, so the cast also checks that this sampling is given the
    // MPEG encoder. The switch is set before Initialise and thus before any picture is coded.
    auto* encoder = dynamic_cast<CEncoderMPEGVideo*>(run.encoder.get());
    ASSERT_NE(encoder, nullptr);
    encoder->setSuppressUserData(true);
    ASSERT_EQ(encoder->Initialise(), 0);
    for (std::uint32_t n = 0; n < 3; ++n) ASSERT_EQ(encoder->PassData(ramp(1920, 1080, n, L"interlace")), 0);
    ASSERT_EQ(encoder->Flush(1), 0);
    std::size_t pictures = 0;
    const std::string bytes = run.stream(pictures);
    // The count keeps the next check meaningful: an empty stream would contain no GA94 either.
    EXPECT_EQ(pictures, 3u);
    EXPECT_EQ(bytes.find("GA94"), std::string::npos);
}

TEST(MpegVideoCodec, TheEncoderFlushesALongGopTailAsIFramesAndPadsAnEmptyStream) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("m2vflush");
    const tnVS gop12 = tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main");
    {
        Encoding run(gop12, TN_FR_25);
        ASSERT_EQ(run.encoder->Initialise(), 0);
        // Ten is three groups of three and one over, the smallest tail the queue can leave.
        for (std::uint32_t n = 0; n < 10; ++n) {
            ASSERT_EQ(run.encoder->PassData(ramp(720, 576, n, L"interlace")), 0);
            std::int32_t last = -1;
            if (n < 2) {
                EXPECT_FALSE(run.output.lastWrittenFrame(last)) << "the first two wait in the queue";
            }
        }
        ASSERT_EQ(run.encoder->Flush(1), 0);
        std::size_t pictures = 0;
        const std::string bytes = run.stream(pictures);
        EXPECT_EQ(pictures, 10u) << "the padding's pictures are not output";
        halvex::test::writeFile(dir / "tail.m2v", bytes);
        std::string types;
        for (const char ch : probe(dir / "tail.m2v", "frame=pict_type")) {
            if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
        }
        // Nine frames of the long-GOP stream, then the tenth as an I-frame stream.
        ASSERT_EQ(types.size(), 10u);
        EXPECT_EQ(types.back(), 'I');
        EXPECT_EQ(types.front(), 'I');
    }
    {
        // A fresh encoder and cache, flushed without a single picture, to show that Flush copes
        // with an empty stream and keeps its padding out of the cache.
        Encoding run(gop12, TN_FR_25);
        ASSERT_EQ(run.encoder->Initialise(), 0);
        ASSERT_EQ(run.encoder->Flush(1), 0);
        std::int32_t last = -1;
        EXPECT_FALSE(run.output.lastWrittenFrame(last)) << "six blank pictures coded, none output";
    }
}

TEST(MpegVideoCodec, TheEncoderPutsA480LinePictureAtTheBottomOfA512LineRaster) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("m2v512");
    Encoding run(tnVideoSampling2::makeMPEG2_422_IFrame_SD(50000000, 480, 512, L"main"), TN_FR_29_97);
    ASSERT_NE(run.encoder, nullptr);
    ASSERT_EQ(run.encoder->Initialise(), 0);
    // The ramp is used only for a picture of the right format and size, numbered 0; the loop
    // overwrites it with neutral chroma (128) and white luma (235).
    auto white = ramp(720, 480, 0, L"interlace");
    for (std::uint32_t y = 0; y < 480; ++y) {
        std::uint8_t* at = white->pixelAddress(0, y);
        for (std::uint32_t x = 0; x < 720; x += 2, at += 4) at[0] = at[2] = 128, at[1] = at[3] = 235;
    }
    ASSERT_EQ(run.encoder->PassData(white), 0);
    ASSERT_EQ(run.encoder->Flush(1), 0);
    std::size_t pictures = 0;
    halvex::test::writeFile(dir / "512.m2v", run.stream(pictures));
    ASSERT_EQ(pictures, 1u);
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", (dir / "512.m2v").string(), "-f", "rawvideo",
                                            "-pix_fmt", "gray", (dir / "512.y").string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string luma = halvex::test::readFile(dir / "512.y");
    ASSERT_EQ(luma.size(), 720u * 512);
    auto rowMean = [&](std::size_t row) {
        long sum = 0;
        // The cast is needed because char may be signed: a luma of 235 would otherwise be added as
        // -21.
        for (std::size_t x = 0; x < 720; ++x) sum += static_cast<std::uint8_t>(luma[row * 720 + x]);
        return sum / 720;
    };
    // 512 - 480 = 32, so rows 0 to 31 should be dark and the picture should start at row 32. Rows
    // 31 and 32, at the edge itself, are not sampled, and the limits 30 and 220 leave room for
    // coding loss.
    for (std::size_t row : {0u, 15u, 30u}) EXPECT_LT(rowMean(row), 30) << row;
    for (std::size_t row : {33u, 200u, 511u}) EXPECT_GT(rowMean(row), 220) << row;
}
