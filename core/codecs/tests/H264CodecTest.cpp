/*
 * Checks how raw H.264 is sensed and then read one frame at a time, mostly for AVC-Intra, whose
 * frames have a fixed size. Sensing fills the attributes from which the wrapper takes its frame
 * sizes, so validate comes before readFrame unless a test sets the attributes by hand. Scripted
 * essences record the calls made on them, so seeks and byte counts are compared as well as
 * results. The processor tests feed single frames straight to the step that turns length prefixes
 * into start codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "H264Fixtures.h"
#include "ScriptedEssence.h"
#include "TestSupport.h"
#include "VideoFixtures.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnH264.h"
#include "tnVideoSampling2H264.h"

namespace keys = tnAttributeKeys;
namespace test = halvex::test;

namespace {

// An essence in memory whose size is known, as a file's is.
class SizedEssence : public ScriptedEssence {
public:
    using ScriptedEssence::ScriptedEssence;
    void refreshSize() override { noteSize(bytes.size()); }
};

// Two AVC-Intra 100 1080i frames at 25, each without its 512-byte block.
std::vector<std::uint8_t> avc100Frames() {
    std::string frame = h264_test::delimiter() + h264_test::makeSps(h264_test::avcIntra100Fields()) +
                        h264_test::makePps() + h264_test::makeSlice(true, true, 7, 0, 0);
    // Zeros fill the frame up to 568320 bytes, the full 568832 less 512. Annex B allows zero bytes
    // after a NAL unit, so the padding adds no unit.
    frame.resize(568320, '\0');
    const std::string both = frame + frame;
    return {both.begin(), both.end()};
}

// Reads frames 0 to 2 through the wrapper and compares each with the frame of
// the stream.
void expectFramesOfStream(tnH264Wrapper& wrapper, const std::string& stream, std::uint32_t frameBytes,
                          const char* what) {
    ASSERT_EQ(wrapper.open(), TN_S_OK);
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> frame(frameBytes);
        std::uint32_t length = 0;
        ASSERT_EQ(wrapper.readFrame(tnEssence::kTrackVideo, i, 0, 0, frameBytes, 0, 1, frame.data(), nullptr, &length),
                  TN_S_OK);
        ASSERT_EQ(length, frameBytes);
        // The comparison is reduced to a bool, so a mismatch prints the case and the frame number
        // and not hundreds of thousands of bytes.
        EXPECT_TRUE(std::memcmp(frame.data(), stream.data() + std::size_t{i} * frameBytes, length) == 0)
            << what << ": frame " << i;
    }
    wrapper.close();
}

tnVS avc100Description() { return tnVideoSampling2::makeMPEG4_AVCIntra100(keys::kScanInterlace, 1080); }

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// The read is the smaller of the file size and 5000000, with one case on each side of the limit.
// Zeros hold no start code, so sensing must fail and leave the codec not validated.
TEST(H264Codec, ValidateReadsAtMost5000000Bytes) {
    struct Case {
        std::size_t fileBytes;
        const char* read;
    };
    for (const Case& c : {Case{3000000, "read 3000000"}, Case{7000000, "read 5000000"}}) {
        halvex::test::CapturedLog log;
        SizedEssence essence(std::vector<std::uint8_t>(c.fileBytes, 0));
        tnH264 codec;
        EXPECT_EQ(codec.validate(TN_FR_25, essence), tnCodec::kNotSensed);
        // The whole list is compared, so a second read or a seek would fail the test too.
        EXPECT_EQ(essence.calls, (std::vector<std::string>{"open 14", c.read}));
        EXPECT_FALSE(codec.validated());
        EXPECT_TRUE(log.contains("H264 validate ..."));
        EXPECT_TRUE(log.contains("H.264 validate : Not a H.264 file ?"));
    }
}

TEST(H264Codec, ValidateSensesAndKeepsTheRateItHolds) {
    SizedEssence essence(avc100Frames());
    tnH264 codec;
    EXPECT_EQ(codec.number(), tnCodec::kNumberH264);
    EXPECT_EQ(codec.probeBytes(), 5000000u);
    EXPECT_EQ(codec.essenceHint(), 10);
    EXPECT_EQ(codec.formatCode(), 0);
    ASSERT_EQ(codec.validate(TN_FR_25, essence), TN_S_OK);
    EXPECT_TRUE(codec.validated());
    tnEssenceAttr attr;
    EXPECT_TRUE(codec.getEssenceAttr(attr));
    EXPECT_TRUE(attr.m_Sampling.isAvcIntra100());
    // The stored frames have 568320 bytes, but the attribute counts the 512-byte block that a read
    // puts back: 568320 + 512 = 568832.
    EXPECT_EQ(attr.m_FrameBytes, 568832u);
    EXPECT_EQ(attr.m_FrameRate, TN_FR_25);
    EXPECT_EQ(codec.attributes().frameSize(), 568832u) << "the size of a frame, not of the bytes sensed";

    // A rate the attributes hold stays.
    tnH264 given;
    tnEssenceAttr at25;
    at25.m_FrameRate = TN_FR_25;
    given.assignEssenceAttr(at25);
    SizedEssence again(avc100Frames());
    // The call offers 29.97, but the 25 already held wins; the codec above was given no rate
    // beforehand and took the one passed in.
    EXPECT_EQ(given.validate(TN_FR_29_97, again), TN_S_OK);
    EXPECT_EQ(given.attributes().attributes().m_FrameRate, TN_FR_25);

    // The clone describes the same sampling, validated, without the sets.
    const std::unique_ptr<tnCodec> clone = codec.clone();
    auto* h264 = dynamic_cast<tnH264*>(clone.get());
    ASSERT_NE(h264, nullptr);
    EXPECT_TRUE(h264->validated());
    EXPECT_EQ(h264->number(), tnCodec::kNumberH264);
    tnVS sampling;
    EXPECT_TRUE(h264->getVideoSampling(sampling));
    EXPECT_EQ(sampling, attr.m_Sampling);
    EXPECT_FALSE(h264->attributes().parameterSets());
    // Cloning must not take the sets away from the source.
    EXPECT_TRUE(codec.attributes().parameterSets());

    // setEssenceAttr changes nothing; setVideoSampling replaces the keys.
    tnEssenceAttr other;
    other.m_FrameBytes = 1;
    codec.setEssenceAttr(other);
    EXPECT_EQ(codec.attributes().attributes().m_FrameBytes, 568832u);
    codec.setVideoSampling(tnVS(L"mpeg4", L"h264"));
    EXPECT_TRUE(codec.getVideoSampling(sampling));
    EXPECT_EQ(sampling, tnVS(L"mpeg4", L"h264"));
}

// The attributes are set by hand, so the list of calls holds nothing from sensing. Frame 0 is read
// with its block and the later ones without, which puts frame i > 0 at 568832 + (i - 1) * 568320;
// frame 2 starts at 568832 + 568320 = 1137152.
TEST(H264Wrapper, FramesAfterTheFirstFollowItAtTheSmallerSize) {
    auto essence = std::make_shared<ScriptedEssence>(std::vector<std::uint8_t>(3 * 568832, 0));
    auto codec = std::make_unique<tnH264>();
    codec->attributes() = tnH264Attr(avc100Description(), TN_FR_25);
    auto wrapper = tnH264Wrapper::create(essence, std::move(codec));
    std::vector<std::uint8_t> frame(568832);
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t length = 0;
        // The result is left unchecked: the bytes are all zero, and just the seeks and reads count
        // here.
        wrapper->readFrame(tnEssence::kTrackVideo, i, 0, 0, 568832, 0, 1, frame.data(), nullptr, &length);
    }
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"seek 0", "read 568832", "seek 568832", "read 568320",
                                                        "seek 1137152", "read 568320"}));

    // Frames past the first 4 GiB are addressed in 64 bits.
    essence->calls.clear();
    wrapper->readFrame(tnEssence::kTrackVideo, 10000, 0, 0, 568832, 0, 1, frame.data(), nullptr, nullptr);
    // The suffix ull makes the product 64 bits wide: 568832 + 9999 * 568320 = 5683200512, above
    // 2^32 = 4294967296. The essence holds just three frames, so only the first call, the seek, is
    // checked.
    EXPECT_EQ(essence->calls.front(), "seek " + std::to_string(568832 + 9999ull * 568320));

    // Too little room for a frame: nothing is read.
    essence->calls.clear();
    halvex::test::CapturedLog log;
    // The room is one byte less than frame 1 takes in the file. The size has to be checked before
    // the seek, since the list of calls must stay empty.
    EXPECT_EQ(wrapper->readFrame(tnEssence::kTrackVideo, 1, 0, 0, 568319, 0, 1, frame.data(), nullptr, nullptr),
              tnH264Attr::kBufferTooSmall);
    EXPECT_TRUE(essence->calls.empty());
    EXPECT_TRUE(log.contains("AVC-I buffer too small 568319 < 568320"));
}

// Two refusals are told apart by their codes: an H.264 codec that has sensed nothing, and a codec
// of another kind. Both must come before any call on the essence.
TEST(H264Wrapper, ReadsOnlyThroughAnH264CodecThatSensedTheEssence) {
    halvex::test::CapturedLog log;
    auto essence = std::make_shared<ScriptedEssence>(std::vector<std::uint8_t>(1000, 0));
    auto wrapper = tnH264Wrapper::create(essence);
    std::vector<std::uint8_t> frame(1000);
    EXPECT_EQ(wrapper->readFrame(tnEssence::kTrackVideo, 0, 0, 0, 1000, 0, 1, frame.data(), nullptr, nullptr),
              tnCodec::kNotSensed);
    EXPECT_TRUE(log.contains("H.264 frame sizes unknown: the essence was not validated"));

    wrapper->setCodec(new tnNullCodec);
    // Two attempts must give two log lines, so the refusal is reported on each read and not just
    // on the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(wrapper->readFrame(tnEssence::kTrackVideo, 0, 0, 0, 1000, 0, 1, frame.data(), nullptr, nullptr),
                  tnH264Wrapper::kNoH264Codec);
    }
    EXPECT_EQ(log.linesWith("Error retrieving H.264 codec").size(), 2u);
    EXPECT_TRUE(essence->calls.empty());
}

TEST(H264Wrapper, RawAvcIntraFileFrameByFrame) {
    HALVEX_NEED_TOOLS("ffmpeg");
    struct Case {
        int avcClass;
        const char* size;
        const char* pixelFormat;
        std::uint32_t frameBytes;
    };
    for (const Case& c :
         {Case{50, "1440x1080", "yuv420p10le", 281088}, Case{100, "1920x1080", "yuv422p10le", 568832}}) {
        std::string error;
        const auto file = h264_test::x264(
            c.size, "25", 3, c.pixelFormat,
            {"-avcintra-class", std::to_string(c.avcClass), "-x264-params", "interlaced=1:tff=1"}, error);
        ASSERT_FALSE(file.empty()) << error;
        const std::string stream = test::readFile(file);
        // The comparisons below cut the stream at multiples of frameBytes, so it has to be exactly
        // three frames long, for class 50 3 * 281088 = 843264 bytes.
        ASSERT_EQ(stream.size(), 3u * c.frameBytes);

        auto wrapper = tnH264Wrapper::create(video_test::essenceOn(file));
        ASSERT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
        tnEssenceAttr attr;
        EXPECT_TRUE(wrapper->getEssenceAttr(attr));
        EXPECT_EQ(attr.m_Sampling.isAvcIntra50(), c.avcClass == 50);
        EXPECT_EQ(attr.m_Sampling.isAvcIntra100(), c.avcClass == 100);
        EXPECT_EQ(attr.m_FrameBytes, c.frameBytes);

        // The layout libx264 writes is the fixed layout: preparing changes nothing.
        expectFramesOfStream(*wrapper, stream, c.frameBytes, "every frame with its block");

        // Only the first frame with its 512-byte block of parameter sets, as
        // some recorders write: the later frames sit 512 bytes closer, and
        // each read comes back in the full layout.
        std::string firstWithBlock = stream.substr(0, c.frameBytes);
        for (std::uint32_t i = 1; i < 3; ++i) {
            const std::string frame = stream.substr(std::size_t{i} * c.frameBytes, c.frameBytes);
            // Bytes 0 to 5 are the access unit delimiter with its start code and stay. Bytes 6 to
            // 517 are the block and are cut, so the rest resumes at 6 + 512 = 518.
            firstWithBlock += frame.substr(0, 6) + frame.substr(518);
        }
        const auto mixed = test::freshDir("avci") / "mixed.264";
        test::writeFile(mixed, firstWithBlock);
        auto reader = tnH264Wrapper::create(video_test::essenceOn(mixed));
        ASSERT_TRUE(reader->validate(TN_FR_25, reader->getCodec(), 0));
        expectFramesOfStream(*reader, stream, c.frameBytes, "blocks only in the first frame");
    }
}

// Prefix and start code are both four bytes long, so a frame is converted in place and keeps its
// length: 4 + 10 + 4 + 20 = 38 bytes before and after.
TEST(AvcIntraFrameProcessor, LengthPrefixesBecomeStartCodes) {
    struct Case {
        const char* what;
        std::string frame;
        std::string converted;  // empty: refused
    };
    const std::string unit10("\x09\x10\x01\x02\x03\x04\x05\x06\x07\x08", 10);
    const std::string unit20(20, '\x41');
    const std::string startCode("\0\0\0\1", 4);
    // A start code taken for a length would mean 1, and the next prefix, five bytes in, would be
    // 10 01 02 03, far past the end; the first case shows that such a frame stays as it is. The
    // refused lengths are 0, then 2 with one byte left, and 0x80000001, which would be negative as
    // a signed 32-bit number and so pass a plain check against the end.
    const Case cases[] = {
        {"already start codes", startCode + unit10 + startCode + unit20, startCode + unit10 + startCode + unit20},
        {"two units of 10 and 20 bytes", std::string("\0\0\0\x0A", 4) + unit10 + std::string("\0\0\0\x14", 4) + unit20,
         startCode + unit10 + startCode + unit20},
        {"four bytes left at the end stay", std::string("\0\0\0\x0A", 4) + unit10 + "\x01\x02\x03\x04",
         startCode + unit10 + "\x01\x02\x03\x04"},
        {"a length of 0", std::string("\0\0\0\x0A", 4) + unit10 + std::string("\0\0\0\0\x41", 5), ""},
        {"a length past the end", std::string("\0\0\0\x0A", 4) + unit10 + std::string("\0\0\0\x02\x41", 5), ""},
        {"a length above 2^31", std::string("\x80\0\0\x01\x41\x42", 6), ""},
    };
    for (const auto& c : cases) {
        halvex::test::CapturedLog log;
        tnAvcIntraFrameProcessor processor(avc100Description(), TN_FR_25);
        auto frame = bytesOf(c.frame);
        std::uint32_t length = 0;
        if (c.converted.empty()) {
            try {
                processor.process(7, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                  static_cast<std::uint32_t>(frame.size()), length);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const tnException& e) {
                EXPECT_EQ(e.code(), tnAvcIntraFrameProcessor::kBadUnitLength) << c.what;
                EXPECT_EQ(e.message(), L"H.264 frame NALU start code error [frame=7]") << c.what;
            }
            EXPECT_TRUE(log.contains("H.264 frame NALU start code error [frame=7]")) << c.what;
            continue;
        }
        EXPECT_EQ(processor.process(7, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                    static_cast<std::uint32_t>(frame.size()), length),
                  TN_S_OK)
            << c.what;
        EXPECT_EQ(length, frame.size()) << c.what;
        EXPECT_EQ(std::string(frame.begin(), frame.end()), c.converted) << c.what;
    }
}

TEST(AvcIntraFrameProcessor, ModesAndParameterSetsFromTheSource) {
    halvex::test::CapturedLog log;
    tnAvcIntraFrameProcessor processor(avc100Description(), TN_FR_25);
    EXPECT_EQ(processor.mode(), tnAvcIntraFrameProcessor::kPassThrough);
    auto frame = bytesOf(std::string("\0\0\0\x02\x09\x10", 6));
    std::uint32_t length = 0;
    // An unknown mode shows the order inside process: the prefix 2 becomes a start code first and
    // the mode is looked at afterwards, so the buffer is changed even though the call fails.
    processor.setMode(5);
    EXPECT_EQ(processor.process(0, frame.data(), 6, 6, length), TN_E_FAIL);
    EXPECT_TRUE(log.contains("AVC-I Frame Processor - unknown mode (5)"));
    EXPECT_EQ(frame, bytesOf(std::string("\0\0\0\x01\x09\x10", 6))) << "converted all the same";

    // A mode set through the base class has to be the one the derived class reports.
    tnFrameProcessor& base = processor;
    base.setMode(tnAvcIntraFrameProcessor::kPrepare);
    EXPECT_EQ(processor.mode(), tnAvcIntraFrameProcessor::kPrepare);

    auto sets = std::make_shared<SPS_PPS_set>();
    tnAvcIntraFrameProcessor withSets(avc100Description(), TN_FR_25, sets);
    EXPECT_EQ(withSets.attributes().parameterSets(), sets);

    // Attributes of another type are accepted but yield no parameter sets, so the constructor has
    // to tell the types apart.
    class OtherAttrs : public CodecAttrs {
    public:
        std::shared_ptr<CodecAttrs> clone() const override { return std::make_shared<OtherAttrs>(); }
    };
    tnAvcIntraFrameProcessor withOther(avc100Description(), TN_FR_25, std::make_shared<OtherAttrs>());
    EXPECT_FALSE(withOther.attributes().parameterSets());
}
