/*
 * Checks how the DNxHD, ProRes, uncompressed YUV and reference movie codecs sense an essence and
 * what attributes and sampling they answer afterwards. Some tests have ffmpeg encode a short clip,
 * open it through an essence, validate it and compare the answers with the real frame and file
 * sizes. The others feed a few scripted bytes, so that the essence's recorded calls show what was
 * opened and read. In both, validation comes before the attributes are judged, and cloning comes
 * last, to show which state a copy keeps.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "Module.h"
#include "ProResBridge.h"
#include "ScriptedEssence.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "VideoFixtures.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnDNxHD.h"
#include "tnMovRefCodec.h"
#include "tnProResFile.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"
#include "tnYuv.h"

namespace fs = std::filesystem;
using halvex::platform::programFolder;
namespace keys = tnAttributeKeys;
namespace test = halvex::test;
using video_test::Source;

namespace {

// Has ffprobe print one packet size per line, in CSV form without a section name, so that a line
// holds a bare number that std::stoul can take.
std::vector<std::uint32_t> packetSizes(const fs::path& file) {
    const auto r =
        test::run({"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
    std::vector<std::uint32_t> sizes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // std::stoul throws on a line without digits, so blank lines are passed over.
        if (!line.empty()) sizes.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
    return sizes;
}

// The sizes of the frames of a raw ProRes file, from the size and "icpf" tag
// that begin each frame; empty when the frames do not fill the file exactly.
std::vector<std::uint32_t> proresFrameSizes(const fs::path& file) {
    const std::string bytes = test::readFile(file);
    tn::ByteCursor frames(bytes.data(), bytes.size(), TN_E_FAIL);
    std::vector<std::uint32_t> sizes;
    // Eight bytes are the size and the tag together; a shorter rest cannot begin a frame and ends
    // the walk.
    while (frames.has(8)) {
        // The header is read through a second cursor, so frames stays at the start of the frame.
        // The stored size counts from there and includes these eight bytes, which is why the skip
        // below takes it unchanged.
        tn::ByteCursor frame = frames.at(frames.position());
        const std::uint32_t size = frame.be32();
        // A size below 8 could not cover its own header, and a size of 0 would keep the walk on
        // the same spot for ever. The last test keeps the skip within the file.
        if (frame.be32() != 0x69637066 /* icpf */ || size < 8 || !frames.has(size)) return {};
        sizes.push_back(size);
        frames.skip(size);
    }
    // One to seven bytes left over end the loop without reaching the end of the file, and the
    // sizes found so far are then dropped.
    return frames.atEnd() ? sizes : std::vector<std::uint32_t>{};
}

// EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failure the caller still gets the attributes as they were
// left.
tnEssenceAttr attributesOf(tnWrapper& wrapper) {
    tnEssenceAttr attr;
    EXPECT_TRUE(wrapper.getEssenceAttr(attr));
    return attr;
}

}  // namespace

// DNxHD

