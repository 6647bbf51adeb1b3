/*
 * Runs senseMpegVideo over built byte strings and checks the frame rate it returns and the
 * attributes it fills in. The sense() helper pairs the two outputs in a Sensed so that a test can
 * look at both. Some values are read from headers, while others are measured between headers,
 * snapped to a preset or given a default when nothing can be measured, and the tests take these
 * ways apart.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "MpegBytes.h"
#include "tnAttributeKeys.h"
#include "tnMpegSense.h"
#include "tnVideoSampling2MPEG2.h"

using namespace mpeg_bytes;
namespace keys = tnAttributeKeys;

namespace {

struct Sensed {
    EFrameRate rate;
    tnMpegAttr attr;
    const tnVS& vs() const { return attr.m_EssenceAttr.m_Sampling; }
};

Sensed sense(const Bytes& bytes) {
    Sensed sensed{TN_FR_UNDEF, {}};
    sensed.rate = senseMpegVideo(sensed.attr, bytes);
    return sensed;
}

// Intra pictures of a 4:2:2 stream coded with a slice per macroblock (D-10
// style), each behind its own sequence header and GOP header.
Bytes imxStream(int storedHeight, int rateCode, std::uint32_t rateValue, int pictures) {
    Bytes out;
    for (int i = 0; i < pictures; ++i) {
        // The product comes before the division: 45 × 608 / 16 is 1710 slices, one for each 16 ×
        // 16 macroblock. The GOP time code changes with i, but the length of a picture does not.
        out += sequenceHeader(720, storedHeight, 2, rateCode, rateValue) + sequenceExtension(0x85, false, 2) +
               gopHeader(0, 0, 0, i, true) + pictureHeader(1) + slices(45 * storedHeight / 16);
    }
    return out;
}

}  // namespace

TEST(MpegVideoSensing, LongGopStreamDescribed) {
    const Bytes stream = sdVideoStart() + pictureHeader(2) + slices(36) + pictureHeader(3) + slices(36) +
                         gopHeader(0, 0, 0, 3) + pictureHeader(1) + slices(36);
    const Sensed s = sense(stream);
    EXPECT_EQ(s.rate, TN_FR_25);
    EXPECT_EQ(s.vs().getString(keys::kFamily, L""), L"mpeg2");
    EXPECT_EQ(s.vs().getString(keys::kCodec, L""), L"mpeg2");
    EXPECT_EQ(s.vs().getString(keys::kChromaSampling, L""), L"420");
    EXPECT_EQ(s.vs().getString(keys::kScan, L""), L"interlace");
    EXPECT_EQ(s.vs().getInt(keys::kStoredWidth, 0), 720);
    EXPECT_EQ(s.vs().getInt(keys::kDisplayHeight, 0), 576);
    EXPECT_EQ(s.vs().getInt(keys::kBitRate, 0), 8000000);
    EXPECT_EQ(s.vs().getInt(keys::kBitDepth, 0), 8);
    EXPECT_EQ(s.vs().getString(keys::kMpeg2Profile, L""), L"main");
    EXPECT_EQ(s.vs().getString(keys::kMpeg2Level, L""), L"main");
    // Three pictures between the two GOP headers.
    EXPECT_EQ(s.vs().getInt(keys::kMpegMaxGopLength, 0), 3);
    EXPECT_EQ(s.attr.m_EssenceAttr.m_GroupLength, 3u);
    EXPECT_EQ(s.attr.m_EssenceAttr.m_Aspect, 1);
    EXPECT_FALSE(s.attr.m_Imx);
    EXPECT_FALSE(s.attr.m_IFrameOnly);
    EXPECT_FALSE(s.attr.m_Mpeg1);
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FixedFrameBytes, 0u);
    // A frame counts 10000000 / 200 = 50000 bytes, which is 10 Mb/s at 25 Hz and not the stated 8
    // Mb/s. The group of three makes it 150000.
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FrameBytes, 3u * 10000000 / 200);
    EXPECT_EQ(s.attr.m_FirstGopTimecode.toText(), L"00:00:00:00");
    EXPECT_EQ(s.attr.m_CurrentGopTimecode.toText(), L"00:00:00:03");
    EXPECT_FALSE(s.vs().hasAttribute(keys::kMpegStreamType));
}

// The rate a stream states is its header's 18 bits and its extension's 12
// above them; all 18 set without an extension states none (ffmpeg's MPEG-2
// without a maximum rate), and the rate is then measured over the bytes
// sensed: here 25 pictures of 4000 bytes and their headers, a second's worth.
TEST(MpegVideoSensing, BitRateStatedOrMeasured) {
    auto stream = [](std::uint32_t value, std::uint32_t extension) {
        const Bytes start = sequenceHeader(720, 576, 2, 3, value) + sequenceExtension(0x48, false, 1, extension) +
                            gopHeader(0, 0, 0, 0, true);
        Bytes picture = pictureHeader(1) + slices(36);
        // Zeros fill the picture to 4000 bytes, so 25 of them come to 100000 bytes; with the
        // headers the measured rate is a little over 800000 bit/s.
        picture.resize(4000, 0x00);
        return start + repeat(picture, 25);
    };
    const Bytes unstated = stream(0x3FFFF, 0);
    // 750000 splits into 225712 in the header and 2 in the extension, as 2 × 262144 + 225712 =
    // 750000. Times 400 this is 300 Mb/s.
    const struct {
        const char* what;
        Bytes bytes;
        std::int32_t bitRate;
    } cases[] = {
        {"stated in the header", stream(20000, 0), 8000000},
        {"stated with an extension", stream(750000 & 0x3FFFF, 750000 >> 18), 300000000},
        {"all ones above the header's bits", stream(0x3FFFF, 1), ((1 << 18) | 0x3FFFF) * 400},
        {"none stated", unstated, static_cast<std::int32_t>(unstated.size() * 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Sensed s = sense(c.bytes);
        EXPECT_EQ(s.rate, TN_FR_25);
        EXPECT_EQ(s.vs().getInt(keys::kBitRate, 0), c.bitRate);
    }
}

TEST(MpegVideoSensing, OneGopHeaderGivesTheLongGopDefault) {
    const Sensed s = sense(sdVideoStart() + pictureHeader(2) + slices(36) + pictureHeader(3) + slices(36));
    // No second GOP header closes the group, so its three pictures are not taken as its length and
    // 12 stands in.
    EXPECT_EQ(s.vs().getInt(keys::kMpegMaxGopLength, 0), 12);
}

TEST(MpegVideoSensing, ImxStreamTakesTheImxPresetWithItsRateSnapped) {
    // 49.9 Mb/s in units of 400 bit/s.
    const Sensed s = sense(imxStream(608, 3, 124750, 1));
    EXPECT_EQ(s.rate, TN_FR_25);
    EXPECT_TRUE(s.attr.m_Imx);
    EXPECT_TRUE(s.attr.m_IFrameOnly);
    // The whole sampling is compared with the preset, so the rate reported must be 50 Mb/s and not
    // the 49.9 of the header.
    tnVS expected = tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608);
    EXPECT_TRUE(s.vs() == expected) << s.vs().toXmlText();
    // The size from the rate (249500, its bit 2 cleared by counting up)
    // within the IMX frame of 50 Mb/s.
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FixedFrameBytes, 249504u);
    // 249500 leaves 4 when divided by 8, so bit 2 is set and four steps up reach 249504. A single
    // picture offers no second sequence header to measure by.
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FrameBytes, 249504u);
}

TEST(MpegVideoSensing, ImxFrameSizeMeasuredBetweenSequenceHeaders) {
    const Bytes stream = imxStream(608, 3, 125000, 3);
    const Sensed s = sense(stream);
    // The pictures are equally long, so the distance between sequence headers is a third of the
    // stream. The size from the rate, 50000000 / 8 / 25 = 250000, is kept beside it and does not
    // replace it.
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FixedFrameBytes, stream.size() / 3);
    EXPECT_EQ(s.attr.m_PreviousFrameBytes, 250000u);
}

TEST(MpegVideoSensing, NtscImxAt50MbsHasItsFixedFrameSize) {
    halvex::test::CapturedLog log;
    // frame_rate_code 4 (29.97) and 125000 units of 400 bit/s.
    const Sensed s = sense(imxStream(512, 4, 125000, 1));
    EXPECT_EQ(s.rate, TN_FR_29_97);
    // 50 Mb/s at 29.97 Hz gives about 208541.7 bytes a frame; 208544 is the next multiple of 8.
    EXPECT_EQ(s.attr.m_EssenceAttr.m_FixedFrameBytes, 208544u);
    EXPECT_EQ(s.vs().getInt(keys::kDisplayHeight, 0), 486);
    EXPECT_TRUE(log.contains("sense : MPEG2 50 Mb/s, sample size 208544  IMX"));
}

TEST(MpegVideoSensing, DisplaySizesOfCodedRasters) {
    struct Case {
        int storedWidth, storedHeight, displayWidth, displayHeight, aspect;
    };
    for (const Case& c : {Case{1440, 1080, 1920, 1080, 2}, Case{720, 512, 720, 486, 1}, Case{720, 608, 720, 576, 1},
                          Case{1920, 1080, 1920, 1080, 2}}) {
        // The aspect argument of the header is 2 in each case, so the expected value follows the
        // raster: 1 for the 720-wide ones and 2 for the HD ones.
        const Sensed s = sense(sequenceHeader(c.storedWidth, c.storedHeight, 2, 3, 20000) +
                               sequenceExtension(0x44, true, 1) + gopHeader(0, 0, 0, 0) + pictureHeader(1));
        EXPECT_EQ(s.vs().getInt(keys::kDisplayWidth, 0), c.displayWidth) << c.storedWidth;
        EXPECT_EQ(s.vs().getInt(keys::kDisplayHeight, 0), c.displayHeight) << c.storedHeight;
        EXPECT_EQ(s.attr.m_EssenceAttr.m_Aspect, c.aspect);
    }
}

TEST(MpegVideoSensing, ProfileAndLevelFromTheExtensionOrTheRaster) {
    struct Case {
        std::uint8_t profileAndLevel;
        int chroma;
        int width, height;
        const wchar_t* profile;
        const wchar_t* level;
    };
    // In 0x48 the high half is the profile and the low half the level, main at main. 0x82 and 0x85
    // have the escape bit set and stand for 4:2:2. 0x46 is the High 1440 level, which is reported
    // as high.
    for (const Case& c : {Case{0x48, 1, 720, 576, L"main", L"main"}, Case{0x44, 1, 1920, 1080, L"main", L"high"},
                          Case{0x82, 2, 1920, 1080, L"422", L"high"}, Case{0x85, 2, 720, 608, L"422", L"main"},
                          Case{0x46, 1, 1440, 1080, L"main", L"high"}}) {
        const Sensed s = sense(sequenceHeader(c.width, c.height, 3, 3, 125000) +
                               sequenceExtension(c.profileAndLevel, false, c.chroma) + gopHeader(0, 0, 0, 0) +
                               pictureHeader(1) + pictureHeader(2));
        // int{} makes the byte print as a number; a std::uint8_t would go out as a character.
        EXPECT_EQ(s.vs().getString(keys::kMpeg2Profile, L""), c.profile) << int{c.profileAndLevel};
        EXPECT_EQ(s.vs().getString(keys::kMpeg2Level, L""), c.level) << int{c.profileAndLevel};
    }
}

TEST(MpegVideoSensing, SystemStreamsAreMarked) {
    const Sensed program = sense(packHeader() + pesPacket(0xE0, sdVideoStart()));
    EXPECT_EQ(program.vs().getString(keys::kMpegStreamType, L""), L"program");
    EXPECT_EQ(program.rate, TN_FR_25);
    // No PAT or PMT goes before this packet, so the kind and the rate must be found without the
    // tables.
    const Sensed transport = sense(transportPacket(0x100, pesPacket(0xE0, sdVideoStart()), true));
    EXPECT_EQ(transport.vs().getString(keys::kMpegStreamType, L""), L"transport");
    EXPECT_EQ(transport.rate, TN_FR_25);
}

TEST(MpegVideoSensing, MpegOneStreamHasNoExtension) {
    // The missing sequence extension makes this MPEG-1. The frame rate still comes from the
    // sequence header, but no codec attribute is set.
    const Sensed s =
        sense(sequenceHeader(352, 288, 1, 3, 2875) + gopHeader(0, 0, 0, 0) + pictureHeader(1) + pictureHeader(2));
    EXPECT_EQ(s.rate, TN_FR_25);
    EXPECT_TRUE(s.attr.m_Mpeg1);
    EXPECT_FALSE(s.vs().hasAttribute(keys::kCodec));
}

TEST(MpegVideoSensing, NothingToSenseGivesNoRate) {
    // The marker bit is 0x20 of byte 10, here 0x00. The nine-byte header ends inside the bit rate
    // field, which covers bytes 8 to 10.
    for (const Bytes& bytes : {Bytes{}, Bytes(4096, 0x00), Bytes(4096, 0xFF),
                               // A sequence header without its marker bit, and one cut short.
                               Bytes{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x04, 0xE2, 0x00, 0x00},
                               Bytes{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x04}}) {
        tnMpegAttr attr;
        EXPECT_EQ(senseMpegVideo(attr, bytes), TN_FR_UNDEF);
    }
}
