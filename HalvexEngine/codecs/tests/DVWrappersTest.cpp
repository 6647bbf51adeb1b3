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

struct Caches {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};
    explicit Caches(std::int32_t entryBytes) { output.initialise(entryBytes, 1, 4); }

    std::shared_ptr<TransferBuffer> take(std::int32_t frame) {
        tnResult status = -1;
        tnResult result = -1;
        auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out;
    }
};

std::string dvProbe(const fs::path& file) {
    const auto streams =
        halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                           "stream=codec_name,width,height,display_aspect_ratio", "-of", "csv=p=0", file.string()});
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
    const fs::path raw = dir / ("pattern_" + size + ".uyvy");
    const auto made = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=" + size + ":rate=" + rate, "-frames:v", std::to_string(frames),
                                         "-pix_fmt", "uyvy422", "-f", "rawvideo", raw.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return halvex::test::readFile(raw);
}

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
};

std::vector<Variant> variants() {
    using namespace tnVideoSampling2;
    return {
        {"DV25 625", makeDV25_625(L"interlace", false), TN_FR_25, 144000, 720, 576, "720x576", "yuv420p", "25"},
        {"DV25 525", makeDV25_525(L"interlace", false), TN_FR_29_97, 120000, 720, 480, "720x480", "yuv411p",
         "30000/1001"},
        {"DVCPRO25 625", makeDVCPRO25(L"interlace", false, 576), TN_FR_25, 144000, 720, 576, "720x576", "yuv411p",
         "25"},
        {"DVCPRO50 625", makeDVCPRO50(L"interlace", false, 576), TN_FR_25, 288000, 720, 576, "720x576", "yuv422p",
         "25"},
        {"DVCPRO HD 1080i50", makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, 576000, 1920, 1080,
         "1440x1080", "yuv422p", "25"},
        {"DVCPRO HD 1080i59.94", makeDVCPROHDForRate(L"interlace", TN_FR_29_97, 1080), TN_FR_29_97, 480000, 1920, 1080,
         "1280x1080", "yuv422p", "30000/1001"},
        {"DVCPRO HD 720p59.94", makeDVCPROHDForRate(L"progressive", TN_FR_59_94, 720), TN_FR_59_94, 240000, 1280, 720,
         "960x720", "yuv422p", "60000/1001"},
    };
}

tnVS pictureSampling(int width, int height, bool interlaced) {
    return tnVideoSampling2::makeYUV(8, L"uyvy", interlaced ? L"interlace" : L"progressive", width, height, width);
}

}  // namespace dv_test

using namespace dv_test;

TEST(DVWrappers, EachVariantCodesFramesOfItsSizeThatOutsideToolsReadAsFfmpegs) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
    const fs::path dir = halvex::test::freshDir("dvenc");
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.what);
        constexpr int kFrames = 2;
        const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
        const std::string pictures = patternFrames(dir, size, v.ffmpegRate, kFrames);
        const std::size_t pictureBytes = static_cast<std::size_t>(v.width) * v.height * 2;
        ASSERT_EQ(pictures.size(), kFrames * pictureBytes);

        Caches caches(static_cast<std::int32_t>(v.difBytes));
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
            const auto out = caches.take(n);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->length(), v.difBytes);
            coded.append(reinterpret_cast<const char*>(out->data()), out->length());
        }
        const fs::path ours = dir / (std::string("ours_") + v.ffmpegSize + v.ffmpegFormat + ".dv");
        halvex::test::writeFile(ours, coded);
        const fs::path theirs = halvex::test::ffmpegMake(
            {"-f", "lavfi", "-i", std::string("testsrc2=size=") + v.ffmpegSize + ":rate=" + v.ffmpegRate, "-frames:v",
             std::to_string(kFrames), "-pix_fmt", v.ffmpegFormat, "-c:v", "dvvideo", "-f", "dv"},
            dir / (std::string("theirs_") + v.ffmpegSize + v.ffmpegFormat + ".dv"));
        EXPECT_EQ(dvProbe(ours), dvProbe(theirs));
        EXPECT_EQ(fs::file_size(theirs), coded.size());
        if (v.height == 720) {
            // The second frame of a 720-line pair is coded as channels 2 and 3.
            EXPECT_EQ(static_cast<std::uint8_t>(coded[1]) & 0x04, 0x04);
            EXPECT_EQ(static_cast<std::uint8_t>(coded[v.difBytes + 1]) & 0x04, 0);
        }
        const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", ours.string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    }
}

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
        for (std::size_t sequence = 0; sequence < 10; ++sequence) {
            const std::uint8_t* header = out->data() + sequence * 12000;
            EXPECT_EQ(header[0] >> 5, 0) << "a header block starts each sequence";
            EXPECT_EQ(header[4] & 7, c.applicationId) << sequence;
        }
    }
}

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
        Caches caches(1);
        CEncoderDV encoder(c.sampling, c.rate, &caches.output, &caches.stop, &caches.quit);
        encoder.setAspect(c.aspect);
        ASSERT_EQ(encoder.Initialise(), 0);
        EXPECT_EQ(encoder.pictureCode(c.odd), c.code);
    }
}

TEST(DVWrappers, ASamplingWithoutADifFrameSizeFailsInitialise) {
    Caches caches(1);
    const tnVS notDV = pictureSampling(720, 576, true);
    CEncoderDV encoder(notDV, TN_FR_25, &caches.output, &caches.stop, &caches.quit);
    EXPECT_LT(encoder.Initialise(), 0);
    CDecoderDV decoder(notDV, TN_FR_25, &caches.output, &caches.stop, &caches.quit, true);
    EXPECT_LT(decoder.Initialise(), 0);
}

TEST(DVWrappers, ASdPictureOfAnotherWidthIsRefused) {
    Caches caches(576000);
    CEncoderDV encoder(tnVideoSampling2::makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25, &caches.output,
                       &caches.stop, &caches.quit);
    ASSERT_EQ(encoder.Initialise(), 0);
    std::shared_ptr<UncompressedVideoFrame> picture;
    ASSERT_NO_THROW(picture = std::make_shared<UncompressedVideoFrame>(pictureSampling(720, 576, true)));
    try {
        encoder.PassData(picture);
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnCode(0x80E06007));
        EXPECT_EQ(e.message(), L"Expected YUV source buffer to be 1080 or 720 lines, actual value 576");
    }
}