TEST(DNxHDCodec, RawStreamsValidateAtTheirResolutionsRate) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    // The cases cover a 10-bit and an 8-bit resolution chosen by bit rate and raster, and a DNxHR
    // one chosen by profile. Each has its own frame rate, which must come back from validation
    // unchanged.
    const struct {
        const char* name;
        Source source;
        std::vector<std::string> options;
        EFrameRate rate;
        std::int32_t id;
        std::int32_t bitDepth;
    } cases[] = {
        {"1235", {"1920x1080", "25", "yuv422p10le", 2}, {"-b:v", "185M"}, TN_FR_25, 1235, 10},
        {"1252", {"1280x720", "24000/1001", "yuv422p", 2}, {"-b:v", "60M"}, TN_FR_23_976, 1252, 8},
        {"dnxhr_sq", {"1280x720", "50", "yuv422p", 2}, {"-profile:v", "dnxhr_sq"}, TN_FR_50, 1273, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::vector<std::string> options{"-c:v", "dnxhd"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        // The raw format writes the frames back to back without a container, which lets the file
        // size be compared with a multiple of the frame size below.
        options.insert(options.end(), {"-f", "dnxhd"});
        const auto file = video_test::encode(c.source, options, test::freshDir("dnx") / "clip.dnxhd", error);
        ASSERT_FALSE(file.empty()) << error;

        auto wrapper = tnDNxHDWrapper::create(video_test::essenceOn(file));
        ASSERT_TRUE(wrapper->validate(c.rate, wrapper->getCodec(), 0));
        const tnEssenceAttr attr = attributesOf(*wrapper);
        EXPECT_TRUE(attr.m_Valid);
        EXPECT_EQ(attr.m_FrameRate, c.rate);
        EXPECT_EQ(attr.m_BitsPerSample, c.bitDepth);
        EXPECT_EQ(attr.m_Sampling.getInt(keys::kDnxhdResolutionId, 0), c.id);
        for (const std::uint32_t packet : packetSizes(file)) EXPECT_EQ(packet, attr.m_FrameBytes);
        // Frames of one resolution id have one fixed size here, so the two frames must fill the
        // file exactly, with no header or padding besides.
        EXPECT_EQ(fs::file_size(file), std::uintmax_t{attr.m_FrameBytes} * c.source.frames);

        // The header carries no rate: a rate the resolution does not have is
        // refused, and DNxHR needs a rate to have a bit rate.
        tnDNxHD codec;
        halvex::test::CapturedLog log;
        // 1235 is tried at a real rate it does not have, 59.94; the other two are tried with no
        // rate at all.
        const EFrameRate other = c.id == 1235 ? TN_FR_59_94 : TN_FR_UNDEF;
        EXPECT_EQ(codec.validate(other, *video_test::essenceOn(file)), tnCodec::kNotSensed);
        EXPECT_FALSE(codec.validated());
        EXPECT_TRUE(log.contains("DNxHD validate : not a DNxHD file ?"));
    }
}

TEST(DNxHDCodec, AnEssenceShorterThanAHeaderIsNoFrame) {
    // A 1235 header cut before its compression id; what the essence lacks is
    // read as zeros, never as bytes of an earlier read.
    std::vector<std::uint8_t> bytes(40, 0);
    // Bytes 24 to 27 hold the height 0x0438, 1080, and the width 0x0780, 1920, both big-endian.
    bytes[24] = 0x04;
    bytes[25] = 0x38;
    bytes[26] = 0x07;
    bytes[27] = 0x80;
    halvex::test::CapturedLog log;
    auto essence = std::make_shared<ScriptedEssence>(bytes);
    auto wrapper = tnDNxHDWrapper::create(essence);
    EXPECT_FALSE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
    // The full probe of 1024 bytes is asked for although the essence holds 40, and the essence is
    // closed even though the sensing failed.
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 11", "seek 0", "read 1024", "close"}));
    // The message shows the raster with its bytes in the other order: 07 80 taken as 0x8007 is
    // 32775, and 04 38 taken as 0x3804 is 14340. The id is 0 because bytes 42 and 43 lie past the
    // 40 supplied.
    EXPECT_TRUE(log.contains("DNxHD Sense - failed to identify resolution ID (Width[32775] Height[14340] ResID[0])"));
}

TEST(DNxHDCodec, CloneFormatCodeAndGivenAttributes) {
    tnDNxHD codec;
    EXPECT_EQ(codec.number(), tnCodec::kNumberDNxHD);
    EXPECT_EQ(codec.probeBytes(), 1024u);
    // Attributes can be given before any validation, and the format code already answers 1 from
    // them.
    tnEssenceAttr given;
    given.m_ByteOrder = 1;
    given.m_FrameBytes = 917504;
    codec.setEssenceAttr(given);
    EXPECT_EQ(codec.formatCode(), 1);

    // A 1238 frame header, big-endian as VC-3 stores it.
    std::vector<std::uint8_t> header(1024, 0);
    header[24] = 0x04, header[25] = 0x38, header[26] = 0x07, header[27] = 0x80;
    // 0x04D6 is 1238, the compression id that selects the resolution checked on the clone.
    header[42] = 0x04, header[43] = 0xD6;
    ScriptedEssence essence(header);
    ASSERT_EQ(codec.validate(TN_FR_24, essence), TN_S_OK);
    const auto clone = codec.clone();
    // attributes() is called on the concrete type, while clone() hands back a tnCodec pointer. The
    // static_cast makes no run-time check, so it relies on a clone being of the same class as its
    // source.
    const auto& copy = static_cast<const tnDNxHD&>(*clone);
    EXPECT_TRUE(copy.validated());
    EXPECT_TRUE(copy.attributes().m_Identified);
    EXPECT_EQ(copy.attributes().m_Resolution.resolutionId, 1238);
    EXPECT_EQ(copy.attributes().m_Resolution.megabitsPerSecond, 175);
    EXPECT_EQ(copy.attributes().m_FrameRate, TN_FR_24);
    EXPECT_EQ(clone->formatCode(), 1);

    tnVS sampling(L"dnxhd", L"dnxhd");
    // The sampling is changed after the clone was made; the clone must go on answering the one it
    // took over from validation.
    codec.setVideoSampling(sampling);
    tnVS out;
    ASSERT_TRUE(codec.getVideoSampling(out));
    EXPECT_TRUE(out == sampling);
    ASSERT_TRUE(clone->getVideoSampling(out));
    EXPECT_EQ(out.getInt(keys::kDnxhdResolutionId, 0), 1238) << "the clone has its own sampling";
}

// ProRes

TEST(ProResCodec, ValidatesWithoutReadingAndAnswersWhatTheReaderGave) {
    // Three bytes could not hold a frame header, so success below shows that the content plays no
    // part.
    auto essence = std::make_shared<ScriptedEssence>(std::vector<std::uint8_t>{1, 2, 3});
    auto wrapper = tnProResWrapper::create(essence);
    const tnVS hq = tnVideoSampling2::makeProResWithBitRate(L"hq", L"progressive", 1080, 1920, 1080, 1920, 0);
    wrapper->setVideoSampling(hq);
    tnVS out;
    // The return value reports validity, while the sampling is filled in either way. A caller must
    // therefore test the result and not the contents of out.
    EXPECT_FALSE(wrapper->getVideoSampling(out)) << "not valid before validation";
    EXPECT_TRUE(out == hq);

    EXPECT_TRUE(wrapper->validate(TN_FR_UNDEF, wrapper->getCodec(), 0)) << "any rate";
    // No read appears between the seek and the close: validation opens and positions the essence
    // but takes nothing from it.
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 15", "seek 0", "close"}));
    ASSERT_TRUE(wrapper->getVideoSampling(out));
    EXPECT_TRUE(out == hq);
    EXPECT_TRUE(attributesOf(*wrapper).m_Valid);

    tnEssenceAttr given;
    given.m_FrameRate = TN_FR_50;
    wrapper->setEssenceAttr(given);
    EXPECT_FALSE(wrapper->getVideoSampling(out)) << "the attributes given replace the validation";
    // Replacing the attributes does not clear the validated state the clone reports, although the
    // sampling was just refused. The two answers are separate and must not be used for one
    // another.
    const auto clone = wrapper->getCodec()->clone();
    EXPECT_EQ(clone->number(), tnCodec::kNumberNull);
    EXPECT_TRUE(clone->validated());
    tnEssenceAttr copied;
    ASSERT_TRUE(clone->getEssenceAttr(copied));
    EXPECT_EQ(copied.m_FrameRate, TN_FR_50);
    EXPECT_EQ(clone->probeBytes(), 0u);
}

TEST(ProResCodec, EncodedFramesFitTheSizeOfTheirSampling) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    if (!fs::exists(programFolder() / kProResBridgeLibrary)) GTEST_SKIP() << "no ProRes bridge beside the tests";
    // The numbers are the profile values of ffmpeg's prores_ks encoder; the names are the
    // qualities that the sampling is built from.
    const struct {
        const char* quality;
        const char* profile;
    } flavours[] = {{"proxy", "0"}, {"lt", "1"}, {"normal", "2"}, {"hq", "3"}};
    for (const auto& f : flavours) {
        SCOPED_TRACE(f.quality);
        std::string error;
        const auto file = video_test::encode({"1920x1080", "25", "yuv422p10le", 2},
                                             {"-c:v", "prores_ks", "-profile:v", f.profile, "-f", "rawvideo"},
                                             test::freshDir("prores") / "clip.prores", error);
        ASSERT_FALSE(file.empty()) << error;
        auto wrapper = tnProResWrapper::create(video_test::essenceOn(file));
        // Validation does not read the frames, so the quality and raster have to be supplied here;
        // the size limit below is worked out from them.
        wrapper->setVideoSampling(tnVideoSampling2::makeProResWithBitRate(tnUtils::Strings::ToWide(f.quality),
                                                                          L"progressive", 1080, 1920, 1080, 1920, 0));
        ASSERT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
        tnVS sampling;
        ASSERT_TRUE(wrapper->getVideoSampling(sampling));
        // ProRes frames vary in size with the picture, so the sampling gives an upper limit, and
        // frames are compared with it by "at most" instead of by equality.
        const std::uint32_t most = tnVideoSamplingHelper::maxFrameBytes(sampling, TN_FR_25);
        const auto packets = proresFrameSizes(file);
        // The count is asserted first because proresFrameSizes answers an empty list for a file it
        // cannot walk, and the loop below would then check nothing.
        ASSERT_EQ(packets.size(), 2u);
        for (const std::uint32_t packet : packets) EXPECT_LE(packet, most);
    }
}

