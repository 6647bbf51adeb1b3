/*
 * Checks which black-fill file name a sampling and frame rate lead to, and what a tnComposition
 * delivers when its tracks, audio, data and black frames are read. The name table runs directly
 * against tnBlackFill; the other tests fill tracks with FakeClip objects, add them to a
 * composition and inspect result codes, bytes and the reads the fakes recorded. Black is requested
 * through readVideoFrame with kBlackFrame, and the video track's sampling then leads to generated
 * black, a file from the black-fill folder or a refusal. Black that was read successfully is kept,
 * so several tests ask twice and count the work done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TimelineFakes.h"
#include "tnAttributeKeys.h"
#include "tnBlackFill.h"
#include "tnBlackYUVClip.h"
#include "tnComposition.h"
#include "tnVideoSampling2YUV.h"

namespace {

using timeline_test::FakeClip;
namespace keys = tnAttributeKeys;

// Holds the attributes of one sampling in a form short enough for table rows. A null pointer or a
// zero means the key is left out of the sampling, which differs from setting it to zero. Rows fill
// the members by position, so inserting or moving a member shifts the meaning of the existing
// rows.
struct Keys {
    const wchar_t* family;
    const wchar_t* codec = nullptr;
    const wchar_t* chroma = nullptr;
    const wchar_t* brand = nullptr;
    std::int32_t bitRate = 0;
    const wchar_t* level = nullptr;
    std::int32_t gop = 0;
    std::int32_t storedWidth = 0;
    std::int32_t storedHeight = 0;
    const wchar_t* scan = nullptr;
    std::int32_t dnxhdId = 0;
};

// Sets the family unconditionally and the other keys only where the row gives a value, so a case
// can also show what happens when a key is absent.
tnVS samplingOf(const Keys& k) {
    tnVS vs;
    vs.set(keys::kFamily, k.family);
    if (k.codec) vs.set(keys::kCodec, k.codec);
    if (k.chroma) vs.set(keys::kChromaSampling, k.chroma);
    if (k.brand) vs.set(keys::kBrand, k.brand);
    if (k.bitRate) vs.set(keys::kBitRate, k.bitRate);
    if (k.level) vs.set(keys::kMpeg2Level, k.level);
    if (k.gop) vs.set(keys::kMpegMaxGopLength, k.gop);
    // One number serves as both stored and displayed width, and the height below works alike: a
    // 1440 x 1080 row gets 1440 x 1080 in both pairs of keys. A case with different stored and
    // displayed sizes can't be expressed through Keys.
    if (k.storedWidth) {
        vs.set(keys::kStoredWidth, k.storedWidth);
        vs.set(keys::kDisplayWidth, k.storedWidth);
    }
    if (k.storedHeight) {
        vs.set(keys::kStoredHeight, k.storedHeight);
        vs.set(keys::kDisplayHeight, k.storedHeight);
    }
    if (k.scan) vs.set(keys::kScan, k.scan);
    if (k.dnxhdId) vs.set(keys::kDnxhdResolutionId, k.dnxhdId);
    return vs;
}

constexpr const wchar_t* kI = L"interlace";
constexpr const wchar_t* kP = L"progressive";

// Leaves size, scan and bit rate unset, so for these rows the file is found from codec, chroma
// sampling and frame rate alone.
Keys dv(const wchar_t* codec, const wchar_t* chroma) { return {L"dv", codec, chroma}; }
// Gives the rows an MPEG-2 sampling without a brand and with a fixed GOP length of 12. The level
// matters at 25 Mbit/s: the 1440 x 1080 interlaced row at 25 Hz finds a file with high1440 and
// none with high. The default suits the 35 and 50 Mbit/s rows.
Keys xdcam(std::int32_t bitRate, const wchar_t* chroma, std::int32_t width, std::int32_t height, const wchar_t* scan,
           const wchar_t* level = L"high") {
    return {L"mpeg2", L"mpeg2", chroma, nullptr, bitRate, level, 12, width, height, scan};
}
// Sets neither chroma sampling nor bit rate. The codec text tells the 50 and 100 classes apart,
// and size, scan and frame rate do the rest.
Keys avci(const wchar_t* codec, std::int32_t width, std::int32_t height, const wchar_t* scan) {
    return {L"mpeg4", codec, nullptr, nullptr, 0, nullptr, 0, width, height, scan};
}

// The name carries two expectations: the text that chooseFileName must leave in its output and, by
// being empty or not, whether it must return false or true.
struct NameCase {
    Keys sampling;
    EFrameRate rate;
    const wchar_t* name;  // empty: none fits
};

// Every row of the black-fill name table, with the rates each names.
const std::vector<NameCase>& nameCases() {
    // Built once on first use and then shared by reference. The rows store bare pointers, which is
    // sound because they point to string literals that live as long as the program. Rows often
    // differ in one value only, so that each shows what that value decides: dvcprohd at 25 Hz
    // gives a 1920x540 name, at 50 Hz a 1280x720 one, and at 23.976 Hz none.
    static const std::vector<NameCase> cases{
        {dv(L"dv25", L"420"), TN_FR_25, L"BLACK_720x576x1_DV420.dif"},
        {dv(L"dvcpro25", L"411"), TN_FR_25, L"BLACK_720x576x1_DV411.dif"},
        {dv(L"dvcpro50", L"422"), TN_FR_25, L"BLACK_720x576x1_DV422.dif"},
        {dv(L"dv25", L"411"), TN_FR_29_97, L"BLACK_720x486x1_DV411.dif"},
        {dv(L"dvcpro25", L"411"), TN_FR_29_97, L"BLACK_720x486x1_DV411.dif"},
        {dv(L"dvcpro50", L"422"), TN_FR_29_97, L"BLACK_720x486x1_DV422.dif"},
        {dv(L"dvcprohd", L"422"), TN_FR_25, L"BLACK_1920x540x1_DV100_50.dif"},
        {dv(L"dvcprohd", L"422"), TN_FR_29_97, L"BLACK_1920x540x1_DV100_60.dif"},
        {dv(L"dvcprohd", L"422"), TN_FR_50, L"BLACK_1280x720x1_DV100_50.dif"},
        {dv(L"dvcprohd", L"422"), TN_FR_59_94, L"BLACK_1280x720x1_DV100_60.dif"},
        {dv(L"dvcprohd", L"422"), TN_FR_23_976, L""},
        {dv(L"dv50", L"422"), TN_FR_25, L""},
        {{L"mpeg2", L"mpeg2", L"422", L"imx", 50000000}, TN_FR_25, L"BLACK_720x608x1_MPEG50.mpg"},
        {{L"mpeg2", L"mpeg2", L"422", L"imx", 30000000}, TN_FR_29_97, L"BLACK_720x512x1_MPEG50.mpg"},
        {{L"dnxhd", nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr, 1237},
         TN_FR_25,
         L"BLACK_DNxHD_1237.dnxhd"},
        {{L"dnxhd", nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr, 1253},
         TN_FR_59_94,
         L"BLACK_DNxHD_1253.dnxhd"},
        {xdcam(25000000, L"420", 1440, 1080, kP, L"high1440"), TN_FR_23_976, L"BLACK_1080p23976_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1440, 1080, kP, L"high1440"), TN_FR_29_97, L"BLACK_1080p2997_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1440, 1080, kI, L"high1440"), TN_FR_29_97, L"BLACK_1080i2997_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1440, 1080, kP, L"high1440"), TN_FR_25, L"BLACK_1080p25_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1440, 1080, kI, L"high1440"), TN_FR_25, L"BLACK_1080i25_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1280, 720, kP, L"high1440"), TN_FR_50, L"BLACK_720p50_XDCAM25.mpg"},
        {xdcam(25000000, L"420", 1280, 720, kP, L"high1440"), TN_FR_23_976, L"BLACK_720p23976_XDCAM25.mpg"},
        // Built as BLACK_1080i24_XDCAM25.mpg, which is not among the files.
        {xdcam(25000000, L"420", 1440, 1080, kI, L"high1440"), TN_FR_24, L""},
        {xdcam(25000000, L"420", 1440, 1080, kI, L"high"), TN_FR_25, L""},
        {xdcam(35000000, L"420", 1440, 1080, kP), TN_FR_23_976, L"BLACK_1080p23976_XDCAMHD35.mpg"},
        {xdcam(35000000, L"420", 1440, 1080, kI), TN_FR_25, L"BLACK_1080i50_XDCAMHD35.mpg"},
        {xdcam(35000000, L"420", 1920, 1080, kI), TN_FR_25, L"BLACK_1080i50_XDCAMHD35EX.mpg"},
        {xdcam(35000000, L"420", 1440, 1080, kI), TN_FR_29_97, L"BLACK_1080i60_XDCAMHD35.mpg"},
        {xdcam(35000000, L"420", 1920, 1080, kI), TN_FR_29_97, L"BLACK_1080i60_XDCAMHD35EX.mpg"},
        {xdcam(35000000, L"420", 1280, 720, kP), TN_FR_50, L"BLACK_720p50_XDCAMHD35EX.mpg"},
        {xdcam(35000000, L"420", 1280, 720, kP), TN_FR_59_94, L"BLACK_720p60_XDCAMHD35EX.mpg"},
        // Other rates leave the suffix alone: a name no file has.
        {xdcam(35000000, L"420", 1920, 1080, kP), TN_FR_30, L"EX.mpg"},
        {xdcam(50000000, L"422", 1920, 1080, kP), TN_FR_25, L"BLACK_1080p25_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1920, 1080, kI), TN_FR_25, L"BLACK_1080i50_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1920, 1080, kP), TN_FR_29_97, L"BLACK_1080p30_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1920, 1080, kI), TN_FR_29_97, L"BLACK_1080i60_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1920, 1080, kP), TN_FR_23_976, L"BLACK_1080p23976_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1280, 720, kP), TN_FR_50, L"BLACK_720p50_XDCAMHD50.mpg"},
        {xdcam(50000000, L"422", 1280, 720, kP), TN_FR_59_94, L"BLACK_720p60_XDCAMHD50.mpg"},
        {xdcam(50000000, L"420", 1920, 1080, kI), TN_FR_25, L""},
        {xdcam(8000000, L"420", 720, 576, kI), TN_FR_25, L""},
        {avci(L"avc intra 50", 1440, 1080, kI), TN_FR_25, L"BLACK_1080i50_AVCI50.h264"},
        {avci(L"avc intra 50", 1440, 1080, kI), TN_FR_29_97, L"BLACK_1080i60_AVCI50.h264"},
        {avci(L"avc intra 50", 1440, 1080, kP), TN_FR_23_976, L"BLACK_1080p23976_AVCI50.h264"},
        {avci(L"avc intra 50", 960, 720, kP), TN_FR_23_976, L"BLACK_720p23976_AVCI50.h264"},
        {avci(L"avc intra 50", 960, 720, kP), TN_FR_50, L"BLACK_720p50_AVCI50.h264"},
        {avci(L"avc intra 50", 960, 720, kP), TN_FR_59_94, L"BLACK_720p60_AVCI50.h264"},
        {avci(L"avc intra 100", 1920, 1080, kP), TN_FR_25, L"BLACK_1080p25_AVCI100.h264"},
        {avci(L"avc intra 100", 1920, 1080, kI), TN_FR_25, L"BLACK_1080i50_AVCI100.h264"},
        {avci(L"avc intra 100", 1920, 1080, kP), TN_FR_29_97, L"BLACK_1080i30_AVCI100.h264"},
        {avci(L"avc intra 100", 1920, 1080, kI), TN_FR_29_97, L"BLACK_1080i60_AVCI100.h264"},
        {avci(L"avc intra 100", 1920, 1080, kP), TN_FR_23_976, L"BLACK_1080p23976_AVCI100.h264"},
        {avci(L"avc intra 100", 1280, 720, kP), TN_FR_23_976, L"BLACK_720p23976_AVCI100.h264"},
        {avci(L"avc intra 100", 1280, 720, kP), TN_FR_50, L"BLACK_720p50_AVCI100.h264"},
        {avci(L"avc intra 100", 1280, 720, kP), TN_FR_59_94, L"BLACK_720p60_AVCI100.h264"},
        {avci(L"avc intra 100", 1920, 1080, kI), TN_FR_24, L""},
        {{L"uncompressed"}, TN_FR_25, L""},
        {{L"prores"}, TN_FR_25, L""},
    };
    return cases;
}

TEST(BlackFill, TheNameTable) {
    for (const NameCase& c : nameCases()) {
        const tnVS sampling = samplingOf(c.sampling);
        // Failures inside the loop would all report the same source line; the trace adds the
        // sampling and rate that identify the row.
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(sampling.toXmlText()) + " rate " + std::to_string(c.rate));
        // The output starts with a text no row expects. A refusal must therefore clear it, since a
        // row without a fitting file compares it with the empty string.
        std::wstring name = L"stale";
        // Tests the first character, so an empty name expects false. The EX.mpg row expects true:
        // the return value says that a name was built, not that such a file exists.
        EXPECT_EQ(tnBlackFill::chooseFileName(sampling, c.rate, name), *c.name != 0);
        EXPECT_EQ(name, c.name);
    }
}

// ---------------------------------------------------------------- iteration

std::shared_ptr<tnTrack> trackOf(std::uint32_t clips) {
    auto track = std::make_shared<tnTrack>();
    // Places the clips end to end, ten frames each: three clips start at 0, 10 and 20.
    for (std::uint32_t i = 0; i < clips; ++i) track->addClip(std::make_shared<FakeClip>(i * 10, 0, 10));
    return track;
}

TEST(CompositionReading, TracksAreWalkedOnceVideoThenAudioThenData) {
    tnComposition composition;
    std::vector<std::shared_ptr<tnTrack>> added;
    // Added out of order: the walk goes by list, not by the order of adding.
    for (const auto& [clips, type] : {std::pair{2u, tnTrack::kAudio}, std::pair{1u, tnTrack::kData},
                                      std::pair{3u, tnTrack::kVideo}, std::pair{2u, tnTrack::kAudio}}) {
        // Kept in the order of adding, so that added[0] and added[3] are the audio tracks,
        // added[1] the data track and added[2] the video track.
        added.push_back(trackOf(clips));
        composition.addTrack(added.back(), type);
    }
    // A new walk stands before the first track, so there is no current track until nextTrack has
    // been called.
    EXPECT_EQ(composition.currentTrack(), nullptr);
    added[2]->nextClip();  // the walk puts the clip cursor back on the first clip
    // The two audio tracks keep their order of adding between them; only the kinds are regrouped.
    const std::shared_ptr<tnTrack> expected[] = {added[2], added[0], added[3], added[1]};
    // nextTrack answers with the number of the kind it has moved to, here 3 for video, 4 for audio
    // and 5 for data. Zero is kept for the end of the walk.
    const std::uint32_t types[] = {3, 4, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(composition.nextTrack(), types[i]) << i;
        EXPECT_EQ(composition.currentTrack(), expected[i]) << i;
        // For the video track this shows the rewind: its clip cursor was moved on before the walk,
        // so without a reset nextClip would give the second clip.
        EXPECT_EQ(expected[i]->nextClip(), expected[i]->clips().front()) << i;
    }
    // Past the last track the cursor stays: the current track is the last.
    EXPECT_EQ(composition.nextTrack(), 0u);
    // Asked a second time to show that the end is stable and the walk doesn't start over by
    // itself.
    EXPECT_EQ(composition.nextTrack(), 0u);
    EXPECT_EQ(composition.currentTrack(), added[1]);
}

// ---------------------------------------------------------------- audio and data

std::shared_ptr<tnTrack> stereoOf(std::uint8_t fill, std::uint32_t layout = 2) {
    auto track = std::make_shared<tnTrack>();
    auto clip = std::make_shared<FakeClip>(0, 0, 10);
    // Essence for the clip's ten frames. One frame at 25 Hz holds 48000 / 25 = 1920 samples, and
    // at 4 bytes per sample across both channels that is 7680 bytes.
    clip->essence.assign(10 * 7680, fill);
    track->addClip(clip);
    auto& attr = track->essenceAttr();
    attr.m_Channels = 2;
    attr.m_BitsPerSample = 16;
    // Must agree with the two lines above: 2 channels x 16 bits = 4 bytes.
    attr.m_BlockAlign = 4;
    attr.m_SampleRate = 48000;
    attr.m_AudioLayout = layout;
    attr.m_ByteOrder = 2;
    attr.m_FrameRate = TN_FR_25;
    return track;
}

// Uses a different fill byte per track, so that the position of each track's bytes in the shared
// buffer can be told from the content.
TEST(CompositionReading, AudioOfEveryTrackOneAfterTheOther) {
    tnComposition composition;
    composition.addTrack(stereoOf(0x11), tnTrack::kAudio);
    composition.addTrack(stereoOf(0x22), tnTrack::kAudio);
    composition.updateDuration();
    // With no video track in the composition, the rate is taken from the audio, which stereoOf
    // sets to 25 Hz.
    ASSERT_TRUE(composition.determineFrameRate());
    std::vector<std::uint8_t> buffer(composition.getAudioBytes(1));
    // The size covers all audio tracks together: 2 x 7680 for one frame. A caller that allocated
    // for a single track would have too small a buffer.
    ASSERT_EQ(buffer.size(), 15360u);
    std::uint32_t bytes = 0;
    std::vector<tnAudioTimeline> timelines;
    EXPECT_EQ(composition.readAudio(3, 1, buffer.data(), &bytes, timelines), TN_S_OK);
    EXPECT_EQ(bytes, 15360u);
    // The tracks are laid out as whole blocks, not interleaved sample by sample: the first track
    // fills bytes 0 to 7679 and the second the rest.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 7680), std::vector<std::uint8_t>(7680, 0x11));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 7680, buffer.end()), std::vector<std::uint8_t>(7680, 0x22));
    ASSERT_EQ(timelines.size(), 2u);
    // Each track gets its own timeline, whose format counts the channels of that track (2) and not
    // the sum over both.
    EXPECT_EQ(timelines[1].format().channels, 2u);
    EXPECT_EQ(timelines[1].format().sampleRate, 48000u);
}

TEST(CompositionReading, WithoutTracksOfTheKindAsked) {
    tnComposition composition;
    std::vector<std::uint8_t> buffer(16);
    // Starts at a value other than zero, so the check below proves that readAudio resets the count
    // even when it refuses.
    std::uint32_t bytes = 7;
    std::vector<tnAudioTimeline> timelines;
    // Missing audio has a result code of its own, whereas missing data and missing video are both
    // answered with kVideoReadError.
    EXPECT_EQ(composition.readAudio(0, 1, buffer.data(), &bytes, timelines), tnComposition::kNoAudioTracks);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(timelines.empty());
    EXPECT_EQ(composition.readData(0, buffer.data(), &bytes), tnComposition::kVideoReadError);
    EXPECT_EQ(composition.readVideoFrame(0, buffer.data(), &bytes, nullptr, nullptr), tnComposition::kVideoReadError);
    // Black is no exception: without a video track the request is refused like that for an
    // ordinary frame.
    EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, buffer.data(), &bytes, nullptr, nullptr),
              tnComposition::kVideoReadError);
}

TEST(CompositionReading, DataComesFromTheFirstDataTrack) {
    tnComposition composition;
    auto first = trackOf(1);
    auto clip = std::dynamic_pointer_cast<FakeClip>(first->clips().front());
    // Ten frames of data to match the length of ten that trackOf gives the clip, so that frame 4
    // lies inside both.
    clip->essence.assign(tnComposition::kDataFrameBytes * 10, 0x5A);
    composition.addTrack(first, tnTrack::kData);
    composition.addTrack(trackOf(1), tnTrack::kData);
    // Succeeds although there is neither video nor audio to take a rate from. The same call gives
    // data tracks their m_FrameBytes.
    ASSERT_TRUE(composition.determineFrameRate());
    std::vector<std::uint8_t> buffer(tnComposition::kDataFrameBytes);
    std::uint32_t length = 0;
    EXPECT_EQ(composition.readData(4, buffer.data(), &length), TN_S_OK);
    EXPECT_EQ(length, tnComposition::kDataFrameBytes);
    // The fake records what it was asked for. The clip starts at 0, so timeline frame 4 is also
    // clip frame 4, and the whole buffer size is passed on.
    ASSERT_EQ(clip->reads.size(), 1u);
    EXPECT_EQ(clip->reads[0].clipFrame, 4u);
    EXPECT_EQ(clip->reads[0].bufferSize, tnComposition::kDataFrameBytes);
}

// ---------------------------------------------------------------- black fill

std::shared_ptr<tnTrack> videoOf(const tnVS& sampling, EFrameRate rate = TN_FR_25) {
    auto track = trackOf(1);
    auto& attr = track->essenceAttr();
    // The sampling goes on the track and not on its clip; the black tests below vary this track
    // attribute to reach the different kinds of black.
    attr.m_Sampling = sampling;
    attr.m_FrameRate = rate;
    return track;
}

TEST(CompositionReading, UncompressedSourcesGetGeneratedBlackMadeOnceAndCached) {
    const tnVS pal = tnVideoSampling2::makeYUV(8, L"uyvy", keys::kScanInterlace, 720, 576, 720);
    tnComposition composition;
    composition.addTrack(videoOf(pal), tnTrack::kVideo);
    ASSERT_TRUE(composition.determineFrameRate());
    halvex::test::CapturedLog log;
    // One 8-bit 4:2:2 frame takes 2 bytes per pixel: 720 x 576 x 2 = 829440. The fill value
    // differs from both bytes of black checked below.
    std::vector<std::uint8_t> frame(829440, 0xEE);
    std::uint32_t length = 0;
    tnFrameInfo info;
    // A leftover value, to show that the frame info is rewritten for black as well.
    info.mode = 9;
    for (int request = 0; request < 2; ++request) {
        // Wiped before each request, so the second answer can't pass on the bytes of the first.
        // The cached frame really has to be copied into the buffer again.
        std::fill(frame.begin(), frame.end(), 0xEE);
        ASSERT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, &info),
                  TN_S_OK);
        EXPECT_EQ(length, 829440u);
        EXPECT_EQ(frame[0], 0x80);  // U of black
        EXPECT_EQ(frame[1], 0x10);  // Y of black
        EXPECT_EQ(info.mode, 0u);
        EXPECT_TRUE(info.sampling == pal);
    }
    // The reserved frame number kBlackFrame appears in the log as -1.
    EXPECT_TRUE(log.contains("BLACK frame request, frame [-1], vidType [uncompressed]"));
    // Two requests were made, so a single line here and in the next check shows that the second
    // one was served from the cache.
    EXPECT_EQ(log.linesWith("BLACK frame request created black frame").size(), 1u);
    EXPECT_EQ(log.linesWith("BLACK frame cached").size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<tnBlackYUVClip>(composition.getBlackFill()), nullptr);
}

TEST(CompositionReading, DnxhrAndUhdH264GetGeneratedBlackTranscodedWhole) {
    // Takes the picture layout of an uncompressed sampling and then overwrites the family. The
    // result has a compressed family while its pixel format and size still describe the frame to
    // generate.
    tnVS dnxhr = tnVideoSampling2::makeYUV(10, L"v210", keys::kScanProgressive, 3840, 2160, 3840);
    dnxhr.set(keys::kFamily, L"dnxhd");
    dnxhr.set(keys::kDnxhdResolutionId, 1271);
    tnVS uhd = tnVideoSampling2::makeYUV(8, L"uyvy", keys::kScanProgressive, 3840, 2160, 3840);
    uhd.set(keys::kFamily, L"mpeg4");
    uhd.set(keys::kCodec, L"avc");
    const struct {
        tnVS sampling;
        // The size of one generated frame. In v210, 48 pixels take 128 bytes, so a line of 3840
        // pixels has 80 x 128 = 10240 bytes; in uyvy it has 3840 x 2 = 7680.
        std::uint32_t frameBytes;
    } cases[] = {{dnxhr, 10240u * 2160}, {uhd, 3840u * 2 * 2160}};
    for (const auto& c : cases) {
        tnComposition composition;
        // No file is looked for: the folder holds none.
        composition.setBlackFillFolder(L"\\nowhere\at all");
        auto video = videoOf(c.sampling);
        // Set by hand because this test doesn't call determineFrameRate, which fills in
        // m_FrameBytes elsewhere.
        video->essenceAttr().m_FrameBytes = c.frameBytes;
        composition.addTrack(video, tnTrack::kVideo);
        std::vector<std::uint8_t> frame(c.frameBytes);
        std::uint32_t length = 0;
        EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
                  TN_S_OK);
        EXPECT_EQ(length, c.frameBytes);
        const auto black = composition.getBlackFill();
        ASSERT_NE(std::dynamic_pointer_cast<tnBlackYUVClip>(black), nullptr);
        // Generated black stands in a track of a compressed family here, and the clip says so by
        // asking for a transcode of its whole length instead of just a head.
        EXPECT_EQ(black->getHeadTranscode(), tnBlackYUVClip::kTranscodeWholeClip);
    }
}

TEST(CompositionReading, FamiliesWithoutBlack) {
    tnVS prores;
    prores.set(keys::kFamily, L"prores");
    tnComposition composition;
    composition.addTrack(videoOf(prores), tnTrack::kVideo);
    std::vector<std::uint8_t> frame(16);
    std::uint32_t length = 0;
    // A family for which black is neither generated nor looked up gives the general read error,
    // unlike a known family whose file is missing, which gives kInvalidBlackFile.
    EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
              tnComposition::kVideoReadError);
    EXPECT_EQ(composition.getBlackFill(), nullptr);
}

TEST(CompositionReading, AMissingBlackFileIsRefusedAndLookedForAgain) {
    tnVS dv25;
    dv25.set(keys::kFamily, L"dv");
    dv25.set(keys::kCodec, L"dv25");
    dv25.set(keys::kChromaSampling, L"420");
    tnComposition composition;
    const auto folder = halvex::test::freshDir("noblack");
    composition.setBlackFillFolder(tnUtils::Strings::ToWide(folder.string()));
    // videoOf defaults to 25 Hz, which together with dv25 and 420 leads to the 720x576 DV420 name
    // expected in the log.
    auto video = videoOf(dv25);
    video->essenceAttr().m_FrameBytes = 144000;
    composition.addTrack(video, tnTrack::kVideo);
    std::vector<std::uint8_t> frame(144000);
    std::uint32_t length = 0;
    for (int request = 0; request < 2; ++request) {
        // A new log for each round, so the second request must write the lines itself. That proves
        // the folder is searched again and the failure isn't remembered.
        halvex::test::CapturedLog log;
        EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
                  tnComposition::kInvalidBlackFile);
        EXPECT_TRUE(
            log.contains("Assigning BLACK file path [" + folder.string() + "] name [BLACK_720x576x1_DV420.dif]"));
        EXPECT_TRUE(log.contains("Error validating BLACK file"));
        // The rejected clip isn't kept. A file that turns up later can therefore still be found by
        // a following request.
        EXPECT_EQ(composition.getBlackFill(), nullptr);
    }
    // A sampling the table has no file for.
    dv25.set(keys::kCodec, L"dv50");
    // The composition shares the track, so the change takes effect without adding the track again.
    video->essenceAttr().m_Sampling = dv25;
    halvex::test::CapturedLog log;
    // Having no name for a sampling returns the same code as having no file for the name; only the
    // log text tells the two apart.
    EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
              tnComposition::kInvalidBlackFile);
    EXPECT_TRUE(log.contains("Unable to determine appropriate Black Fill File"));
}

TEST(CompositionReading, ABlackFillTheReaderSetIsReadOnceAndAFailedReadTriedAgain) {
    tnVS sampling;
    sampling.set(keys::kFamily, L"dv");
    tnComposition composition;
    auto video = videoOf(sampling);
    video->essenceAttr().m_FrameBytes = 32;
    composition.addTrack(video, tnTrack::kVideo);
    auto black = std::make_shared<FakeClip>(0, 0, 1);
    black->frameBytes = 32;
    black->answer = TN_E_READ;
    // A clip set from outside is used as it is. The sampling names just the family, without the
    // codec and chroma sampling that the dv rows of the name table give.
    composition.setBlackFill(black);
    std::vector<std::uint8_t> frame(32, 0xEE);
    std::uint32_t length = 0;
    halvex::test::CapturedLog log;
    // The clip's own error reaches the caller unchanged and isn't turned into kInvalidBlackFile.
    EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
              TN_E_READ);
    EXPECT_TRUE(log.contains("Failed to assign black frame (0x80e06034)"));
    black->answer = TN_S_OK;
    for (int request = 0; request < 2; ++request) {
        EXPECT_EQ(composition.readVideoFrame(tnComposition::kBlackFrame, frame.data(), &length, nullptr, nullptr),
                  TN_S_OK);
        EXPECT_EQ(length, 32u);
    }
    // Three black requests led to two reads: the one that failed and the first that succeeded. The
    // third was answered from the kept frame.
    ASSERT_EQ(black->reads.size(), 2u);
    // kBlackFrame is translated to the clip's frame 0 and isn't passed on as a frame number.
    EXPECT_EQ(black->reads[1].clipFrame, 0u);
    EXPECT_EQ(black->reads[1].bufferSize, 32u);
    // Any other frame is the first video track's.
    EXPECT_EQ(composition.readVideoFrame(0, frame.data(), &length, nullptr, nullptr), TN_S_OK);
    // An unchanged count shows that the ordinary frame was not taken from the black clip.
    EXPECT_EQ(black->reads.size(), 2u);
}

}  // namespace
