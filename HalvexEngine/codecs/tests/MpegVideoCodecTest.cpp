#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CDecoderMPEGVideo.h"
#include "DecoderFactory.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2MPEG2.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An elementary stream cut as the readers deliver it: one picture a buffer,
// the sequence and GOP headers in front of the picture they open.
std::vector<Bytes> pictures(const std::string& stream) {
    std::vector<Bytes> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t begin = 0;
    bool holdsPicture = false;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const std::uint8_t code = bytes[i + 3];
        const bool opens = code == 0x00 || code == 0xB3 || code == 0xB8;
        if (opens && holdsPicture) {
            out.emplace_back(bytes + begin, bytes + i);
            begin = i;
            holdsPicture = false;
        }
        if (code == 0x00) holdsPicture = true;
    }
    if (holdsPicture) out.emplace_back(bytes + begin, bytes + stream.size());
    return out;
}

struct Decoding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Transfer Video Cache", CReaderFrameCache::kVideo, stop};
    std::unique_ptr<CDecoderEncoder> decoder;

    explicit Decoding(const tnVS& source) {
        output.initialise(720 * 608 * 2, 1, 32);
        decoder = createDecoder(source, TN_FR_25, &output, &stop, &quit, false);
    }
    tnResult pass(const Bytes& bytes, std::uint32_t frame, tnResult status = TN_S_OK) {
        auto buffer = std::make_shared<TransferBuffer>(bytes.data(), static_cast<std::uint32_t>(bytes.size() + 1),
                                                       static_cast<std::uint32_t>(bytes.size()));
        buffer->setFrameNumber(frame);
        buffer->setFrameStatus(status);
        return decoder->PassData(buffer);
    }
    std::shared_ptr<UncompressedVideoFrame> take(std::int32_t frame) {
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
    const std::uint8_t* cbPlane = planes + width * height;
    const std::uint8_t* crPlane = cbPlane + width * height / 4;
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.pixelAddress(0, y);
        for (std::uint32_t p = 0; p < width; p += 2, row += 4) {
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
    constexpr std::size_t kPlanesBytes = 720 * 576 * 3 / 2;
    ASSERT_EQ(planes.size(), 10 * kPlanesBytes);

    Decoding run(tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"));
    ASSERT_NE(run.decoder, nullptr);
    ASSERT_EQ(run.decoder->Initialise(), 0);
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
    EXPECT_EQ(run.pass(frames[2], 3, tnCode(0x00E08017)), 0);
    EXPECT_EQ(run.pass(frames[2], 4, tnCode(0x00E08017)), tnCode(0x00E0801A));
    ASSERT_NE(run.take(0), nullptr);
    const auto second = run.take(1);
    const auto repeated = run.take(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(0, std::memcmp(second->data(), repeated->data(), 1440u * 576));
    std::int32_t last = -1;
    ASSERT_TRUE(run.output.lastWrittenFrame(last));
    EXPECT_EQ(last, 2) << "nothing after the range";
}