// Uncompressed

namespace {

// Carries the path together with the encoder's complaint, so that the test itself can assert on
// it. An empty path means the encoding failed and error says why.
struct YuvFile {
    fs::path file;
    std::string error;
};

YuvFile makeYuv(const Source& source, const std::vector<std::string>& codec) {
    YuvFile made;
    std::vector<std::string> options = codec;
    // With the raw format no header is written, so the file holds packed frames and nothing else.
    // The tests that compare file and frame sizes depend on this.
    options.insert(options.end(), {"-f", "rawvideo"});
    made.file = video_test::encode(source, options, test::freshDir("yuv") / "clip.yuv", made.error);
    return made;
}

// The case table keeps references to these lists; at namespace scope they outlive it.
const std::vector<std::string> kV210{"-c:v", "v210"};
const std::vector<std::string> k2vuy{"-c:v", "rawvideo"};

tnVS yuvSampling(std::int32_t bitDepth, const wchar_t* yuvType, std::int32_t width, std::int32_t height) {
    return tnVideoSampling2::makeYUV(bitDepth, yuvType, L"interlace", width, height, width);
}

}  // namespace

TEST(YuvCodec, EncodedFilesValidateWhenTheirDepthIsTheDeclaredOne) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    // The files are paired with matching and with crossed depths. A 10-bit file declared as 8-bit
    // passes, while an 8-bit file declared as 10-bit is refused: the depth is enforced in one
    // direction.
    const struct {
        const char* name;
        Source source;
        const std::vector<std::string>& codec;
        tnVS sampling;
        EFrameRate rate;
        tnResult expected;
        std::int32_t aspect;
        bool fileLayout;  // the sampling describes the file's own packing
    } cases[] = {
        {"v210 as 10-bit",
         {"1920x1080", "25", "yuv422p10le", 2},
         kV210,
         yuvSampling(10, L"v210", 1920, 1080),
         TN_FR_25,
         TN_S_OK,
         2,
         true},
        {"2vuy as 8-bit",
         {"720x576", "25", "uyvy422", 2},
         k2vuy,
         yuvSampling(8, L"2vuy", 720, 576),
         TN_FR_25,
         TN_S_OK,
         1,
         true},
        {"v210 as 8-bit",
         {"720x486", "30000/1001", "yuv422p10le", 2},
         kV210,
         yuvSampling(8, L"2vuy", 720, 486),
         TN_FR_29_97,
         TN_S_OK,
         1,
         false},
        {"2vuy as 10-bit",
         {"720x576", "25", "uyvy422", 2},
         k2vuy,
         yuvSampling(10, L"v210", 720, 576),
         TN_FR_25,
         tnYuv::kNot10Bit,
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const YuvFile made = makeYuv(c.source, c.codec);
        ASSERT_FALSE(made.file.empty()) << made.error;
        halvex::test::CapturedLog log;
        // The sampling goes in through the constructor, because setVideoSampling has no effect on
        // this codec.
        tnYuv codec(c.sampling);
        EXPECT_EQ(codec.validate(c.rate, *video_test::essenceOn(made.file)), c.expected);
        EXPECT_EQ(codec.validated(), c.expected == TN_S_OK);
        tnVS sampling;
        // Unlike the ProRes codec, this one answers true for its sampling even after a failed
        // validation, so the refused case can be examined too.
        ASSERT_TRUE(codec.getVideoSampling(sampling));
        EXPECT_EQ(sampling.getString(keys::kFamily, L""), L"uncompressed");
        EXPECT_EQ(sampling.getString(keys::kCodec, L""), L"yuv");
        const std::uint32_t frameBytes = tnVideoSamplingHelper::yuvFrameBytes(sampling);
        if (c.expected != TN_S_OK) {
            // The bit rate is added to the sampling by a successful validation, so a refused one
            // must leave the attribute absent and not 0.
            EXPECT_FALSE(sampling.hasAttribute(keys::kBitRate));
            EXPECT_TRUE(log.contains("YUV validate : expected 10bit but video appears 8bit"));
            continue;
        }
        if (c.fileLayout) {
            EXPECT_EQ(fs::file_size(made.file), std::uintmax_t{frameBytes} * c.source.frames)
                << "the frame size is the encoder's";
        }
        // The 64-bit type carries the whole product below. For 720x576 in 2vuy at 25 it is 25 *
        // 829440 * 8 = 165888000 bits per second.
        const std::int64_t fps = tnFrameRateHelper::framesPerSecond(c.rate);
        EXPECT_EQ(sampling.getInt(keys::kBitRate, 0), fps * frameBytes * 8);

        tnEssenceAttr attr;
        // These values are set beforehand to show what the call overwrites: group length and
        // channels go back to 0, the Afd stays. A caller that reuses a structure keeps such
        // leftovers.
        attr.m_GroupLength = 5;
        attr.m_Channels = 2;
        attr.m_Afd = 0x4C;
        ASSERT_TRUE(codec.getEssenceAttr(attr));
        EXPECT_TRUE(attr.m_Valid);
        EXPECT_EQ(attr.m_FrameRate, c.rate);
        EXPECT_EQ(attr.m_FrameBytes, frameBytes);
        EXPECT_EQ(attr.m_Aspect, c.aspect);
        EXPECT_EQ(attr.m_GroupLength, 0u);
        EXPECT_EQ(attr.m_Channels, 0u);
        EXPECT_EQ(attr.m_Afd, 0x4C) << "fields the codec does not describe keep their values";
        EXPECT_TRUE(attr.m_Sampling == sampling);
    }
}

