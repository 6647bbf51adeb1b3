/*
 * Drives the DV encoder and decoder one frame at a time and judges them against ffmpeg, ffprobe
 * and mediainfo, or against fixed header bits and format codes. A coding test builds a codec over
 * a frame cache, calls Initialise, hands it numbered buffers through PassData and reads each
 * result back from the cache under the same number. One table of variants feeds both directions:
 * encoding compares stream properties with a file ffmpeg made, decoding compares samples. Other
 * tests pin down the one-line vertical move between DV and non-DV pictures, the refusals and the
 * codes for each format.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderEncoderDV.h"
#include "CReaderFrameCache.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

// Named: the unity build puts the suites' helpers side by side.
namespace dv_test {

// The output cache a codec writes to, with the two events it is built around. The cache is
// constructed with stop, so stop has to stay declared before output: members are initialised in
// declaration order.
struct Caches {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};
    explicit Caches(std::int32_t entryBytes) { output.initialise(entryBytes, 1, 4); }

    // Both codes start at -1, so a read that sets neither fails the checks. The checks don't end
    // the test, so a caller still has to test the returned pointer before using it.
    std::shared_ptr<TransferBuffer> take(std::int32_t frame) {
        tnResult status = -1;
        tnResult result = -1;
        auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out;
    }
};

// Joins what ffprobe and mediainfo say about a file into one string, so that two files can be
// compared with a single equality. Nothing is parsed: a difference in codec name, size, aspect
// ratio, commercial format name, scan type or field order shows up as unequal text.
std::string dvProbe(const fs::path& file) {
    const auto streams =
        halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                           "stream=codec_name,width,height,display_aspect_ratio", "-of", "csv=p=0", file.string()});
    // The interval %+#1 stops reading after one packet, so the field flags come from the start of
    // the file and not from each frame.
    const auto frames =
        halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1", "-show_entries",
                           "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", file.string()});
    const auto info = halvex::test::run(
        {"mediainfo",
         "--Inform=Video;%Format%|%Format_Commercial_IfAny%|%DisplayAspectRatio/String%|%ScanType%|%ScanOrder%",
         file.string()});
    return streams.out + frames.out + info.out;
}

// 8-bit UYVY pictures of an ffmpeg test pattern.
std::string patternFrames(const fs::path& dir, const std::string& size, const std::string& rate, int frames) {
    // The size is part of the file name but the rate is not, so a later call with the same size
    // writes the same file again. The -y lets ffmpeg do so, and the bytes are read back before the
    // function returns.
    const fs::path raw = dir / ("pattern_" + size + ".uyvy");
    const auto made = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=" + size + ":rate=" + rate, "-frames:v", std::to_string(frames),
                                         "-pix_fmt", "uyvy422", "-f", "rawvideo", raw.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return halvex::test::readFile(raw);
}

// One row of the shared table. The sampling and rate configure our codec, and difBytes is the
// exact length of one coded frame. The ffmpeg fields describe the stored picture, which for DVCPRO
// HD is narrower than the one handed in: 1920 by 1080 goes in, 1440 by 1080 is stored at 25 frames
// a second.
struct Variant {
    const char* what;
    tnVS sampling;
    EFrameRate rate;
    std::uint32_t difBytes;
    // The picture handed to the encoder and the ffmpeg-made file it is judged against.
    int width;
    int height;
    const char* ffmpegSize;
    const char* ffmpegFormat;
    const char* ffmpegRate;
    // The display aspect ratio ffmpeg is told, or none for its default.
    const char* ffmpegAspect = nullptr;
};

std::vector<Variant> variants() {
    using namespace tnVideoSampling2;
    // The frame sizes follow from DIF sequences of 12000 bytes. A 25 Mbit frame has 12 of them at
    // 25 frames a second (144000) and 10 at 29.97 (120000). DVCPRO50 doubles that and 1080-line
    // DVCPRO HD takes four times as much, 576000 or 480000. A 720-line frame has half of the
    // 1080-line size, because two frames share one set of channels.
    return {
        {"DV25 625", makeDV25_625(L"interlace", false), TN_FR_25, 144000, 720, 576, "720x576", "yuv420p", "25"},
        {"DV25 625 16:9", makeDV25_625(L"interlace", true), TN_FR_25, 144000, 720, 576, "720x576", "yuv420p", "25",
         "16:9"},
        {"DV25 525", makeDV25_525(L"interlace", false), TN_FR_29_97, 120000, 720, 480, "720x480", "yuv411p",
         "30000/1001"},
        {"DVCPRO25 625", makeDVCPRO25(L"interlace", false, 576), TN_FR_25, 144000, 720, 576, "720x576", "yuv411p",
         "25"},
        {"DVCPRO25 525", makeDVCPRO25(L"interlace", false, 480), TN_FR_29_97, 120000, 720, 480, "720x480", "yuv411p",
         "30000/1001"},
        {"DVCPRO50 625", makeDVCPRO50(L"interlace", false, 576), TN_FR_25, 288000, 720, 576, "720x576", "yuv422p",
         "25"},
        {"DVCPRO50 525 16:9", makeDVCPRO50(L"interlace", true, 480), TN_FR_29_97, 240000, 720, 480, "720x480",
         "yuv422p", "30000/1001", "16:9"},
        {"DVCPRO HD 1080i50", makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, 576000, 1920, 1080,
         "1440x1080", "yuv422p", "25"},
        {"DVCPRO HD 1080i59.94", makeDVCPROHDForRate(L"interlace", TN_FR_29_97, 1080), TN_FR_29_97, 480000, 1920, 1080,
         "1280x1080", "yuv422p", "30000/1001"},
        {"DVCPRO HD 720p59.94", makeDVCPROHDForRate(L"progressive", TN_FR_59_94, 720), TN_FR_59_94, 240000, 1280, 720,
         "960x720", "yuv422p", "60000/1001"},
        {"DVCPRO HD 720p50", makeDVCPROHDForRate(L"progressive", TN_FR_50, 720), TN_FR_50, 288000, 1280, 720, "960x720",
         "yuv422p", "50"},
    };
}

// The width is given a second time as the last argument, so stored and displayed width agree and
// these pictures ask for no horizontal scaling of their own.
tnVS pictureSampling(int width, int height, bool interlaced) {
    return tnVideoSampling2::makeYUV(8, L"uyvy", interlaced ? L"interlace" : L"progressive", width, height, width);
}

}  // namespace dv_test

using namespace dv_test;

// Codes two pictures per variant and compares the result with ffmpeg's file of the same pattern.
// The coded bytes are not compared, since two encoders may quantise differently. What has to match
// is the frame length, the file size and all that dvProbe reports.
TEST(DVWrappers, EachVariantCodesFramesOfItsSizeThatOutsideToolsReadAsFfmpegs) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
    const fs::path dir = halvex::test::freshDir("dvenc");
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.what);
        // Two is the least that shows a whole 720-line pair, whose halves are marked differently.
        constexpr int kFrames = 2;
        const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
        const std::string pictures = patternFrames(dir, size, v.ffmpegRate, kFrames);
        // UYVY stores two bytes a pixel, so a 720 by 576 picture takes 829440 bytes and picture n
        // starts at n times that.
        const std::size_t pictureBytes = static_cast<std::size_t>(v.width) * v.height * 2;
        ASSERT_EQ(pictures.size(), kFrames * pictureBytes);

        Caches caches(static_cast<std::int32_t>(v.difBytes));
        // In this table the 720-line rows are the progressive ones, so the height alone tells
        // which scan the source pictures are given.
        const auto encoder = createEncoder(v.sampling, pictureSampling(v.width, v.height, v.height != 720), v.rate,
                                           &caches.output, &caches.stop, &caches.quit);
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(encoder->Initialise(), 0);
        std::string coded;
        for (int n = 0; n < kFrames; ++n) {
            auto picture = std::make_shared<UncompressedVideoFrame>(
                reinterpret_cast<const std::uint8_t*>(pictures.data()) + n * pictureBytes,
                static_cast<std::uint32_t>(pictureBytes), static_cast<std::uint32_t>(pictureBytes),
                pictureSampling(v.width, v.height, v.height != 720));
            picture->setFrameNumber(static_cast<std::uint32_t>(n));
            ASSERT_EQ(encoder->PassData(picture), 0);
            // The coded frame is read right after its picture went in, so the encoder has to
            // deliver frame n without waiting for picture n + 1.
            const auto out = caches.take(n);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->length(), v.difBytes);
            coded.append(reinterpret_cast<const char*>(out->data()), out->length());
        }
        // Both files are written anew for each variant under the same names, so all comparisons
        // have to happen inside this pass of the loop.
        const fs::path ours = dir / "ours.dv";
        halvex::test::writeFile(ours, coded);
        std::vector<std::string> made{
            "-f",        "lavfi",
            "-i",        std::string("testsrc2=size=") + v.ffmpegSize + ":rate=" + v.ffmpegRate,
            "-frames:v", std::to_string(kFrames),
            "-pix_fmt",  v.ffmpegFormat,
            "-c:v",      "dvvideo"};
        // The aspect option has to stand before the output format and file name, as ffmpeg applies
        // options to the output that follows them.
        if (v.ffmpegAspect != nullptr) made.insert(made.end(), {"-aspect", v.ffmpegAspect});
        made.insert(made.end(), {"-f", "dv"});
        const fs::path theirs = halvex::test::ffmpegMake(made, dir / "theirs.dv");
        EXPECT_EQ(dvProbe(ours), dvProbe(theirs));
        EXPECT_EQ(fs::file_size(theirs), coded.size());
        if (v.height == 720) {
            // The second frame of a 720-line pair is coded as channels 2 and 3.
            EXPECT_EQ(static_cast<std::uint8_t>(coded[1]) & 0x04, 0x04);
            // The second frame starts v.difBytes into the joined stream, and its byte 1 has bit
            // 0x04 clear where the first frame's has it set.
            EXPECT_EQ(static_cast<std::uint8_t>(coded[v.difBytes + 1]) & 0x04, 0);
        }
        // Decoding to the null output makes ffmpeg go through the coded blocks as well, which the
        // probes above need not do.
        const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", ours.string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    }
}

// Codes the same picture with two samplings that agree in size, rate and frame length, 120000
// bytes each. That leaves the low three bits of header byte 4 to tell them apart: 0 for DV25 and 1
// for DVCPRO25.
TEST(DVWrappers, TheApplicationIdTellsDV25FromDVCPRO25At525Lines) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dvapt");
    const std::string pictures = patternFrames(dir, "720x480", "30000/1001", 1);
    const struct {
        tnVS sampling;
        std::uint8_t applicationId;
    } cases[] = {{tnVideoSampling2::makeDV25_525(L"interlace", false), 0},
                 {tnVideoSampling2::makeDVCPRO25(L"interlace", false, 480), 1}};
    for (const auto& c : cases) {
        Caches caches(120000);
        CEncoderDV encoder(c.sampling, TN_FR_29_97, &caches.output, &caches.stop, &caches.quit);
        ASSERT_EQ(encoder.Initialise(), 0);
        auto picture =
            std::make_shared<UncompressedVideoFrame>(reinterpret_cast<const std::uint8_t*>(pictures.data()),
                                                     720u * 480 * 2, 720u * 480 * 2, pictureSampling(720, 480, true));
        ASSERT_EQ(encoder.PassData(picture), 0);
        const auto out = caches.take(0);
        ASSERT_NE(out, nullptr);
        // Ten sequences of 12000 bytes make up the 120000-byte frame, and the id has to be right
        // in each sequence, not just in the first.
        for (std::size_t sequence = 0; sequence < 10; ++sequence) {
            const std::uint8_t* header = out->data() + sequence * 12000;
            // The top three bits of a DIF block's first byte give its section type, and 0 is the
            // header section.
            EXPECT_EQ(header[0] >> 5, 0) << "a header block starts each sequence";
            EXPECT_EQ(header[4] & 7, c.applicationId) << sequence;
        }
    }
}

// Checks the code as a sum of separate bits. 0x4 stands for 16:9, 0x8 for DVCPRO25 and DVCPRO50,
// 0x100 for DVCPRO50, 0x400 for DVCPRO HD, 0x40 for DVCPRO HD at 25 or 50, and 0x800 for the odd
// frame of a 720-line pair. DVCPRO50 at 16:9 thus gives 0x100 + 0x8 + 0x4 = 0x10C. DVCPRO HD
// carries 0x4 even when 4:3 is asked for, and an odd 1080-line frame does not get 0x800.
TEST(DVWrappers, TheFormatCodeFollowsCodecRateAspectAndFrameParity) {
    using namespace tnVideoSampling2;
    const struct {
        const char* what;
        tnVS sampling;
        EFrameRate rate;
        std::int32_t aspect;
        bool odd;
        std::uint32_t code;
    } cases[] = {
        {"dv25 4:3", makeDV25_625(L"interlace", false), TN_FR_25, 1, false, 0x0},
        {"dv25 16:9", makeDV25_625(L"interlace", false), TN_FR_25, 2, false, 0x4},
        {"dvcpro25", makeDVCPRO25(L"interlace", false, 480), TN_FR_29_97, 1, false, 0x8},
        {"dvcpro50 16:9", makeDVCPRO50(L"interlace", false, 576), TN_FR_25, 2, false, 0x10C},
        {"dvcprohd 29.97 16:9", makeDVCPROHDForRate(L"interlace", TN_FR_29_97, 1080), TN_FR_29_97, 2, false, 0x404},
        {"dvcprohd 29.97 4:3", makeDVCPROHDForRate(L"interlace", TN_FR_29_97, 1080), TN_FR_29_97, 1, false, 0x404},
        {"dvcprohd 25", makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, 2, false, 0x444},
        {"dvcprohd 720p even", makeDVCPROHDForRate(L"progressive", TN_FR_59_94, 720), TN_FR_59_94, 2, false, 0x404},
        {"dvcprohd 720p odd", makeDVCPROHDForRate(L"progressive", TN_FR_59_94, 720), TN_FR_59_94, 2, true, 0xC04},
        {"dvcprohd 720p50 odd", makeDVCPROHDForRate(L"progressive", TN_FR_50, 720), TN_FR_50, 2, true, 0xC44},
        {"dvcprohd 1080i odd frame", makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, 2, true, 0x444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No picture is coded here, so a one-byte cache entry is enough.
        Caches caches(1);
        CEncoderDV encoder(c.sampling, c.rate, &caches.output, &caches.stop, &caches.quit);
        // The aspect set here decides, not the sampling: the row "dv25 16:9" uses a sampling made
        // with false and still expects 0x4.
        encoder.setAspect(c.aspect);
        ASSERT_EQ(encoder.Initialise(), 0);
        EXPECT_EQ(encoder.pictureCode(c.odd), c.code);
    }
}

// A plain YUV sampling names no DV format. Both classes have to report this as a negative result
// from Initialise, before any frame is passed, and not by throwing from the constructor.
TEST(DVWrappers, ASamplingWithoutADifFrameSizeFailsInitialise) {
    Caches caches(1);
    const tnVS notDV = pictureSampling(720, 576, true);
    CEncoderDV encoder(notDV, TN_FR_25, &caches.output, &caches.stop, &caches.quit);
    EXPECT_LT(encoder.Initialise(), 0);
    CDecoderDV decoder(notDV, TN_FR_25, &caches.output, &caches.stop, &caches.quit, true);
    EXPECT_LT(decoder.Initialise(), 0);
}

// The picture is refused for its line count: the encoder is set up for DVCPRO HD, and 576 is
// neither 1080 nor 720. The exception leaves PassData, and both its code and its exact text are
// checked.
TEST(DVWrappers, ASdPictureOfAnotherWidthIsRefused) {
    Caches caches(576000);
    CEncoderDV encoder(tnVideoSampling2::makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, &caches.output,
                       &caches.stop, &caches.quit);
    ASSERT_EQ(encoder.Initialise(), 0);
    std::shared_ptr<UncompressedVideoFrame> picture;
    // The picture is built outside the try block, so that an exception from building it cannot
    // pass for the expected refusal.
    ASSERT_NO_THROW(picture = std::make_shared<UncompressedVideoFrame>(pictureSampling(720, 576, true)));
    try {
        encoder.PassData(picture);
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        EXPECT_EQ(e.message(), L"Expected YUV source buffer to be 1080 or 720 lines, actual value 576");
    }
}

// Decodes ffmpeg's own DV files with our decoder and counts the samples that differ from ffmpeg's
// decoding. Not one may differ. SD pictures are compared one line lower, 1080-line and 720-line
// pictures in place.
TEST(DVWrappers, OurDecodesEqualFfmpegsMovedDownALineForANonDvDestination) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dvdec");
    for (const Variant& v : variants()) {
        // The aspect ratio changes no picture.
        if (v.ffmpegAspect != nullptr) continue;
        SCOPED_TRACE(v.what);
        const fs::path dv = halvex::test::ffmpegMake(
            {"-f", "lavfi", "-i", std::string("testsrc2=size=") + v.ffmpegSize + ":rate=" + v.ffmpegRate, "-frames:v",
             "2", "-pix_fmt", v.ffmpegFormat, "-c:v", "dvvideo", "-f", "dv"},
            dir / (std::string(v.ffmpegSize) + v.ffmpegFormat + ".dv"));
        const fs::path raw = dir / "decoded.yuv";
        const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-i", dv.string(), "-f", "rawvideo",
                                                "-pix_fmt", v.ffmpegFormat, raw.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string frames = halvex::test::readFile(dv);
        const std::string planes = halvex::test::readFile(raw);
        ASSERT_EQ(frames.size(), 2 * v.difBytes);
        // The stored size is used because neither decoder widens the picture: DVCPRO HD stays
        // 1440, 1280 or 960 samples wide.
        const int width = v.sampling.intValue(keys::kStoredWidth);
        const int height = v.sampling.intValue(keys::kStoredHeight);
        const bool fullChroma = std::string(v.ffmpegFormat) == "yuv422p";
        const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
        // 4:2:2 has as many chroma as luma samples, while 4:2:0 and 4:1:1 both have half as many.
        // At 720 by 576 that is 829440 bytes a frame against 622080.
        const std::size_t frameBytes = fullChroma ? 2 * lumaBytes : lumaBytes * 3 / 2;
        ASSERT_EQ(planes.size(), 2 * frameBytes);
        // SD DV is bottom field first: its first field goes on top for a non-DV destination.
        const int shift = height < 720 ? 1 : 0;

        Caches caches(width * height * 2);
        // The last argument says the destination is not DV, which is what makes an SD picture move
        // down.
        const auto decoder = createDecoder(v.sampling, v.rate, &caches.output, &caches.stop, &caches.quit, false);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->Initialise(), 0);
        for (int n = 0; n < 2; ++n) {
            auto read = std::make_shared<VideoTransferBuffer>(
                reinterpret_cast<const std::uint8_t*>(frames.data()) + n * v.difBytes, v.difBytes, v.difBytes,
                v.sampling);
            read->setFrameNumber(static_cast<std::uint32_t>(n));
            ASSERT_EQ(decoder->PassData(read), 0);
            const auto picture = UncompressedVideoFrame::fromTransferBuffer(caches.take(n));
            ASSERT_NE(picture, nullptr);
            ASSERT_EQ(picture->storedWidth(), static_cast<std::uint32_t>(width));
            const auto* luma = reinterpret_cast<const std::uint8_t*>(planes.data()) + n * frameBytes;
            const std::uint8_t* cb = luma + lumaBytes;
            // This address is right for 4:2:2 only, where a chroma plane is half the size of the
            // luma. In the other formats cb and cr are never read, and the comparison covers luma
            // alone.
            const std::uint8_t* cr = cb + lumaBytes / 2;
            std::size_t differ = 0;
            // Line y of ffmpeg's picture is looked for in our line y + shift. With a shift of 1
            // and 576 lines, 575 are compared and ffmpeg's last line has no counterpart.
            for (int y = 0; y + shift < height; ++y) {
                const std::uint8_t* row = picture->pixelAddress(0, static_cast<std::uint32_t>(y + shift));
                for (int x = 0; x < width; ++x) {
                    // In a UYVY row the luma of pixel x is at byte 2x + 1. For x = 4 that is byte
                    // 9, with the pair's Cb at byte 8 and its Cr at byte 10, so chroma is compared
                    // at even x only.
                    differ += row[2 * x + 1] != luma[static_cast<std::size_t>(y) * width + x];
                    if (fullChroma && x % 2 == 0) {
                        differ += row[2 * x] != cb[static_cast<std::size_t>(y) * width / 2 + x / 2];
                        differ += row[2 * x + 2] != cr[static_cast<std::size_t>(y) * width / 2 + x / 2];
                    }
                }
            }
            EXPECT_EQ(differ, 0u) << n;
            if (shift == 1) {
                EXPECT_EQ(picture->pixelAddress(0, 0)[1], 16) << "the line left on top is black";
            }
        }
        // This is asked after the frames have gone through, since the decision depends on the
        // first frame's headers. The cast to a reference throws if the factory made another class.
        EXPECT_EQ(dynamic_cast<CDecoderDV&>(*decoder).shiftDown(), shift == 1);
    }
}

// Codes a flat grey picture twice, told once that the source is DV and once that it is interlaced
// YUV. In a flat picture a move by one line can be seen only at the edge it uncovers, so the last
// line tells the two apart.
TEST(DVWrappers, AnInterlacedNonDvSourceMovesUpALineOverABlackLastLine) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dvshift");
    for (const bool shiftUp : {false, true}) {
        SCOPED_TRACE(shiftUp);
        const tnVS source = pictureSampling(720, 576, true);
        Caches caches(144000);
        const auto encoder = createEncoder(tnVideoSampling2::makeDV25_625(L"interlace", false),
                                           shiftUp ? source : tnVideoSampling2::makeDV25_625(L"interlace", false),
                                           TN_FR_25, &caches.output, &caches.stop, &caches.quit);
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(encoder->Initialise(), 0);
        auto picture = std::make_shared<UncompressedVideoFrame>(source);
        // Each step of four bytes is one pair of pixels: neutral chroma of 128 and two luma
        // samples of 180. The address is asked for again on each row, so nothing depends on the
        // row length in memory.
        for (std::uint32_t y = 0; y < 576; ++y) {
            std::uint8_t* at = picture->pixelAddress(0, y);
            for (std::uint32_t p = 0; p < 720; p += 2, at += 4) {
                at[0] = 128;
                at[1] = 180;
                at[2] = 128;
                at[3] = 180;
            }
        }
        ASSERT_EQ(encoder->PassData(picture), 0);
        EXPECT_EQ(picture->pixelAddress(0, 575)[1], 180) << "the caller's picture is left as it was";
        const auto out = caches.take(0);
        ASSERT_NE(out, nullptr);
        const fs::path dv = dir / "shift.dv";
        halvex::test::writeFile(dv, std::string(reinterpret_cast<const char*>(out->data()), out->length()));
        const fs::path raw = dir / "shift.yuv";
        const auto decoded =
            halvex::test::run({"ffmpeg", "-v", "error", "-y", "-i", dv.string(), "-f", "rawvideo", raw.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string planes = halvex::test::readFile(raw);
        // Chroma follows the luma in the file, hence at least and not exactly this size. Only the
        // luma plane is looked at.
        ASSERT_GE(planes.size(), 720u * 576);
        // The cast matters where char is signed: a luma of 180 would otherwise be summed as -76.
        auto meanOfRow = [&](int y) {
            int sum = 0;
            for (int x = 0; x < 720; ++x)
                sum += static_cast<std::uint8_t>(planes[static_cast<std::size_t>(y) * 720 + x]);
            return sum / 720;
        };
        // DV coding is lossy, so the means get some tolerance. The last line gets more, as it
        // borders on grey of 180 when it is black.
        EXPECT_NEAR(meanOfRow(570), 180, 4);
        EXPECT_NEAR(meanOfRow(575), shiftUp ? 16 : 180, 6);
    }
}

// Shows that the decoder settles the vertical move from the first frame it gets and keeps to it.
// Each case sends its own first frame and then the same top-field-first frame. A decoder that
// decided anew for each frame would fail the first and third cases.
TEST(DVWrappers, TheFirstFramesDifHeadersSayWhetherPicturesMoveDown) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("dvfield");
    const fs::path dv = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v",
                                                  "1", "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "dv"},
                                                 dir / "one.dv");
    const std::string coded = halvex::test::readFile(dv);
    ASSERT_EQ(coded.size(), 144000u);
    // The VSC pack's first/second-field flag, in the first sequence's third VAUX block.
    constexpr std::size_t kFieldFlag = 5 * 80 + 3 + 5 * 10 + 3;
    // The offset comes to 456: five blocks of 80 bytes, a 3-byte block id, ten packs of 5 bytes
    // and byte 3 of the pack. Clearing bit 0x40 there gives a copy that differs in nothing but the
    // field order it states.
    std::string topFirst = coded;
    topFirst[kFieldFlag] = static_cast<char>(topFirst[kFieldFlag] & ~0x40);
    const struct {
        const char* what;
        std::string first;
        bool shiftDown;
    } cases[] = {
        {"bottom field first, as ffmpeg codes it", coded, true},
        {"flagged top field first", topFirst, false},
        {"no DIF headers: SD DV is bottom field first", std::string(144000, '\0'), true},
    };
    const tnVS sampling = tnVideoSampling2::makeDV25_625(L"interlace", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caches caches(720 * 576 * 2);
        CDecoderDV decoder(sampling, TN_FR_25, &caches.output, &caches.stop, &caches.quit, true);
        ASSERT_EQ(decoder.Initialise(), 0);
        // The second frame's headers change nothing: the first frame decides.
        for (const std::string* bytes : std::initializer_list<const std::string*>{&c.first, &topFirst}) {
            auto read = std::make_shared<VideoTransferBuffer>(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                              144000, 144000, sampling);
            // The pointers are compared, not the contents. In the second case c.first holds the
            // same bytes as topFirst, and both frames would otherwise get number 0.
            read->setFrameNumber(bytes == &c.first ? 0 : 1);
            ASSERT_EQ(decoder.PassData(read), 0);
            EXPECT_EQ(decoder.shiftDown(), c.shiftDown);
        }
        // Frame 0 need only exist, even in the case whose input is all zeros. The picture itself
        // is judged on frame 1, which comes from the same bytes in all three cases.
        ASSERT_NE(caches.take(0), nullptr);
        const auto second = UncompressedVideoFrame::fromTransferBuffer(caches.take(1));
        ASSERT_NE(second, nullptr);
        // Moved down, a picture starts with a black line; ffmpeg's pattern does not.
        const std::uint8_t* top = second->pixelAddress(0, 0);
        bool black = true;
        // A black UYVY line alternates chroma 128 at even bytes and luma 16 at odd ones. All 1440
        // bytes have to match, so dark pattern content does not count as the black line.
        for (std::uint32_t b = 0; b < 720 * 2; ++b) black = black && top[b] == (b % 2 == 0 ? 128 : 16);
        EXPECT_EQ(black, c.shiftDown);
    }
}
