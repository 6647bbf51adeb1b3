/*
 * Checks how tnH264Attr recognises AVC-Intra and other H.264 streams by their first frame, and how
 * prepareFrame rebuilds a frame inside the caller's buffer with its parameter sets, its header
 * layout and its full size. The first tests join their streams from fixture units; the
 * parameterised ones at the end encode them with ffmpeg. An attribute object first learns the
 * stream, through senseFirstFrame or frameBufferSize, and prepares frames after that, since the
 * frame size or the sets come from the first step. The frame processor follows the same order with
 * its two modes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "H264Fixtures.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"
#include "tnVideoSampling2H264.h"

namespace fs = std::filesystem;
namespace keys = tnAttributeKeys;
namespace test = halvex::test;
using h264_test::bytesOf;
using h264_test::SpsFields;

namespace {

// The size of a whole frame, with the 512-byte block of parameter sets. The same frame without
// that block has 568832 - 512 = 568320 bytes, and the tests hand in both forms.
constexpr std::uint32_t kAvc100At25 = 568832;

// The parameter sets of AVC-Intra 100 1080i.
std::string avc100Sets() { return h264_test::makeSps(h264_test::avcIntra100Fields()) + h264_test::makePps(); }

// Units padded with zero bytes to the size.
std::string padded(std::string units, std::size_t size) {
    // resize also cuts: a size below the length of the units drops their end.
    units.resize(size, '\0');
    return units;
}

// Builds a user data SEI: start code, header 0x06, payload type 5, size 0x10, the 16 bytes 0x40 to
// 0x4F and the closing 0x80, 24 bytes in all. Zeros fill the rest, so seiOf(506) ends in 482
// zeros, while seiOf(20) is cut after 13 of the 16 payload bytes.
std::string seiOf(std::size_t bytes) {
    std::string sei("\0\0\0\1\x06\x05", 6);
    sei += static_cast<char>(0x10);
    for (int i = 0; i < 16; ++i) sei += static_cast<char>(0x40 + i);
    sei += static_cast<char>(0x80);
    return padded(sei, bytes);
}

// Bytes past the frame are 0xEE and not zero, so a later comparison with zero padding passes only
// if the code under test wrote that padding. A capacity below the frame size is raised to it,
// which keeps the copy inside the buffer.
std::vector<std::uint8_t> bufferOf(const std::string& frame, std::size_t capacity) {
    std::vector<std::uint8_t> buffer(std::max(capacity, frame.size()), 0xEE);
    std::memcpy(buffer.data(), frame.data(), frame.size());
    return buffer;
}

// Takes an explicit length because the streams are full of zero bytes that would end a C string.
// The caller keeps from + length within the buffer.
std::string textOf(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t length) {
    return {reinterpret_cast<const char*>(buffer.data()) + from, length};
}

// An attribute set for AVC-Intra 100 1080i at 25 whose frame size is known
// from a first frame that came without its 512-byte header.
tnH264Attr avc100Attributes() {
    tnH264Attr attr(tnVideoSampling2::makeMPEG4_AVCIntra100(keys::kScanInterlace, 1080), TN_FR_25);
    // A delimiter and an IDR slice without parameter sets, 568320 bytes long. frameBufferSize has
    // to answer 568832, the size with the missing block added.
    const std::string first =
        padded(h264_test::delimiter() + h264_test::makeSlice(true, true, 7, 0, 0), kAvc100At25 - 512);
    std::uint32_t size = 0;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(attr.frameBufferSize(bytesOf(first), size), TN_S_OK);
    EXPECT_EQ(size, kAvc100At25);
    return attr;
}

}  // namespace

TEST(AvcIntraSensing, TwoDelimitedFramesWithoutTheirHeaderBlock) {
    const std::string frame =
        padded(h264_test::delimiter() + avc100Sets() + h264_test::makeSlice(true, true, 7, 0, 0), kAvc100At25 - 512);
    tnH264Attr attr;
    // The input holds two frames, so its length of 1136640 bytes is no frame size. The size has to
    // come from where the second delimiter starts.
    EXPECT_EQ(attr.senseFirstFrame(bytesOf(frame + frame), TN_FR_25), TN_FR_25);
    // Both forms are recorded, the measured 568320 and 568832 with the block, while m_FrameBytes
    // below takes the larger one.
    EXPECT_EQ(attr.accessUnitSizes(), (std::set<std::uint32_t>{kAvc100At25 - 512, kAvc100At25}));
    EXPECT_TRUE(attr.attributes().m_Sampling.isAvcIntra100());
    EXPECT_EQ(attr.attributes().m_FrameBytes, kAvc100At25);
    EXPECT_EQ(attr.attributes().m_Aspect, 2);
    EXPECT_TRUE(attr.attributes().m_Valid);
    EXPECT_EQ(attr.parameterSets()->combined(), avc100Sets());
}

TEST(AvcIntraSensing, RefusedFirstFrames) {
    halvex::test::CapturedLog log;
    std::string four;
    // Four units but three different sizes, as 12000 comes twice. That is one more than the two
    // sizes a stream with and without its header block gives.
    for (std::size_t size : {10000, 11000, 12000, 12000}) {
        four += padded(h264_test::delimiter() + avc100Sets() + h264_test::makeSlice(true, true, 7, 0, 0), size);
    }
    tnH264Attr three;
    EXPECT_EQ(three.senseFirstFrame(bytesOf(four), TN_FR_25), TN_FR_UNDEF);
    EXPECT_TRUE(log.contains("Unexpected number of accessUnit sizes 3"));
    EXPECT_FALSE(three.attributes().m_Valid);

    tnH264Attr noSets;
    // 5000 bytes is above the 2048 limit tested below, so the size is not what gets this frame
    // refused.
    EXPECT_EQ(noSets.senseFirstFrame(bytesOf(padded(h264_test::makeSlice(true, true, 7, 0, 0), 5000)), TN_FR_25),
              TN_FR_UNDEF);
    EXPECT_TRUE(log.contains("AVC-I Has no SPS or PPS on first frame"));

    tnH264Attr small;
    EXPECT_EQ(small.senseFirstFrame(bytesOf(avc100Sets() + h264_test::makeSlice(true, true, 7, 0, 0)), TN_FR_25),
              TN_FR_UNDEF)
        << "a frame below 2048 bytes is no frame to size";

    tnH264Attr noRate;
    // Sets and size are sufficient here, so the undefined rate passed in is the one thing that
    // differs from a usable first frame.
    EXPECT_EQ(noRate.senseFirstFrame(bytesOf(padded(avc100Sets() + h264_test::makeSlice(true, true, 7, 0, 0), 9000)),
                                     TN_FR_UNDEF),
              TN_FR_UNDEF);
}

TEST(AvcIntraSensing, LongGopAndIntraStreamsOfOtherKinds) {
    // The loop reads the preset with a default of 0, so a 0 in the table means that the attribute
    // is absent.
    struct Case {
        const char* what;
        SpsFields fields;
        std::size_t frameBytes;
        std::int32_t preset;  // 0: none
        std::int32_t bitRate;
        const wchar_t* brand;
        std::int32_t gopLength;
        const wchar_t* profileKey;  // "H.264 Profile", set when no preset matches
    };
    // The base that the other 1080-line cases copy. 68 map units are 68 * 16 = 1088 lines, and a
    // bottom crop of 4 takes off 4 * 2 = 8 of them in 4:2:0, which leaves 1080.
    SpsFields high;
    high.profile = 100;
    high.level = 41;
    high.heightMapUnits = 68;
    high.cropBottom = 4;
    high.vui = true;
    high.hrdRateValueMinus1 = 781249;  // 50000000 bits per second
    SpsFields xavc = high;
    xavc.profile = 122;
    xavc.chroma = 2;
    // Clears the rate copied from high, so the 50 Mb/s expected for this case is not the figure
    // written into the stream.
    xavc.hrdRateValueMinus1 = 0;
    SpsFields baseline;
    baseline.profile = 66;
    baseline.level = 30;
    // 20 by 15 macroblocks are 320x240 samples.
    baseline.widthMbs = 20;
    baseline.heightMapUnits = 15;
    SpsFields main = baseline;
    main.profile = 77;
    // 45 by 36 macroblocks are 720x576 samples.
    main.widthMbs = 45;
    main.heightMapUnits = 36;
    SpsFields intra = high;
    // Without reference frames no picture can be predicted from another, which makes this an intra
    // stream and explains the expected GOP length of 1.
    intra.maxRefFrames = 0;
    intra.level = 40;
    intra.hrdRateValueMinus1 = 0;
    // Where neither an HRD rate nor a preset applies, the rate is estimated from the frame size.
    // For 4000 bytes the size without the block is 3488, the mean 3744, and 3744 * 25 * 8 = 748800
    // bits per second. For 100000 bytes the mean is 99744 and the rate 19948800.
    const Case cases[] = {
        {"High 4.1 with an HRD rate of 50 Mb/s in 1080p", high, 200000, 31, 50000000, L"MPEG4", 14, nullptr},
        {"High 4:2:2 above level 4.0 is XAVC HD", xavc, 250000, 0, 50000000, L"XAVC", 30, nullptr},
        {"Main 3.0 in SD takes the preset's rate", main, 30000, 1, 10000000, L"MPEG4", 14, nullptr},
        // No preset has this raster.
        {"generic Baseline", baseline, 4000, 0x7FFFFFFF, (4000 + 3488) / 2 * 25 * 8, L"MPEG4", 14, L"Baseline"},
        // The mean of the frame with and without a 512-byte block, 25 times a second.
        {"an intra stream of no AVC-Intra class", intra, 100000, 0, (100000 + 99488) / 2 * 25 * 8, L"avc", 1, nullptr},
    };
    for (const auto& c : cases) {
        const std::string frame =
            padded(h264_test::makeSps(c.fields) + h264_test::makePps() + h264_test::makeSlice(true, true, 7, 0, 0),
                   c.frameBytes);
        tnH264Attr attr;
        EXPECT_EQ(attr.senseFirstFrame(bytesOf(frame), TN_FR_25), TN_FR_25) << c.what;
        const tnVS& vs = attr.attributes().m_Sampling;
        EXPECT_EQ(vs.getInt(keys::kH264Preset, 0), c.preset) << c.what;
        EXPECT_EQ(vs.getInt(keys::kBitRate, 0), c.bitRate) << c.what;
        EXPECT_EQ(vs.getString(keys::kBrand, L""), c.brand) << c.what;
        EXPECT_EQ(vs.getInt(keys::kMpegMaxGopLength, 0), c.gopLength) << c.what;
        // The size stays as measured, with no 512 bytes added as in the AVC-Intra 100 test above.
        EXPECT_EQ(attr.attributes().m_FrameBytes, c.frameBytes) << c.what;
        // With a null profileKey the default passed to getString has to come back, which shows
        // that the key was not set.
        EXPECT_EQ(vs.getString(keys::kH264Profile, L"none"), c.profileKey ? c.profileKey : L"none") << c.what;
        if (c.profileKey) {
            EXPECT_EQ(vs.getInt(keys::kH264Level, 0), 30) << c.what;
        }
    }
}

TEST(AvcIntraFrames, DelimiterWithThreeByteStartCodeAndAnSeiOf506Bytes) {
    halvex::test::CapturedLog log;
    tnH264Attr attr = avc100Attributes();
    const std::string slice = h264_test::makeSlice(true, true, 7, 0, 0);
    // The delimiter has 5 bytes here, so the slice starts at 5 + 506 + 700 = 1211 and has to move
    // to 9728. What this pushes past the end of the frame is zero padding.
    const std::string frame =
        padded(std::string("\0\0\1\x09\x10", 5) + seiOf(506) + seiOf(700) + slice, kAvc100At25 - 512);
    auto buffer = bufferOf(frame, kAvc100At25);
    std::uint32_t length = 0;
    ASSERT_EQ(attr.prepareFrame(buffer.data(), static_cast<std::uint32_t>(frame.size()), kAvc100At25, length), TN_S_OK);
    EXPECT_EQ(length, kAvc100At25);
    EXPECT_TRUE(log.contains("NAL Unit Delimiter has two leading zeros, adding an extra one"));

    // The frame brings no sets of its own, so the ones expected in it are the canned ones for the
    // same sampling and rate.
    const std::string canned =
        tnH264Attr::cannedParameterSets(tnVideoSampling2::makeMPEG4_AVCIntra100(keys::kScanInterlace, 1080), TN_FR_25);
    EXPECT_EQ(textOf(buffer, 0, 6), std::string("\0\0\0\1\x09\x10", 6));
    // Delimiter and sets fill the first block exactly: 6 + 506 = 512.
    EXPECT_EQ(textOf(buffer, 6, 506), canned.substr(0, 506)) << "the sets of the canned header";
    // Without the filler the SEI would run from 512 to 1018. The six bytes in front of it, a start
    // code, a header of type 12 and a stop bit, move its end to 1024, so the second SEI starts on
    // a multiple of 512.
    EXPECT_EQ(textOf(buffer, 512, 6), std::string("\0\0\0\1\x0C\x80", 6)) << "a filler before the first SEI";
    EXPECT_EQ(textOf(buffer, 518, 506), seiOf(506));
    EXPECT_EQ(textOf(buffer, 1024, 700), seiOf(700));
    // The rest of the header is zeros up to 9728, which is 19 blocks of 512 bytes and the place of
    // the first slice.
    EXPECT_EQ(textOf(buffer, 1724, 9728 - 1724), std::string(9728 - 1724, '\0'));
    EXPECT_EQ(textOf(buffer, 9728, slice.size()), slice);
    EXPECT_EQ(textOf(buffer, 9728 + slice.size(), kAvc100At25 - 9728 - slice.size()),
              std::string(kAvc100At25 - 9728 - slice.size(), '\0'));
}

TEST(AvcIntraFrames, FirstSeiEndingInSixZerosMakesRoomForTheFiller) {
    tnH264Attr attr = avc100Attributes();
    const std::string frame =
        padded(h264_test::delimiter() + seiOf(1024) + h264_test::makeSlice(true, true, 7, 0, 0), kAvc100At25 - 512);
    auto buffer = bufferOf(frame, kAvc100At25);
    std::uint32_t length = 0;
    ASSERT_EQ(attr.prepareFrame(buffer.data(), static_cast<std::uint32_t>(frame.size()), kAvc100At25, length), TN_S_OK);
    EXPECT_EQ(textOf(buffer, 512, 6), std::string("\0\0\0\1\x0C\x80", 6));
    // The SEI gives up six of its trailing zeros, so filler and SEI together take 6 + 1018 = 1024
    // bytes and end at 1536, where the SEI alone would have ended. Its message fills just the
    // first 24 bytes and is not touched.
    EXPECT_EQ(textOf(buffer, 518, 1018), seiOf(1018));
    EXPECT_EQ(textOf(buffer, 1536, 5), std::string("\0\0\0\0\0", 5));
}

TEST(AvcIntraFrames, RefusedFramesAndBuffers) {
    halvex::test::CapturedLog log;
    tnH264Attr attr = avc100Attributes();
    // The memory is 600000 bytes, more than the capacity of 568831 passed below, so the refusal
    // has to come from the argument.
    const std::string frame = padded(h264_test::delimiter() + h264_test::makeSlice(true, true, 7, 0, 0), 600000);
    auto buffer = bufferOf(frame, kAvc100At25);
    std::uint32_t length = 0;
    try {
        attr.prepareFrame(buffer.data(), kAvc100At25 - 512, kAvc100At25 - 1, length);
        // FAIL returns from the test, so the checks after the try block run only when the
        // exception was thrown and caught.
        FAIL() << "a buffer one byte short of the frame size";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnH264Attr::kBufferTooSmall);
        EXPECT_EQ(e.message(), L"AVC-I buffer too small");
    }
    EXPECT_TRUE(log.contains("AVC-I buffer too small 568831 < 568832"));

    const std::string noSlice = padded(h264_test::delimiter() + seiOf(100), kAvc100At25);
    auto withoutSlice = bufferOf(noSlice, kAvc100At25);
    // The same code arrives as a return value here, while the short buffer above raised it as an
    // exception, so a caller has to handle both ways.
    EXPECT_EQ(attr.prepareFrame(withoutSlice.data(), kAvc100At25, kAvc100At25, length), tnH264Attr::kBufferTooSmall);
    EXPECT_EQ(textOf(withoutSlice, 0, kAvc100At25), noSlice) << "a frame without a slice stays as it was";

    // Slice data up to the frame's end that the header pushes out: logged once.
    std::string full = h264_test::delimiter() + h264_test::makeSlice(true, true, 7, 0, 0);
    // Bytes of 0x5A instead of zeros make the tail count as slice data. The slice moves from 6 to
    // 9728, so the frame would end at 568832 + 9722 = 578554, the 0x8d3fa of the message, and its
    // last 9722 bytes are lost.
    full.resize(kAvc100At25, '\x5A');
    // The second round repeats the frame on the same attr: it is cut and accepted again, but no
    // second line may appear in the log.
    for (int i = 0; i < 2; ++i) {
        auto truncated = bufferOf(full, kAvc100At25);
        EXPECT_EQ(attr.prepareFrame(truncated.data(), kAvc100At25, kAvc100At25, length), TN_S_OK);
        EXPECT_EQ(textOf(truncated, 9728, kAvc100At25 - 9728), full.substr(6, kAvc100At25 - 9728));
    }
    EXPECT_EQ(log.linesWith("Truncating AVC-I frame").size(), 1u);
    EXPECT_TRUE(log.contains("Truncating AVC-I frame that exceeds EUBC size 0x8d3fa > 0x8ae00 bytes"));
}

TEST(H264Frames, ParameterSetsGoBeforeTheFirstSlice) {
    halvex::test::CapturedLog log;
    SpsFields fields;
    fields.profile = 77;
    fields.level = 30;
    fields.widthMbs = 20;
    fields.heightMapUnits = 15;
    const std::string sets = h264_test::makeSps(fields) + h264_test::makePps();
    tnH264Attr attr;
    // This frame teaches attr its parameter sets. The frame prepared below has none, so the
    // inserted ones come from here.
    ASSERT_EQ(attr.senseFirstFrame(bytesOf(padded(sets + h264_test::makeSlice(true, true, 7, 0, 0), 5000)), TN_FR_25),
              TN_FR_25);
    const std::string slice = h264_test::makeSlice(false, true, 5, 1, 2);
    const std::string frame = h264_test::delimiter() + seiOf(20) + slice;

    // Exactly the room for frame and sets, so a buffer without a spare byte has to be accepted.
    auto buffer = bufferOf(frame, frame.size() + sets.size());
    std::uint32_t length = 0;
    ASSERT_EQ(attr.prepareFrame(buffer.data(), static_cast<std::uint32_t>(frame.size()),
                                static_cast<std::uint32_t>(buffer.size()), length),
              TN_S_OK);
    EXPECT_EQ(length, frame.size() + sets.size());
    EXPECT_EQ(textOf(buffer, 0, length), h264_test::delimiter() + sets + seiOf(20) + slice)
        << "before the SEI, the first unit of types 1 to 6";

    // One byte short of the room: refused, the frame untouched.
    auto tight = bufferOf(frame, frame.size() + sets.size() - 1);
    EXPECT_EQ(attr.prepareFrame(tight.data(), static_cast<std::uint32_t>(frame.size()),
                                static_cast<std::uint32_t>(tight.size()), length),
              tnH264Attr::kBufferTooSmall);
    EXPECT_EQ(length, frame.size());
    EXPECT_EQ(textOf(tight, 0, frame.size()), frame);
    EXPECT_TRUE(log.contains("H.264 buffer too small for parameter sets " + std::to_string(tight.size()) + " < " +
                             std::to_string(frame.size() + sets.size())));

    // A frame that carries its sets gets none.
    const std::string carrying = sets + slice;
    // There is room for a second copy of the sets, so the unchanged length shows that their
    // presence decided and not the capacity.
    auto own = bufferOf(carrying, carrying.size() + sets.size());
    EXPECT_EQ(attr.prepareFrame(own.data(), static_cast<std::uint32_t>(carrying.size()),
                                static_cast<std::uint32_t>(own.size()), length),
              TN_S_OK);
    EXPECT_EQ(length, carrying.size());
}

namespace {

// One encoder setup and the result expected for it. rate and frameRate give the same rate twice,
// as text for ffmpeg and as the enum for the code under test, and have to agree. The ending of
// size also tells the tests which height and header length apply.
struct AvcIntraCase {
    const char* name;
    int avcClass;
    std::string size;
    std::string pixelFormat;
    bool interlaced;
    std::string rate;
    EFrameRate frameRate;
    std::uint32_t frameBytes;
};

// The static inside the function is built on first use, so the registration at the end can ask for
// its size whatever the order in which globals are initialised.
const std::vector<AvcIntraCase>& avcIntraCases() {
    static const std::vector<AvcIntraCase> cases{
        {"class50_1080i25", 50, "1440x1080", "yuv420p10le", true, "25", TN_FR_25, 281088},
        {"class100_1080i25", 100, "1920x1080", "yuv422p10le", true, "25", TN_FR_25, 568832},
        {"class100_720p50", 100, "1280x720", "yuv422p10le", false, "50", TN_FR_50, 284672},
        {"class50_1080p2997", 50, "1440x1080", "yuv420p10le", false, "30000/1001", TN_FR_29_97, 232960},
    };
    return cases;
}

// A frame as a container stores it: length-prefixed units, without the
// 512-byte block of parameter sets that follows the delimiter.
std::string containerSample(const std::string& frame) {
    // Keeps the 6 bytes of the delimiter and drops bytes 6 to 517. The frame must begin with a
    // delimiter that has a four-byte start code, and substr throws if it is shorter than 518
    // bytes.
    const std::string stripped = frame.substr(0, 6) + frame.substr(518);
    std::string sample;
    tnH264rbsp::NalScanner units(bytesOf(stripped));
    for (auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        // Starting at the header byte leaves the start code out; the length put in front takes its
        // place.
        const std::string body = stripped.substr(unit->header(), unit->end - unit->header());
        const auto length = static_cast<std::uint32_t>(body.size());
        // The length goes out with its highest byte first: a body of 300 bytes gets 00 00 01 2C.
        sample += std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                              static_cast<char>(length >> 8), static_cast<char>(length)};
        sample += body;
    }
    return sample;
}

// Encodes three frames of the chosen case before a test runs, and keeps them both as a file for
// the decoder and as bytes for splitting into frames.
class Libx264AvcIntra : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg");
        const AvcIntraCase& c = avcIntraCases()[GetParam()];
        std::vector<std::string> options{"-avcintra-class", std::to_string(c.avcClass)};
        if (c.interlaced) options.insert(options.end(), {"-x264-params", "interlaced=1:tff=1"});
        std::string error;
        m_file = h264_test::x264(c.size, c.rate, 3, c.pixelFormat, options, error);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // count on a stream being there.
        ASSERT_FALSE(m_file.empty()) << error;
        m_stream = test::readFile(m_file);
    }

    // The sampling is stated from the table and not sensed from the stream, as the processor takes
    // it in its constructor. A size that does not end in 720 counts as 1080 lines, and a class
    // other than 50 as class 100.
    tnVS description() const {
        const AvcIntraCase& c = avcIntraCases()[GetParam()];
        const std::wstring scan = c.interlaced ? keys::kScanInterlace : keys::kScanProgressive;
        const std::int32_t height = c.size.ends_with("720") ? 720 : 1080;
        return c.avcClass == 50 ? tnVideoSampling2::makeMPEG4_AVCIntra50(scan, height)
                                : tnVideoSampling2::makeMPEG4_AVCIntra100(scan, height);
    }

    fs::path m_file;
    std::string m_stream;
};

}  // namespace

TEST_P(Libx264AvcIntra, ClassifiedByItsFirstFrame) {
    const AvcIntraCase& c = avcIntraCases()[GetParam()];
    const auto frames = h264_test::accessUnits(m_stream);
    ASSERT_EQ(frames.size(), 3u);
    tnH264Attr attr;
    EXPECT_EQ(attr.senseFirstFrame(bytesOf(frames[0]), c.frameRate), c.frameRate);
    const tnVS& vs = attr.attributes().m_Sampling;
    EXPECT_EQ(vs.isAvcIntra50(), c.avcClass == 50);
    EXPECT_EQ(vs.isAvcIntra100(), c.avcClass == 100);
    EXPECT_EQ(vs.getString(keys::kScan, L""), c.interlaced ? keys::kScanInterlace : keys::kScanProgressive);
    EXPECT_EQ(attr.attributes().m_FrameBytes, c.frameBytes);
    // One frame that carries its block is enough to get both sizes: the one without the block is
    // worked out from it.
    EXPECT_EQ(attr.accessUnitSizes(), (std::set<std::uint32_t>{c.frameBytes - 512, c.frameBytes}));
    EXPECT_TRUE(tnH264Attr::isAvcIntraFrameSize(c.frameBytes));
}

TEST_P(Libx264AvcIntra, ContainerSamplesPreparedStillDecode) {
    const AvcIntraCase& c = avcIntraCases()[GetParam()];
    const auto frames = h264_test::accessUnits(m_stream);
    tnAvcIntraFrameProcessor processor(description(), c.frameRate);
    std::string prepared;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string sample = containerSample(frames[i]);
        auto buffer = bufferOf(sample, c.frameBytes);
        std::uint32_t length = 0;
        // The first sample goes through twice, once in kFrameSize mode to get the frame size and
        // then in kPrepare mode, which stays set for the remaining samples.
        if (i == 0) {
            processor.setMode(tnAvcIntraFrameProcessor::kFrameSize);
            ASSERT_EQ(
                processor.process(0, buffer.data(), static_cast<std::uint32_t>(sample.size()), c.frameBytes, length),
                TN_S_OK);
            EXPECT_EQ(length, c.frameBytes) << "the frame came without its 512-byte block";
            // The first call had write access to the buffer, so the sample is copied afresh and
            // the second call starts from known bytes.
            buffer = bufferOf(sample, c.frameBytes);
            processor.setMode(tnAvcIntraFrameProcessor::kPrepare);
        }
        ASSERT_EQ(processor.process(static_cast<std::uint32_t>(i), buffer.data(),
                                    static_cast<std::uint32_t>(sample.size()), c.frameBytes, length),
                  TN_S_OK);
        ASSERT_EQ(length, c.frameBytes);
        prepared += textOf(buffer, 0, length);
    }
    const fs::path file = test::freshDir("avci") / "prepared.264";
    test::writeFile(file, prepared);
    // Compares decoded pictures and not bytes, because the prepared frames may differ from the
    // encoder's in sets and padding and still have to show the same images.
    EXPECT_EQ(h264_test::decodedHashes(file), h264_test::decodedHashes(m_file));
    // The layout: the delimiter, the sets in their blocks, the slices after the header.
    const auto units = h264_test::accessUnits(prepared);
    ASSERT_EQ(units.size(), frames.size());
    // The header is 11 blocks of 512 bytes in 720 lines and 19 blocks in 1080.
    const std::size_t header = c.size.ends_with("720") ? 5632 : 9728;
    // The second frame is checked because it went through kPrepare alone. Byte 5, the content of
    // the delimiter, is left out of the comparison.
    EXPECT_EQ(units[1].substr(0, 5), std::string("\0\0\0\1\x09", 5));
    EXPECT_EQ(units[1].substr(6, 5), std::string("\0\0\0\1\x67", 5));
    // The sequence set with its padding takes the 250 bytes from 6 to 256, and the picture set
    // follows there.
    EXPECT_EQ(units[1].substr(256, 5), std::string("\0\0\0\1\x68", 5));
    // Four bytes of start code put the header byte at header + 4, and its low five bits are the
    // unit type.
    EXPECT_EQ(units[1][header + 4] & 0x1F, 5) << "an IDR slice right after the header";
}

// GoogleTest wants unique names of letters, digits and underscores here, so the names in the table
// have to keep to that.
std::string avcIntraName(const ::testing::TestParamInfo<std::size_t>& info) { return avcIntraCases()[info.param].name; }

// Range leaves out its end value, so the indexes run from 0 to 3. Both bounds must have one type,
// hence std::size_t{0}.
INSTANTIATE_TEST_SUITE_P(Classes, Libx264AvcIntra, ::testing::Range(std::size_t{0}, avcIntraCases().size()),
                         avcIntraName);