TEST(YuvCodec, BitRatesAtEdgeRates) {
    // Zeros have no high byte above 63, so they pass as 10-bit and the checks below turn on the
    // rate alone.
    const std::vector<std::uint8_t> zeros(1024, 0);
    tnYuv noRate(yuvSampling(10, L"v210", 1920, 1080));
    EXPECT_EQ(noRate.check(TN_FR_UNDEF, zeros), TN_S_OK);
    tnVS sampling;
    noRate.getVideoSampling(sampling);
    // The default of -1 tells a stored 0 apart from a missing attribute.
    EXPECT_EQ(sampling.getInt(keys::kBitRate, -1), 0);

    // 21 MB frames at 25 per second need more than 32 bits; the attribute
    // says the most it can hold.
    tnYuv uhd(yuvSampling(10, L"v210", 3840, 2160));
    EXPECT_EQ(uhd.check(TN_FR_25, zeros), TN_S_OK);
    uhd.getVideoSampling(sampling);
    // A line of 3840 takes 10240 bytes and a frame 22118400; times 25 and 8 that is 4423680000,
    // above the INT_MAX of 2147483647. The value must stop there and not wrap.
    EXPECT_EQ(sampling.getInt(keys::kBitRate, 0), INT_MAX);

    tnYuv sd(yuvSampling(8, L"2vuy", 720, 486));
    EXPECT_EQ(sd.check(TN_FR_59_94, zeros), TN_S_OK);
    sd.getVideoSampling(sampling);
    // 59.94 counts as 60 whole frames per second, giving 335923200.
    EXPECT_EQ(sampling.getInt(keys::kBitRate, 0), 60 * 720 * 2 * 486 * 8);
}

