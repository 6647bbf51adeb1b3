/*
 * Reads tracks unit by unit and checks the bytes, the result codes and the calls that reach the
 * clips, at cuts, gaps, repeats, growing clips and the end of the timeline. Some audio tests cut a
 * real WAV file into clips and compare the reads with ffmpeg's decode of the same file. The others
 * use clips in memory that record their reads, so a test can see which clip was asked, for which
 * frame and how often. Track attributes have to be set before a read, and the repeat tests depend
 * on read order because the track keeps a cached frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "EssenceFiles.h"
#include "TestSupport.h"
#include "TimelineFakes.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnTrack.h"
#include "tnVideoSampling2YUV.h"
#include "tnWav.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using timeline_test::FakeClip;

// A clip over a real essence file read through its wrapper, as source clips
// read.
class WrapperClip : public tnDumbClip {
public:
    // Several clips share one wrapper and differ in position, in-point and length alone, as cuts
    // from one file do.
    WrapperClip(std::shared_ptr<tnWrapper> wrapper, std::uint32_t position, std::uint32_t inPoint, std::uint32_t length)
        : m_wrapper(std::move(wrapper)) {
        setPosition(position);
        setInPoint(inPoint);
        setLength(length);
    }
    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override {
        // Arguments go on unchanged, so the clip frame and offset worked out by the track are
        // tested against the real file.
        return m_wrapper->readFrame(trackType, clipFrame, startOffset, frameSizeHint, bufferSize, trackFrameBytes,
                                    framesPerUnit, buffer, clipLength, bytesRead);
    }
    bool getEssenceAttr(tnEssenceAttr& attr) override { return m_wrapper->getEssenceAttr(attr); }

private:
    std::shared_ptr<tnWrapper> m_wrapper;
};

struct Source {
    std::shared_ptr<tnWrapper> wrapper;
    std::string pcm;  // ffmpeg's own decode of the file
};

// Four seconds of a two-channel 16-bit 48 kHz chirp, which repeats nowhere,
// in a WAV file.
Source chirp() {
    const auto dir = test::freshDir("chirp");
    const auto wav = dir / "chirp.wav";
    const auto raw = dir / "chirp.raw";
    // The phase 2*PI*900*t*t gives the first channel a frequency of 1800*t, which is 7200 Hz after
    // four seconds, and the second 1400*t, which is 5600 Hz. The channels differ, so swapped
    // channels show up as well as shifted samples.
    const auto made = test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "aevalsrc=exprs=sin(2*PI*t*t*900)|cos(2*PI*t*t*700):s=48000:d=4", "-c:a", "pcm_s16le",
                                 wav.string()});
    // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot be used in a
    // function that returns a Source. After a failure the code therefore runs on.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    // The raw output has no header, so sample n starts at byte 4 * n: two channels of two bytes.
    const auto decoded = test::run({"ffmpeg", "-v", "error", "-i", wav.string(), "-f", "s16le", raw.string()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(essence_test::pathOf(wav));
    auto wrapper = tnWavWrapper::create(essence);
    EXPECT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
    EXPECT_EQ(wrapper->open(), TN_S_OK);
    return {wrapper, test::readFile(raw)};
}

// An audio track at a rate whose read unit the composition works out.
std::shared_ptr<tnTrack> audioTrack(const Source& source, EFrameRate rate,
                                    const std::vector<std::shared_ptr<tnClip>>& clips) {
    auto track = std::make_shared<tnTrack>();
    EXPECT_TRUE(source.wrapper->getEssenceAttr(track->essenceAttr()));
    // Set after the copy above, which would otherwise put the source's own rate back.
    track->essenceAttr().m_FrameRate = rate;
    for (const auto& clip : clips) track->addClip(clip);
    // The composition ends with this function, so what it works out has to be stored in the track;
    // the tests read the unit size and group length from there.
    tnComposition composition;
    composition.addTrack(track, tnTrack::kAudio);
    EXPECT_TRUE(composition.determineFrameRate());
    return track;
}

struct AudioRead {
    tnResult result = TN_S_OK;
    std::string bytes;
    tnAudioTimeline record;
};

// The audio read unit at timeline frame n into a buffer of bufferSize bytes.
AudioRead readAudioAt(tnTrack& track, std::uint32_t n, std::uint32_t bufferSize) {
    AudioRead read;
    read.bytes.assign(bufferSize, '\0');
    std::uint32_t bytes = 0;
    std::uint32_t span = 0;
    read.result = track.readAudio(n, bufferSize, read.bytes.data(), &bytes, &span, read.record);
    // Cuts the string to the count the track reports, so the size of bytes is that count. A count
    // above bufferSize would show as a longer string.
    read.bytes.resize(bytes);
    return read;
}

std::string readUnit(tnTrack& track, std::uint32_t n) {
    // Asks for exactly one read unit, so the track's m_FrameBytes must already be set.
    AudioRead read = readAudioAt(track, n, track.essenceAttr().m_FrameBytes);
    EXPECT_EQ(read.result, TN_S_OK) << n;
    return read.bytes;
}

// Fake clips of a length at the positions, each over essenceBytes of audio.
std::vector<std::shared_ptr<FakeClip>> addClips(tnTrack& track, std::initializer_list<std::uint32_t> positions,
                                                std::uint32_t length, std::size_t essenceBytes) {
    std::vector<std::shared_ptr<FakeClip>> clips;
    for (std::uint32_t position : positions) {
        auto clip = std::make_shared<FakeClip>(position, 0, length);
        // The size decides whether reads succeed: a clip with too few bytes for a read returns
        // TN_S_RECORDING_FINISHED and not TN_S_OK.
        clip->essence.assign(essenceBytes, 0x33);
        track.addClip(clip);
        clips.push_back(clip);
    }
    return clips;
}

// Audio read unit by unit across clip boundaries is the source's audio, as
// ffmpeg decodes it, with the cadence of 29.97 and 59.94 kept at each cut.
TEST(TrackAudio, ClipsCutFromOneSourceReadAsTheSourceItself) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const Source source = chirp();
    // Five frames at 29.97 last 5 * 1001 / 30000 seconds, which is 8008 samples at 48 kHz, and the
    // five cadence counts add up to that. At 59.94 they add up to 4004. At 25 a frame is a whole
    // 1920 samples, so no cadence is needed and the counts stay 0.
    const struct {
        EFrameRate rate;
        std::uint32_t unitSamples;
        std::array<std::uint32_t, 5> cadence;
    } cases[] = {
        {TN_FR_29_97, 8008, {1602, 1602, 1601, 1602, 1601}},
        {TN_FR_59_94, 4004, {801, 801, 801, 800, 801}},
        {TN_FR_25, 1920, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // Cuts 2, 4 and 3 frames into a five-frame unit.
        std::vector<std::shared_ptr<tnClip>> clips;
        const std::uint32_t cuts[] = {0, 7, 19, 33, 80};
        for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
            // Position and in-point are equal, so timeline frame n is source frame n and the units
            // joined together must give back the source. A sample lost or doubled at a cut would
            // shift what follows it.
            clips.push_back(std::make_shared<WrapperClip>(source.wrapper, cuts[i], cuts[i], cuts[i + 1] - cuts[i]));
        }
        auto track = audioTrack(source, c.rate, clips);
        const std::uint32_t g = track->essenceAttr().m_GroupLength;
        EXPECT_EQ(track->essenceAttr().m_FrameBytes, c.unitSamples * 4);
        std::string read;
        // Steps by whole units. With five-frame units that makes 16 reads, and the one at frame 5
        // takes two frames from the first clip and three from the second.
        for (std::uint32_t n = 0; n + g <= 80; n += g) {
            const std::string unit = readUnit(*track, n);
            EXPECT_EQ(unit.size(), c.unitSamples * 4) << n;
            read += unit;
        }
        ASSERT_LE(read.size(), source.pcm.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print hundreds of kilobytes of
        // samples.
        EXPECT_TRUE(read == source.pcm.substr(0, read.size()));
        EXPECT_EQ(track->audioCadence(), c.cadence);
    }
}

TEST(TrackAudio, AUnitTakesEachClipsShareOfTheCadence) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const Source source = chirp();
    // Source frames 40 to 46, then 3 to 10, at 29.97.
    auto track = audioTrack(source, TN_FR_29_97,
                            {std::make_shared<WrapperClip>(source.wrapper, 0, 40, 7),
                             std::make_shared<WrapperClip>(source.wrapper, 7, 3, 8)});
    const auto samples = [&](std::uint64_t first, std::uint64_t count) {
        return source.pcm.substr(first * 4, count * 4);
    };
    // First sample of a source frame. Adding 2 before the division by 5 rounds to the nearest
    // sample: frame 3 would start at 4804.8 and so starts at 4805, and frame 6 at 9609.6 starts at
    // 9610.
    const auto before = [](std::uint64_t frame) { return (frame * 8008 + 2) / 5; };
    // Frames 40 to 44 lie inside the first clip, so the unit is one unbroken run of the source.
    EXPECT_TRUE(readUnit(*track, 0) == samples(before(40), 8008));
    // The first clip ends two frames into the unit: 1602 + 1601 samples from
    // it, the other 4805 from frame 3 of the second.
    EXPECT_TRUE(readUnit(*track, 5) == samples(before(45), 3203) + samples(before(3), 4805));
    // Timeline frame 10 is the fourth frame of the second clip, source frame 6. It starts at
    // sample 9610 = 4805 + 4805, right where the unit before it stopped, so nothing is dropped or
    // read twice.
    EXPECT_TRUE(readUnit(*track, 10) == samples(before(6), 8008));
}

TEST(TrackAudio, AUnitBelongsToTheClipThatHoldsItsFrame) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    // Bytes for 100 units of 7680, so even frame 99, which ends at byte 768000, is read in full.
    const auto clips = addClips(track, {0, 100}, 100, 7680 * 100);
    const auto& first = clips[0];
    const auto& second = clips[1];
    auto& attr = track.essenceAttr();
    attr.m_BlockAlign = 4;
    attr.m_FrameBytes = 7680;
    attr.m_FrameRate = TN_FR_25;
    attr.m_SampleRate = 48000;
    const AudioRead last = readAudioAt(track, 99, 7680);
    ASSERT_EQ(last.result, TN_S_OK);
    EXPECT_EQ(last.bytes.size(), 7680u);
    ASSERT_EQ(first->reads.size(), 1u);
    EXPECT_EQ(first->reads[0].clipFrame, 99u);
    // Frame 99 is the last of the first clip, and a unit of one frame must not reach into the
    // next.
    EXPECT_TRUE(second->reads.empty());
    const AudioRead next = readAudioAt(track, 100, 7680);
    ASSERT_EQ(next.result, TN_S_OK);
    ASSERT_EQ(second->reads.size(), 1u);
    // Frame 100 is the first of the second clip, so it counts from that clip's own start.
    EXPECT_EQ(second->reads[0].clipFrame, 0u);
    // The record carries the track's format and the clip's automation.
    EXPECT_EQ(next.record.format().sampleRate, 48000u);
    EXPECT_EQ(next.record.joins().length().get(), 1u);
    // The clips cover frames 0 to 199, so 200 is the first frame outside.
    EXPECT_EQ(readAudioAt(track, 200, 7680).result, tnTrack::kEndOfTimeline);
}

// An audio track at 29.97 with two-channel 16-bit audio, in five-frame units.
tnTrack& ntscAudio(tnTrack& track) {
    track.setType(tnTrack::kAudio);
    auto& attr = track.essenceAttr();
    attr.m_BlockAlign = 4;
    // Five frames at 29.97 are 8008 samples of 4 bytes.
    attr.m_FrameBytes = 32032;
    attr.m_GroupLength = 5;
    attr.m_FrameRate = TN_FR_29_97;
    attr.m_SampleRate = 48000;
    return track;
}

TEST(TrackAudio, AGrowingClipThatEndsInsideAUnitSaysHowManyFramesItGot) {
    // A started frame counts as one: 8000 bytes are 2000 samples, one whole frame and part of a
    // second, which gives 2. The third row ends exactly on a frame, as 4805 samples are three
    // frames. In the last row 7500 samples reach into the fifth frame, yet the expected result is
    // still 4.
    const struct {
        std::uint32_t bytesPresent;
        tnResult expected;
    } cases[] = {
        {4000, TN_S_END_OF_AUDIO_1},
        {8000, TN_S_END_OF_AUDIO_2},
        {4 * 4805, TN_S_END_OF_AUDIO_3},
        {30000, TN_S_END_OF_AUDIO_4},
    };
    for (const auto& c : cases) {
        tnTrack track;
        ntscAudio(track);
        // The clip claims five frames but holds fewer bytes, as a file still being written does.
        // It answers the short read with TN_S_RECORDING_FINISHED, which the track has to turn into
        // a frame count.
        addClips(track, {0}, 5, c.bytesPresent)[0]->setOpenEnded(true);
        const AudioRead read = readAudioAt(track, 0, 32032);
        EXPECT_EQ(read.result, c.expected);
        EXPECT_EQ(read.bytes.size(), c.bytesPresent);
    }
}

TEST(TrackAudio, ReadsNeverPassTheCallersBuffer) {
    tnTrack track;
    ntscAudio(track);
    // The second clip starts inside the first unit, so the track must stop at the full buffer and
    // not go on to that clip. FakeClip copies as many bytes as it is told, so a size worked out
    // from the clip's frames would overrun the buffer.
    addClips(track, {0, 3}, 3, 100000);
    // Smaller than the 4805 samples of the first clip's three frames.
    EXPECT_LE(readAudioAt(track, 0, 1000).bytes.size(), 1000u);
}

TEST(TrackAudio, GapsAndRunsPastTheEndAreRefused) {
    tnTrack track;
    ntscAudio(track);
    // The clips hold frames 0 to 2 and 5 to 7. The unit at 0 needs frames 0 to 4 and meets the gap
    // at 3, while the log names the frame that was asked for, 0.
    addClips(track, {0, 5}, 3, 100000);
    halvex::test::CapturedLog log;
    EXPECT_EQ(readAudioAt(track, 0, 32032).result, tnTrack::kGapInTimeline);
    EXPECT_TRUE(log.contains("Error track::readFrame(0) encountered unexpected gap in timeline"));
    EXPECT_EQ(readAudioAt(track, 10, 32032).result, tnTrack::kEndOfTimeline);
    EXPECT_TRUE(log.contains("Error track::readAudioFrame(10) ran off end of timeline"));
}

TEST(TrackAudio, SamplesOfTheOtherByteOrderAreTurnedWholly) {
    // Twelve bytes hold a whole number of samples at each width: six of 2 bytes, four of 3 or
    // three of 4. The bytes are reversed within each sample and the samples keep their order.
    // Compressed audio must come through unchanged, although its byte order differs from the
    // track's too.
    const struct {
        std::int32_t bits;
        bool compressed;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {16, false, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10}},
        {24, false, {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9}},
        {32, false, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
        {24, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        tnTrack track;
        track.setType(tnTrack::kAudio);
        track.essenceAttr().m_BlockAlign = 12;
        track.essenceAttr().m_FrameBytes = 12;
        track.essenceAttr().m_ByteOrder = 2;
        auto clip = std::make_shared<FakeClip>(0, 0, 1);
        // Differs from the 2 set on the track; this difference is what calls for the turning.
        clip->attr.m_ByteOrder = 1;
        clip->attr.m_AudioLayout = 2;
        clip->attr.m_BitsPerSample = c.bits;
        clip->attr.m_Compressed = c.compressed;
        for (std::uint8_t i = 0; i < 12; ++i) clip->essence.push_back(i);
        track.addClip(clip);
        const AudioRead read = readAudioAt(track, 0, 12);
        ASSERT_EQ(read.result, TN_S_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end()), c.expected);
    }
}

TEST(TrackRepeat, ARepeatedFrameIsReadOnceAndServedFromTheCache) {
    tnTrack video;
    video.setType(tnTrack::kVideo);
    auto graphic = std::make_shared<FakeClip>(0, 7, 1, 250);
    video.addClip(graphic);
    video.updateLength();
    // The length counts repeats: one stored frame shown 250 times takes 250 timeline frames.
    EXPECT_EQ(video.getLength(), 250u);
    std::vector<std::uint8_t> frame(16);
    for (std::uint32_t n = 0; n < 250; ++n) {
        // Set to 0 again for each read, so a length left from the read before cannot pass the
        // check.
        std::uint32_t length = 0;
        ASSERT_EQ(video.readVideoFrame(n, 16, frame.data(), &length, nullptr, nullptr), TN_S_OK) << n;
        ASSERT_EQ(length, 16u);
    }
    EXPECT_EQ(graphic->reads.size(), 1u);
    // The repeated picture is read at clip frame 0, although the clip's in-point is 7.
    EXPECT_EQ(graphic->reads[0].clipFrame, 0u);
    std::uint32_t length = 0;
    EXPECT_EQ(video.readVideoFrame(250, 16, frame.data(), &length, nullptr, nullptr), tnTrack::kEndOfTimeline);

    // A cached frame longer than the buffer is refused, not overrun.
    tnTrack again;
    again.setType(tnTrack::kVideo);
    again.addClip(std::make_shared<FakeClip>(0, 0, 1, 3));
    std::vector<std::uint8_t> small(8);
    // Puts the 16-byte frame into the cache, which the next read with its 8-byte buffer then
    // meets.
    EXPECT_EQ(again.readVideoFrame(0, 16, frame.data(), &length, nullptr, nullptr), TN_S_OK);
    halvex::test::CapturedLog log;
    EXPECT_EQ(again.readVideoFrame(1, 8, small.data(), &length, nullptr, nullptr), tnTrack::kReadFailed);
    EXPECT_TRUE(log.contains("tnTrack::readRepeat: Cached frame wrong length 16, expected 8"));
}

TEST(TrackRepeat, ACachedImxFrameGivesWhatFitsASmallerBuffer) {
    tnTrack video;
    video.setType(tnTrack::kVideo);
    auto imx = std::make_shared<FakeClip>(0, 0, 1, 3);
    // This brand is what sets the case apart from the refusal above: the first 16-byte read is
    // cached, and the second then succeeds with 8 bytes and a reported length of 8.
    imx->attr.m_Sampling.set(tnAttributeKeys::kBrand, L"imx");
    video.addClip(imx);
    std::vector<std::uint8_t> frame(16);
    std::uint32_t length = 0;
    ASSERT_EQ(video.readVideoFrame(0, 16, frame.data(), &length, nullptr, nullptr), TN_S_OK);
    std::vector<std::uint8_t> small(8);
    ASSERT_EQ(video.readVideoFrame(1, 8, small.data(), &length, nullptr, nullptr), TN_S_OK);
    EXPECT_EQ(length, 8u);
}

TEST(TrackRepeat, AFailedReadOfRepeatedAudioIsReported) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    track.essenceAttr().m_BlockAlign = 4;
    track.essenceAttr().m_FrameBytes = 7680;
    auto tone = std::make_shared<FakeClip>(0, 0, 1, 100);
    // FakeClip returns this answer ahead of its short-read result, so the track must hand on the
    // clip's own code from the repeat path.
    tone->answer = tnTrack::kReadFailed;
    track.addClip(tone);
    EXPECT_EQ(readAudioAt(track, 0, 7680).result, tnTrack::kReadFailed);
}

TEST(TrackAudio, ATrackWithoutASampleSizeCannotBeRead) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    // The unit size is set and the clip has data, so the missing m_BlockAlign is what makes the
    // read fail.
    track.essenceAttr().m_FrameBytes = 7680;
    addClips(track, {0}, 10, 100000);
    halvex::test::CapturedLog log;
    EXPECT_EQ(readAudioAt(track, 0, 7680).result, tnTrack::kReadFailed);
    EXPECT_TRUE(log.contains("Error track::readAudioFrame(0) audio track has no sample size"));
}

TEST(TrackVideo, TheBufferSizeIsWorkedOutFromTheClip) {
    // 829440 is 720 * 576 * 2, a full picture at two bytes per pixel for 8-bit uyvy. It caps a
    // larger frame size, as with 900000, and stands in for an unknown one, but a fixed frame size
    // goes before it.
    const struct {
        const char* what;
        std::uint32_t clipFrameBytes, fixed;
        std::uint32_t expected;
    } cases[] = {
        {"the clip's frame size", 500000, 0, 500000},
        {"at most the worst case", 900000, 0, 829440},
        // A clip that does not know its frame size gets room for its worst case.
        {"unknown frame size", 0, 0, 829440},
        {"a fixed frame size", 0, 144000, 144000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnTrack video;
        video.setType(tnTrack::kVideo);
        auto clip = std::make_shared<FakeClip>(0, 0, 1);
        clip->attr.m_Sampling = tnVideoSampling2::makeYUV(8, L"uyvy", tnAttributeKeys::kScanInterlace, 720, 576, 720);
        clip->attr.m_FrameRate = TN_FR_25;
        clip->attr.m_FrameBytes = c.clipFrameBytes;
        clip->attr.m_FixedFrameBytes = c.fixed;
        video.addClip(clip);
        // Larger than the biggest size expected, since the call below passes no limit of its own.
        std::vector<std::uint8_t> frame(1000000);
        std::uint32_t length = 0;
        // A buffer size of 0 leaves it to the track to work one out, and the clip records the size
        // it was given.
        ASSERT_EQ(video.readVideoFrame(0, 0, frame.data(), &length, nullptr, nullptr), TN_S_OK);
        ASSERT_EQ(clip->reads.size(), 1u);
        EXPECT_EQ(clip->reads[0].bufferSize, c.expected);
    }
}

TEST(TrackRepeat, RepeatedAudioIsReadOnce) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    track.essenceAttr().m_BlockAlign = 4;
    track.essenceAttr().m_FrameBytes = 7680;
    auto tone = std::make_shared<FakeClip>(0, 0, 1, 100);
    // Holds a single unit. A read at a later clip frame would start past the end and come back
    // short, so TN_S_OK for 100 frames needs the cache.
    tone->essence.assign(7680, 0x44);
    track.addClip(tone);
    for (std::uint32_t n = 0; n < 100; ++n) {
        const AudioRead read = readAudioAt(track, n, 7680);
        ASSERT_EQ(read.result, TN_S_OK);
        ASSERT_EQ(read.bytes.size(), 7680u);
    }
    EXPECT_EQ(tone->reads.size(), 1u);
}

// Timeline frames to clips and clip frames, with repeated clips spanning
// their repeat count.
TEST(TrackData, TimelineFramesMapToClipFrames) {
    // The clips cover frames 0 to 4, 5 to 7 and 8 to 11, so the length is 5 + 3 + 4 = 12. A frame
    // maps to in-point + frame - position: frame 11 gives 100 + 11 - 8 = 103, even though that
    // clip is one frame long and repeated.
    tnTrack track;
    track.setType(tnTrack::kData);
    std::vector<std::shared_ptr<FakeClip>> clips{std::make_shared<FakeClip>(0, 10, 5),
                                                 std::make_shared<FakeClip>(5, 0, 1, 3),
                                                 std::make_shared<FakeClip>(8, 100, 1, 4)};
    for (auto& clip : clips) {
        clip->essence.assign(1000, 0x55);
        track.addClip(clip);
    }
    track.updateLength();
    EXPECT_EQ(track.getLength(), 12u);
    const struct {
        std::uint32_t frame;
        std::size_t clip;
        std::uint32_t clipFrame;
    } cases[] = {{0, 0, 10}, {4, 0, 14}, {5, 1, 0}, {7, 1, 2}, {8, 2, 100}, {11, 2, 103}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        std::uint8_t buffer[4];
        std::uint32_t length = 0;
        track.readData(c.frame, 4, buffer, &length, nullptr);
        // ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(clips[c.clip]->reads.empty());
        EXPECT_EQ(clips[c.clip]->reads.back().clipFrame, c.clipFrame);
    }
    std::uint8_t buffer[4];
    std::uint32_t length = 0;
    try {
        // Frame 12 is the first past the end. Data reads throw here, where audio and video reads
        // return kEndOfTimeline as their result.
        track.readData(12, 4, buffer, &length, nullptr);
        FAIL() << "read past the end";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnTrack::kEndOfTimeline);
        EXPECT_EQ(e.message(), L"Ran off end of timeline");
    }
}

TEST(TrackData, AFrameWithoutDataIsTwoZeroBytes) {
    tnTrack track;
    track.setType(tnTrack::kData);
    // This clip has no bytes, so its read succeeds in finding the clip but brings nothing.
    track.addClip(std::make_shared<FakeClip>(0, 0, 5));
    // The nines, and the 7 below, show what the call writes: two zeros and the length 2, with the
    // rest of the buffer left alone.
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    std::uint32_t length = 7;
    track.readData(2, 4, buffer, &length, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 9);
}

TEST(Track, ReadsOfTheWrongKindThrow) {
    std::uint8_t buffer[4];
    std::uint32_t length = 0;
    tnAudioTimeline record;
    const struct {
        std::uint32_t type;
        int read;  // 0 data, 1 audio, 2 video
        const wchar_t* message;
    } cases[] = {
        {tnTrack::kUndefined, 0, L"Attempted to read from undefined track type"},
        {tnTrack::kUndefined, 2, L"Attempted to read from undefined track type"},
        {tnTrack::kAudio, 2, L"Attempted to read video from non-video track"},
        {tnTrack::kVideo, 1, L"Attempted to read audio from non-audio track"},
    };
    for (const auto& c : cases) {
        // The track has no clips, so its type must be checked before a clip is looked for;
        // otherwise the read would run off the end and give another code.
        tnTrack track;
        track.setType(c.type);
        try {
            if (c.read == 0) track.readData(0, 4, buffer, &length, nullptr);
            if (c.read == 1) track.readAudio(0, 4, buffer, &length, nullptr, record);
            if (c.read == 2) track.readVideoFrame(0, 4, buffer, &length, nullptr, nullptr);
            ADD_FAILURE() << "read";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), tnTrack::kWrongTrackType);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Codec, rate and aspect are the values that can differ between clips here; the rest is the same,
// so a mismatch comes from those three.
tnEssenceAttr videoAttr(const wchar_t* codec, EFrameRate rate, std::int32_t aspect) {
    tnEssenceAttr attr;
    attr.m_Sampling.set(tnAttributeKeys::kFamily, L"dv");
    attr.m_Sampling.set(tnAttributeKeys::kCodec, codec);
    attr.m_Sampling.set(tnAttributeKeys::kStoredHeight, 576);
    attr.m_FrameRate = rate;
    attr.m_Aspect = aspect;
    attr.m_FixedFrameBytes = 144000;
    return attr;
}

TEST(TrackValidation, TheFirstClipDescribesTheTrackAndOthersMustMatch) {
    halvex::test::CapturedLog log;
    tnTrack track;
    track.setType(tnTrack::kVideo);
    // A value the clips do not have, which shows below that the track keeps its own frame size
    // when it takes over the first clip's attributes.
    track.essenceAttr().m_FrameBytes = 99;
    auto first = std::make_shared<FakeClip>(0, 0, 10);
    first->attr = videoAttr(L"dv25", TN_FR_25, 2);
    auto same = std::make_shared<FakeClip>(10, 0, 10);
    same->attr = videoAttr(L"dv25", TN_FR_25, 2);
    track.addClip(first);
    track.addClip(same);
    EXPECT_EQ(track.validateClips(), TN_S_OK);
    EXPECT_TRUE(log.contains("Assigning attributes from the first clip onto the track"));
    EXPECT_EQ(track.essenceAttr().m_Aspect, 2);
    EXPECT_EQ(track.essenceAttr().m_FrameBytes, 99u);
    // The fixed frame size of 144000 is also handed to the clip as its frame-size hint.
    EXPECT_EQ(first->getFrameSizeHint(), 144000u);

    auto other = std::make_shared<FakeClip>(20, 0, 10);
    other->setName(L"odd one");
    // Differs from the first clip in codec, aspect and rate at once, and the log must name the
    // aspect and rate that were found beside those expected.
    other->attr = videoAttr(L"dvcpro50", TN_FR_29_97, 1);
    track.addClip(other);
    EXPECT_EQ(track.validateClips(), tnTrack::kMixedSampling);
    EXPECT_TRUE(log.contains("Found an incorrect sampling flavour in clip 'odd one'"));
    EXPECT_TRUE(log.contains("Expected [ASPECT16x9], found [ASPECT4x3]"));
    EXPECT_TRUE(log.contains("Expected \"25\", found \"29.97\""));
    EXPECT_TRUE(log.contains("Mixed sampling in clips"));

    // The clip still differs, but now it reports no attributes, and that result comes in place of
    // the mixed-sampling one.
    other->hasAttr = false;
    EXPECT_EQ(track.validateClips(), tnTrack::kNoAttributes);
    tnTrack audio;
    audio.setType(tnTrack::kAudio);
    // The clip passed as part of a video track, so the refusal comes from the type of this track.
    audio.addClip(first);
    EXPECT_EQ(audio.validateClips(), tnTrack::kNoVideo);
}

TEST(Track, ClipCursorAndDump) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    track.essenceAttr().m_SampleRate = 48000;
    track.essenceAttr().m_Channels = 2;
    track.essenceAttr().m_BitsPerSample = 24;
    auto a = std::make_shared<FakeClip>(10, 0, 5);
    auto b = std::make_shared<FakeClip>(0, 0, 10);
    // Added in the wrong order on purpose: b, at position 0, comes first only after sortClips.
    track.addClip(a);
    track.addClip(b);
    track.sortClips();
    EXPECT_EQ(track.firstClip(), b);
    EXPECT_EQ(track.nextClip(), a);
    // At the end the cursor gives a null pointer and does not start again from the first clip.
    EXPECT_EQ(track.nextClip(), nullptr);
    EXPECT_EQ(track.getClip(1), a);
    EXPECT_EQ(track.getClip(2), nullptr);
    EXPECT_EQ(track.lastClip(), a);
    // firstClip moves the cursor past the clip it returns, but lastClip leaves it on that clip, so
    // nextClip gives a once more.
    EXPECT_EQ(track.nextClip(), a);
    EXPECT_EQ(track.dump(), L"Audio 48000 Hz 2 channels x 24 bits\nClip {}\nClip {}\n");
    track.essenceAttr().m_Channels = 1;
    // One channel is written in the singular with an extra space to keep the columns in line; 27
    // characters reach just to the x.
    EXPECT_EQ(track.dump().substr(0, 27), L"Audio 48000 Hz 1 channel  x");
}

}  // namespace
