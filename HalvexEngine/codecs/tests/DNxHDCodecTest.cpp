/*
 * Runs the DNxHD encoder and decoder wrappers against real pictures and compares the results with
 * what ffmpeg, ffprobe and, where present, GreamStreamer's tools make of the same data. In the
 * coding tests a picture or coded frame goes in through PassData, the wrapper puts its output in a
 * frame cache, and the test reads it back by frame number. The number set on the input is
 * therefore the key to the output. The remaining tests cover refused input, failed set-ups and the
 * library's start and finalise, which the wrappers of the process share, so those tests compare
 * call counts before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CDecoderEncoderDNxHD.h"
#include "CReaderFrameCache.h"
#include "CapturedLog.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

// Named: the unity build puts the suites' helpers side by side.
namespace dnxhd_test {

// What a wrapper under test is given: two events and the cache its output lands in. The wrappers
// take plain pointers to these members, so a Coding is declared before its wrapper and outlives
// it. Inside, stop has to stay above output, because output is constructed with it.
struct Coding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};

    // The default of 4 suits tests that take each frame soon after passing its picture. A test
    // that lets frames gather before reading them asks for more.
    explicit Coding(std::uint32_t entries = 4) { output.initialise(8 << 20, 1, entries); }
    // Reads one output frame by its number. Both codes start at -1, so a read that leaves either
    // untouched fails the checks. The checks are EXPECT because gtest's ASSERT macros can't be
    // used in a function that returns a value; after a failure the caller still gets whatever the
    // read returned.
    std::shared_ptr<TransferBuffer> take(std::int32_t frame) {
        tnResult status = -1;
        tnResult result = -1;
        auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out;
    }
};

// Only a depth of exactly 10 selects "v210"; other depths are described as "uyvy" with the depth
// passed on unchanged.
tnVS pictureSampling(std::int32_t depth, std::int32_t width, std::int32_t height, bool interlaced) {
    return tnVideoSampling2::makeYUV(depth, depth == 10 ? L"v210" : L"uyvy", interlaced ? L"interlace" : L"progressive",
                                     width, height, width, true);
}

// Pictures of ffmpeg's pattern in the engine's packing, made by ffmpeg.
std::vector<std::shared_ptr<UncompressedVideoFrame>> patternPictures(std::int32_t depth, std::int32_t width,
                                                                     std::int32_t height, bool interlaced, int count) {
    // The interlaced flag does not reach ffmpeg: the pattern is the same either way, and only the
    // sampling attached to the pictures says how it is to be scanned.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const fs::path file = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(count), "-pix_fmt",
         depth == 10 ? "yuv422p10le" : "uyvy422", "-c:v", depth == 10 ? "v210" : "rawvideo", "-f", "rawvideo"},
        halvex::test::freshDir("dnxpictures") / (size + (depth == 10 ? ".v210" : ".uyvy")));
    const std::string bytes = halvex::test::readFile(file);
    const tnVS sampling = pictureSampling(depth, width, height, interlaced);
    // Raw video has no headers, so the file divides evenly into pictures and count must not be
    // zero. Two 1920x1080 uyvy pictures make 8294400 bytes, 4147200 each.
    const auto each = static_cast<std::uint32_t>(bytes.size() / count);
    std::vector<std::shared_ptr<UncompressedVideoFrame>> pictures;
    for (int n = 0; n < count; ++n) {
        auto picture = std::make_shared<UncompressedVideoFrame>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + n * each, each, each, sampling);
        // Checks that the engine and ffmpeg agree on the row length, padding included. A 1280-wide
        // v210 row takes 3456 bytes in both, for example; a disagreement here would shear the
        // picture and make later comparisons meaningless.
        EXPECT_EQ(picture->storedHeight() * picture->bytesPerRow(), each);
        // Numbers start at 0, and the tests take the coded frames from the cache by these same
        // numbers.
        picture->setFrameNumber(static_cast<std::uint32_t>(n));
        pictures.push_back(picture);
    }
    return pictures;
}

// Wraps one coded frame the way a reader would hand it to a decoder. The number matters twice: the
// decoded picture is read from the cache under it, and decode errors name it in the log.
std::shared_ptr<TransferBuffer> bytesOf(const std::string& frame, std::uint32_t number) {
    auto buffer = std::make_shared<TransferBuffer>(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                   static_cast<std::uint32_t>(frame.size()),
                                                   static_cast<std::uint32_t>(frame.size()));
    buffer->setFrameNumber(number);
    return buffer;
}

// Reads the big-endian 32-bit id at byte 40 of the frame header, so the frame needs at least 44
// bytes. For 1237 the bytes are 00 00 04 D5: 4 << 8 gives 1024, and 0xD5 adds 213. The casts to
// uint32_t keep the shift of the top byte out of signed arithmetic.
std::uint32_t compressionIdOf(const TransferBuffer& frame) {
    const std::uint8_t* b = frame.data() + 40;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// ffprobe's view of a VC-3 stream: codec, profile, size, frames.
std::string dnxProbe(const fs::path& file) {
    // The input format is forced because these are bare frames with no container around them. With
    // -count_frames ffprobe really decodes the stream, so the last field counts frames that could
    // be read rather than a number taken from a header.
    return halvex::test::run({"ffprobe", "-v", "error", "-f", "dnxhd", "-count_frames", "-show_entries",
                              "stream=codec_name,profile,width,height,nb_read_frames", "-of", "csv=p=0", file.string()})
        .out;
}

// The luma PSNR ffmpeg measures between a VC-3 stream and a reference of
// pictures (scaled to the stream's size first).
double dnxPsnr(const fs::path& coded, const fs::path& reference, const std::string& referenceSize,
               const std::string& referenceFormat) {
    // The size and pixel format are given for the reference because raw video carries neither.
    // scale2ref resizes input 1, the reference, to the size of input 0, the coded stream, and psnr
    // then compares the two. The log level has to be info, since the filter's summary is printed
    // at that level.
    const auto measured = halvex::test::run(
        {"ffmpeg", "-v",           "info", "-nostats",         "-f",       "dnxhd",
         "-i",     coded.string(), "-f",   "rawvideo",         "-pix_fmt", referenceFormat,
         "-s",     referenceSize,  "-i",   reference.string(), "-lavfi",   "[1][0]scale2ref[r][d];[d][r]psnr",
         "-f",     "null",         "-"});
    std::smatch match;
    static const std::regex kLuma(R"(PSNR y:([0-9.]+|inf))");
    // ffmpeg logs to the error stream, so the summary is looked for there. No match, as after a
    // failed run, gives 0 and so fails a minimum-quality check instead of passing unnoticed.
    if (!std::regex_search(measured.err, match, kLuma)) return 0;
    // Identical pictures are reported as "inf"; 99 stands for that, above the thresholds used
    // here.
    return match[1] == "inf" ? 99 : std::stod(match[1]);
}

// One row of the encoding test. The text in what serves as the trace label and also supplies the
// expected id: it is parsed with std::stoi, which stops at the first non-digit, so "1253
// interlaced" gives 1253. A new row must therefore begin with its id.
struct EncodeCase {
    const char* what;
    tnVS destination;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t componentType;
    std::uint32_t frameLayout;
    const char* probed;
};

// A source as the readers describe it: the preset with its bit rate.
tnVS source1237() { return tnVideoSampling2::makeDNxHDWithBitRate(120000000, 1237); }

// Works on its own copy of the sampling, so the preset passed in stays progressive for other
// users.
tnVS interlaced(tnVS sampling) {
    sampling.set(keys::kScan, keys::kScanInterlace);
    return sampling;
}

}  // namespace dnxhd_test

using namespace dnxhd_test;

// The destination's id is the one the headers carry, with the record the
// library is given: 10-bit pictures as "v210" (component type 1024), fields
// (layout 1) for interlaced material unless the id is 1253.
TEST(DNxHDCodec, EncodedFramesCarryTheDestinationsIdAndOutsideToolsReadThem) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    using namespace tnVideoSampling2;
    const EncodeCase cases[] = {
        {"1237", makeDNxHD(1237), 1920, 1080, 1, 64, "dnxhd,DNXHD,1920,1080,2\n"},
        {"1238", makeDNxHD(1238), 1920, 1080, 1, 64, "dnxhd,DNXHD,1920,1080,2\n"},
        {"1242", makeDNxHD(1242), 1920, 1080, 1, 1, "dnxhd,DNXHD,1920,1080,2\n"},
        {"1253 interlaced", interlaced(makeDNxHD(1253)), 1920, 1080, 1, 64, "dnxhd,DNXHD,1920,1080,2\n"},
        {"1250", makeDNxHD(1250), 1280, 720, 1024, 64, "dnxhd,DNXHD,1280,720,2\n"},
        {"1274", makeDNxHDSized(1274, 640, 360), 640, 360, 1, 64, "dnxhd,DNXHR LB,640,360,2\n"},
        {"1271", makeDNxHDSized(1271, 512, 288), 512, 288, 1024, 64, "dnxhd,DNXHR HQX,512,288,2\n"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t depth = c.destination.intValue(keys::kBitDepth);
        // The source pictures are described with the destination's own scan and depth, so these
        // cases exercise the coding and not a conversion between the two.
        const bool fields = c.destination.isEqual(keys::kScan, keys::kScanInterlace);
        // A fresh cache for each case, because the frame numbers begin at 0 again.
        Coding run;
        const auto encoder = createEncoder(c.destination, pictureSampling(depth, c.width, c.height, fields), TN_FR_25,
                                           &run.output, &run.stop, &run.quit);
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(encoder->Initialise(), 0);
        // A cast to a reference throws when the factory has built some other encoder, which gtest
        // reports as a failure of this test.
        const auto& dnx = dynamic_cast<CEncoderDNxHD&>(*encoder);
        EXPECT_EQ(dnx.uncompressedParams().componentType, c.componentType);
        EXPECT_EQ(dnx.uncompressedParams().frameLayout, c.frameLayout);
        std::string stream;
        const auto pictures = patternPictures(depth, c.width, c.height, fields, 2);
        for (std::uint32_t n = 0; n < 2; ++n) {
            ASSERT_EQ(encoder->PassData(pictures[n]), 0);
            // No workers have been started by this test, so the frame is expected in the cache as
            // soon as PassData returns, without a flush.
            const auto frame = run.take(static_cast<std::int32_t>(n));
            // Stops the case before the header is read at bytes 40 to 43 of a frame too short to
            // have them.
            ASSERT_GT(frame->length(), 44u);
            EXPECT_LE(frame->length(), dnx.maxFrameBytes());
            EXPECT_EQ(compressionIdOf(*frame), static_cast<std::uint32_t>(std::stoi(c.what)));
            // The flag must follow the layout given to the library and not the destination's scan:
            // 1242 sets it, while the interlaced 1253 case, with layout 64, must leave it clear.
            EXPECT_EQ((frame->data()[5] & 2) != 0, c.frameLayout == 1) << "the header's field flag";
            // Coded frames laid end to end are already a stream that ffprobe's dnxhd input can
            // read.
            stream.append(reinterpret_cast<const char*>(frame->data()), frame->length());
        }
        const fs::path dir = halvex::test::freshDir("dnxenc");
        halvex::test::writeFile(dir / "ours.dnxhd", stream);
        EXPECT_EQ(dnxProbe(dir / "ours.dnxhd"), c.probed);
        EXPECT_EQ(encoder->Uninitialise(), 0);
    }
}

// Started, the encoder codes several pictures at once on its workers (2 for
// 4 processors, with two more held: the last frames leave from the flush), each 10-bit
// picture converted for the 8-bit destination on its worker: the frames
// leave in order, byte for byte those coded one at a time on the calling
// thread.
TEST(DNxHDCodec, PicturesCodedAtOnceOnTheWorkersLeaveInOrderAsThoseCodedOneAtATime) {
    HALVEX_NEED_TOOLS("ffmpeg");
    constexpr std::uint32_t kPictures = 7;
    const auto pictures = patternPictures(10, 1920, 1080, true, kPictures);
    std::vector<std::string> once;
    // The run with 0 workers has to come first: it fills once, against which the frames of the
    // second run are compared.
    for (const std::uint32_t workers : {0u, 2u}) {
        SCOPED_TRACE(workers);
        // With workers, nothing is taken until after the flush, so the cache needs room for all
        // seven frames together.
        Coding run(16);
        CEncoderDNxHD encoder(tnVideoSampling2::makeDNxHD(1242), TN_FR_25, &run.output, &run.stop, &run.quit);
        ASSERT_EQ(encoder.Initialise(), 0);
        // The argument is a processor count, of which half become workers: 4 gives the 2 checked
        // on the next line.
        if (workers != 0) encoder.startWorkers(2 * workers);
        EXPECT_EQ(encoder.workers(), workers);
        for (std::uint32_t n = 0; n < kPictures; ++n) {
            ASSERT_EQ(encoder.PassData(pictures[n]), 0);
            if (workers == 0) {
                const auto frame = run.take(static_cast<std::int32_t>(n));
                once.emplace_back(reinterpret_cast<const char*>(frame->data()), frame->length());
            }
        }
        // Must precede the reads of the threaded run, since the last frames are still held in the
        // encoder until then. In the run without workers it has nothing left to send and still
        // answers 0.
        ASSERT_EQ(encoder.Flush(1), 0);
        if (workers != 0) {
            for (std::uint32_t n = 0; n < kPictures; ++n) {
                const auto frame = run.take(static_cast<std::int32_t>(n));
                ASSERT_NE(frame, nullptr) << n;
                // Compared inside EXPECT_TRUE so that a mismatch prints the frame number and not
                // two whole coded frames.
                EXPECT_TRUE(std::string(reinterpret_cast<const char*>(frame->data()), frame->length()) == once[n])
                    << "frame " << n << " differs";
            }
        }
        // Stopping ends the workers, so the count returns to 0; in the first run this checks that
        // Stop also works when none were started.
        encoder.Stop();
        EXPECT_EQ(encoder.workers(), 0u);
    }
}

// A 1440-wide HD picture for a 1920-wide destination is resampled to 1920
// before coding: the frames are 1920 wide and look like the picture.
TEST(DNxHDCodec, A1440WidePictureIsCodedOnThe1920Raster) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    Coding run;
    const tnVS destination = tnVideoSampling2::makeDNxHD(1237);
    // The encoder is told of the 1440-wide source here, and the picture passed below carries an
    // equal sampling. The width of 1920 comes from the destination alone.
    const auto encoder =
        createEncoder(destination, pictureSampling(8, 1440, 1080, false), TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_EQ(encoder->Initialise(), 0);
    const fs::path dir = halvex::test::freshDir("dnx1440");
    const fs::path reference = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "smptehdbars=size=1440x1080:rate=25",
                                                         "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "rawvideo"},
                                                        dir / "bars.uyvy");
    const std::string bytes = halvex::test::readFile(reference);
    auto picture = std::make_shared<UncompressedVideoFrame>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()),
        static_cast<std::uint32_t>(bytes.size()), pictureSampling(8, 1440, 1080, false));
    ASSERT_EQ(encoder->PassData(picture), 0);
    const auto frame = run.take(0);
    EXPECT_EQ(compressionIdOf(*frame), 1237u);
    halvex::test::writeFile(dir / "ours.dnxhd",
                            std::string(reinterpret_cast<const char*>(frame->data()), frame->length()));
    EXPECT_EQ(dnxProbe(dir / "ours.dnxhd"), "dnxhd,DNXHD,1920,1080,1\n");
    // The threshold is a likeness and not an equality: the coding is lossy, and the reference is
    // widened to 1920 by ffmpeg's scaler, not by the engine's.
    EXPECT_GT(dnxPsnr(dir / "ours.dnxhd", reference, "1440x1080", "uyvy422"), 30.0);
}

// Our decodes of frames made by ffmpeg, and by GStreamer's encoder where it
// is installed, are ffmpeg's own decodes byte for byte.
TEST(DNxHDCodec, DecodesOfOutsideFramesEqualFfmpegsOwn) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dnxdec");
    std::vector<std::pair<std::string, fs::path>> made{
        {"ffmpeg", halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "2",
                                             "-pix_fmt", "yuv422p", "-b:v", "120M", "-c:v", "dnxhd", "-f", "dnxhd"},
                                            dir / "ffmpeg.dnxhd")}};
    // The second tool is run only if the first is found, and a non-zero exit from it means that
    // the encoder element is missing. Either way the test goes on with ffmpeg's frames alone.
    if (halvex::test::haveTool("gst-launch-1.0") &&
        halvex::test::run({"gst-inspect-1.0", "avenc_dnxhd"}).exitCode == 0) {
        const fs::path gst = dir / "gst.dnxhd";
        const auto ran =
            halvex::test::run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=2", "pattern=smpte", "!",
                               "video/x-raw,format=Y42B,width=1920,height=1080,framerate=25/1", "!", "avenc_dnxhd",
                               "bitrate=120000000", "!", "filesink", "location=" + gst.string()});
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        made.emplace_back("gstreamer", gst);
    }
    for (const auto& [who, file] : made) {
        SCOPED_TRACE(who);
        const std::string stream = halvex::test::readFile(file);
        constexpr std::size_t kFrameBytes = 606208;  // id 1237
        // Frames of this id have a fixed size, so the stream can be cut by multiplication: frame 1
        // starts at byte 606208 and the file must hold exactly 1212416.
        ASSERT_EQ(stream.size(), 2 * kFrameBytes);
        const fs::path raw = dir / (who + ".uyvy");
        ASSERT_EQ(halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "dnxhd", "-i", file.string(), "-pix_fmt",
                                     "uyvy422", "-f", "rawvideo", raw.string()})
                      .exitCode,
                  0);
        const std::string theirs = halvex::test::readFile(raw);
        constexpr std::size_t kPictureBytes = 1920 * 1080 * 2;
        ASSERT_EQ(theirs.size(), 2 * kPictureBytes);

        Coding run;
        const auto decoder = createDecoder(source1237(), TN_FR_25, &run.output, &run.stop, &run.quit, false);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->Initialise(), 0);
        for (std::uint32_t n = 0; n < 2; ++n) {
            ASSERT_EQ(decoder->PassData(bytesOf(stream.substr(n * kFrameBytes, kFrameBytes), n)), 0);
            const auto picture = UncompressedVideoFrame::fromTransferBuffer(run.take(static_cast<std::int32_t>(n)));
            EXPECT_EQ(picture->yuvType(), L"uyvy");
            // 1920 pixels of 2 bytes with no padding. The block comparison below depends on it, as
            // ffmpeg's raw rows follow each other without gaps.
            ASSERT_EQ(picture->bytesPerRow(), 3840u);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(picture->data()), kPictureBytes) ==
                        theirs.substr(n * kPictureBytes, kPictureBytes))
                << n;
        }
        EXPECT_EQ(decoder->Flush(1), 0);
    }
}

TEST(DNxHDCodec, AFrameTheLibraryCannotDecodeSendsNothing) {
    Coding run;
    CDecoderDNxHD decoder(source1237(), TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_EQ(decoder.Initialise(), 0);
    halvex::test::CapturedLog log;
    // 4096 bytes of 'Z' have no valid frame header. The number 7 is there to be found again in the
    // logged message.
    EXPECT_EQ(decoder.PassData(bytesOf(std::string(4096, 'Z'), 7)), TN_E_DNXHD_DECODE);
    EXPECT_TRUE(log.contains("Error decoding DNxHD frame [7], Error [8]: [The compressed frame could not be decoded]"))
        << log.text();
    // The cache is asked whether it holds entries rather than read, because take expects a
    // successful read.
    EXPECT_FALSE(run.output.holdsEntries());
}

// The library is finalised once, when the last wrapper of the process goes.
TEST(DNxHDCodec, TwoWrappersFinaliseTheLibraryOnceWhenTheLastGoes) {
    Coding run;
    // The counters belong to the process and earlier tests have moved them, so the checks below
    // use differences from this point. The test also needs no other wrapper to be alive, or
    // dropping these two would not be the end of the library's use.
    const auto before = halvex::platform::dnx::libraryCalls();
    halvex::test::CapturedLog log;
    auto decoder = std::make_unique<CDecoderDNxHD>(source1237(), TN_FR_25, &run.output, &run.stop, &run.quit);
    auto encoder =
        std::make_unique<CEncoderDNxHD>(tnVideoSampling2::makeDNxHD(1237), TN_FR_25, &run.output, &run.stop, &run.quit);
    ASSERT_EQ(decoder->Initialise(), 0);
    ASSERT_EQ(encoder->Initialise(), 0);
    const std::string cleanUp = "DNxHD codec instance count now zero - can do final clean-up of codec";
    decoder.reset();
    // The encoder still lives, so the library must stay ready and the clean-up line must not have
    // been logged.
    EXPECT_EQ(halvex::platform::dnx::libraryCalls().finalizes, before.finalizes);
    EXPECT_TRUE(halvex::platform::dnx::libraryCalls().ready);
    EXPECT_EQ(log.linesWith(cleanUp).size(), 0u);
    encoder.reset();
    EXPECT_EQ(halvex::platform::dnx::libraryCalls().finalizes, before.finalizes + 1);
    EXPECT_FALSE(halvex::platform::dnx::libraryCalls().ready);
    EXPECT_EQ(log.linesWith(cleanUp).size(), 1u);
    // The counts are not symmetrical: each of the two wrappers initialises the library and logs
    // its version, while finalising happens once for both.
    EXPECT_EQ(halvex::platform::dnx::libraryCalls().initializes, before.initializes + 2);
    EXPECT_EQ(log.linesWith("DNX Codec version ").size(), 2u);

    // A new wrapper after that initialises the library again.
    CEncoderDNxHD again(tnVideoSampling2::makeDNxHD(1237), TN_FR_25, &run.output, &run.stop, &run.quit);
    EXPECT_EQ(again.Initialise(), 0);
}

// Set-up failures answer TN_E_DNXHD_INITIALISE with their logs; the encoder asks the
// library for its instance even when the sampling failed, and the library's
// refusal reaches the log with its text.
TEST(DNxHDCodec, RefusedSetUpsAnswerTheInitialiseError) {
    using namespace tnVideoSampling2;
    tnVS twelveBit = makeDNxHD(1237);
    twelveBit.set(keys::kBitDepth, 12);
    tnVS source444 = makeDNxHDSized(1270, 1920, 1080);
    // A decoder's source carries a bit rate, as source1237 does; the encoder's 4:4:4 destination
    // below is left without one.
    source444.set(keys::kBitRate, 350000000);
    const struct {
        const char* what;
        tnVS sampling;
        bool encoder;
        // Each of these lines must appear in the log; further lines are allowed. The two encoder
        // cases with an unsupported sampling expect a pair, first the wrapper's own reason and
        // then the library's error 5. A wrong raster gives only the library's error 4, and the
        // decoder only the sampling message.
        std::vector<std::string> logged;
    } cases[] = {
        {"raster of another id",
         makeDNxHDSized(1237, 1280, 720),
         true,
         {"Failed to create DNxHD encoder, Error [4]: [Frame size not valid for the compression id]"}},
        {"12-bit encoder",
         twelveBit,
         true,
         {"YUV bit depth 12 not supported for DNxHD",
          "Failed to create DNxHD encoder, Error [5]: [Pixel layout not supported]"}},
        {"4:4:4 encoder",
         makeDNxHDSized(1270, 1920, 1080),
         true,
         {"4:4:4 chroma sub-sampling not supported for DNxHD or DNxHR transcode",
          "Failed to create DNxHD encoder, Error [5]: [Pixel layout not supported]"}},
        {"4:4:4 decoder", source444, false, {"4:4:4 chroma sub-sampling not supported for DNxHD or DNxHR transcode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Coding run;
        halvex::test::CapturedLog log;
        // Held through the common base so that one Initialise check serves both kinds. It is
        // declared after run and log, and so is destroyed before the events and cache it points
        // to.
        std::unique_ptr<CDecoderEncoderDNxHD> wrapper;
        if (c.encoder) {
            wrapper = std::make_unique<CEncoderDNxHD>(c.sampling, TN_FR_25, &run.output, &run.stop, &run.quit);
        } else {
            wrapper = std::make_unique<CDecoderDNxHD>(c.sampling, TN_FR_25, &run.output, &run.stop, &run.quit);
        }
        EXPECT_EQ(wrapper->Initialise(), TN_E_DNXHD_INITIALISE);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    }
}

// Wrappers made and dropped on two threads at once: the last one going on
// one thread never finalises the library under one being made on the other.
TEST(DNxHDCodec, WrappersComingAndGoingOnTwoThreadsAlwaysFindTheLibraryReady) {
    const tnVS source = source1237();
    std::atomic<int> unready{0};
    // Each pass builds and drops a wrapper, so the number alive falls to zero whenever the other
    // thread has none at that moment, and finalising on one thread meets construction on the other
    // again and again. Each thread has its own Coding; the source sampling is shared but only
    // read.
    auto churn = [&] {
        Coding run;
        for (int n = 0; n < 3000; ++n) {
            CDecoderDNxHD decoder(source, TN_FR_25, &run.output, &run.stop, &run.quit);
            // Looked at straight after construction, with no Initialise call: the constructor
            // alone must leave the library ready, and it must stay so while this wrapper lives.
            if (!halvex::platform::dnx::libraryCalls().ready) ++unready;
        }
    };
    std::thread other(churn);
    churn();
    // Joined before the count is checked, and before the locals that the lambda holds by reference
    // go away.
    other.join();
    EXPECT_EQ(unready.load(), 0);
}

// A 10-bit source decodes into "v210" pictures whose samples are ffmpeg's
// own: its v210 writer's, which keeps samples off the codes reserved for
// timing (0 to 3 and 1020 to 1023), compared over the whole six-pixel groups.
TEST(DNxHDCodec, ATenBitSourceDecodesToFfmpegsV210Samples) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dnx10");
    const fs::path coded =
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "1", "-pix_fmt",
                                  "yuv422p10le", "-b:v", "90M", "-c:v", "dnxhd", "-f", "dnxhd"},
                                 dir / "one.dnxhd");
    ASSERT_EQ(halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "dnxhd", "-i", coded.string(), "-c:v", "v210",
                                 "-f", "rawvideo", (dir / "theirs.v210").string()})
                  .exitCode,
              0);
    const std::string theirs = halvex::test::readFile(dir / "theirs.v210");
    // A v210 group packs 6 pixels in 16 bytes, and rows are padded to a multiple of 128. 1280
    // pixels need 214 groups, 3424 bytes, which rounds up to 3456.
    constexpr std::size_t kRowBytes = 3456;
    ASSERT_EQ(theirs.size(), kRowBytes * 720);

    Coding run;
    const auto decoder = createDecoder(tnVideoSampling2::makeDNxHDWithBitRate(90000000, 1250), TN_FR_25, &run.output,
                                       &run.stop, &run.quit, false);
    ASSERT_EQ(decoder->Initialise(), 0);
    ASSERT_EQ(decoder->PassData(bytesOf(halvex::test::readFile(coded), 0)), 0);
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(run.take(0));
    EXPECT_EQ(picture->yuvType(), L"v210");
    ASSERT_EQ(picture->bytesPerRow(), kRowBytes);
    std::size_t differ = 0;
    std::size_t reserved = 0;
    for (std::size_t row = 0; row < 720; ++row) {
        // 213 whole groups of four words.
        for (std::size_t word = 0; word < 1280 / 6 * 4; ++word) {
            std::uint32_t ours = 0;
            std::uint32_t their = 0;
            std::memcpy(&ours, picture->data() + row * kRowBytes + word * 4, 4);
            std::memcpy(&their, theirs.data() + row * kRowBytes + word * 4, 4);
            // Each word holds three 10-bit samples, at bits 0, 10 and 20; the top two bits are
            // unused and not compared.
            for (int shift = 0; shift < 30; shift += 10) {
                const int sample = static_cast<int>((ours >> shift) & 0x3FF);
                reserved += sample < 4 || sample > 1019;
                // Our sample is clamped as ffmpeg's writer does it before comparing: 2 becomes 4
                // and matches a 4 there, while a 500 has to be 500 in both.
                differ += std::clamp(sample, 4, 1019) != static_cast<int>((their >> shift) & 0x3FF);
            }
        }
    }
    EXPECT_EQ(differ, 0u);
    // Keeps the clamping from hiding real errors: of the 1840320 samples compared (720 rows, 852
    // words, 3 each), fewer than 1000 may lie outside 4 to 1019.
    EXPECT_LT(reserved, 1000u) << "the pattern is mostly inside the legal range";
}