TEST(YuvCodec, OnlyWholeWordsAreJudgedAndOnlyTheFirstHighByteCounts) {
    // A v210 word packs three 10-bit samples into 32 bits and leaves the top two bits 0. Stored
    // little-endian, its fourth byte is therefore at most 63, and 64 or more betrays other data.
    const tnVS tenBit = yuvSampling(10, L"v210", 720, 576);
    // The high byte stands in a word cut short by the end of the data.
    EXPECT_EQ(tnYuv(tenBit).check(TN_FR_25, std::vector<std::uint8_t>{0, 0, 0, 63, 0, 0, 0xFF}), TN_S_OK);
    // The second word is complete this time and its high byte is 64, one above the limit.
    EXPECT_EQ(tnYuv(tenBit).check(TN_FR_25, std::vector<std::uint8_t>{0, 0, 0, 63, 0, 0, 0, 64}), tnYuv::kNot10Bit);
    // Without a declared depth of 10 the walk stops at the first high byte.
    EXPECT_EQ(tnYuv(tnVS(L"uncompressed", L"yuv")).check(TN_FR_UNDEF, std::vector<std::uint8_t>{0, 0, 0, 64}), TN_S_OK);
}

TEST(YuvCodec, CloneAndTheOperationsWithoutEffect) {
    const tnVS sd = yuvSampling(8, L"2vuy", 720, 576);
    tnYuv codec(sd);
    EXPECT_EQ(codec.number(), tnCodec::kNumberYuv);
    EXPECT_EQ(codec.probeBytes(), 200000u);
    EXPECT_EQ(codec.formatCode(), 0);
    ScriptedEssence essence(std::vector<std::uint8_t>(16, 0));
    ASSERT_EQ(codec.validate(TN_FR_29_97, essence), TN_S_OK);
    // Called without a wrapper, the codec neither seeks nor closes; that is left to its caller.
    // The 16 bytes present are enough although 200000 are asked for.
    EXPECT_EQ(essence.calls, (std::vector<std::string>{"open 13", "read 200000"}));

    // Both setters are given values that differ from the validated ones, so the clone's 720 and
    // 29.97 below show that neither took effect.
    codec.setVideoSampling(yuvSampling(10, L"v210", 1920, 1080));
    tnEssenceAttr other;
    other.m_FrameRate = TN_FR_50;
    codec.setEssenceAttr(other);
    const auto clone = codec.clone();
    EXPECT_TRUE(clone->validated());
    tnEssenceAttr attr;
    ASSERT_TRUE(clone->getEssenceAttr(attr));
    EXPECT_EQ(attr.m_FrameRate, TN_FR_29_97);
    EXPECT_EQ(attr.m_Sampling.getInt(keys::kStoredWidth, 0), 720) << "the sampling is fixed when made";
    EXPECT_EQ(attr.m_FrameBytes, 720u * 2 * 576);
}

// Reference movies

template <class Codec>
class RefCodec : public testing::Test {};
using RefCodecKinds = testing::Types<tnMovRefCodec, tnMovMxfRefCodec>;
// The body below runs once for each type in the list, so a further reference codec is covered by
// adding it there.
TYPED_TEST_SUITE(RefCodec, RefCodecKinds);

TYPED_TEST(RefCodec, ValidatesAtAnyRateWithoutReadingAndAnswersOnlyAssignedAttributes) {
    TypeParam codec;
    ScriptedEssence essence(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(codec.validate(TN_FR_29_97, essence), TN_S_OK);
    EXPECT_TRUE(essence.calls.empty());
    EXPECT_TRUE(codec.validated());

    tnVS given(L"mpeg2", L"mpeg2");
    codec.setVideoSampling(given);
    tnVS sampling;
    // The sampling given is handed back, yet the answer stays false: being validated is not enough
    // here, unlike for the YUV codec.
    EXPECT_FALSE(codec.getVideoSampling(sampling));
    EXPECT_TRUE(sampling == given);
    tnEssenceAttr attr;
    EXPECT_FALSE(codec.getEssenceAttr(attr));
    // The rate passed to validate is remembered even though the attributes are still refused.
    EXPECT_EQ(attr.m_FrameRate, TN_FR_29_97);

    tnEssenceAttr assigned;
    assigned.m_FrameBytes = 1000;
    // This is the call that turns the attributes' answer to true; validate and setVideoSampling
    // did not.
    codec.assignEssenceAttr(assigned);
    ASSERT_TRUE(codec.getEssenceAttr(attr));
    EXPECT_EQ(attr.m_FrameBytes, 1000u);

    const auto clone = codec.clone();
    // The clone must be of the same concrete class, which number() cannot show, as both kinds
    // answer kNumberNull.
    EXPECT_NE(dynamic_cast<TypeParam*>(clone.get()), nullptr);
    EXPECT_EQ(clone->number(), tnCodec::kNumberNull);
    EXPECT_TRUE(clone->validated());
    // attr still holds 1000 from the call above, so the 0 that follows proves that a refused call
    // writes to it as well.
    EXPECT_FALSE(clone->getEssenceAttr(attr));
    EXPECT_EQ(attr.m_FrameBytes, 0u) << "a clone starts with default attributes";
}

TEST(RefCodecKinds, NeitherKindIsTheOther) {
    // The temporary is gone after this statement, so the clone has to stand without its source.
    const std::unique_ptr<tnCodec> generic = tnMovRefCodec().clone();
    const std::unique_ptr<tnCodec> reference = tnMovMxfRefCodec().clone();
    // A null result from dynamic_cast shows that neither class derives from the other, so code may
    // tell the two apart by type.
    EXPECT_EQ(dynamic_cast<tnMovMxfRefCodec*>(generic.get()), nullptr);
    EXPECT_EQ(dynamic_cast<tnMovRefCodec*>(reference.get()), nullptr);
    EXPECT_NE(dynamic_cast<tnNullCodec*>(reference.get()), nullptr);
}
