// The engine's reader moving frames from a fake source plug-in to the test,
// which takes them as the destination writer would.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "ReaderTestSupport.h"
#include "StringUtilities.h"
#include "tnBaseComposition.h"
#include "tnEssenceFile.h"
#include "tnFrameStatus.h"
#include "tnVideoSampling2MPEG2.h"

using namespace readerTest;
namespace keys = tnAttributeKeys;

namespace {

tnVS longGop12() { return tnVideoSampling2::makeMPEG2_422_LongGop_SD(50000000, 12, 576, 608, L"main"); }

// A rig whose source is straight to the destination, set up and configured.
void straight(ReaderRig& rig, const compositionInfo& info, const std::wstring& destination = L"",
              std::int32_t depth = 8, std::uint32_t audioFrames = 1) {
    rig.source->description = info;
    if (!info.videoSamplings.empty()) rig.record.possibleOutputVideoTypes.add(info.videoSamplings.front());
    ASSERT_EQ(rig.parse(destination), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
    rig.reader.configureOutput(7680, audioFrames, 0, depth, 2, 2);
}

std::vector<std::uint32_t> framesOf(const std::vector<Read>& reads) {
    std::vector<std::uint32_t> frames;
    for (const Read& read : reads) {
        if (read.code == 0 || read.code == TN_S_POSTCHARGE) frames.push_back(read.frame);
    }
    return frames;
}

struct TailCase {
    const char* name;
    // What the source answers past its last frame.
    tnResult pastTheEnd;
    // The post-charge frames the writer receives after the ten.
    std::uint32_t postCharges;
};

class LongGopTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(LongGopTail, TenFramesOfAGopOfTwelveAreFollowedBySixTailReads) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    const tnResult pastTheEnd = GetParam().pastTheEnd;
    rig.source->frameAt = [pastTheEnd](std::uint32_t n, std::uint32_t) {
        FakeSourceReader::Frame frame;
        if (n >= 10) frame.status = pastTheEnd;
        return frame;
    };
    straight(rig, description(longGop12(), 10));
    const std::vector<Read> reads = rig.readAll();
    // The tail reads ask for the frame after the last, six times.
    EXPECT_EQ(rig.source->videoReads(),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10}));
    ASSERT_EQ(reads.size(), 10u + GetParam().postCharges + 1);
    EXPECT_EQ(framesOf(reads).size(), 10u + GetParam().postCharges);
    for (std::uint32_t i = 10; i < 10 + GetParam().postCharges; ++i) EXPECT_EQ(reads[i].code, TN_S_POSTCHARGE);
    EXPECT_EQ(reads.back().code, CReader::kEndOfData);
    EXPECT_EQ(log.linesWith("P&R - 10 frames, 0 pre-charge, 6 post-charge").size(), 1u) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Table, LongGopTail,
                         ::testing::Values(
                             // Frames the source cannot give become 0x00E0801C with no bytes: a straight
                             // writer never sees them.
                             TailCase{"PastTheEnd", FakeSourceReader::kEndOfTimeline, 0},
                             TailCase{"SourcePostCharge", TN_S_POSTCHARGE, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderFrames, APreChargeFrameDoesNotAdvanceAndReadsNoAudio) {
    ReaderRig rig;
    rig.source->frameAt = [](std::uint32_t n, std::uint32_t call) {
        FakeSourceReader::Frame frame;
        if (call < 2) frame.status = TN_S_PRECHARGE;
        if (n >= 5) frame.status = FakeSourceReader::kEndOfTimeline;
        return frame;
    };
    straight(rig, description(sd10(), 5, true));
    std::vector<std::uint32_t> audio;
    for (std::uint32_t frame = 0; frame < 5; ++frame) {
        std::uint32_t count = 5;
        std::shared_ptr<TransferBuffer> buffer;
        ASSERT_EQ(rig.reader.readVideoFrame(frame, buffer, count), 0) << frame;
        EXPECT_EQ(FakeSourceReader::stampedFrame(buffer->data()), frame);
        EXPECT_EQ(FakeSourceReader::stampedCall(buffer->data()), frame + 2) << "after the two pre-charge reads";
        std::vector<std::uint8_t> pcm(7680);
        std::uint32_t length = static_cast<std::uint32_t>(pcm.size());
        ASSERT_EQ(rig.reader.copyAudio(frame, pcm.data(), length), 0) << frame;
        EXPECT_EQ(length, 7680u);
        // The middle of a block: the blending of its joins leaves it alone.
        audio.push_back(pcm[length / 2]);
    }
    EXPECT_EQ(rig.source->videoReads(), (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(rig.source->callsOf("readAudio"),
              (std::vector<std::string>{"readAudio 0 1", "readAudio 1 1", "readAudio 2 1", "readAudio 3 1",
                                        "readAudio 4 1"}));
    EXPECT_EQ(audio, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(ReaderFrames, AGrowingSourceIsFollowedAndItsNewLengthSentAtMostOnceASecond) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    // The recording grows by one frame a read, up to 60 frames, then ends.
    rig.source->lengthAt = [](std::uint32_t call) { return std::min<std::uint32_t>(20 + call, 60); };
    rig.source->frameAt = [](std::uint32_t n, std::uint32_t) {
        FakeSourceReader::Frame frame;
        if (n >= 60) frame.status = CReader::kEndOfData;
        return frame;
    };
    compositionInfo info = description(sd10(), 20);
    info.openEnded = true;
    straight(rig, info);
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t frameCount = rig.reader.length();
    std::uint32_t frame = 0;
    for (;; ++frame) {
        std::shared_ptr<TransferBuffer> buffer;
        const tnResult read = rig.reader.readVideoFrame(frame, buffer, frameCount);
        if (read != 0) {
            EXPECT_EQ(read, CReader::kEndOfData);
            break;
        }
        // A writer slow enough for the length to be sent more than once.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(frame, 60u) << "the frames past the first length came";
    EXPECT_EQ(frameCount, 60u) << "the writer was given the new length";
    const auto revised = rig.server.callsOf("revisedClipLength");
    ASSERT_FALSE(revised.empty());
    // Once in each second the reads touched at most.
    EXPECT_LE(static_cast<double>(revised.size()), std::ceil(seconds) + 1.0)
        << revised.size() << " in " << seconds << " s";
    EXPECT_EQ(revised.back(), "revisedClipLength 12 1 60 5");
}

struct ShortSourceCase {
    const char* name;
    std::uint32_t duration;  // what the parse says the source holds
    bool openEnded;
    std::uint32_t endsAt;  // the first frame the source answers as ended
    tnResult lastRead;     // what the writer's read of that frame gives
};

class ShortSource : public ::testing::TestWithParam<ShortSourceCase> {};

// A source that ends before the frames it said it holds (a file cut short, a
// recording that stopped short of its header's duration), or a recording
// that gave no frame at all, ends the writer's stream with a failure: what it
// wrote would pass for the movie.
TEST_P(ShortSource, EndsTheStreamWithAFailureUnlessWhole) {
    const ShortSourceCase& c = GetParam();
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.source->frameAt = [&c](std::uint32_t n, std::uint32_t) {
        FakeSourceReader::Frame frame;
        if (n >= c.endsAt) frame.status = CReader::kEndOfData;
        return frame;
    };
    compositionInfo info = description(sd10(), c.duration);
    info.openEnded = c.openEnded;
    straight(rig, info);
    const std::vector<Read> reads = rig.readAll();
    ASSERT_EQ(reads.size(), c.endsAt + 1);
    EXPECT_EQ(reads.back().code, c.lastRead);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortSource,
    ::testing::Values(ShortSourceCase{"Whole", 10, false, 10, CReader::kEndOfData},
                      ShortSourceCase{"CutAtThree", 10, false, 3, tnEssenceFile::kSourceShort},
                      ShortSourceCase{"RecordingShortOfItsHeader", 500, true, 0, tnEssenceFile::kSourceShort},
                      ShortSourceCase{"RecordingOfNoFrames", 0, true, 0, tnEssenceFile::kSourceShort},
                      // A transport stream states no length: it ends where it
                      // ends, but a stream of no frames is still no movie.
                      ShortSourceCase{"StreamOfUnknownLength", tnBaseComposition::kUnknownDuration, false, 50,
                                      CReader::kEndOfData},
                      ShortSourceCase{"StreamOfUnknownLengthAndNoFrames", tnBaseComposition::kUnknownDuration, false, 0,
                                      tnEssenceFile::kSourceShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderFrames, AStalledSourceEndsTheWritersWaitAfterTheReadCacheTimeout) {
    const ShortDelays delays{{L"Reader.CacheWaitStep", 20}};
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.record = sourceRecord(L"READ_CACHE_TIMEOUT=5;");
    rig.source->stallFrom = 3;
    straight(rig, description(sd10(), 10));
    const std::vector<Read> reads = rig.readAll();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads.back().code, CReader::kCacheTimeout);
    EXPECT_EQ(log.linesWith("Now waited ").size(), 4u) << log.text();
    EXPECT_TRUE(log.contains("Now waited 2s for Output Video Cache (f=3), timeout at 5s"));
    EXPECT_TRUE(log.contains("Waited maximum 5s for Output Video Cache (f=3) (err = 0x80c0600b). Stopping."));
    rig.source->release();
}

TEST(ReaderFrames, TheOutputSetUpRaisesTheDepthToWholeAudioReads) {
    ReaderRig rig;
    straight(rig, description(sd10(), 10, true), L"", 25, 2);
    EXPECT_EQ(rig.reader.frameCache(2).entries(), 26u) << "Output Video Cache";
    EXPECT_EQ(rig.reader.frameCache(6).entries(), 26u) << "Auxillary Data Cache";
    EXPECT_EQ(rig.reader.frameCache(5).entries(), 13u) << "Output Audio Cache";
    EXPECT_EQ(rig.reader.frameCache(5).framesPerEntry(), 2u);
    EXPECT_EQ(rig.reader.frameCache(3).entries(), 0u) << "no audio decoding: no input audio cache";
}

TEST(ReaderFrames, NoAudioFramesPerReadIsRefusedForASourceWithAudio) {
    ReaderRig rig;
    rig.source->description = description(sd10(), 10, true);
    rig.record.possibleOutputVideoTypes.add(sd10());
    ASSERT_EQ(rig.parse(), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
    try {
        rig.reader.configureOutput(7680, 0, 0, 8, 2, 2);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), CReader::kAudioSetUp);
    }
}

TEST(ReaderFrames, AudioComesInTheWritersOrderAndLayout) {
    ReaderRig rig;
    straight(rig, description(sd10(), 3, true));
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        std::uint32_t count = 3;
        std::shared_ptr<TransferBuffer> video;
        ASSERT_EQ(rig.reader.readVideoFrame(frame, video, count), 0);
        std::vector<std::uint8_t> pcm(8000, 0xEE);
        std::uint32_t length = static_cast<std::uint32_t>(pcm.size());
        ASSERT_EQ(rig.reader.copyAudio(frame, pcm.data(), length), 0);
        ASSERT_EQ(length, 1920u * 4);
        // The middle of the block (its ends are blended with its neighbours).
        EXPECT_EQ(pcm[length / 2], frame);
        EXPECT_EQ(pcm[length / 2 + 1], frame);
        EXPECT_EQ(pcm[length], 0xEE) << "nothing past the block";
    }
    std::uint32_t count = 3;
    std::shared_ptr<TransferBuffer> video;
    EXPECT_EQ(rig.reader.readVideoFrame(3, video, count), CReader::kEndOfData);
}

// A writer of sound alone (a WAV file) takes the video track out of the
// transfer's description before it sets the output up: the reader then reads
// no video at all, so none is decoded or coded, even where the source would
// have the reader transcode it.
TEST(ReaderFrames, AWriterOfSoundAloneHasNoVideoReadNorTranscoded) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.source->frameAt = [](std::uint32_t, std::uint32_t) {
        FakeSourceReader::Frame frame;
        frame.mode = 1;
        return frame;
    };
    rig.source->description = description(sd10(), 5, true);
    rig.record.possibleOutputVideoTypes.add(sd10());
    ASSERT_EQ(rig.parse(), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
    rig.info.videoTrackCount = 0;
    rig.reader.configureOutput(7680, 1, 0, 8, 2, 2);
    for (std::uint32_t frame = 0; frame < 5; ++frame) {
        std::vector<std::uint8_t> pcm(7680);
        std::uint32_t length = static_cast<std::uint32_t>(pcm.size());
        ASSERT_EQ(rig.reader.copyAudio(frame, pcm.data(), length), 0) << frame;
        EXPECT_EQ(length, 7680u);
        EXPECT_EQ(pcm[length / 2], frame);
    }
    EXPECT_TRUE(rig.source->videoReads().empty());
    EXPECT_TRUE(log.contains("The destination writes no video: the source's video is not read")) << log.text();
    EXPECT_FALSE(log.contains("Reader switching transcoding on"));
}

}  // namespace

namespace {

struct AacRateCase {
    const wchar_t* destination;
    const char* logged;  // empty: no line
};

class AacRates : public ::testing::TestWithParam<AacRateCase> {};

TEST_P(AacRates, TheAskedRateBecomesTheFirstAacRateNotBelowIt) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.source->description = description(sd10(), 4, true);
    rig.record.possibleOutputVideoTypes.add(sd10());
    ASSERT_EQ(rig.parse(GetParam().destination), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
    rig.reader.configureOutput(7680, 1, 0, 8, 2, IReaderClip::kLayoutAac);
    // The audio goes through the decoder and encoder threads' caches.
    EXPECT_EQ(rig.reader.frameCache(3).entries(), 8u) << "Input Audio Cache";
    EXPECT_EQ(rig.reader.frameCache(4).entries(), 8u) << "Transfer Audio Cache";
    // The reader's choice (the encoder logs the rate it codes at itself).
    EXPECT_EQ(log.linesWith("Setting AAC audio encoding bit rate").size() +
                  log.linesWith("Setting default AAC audio encoding bit rate").size(),
              *GetParam().logged ? 1u : 0u);
    if (*GetParam().logged) {
        EXPECT_TRUE(log.contains(GetParam().logged)) << log.text();
    }
    EXPECT_TRUE(log.waitForLines("Transcoding: Audio Encoder starting", 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AacRates,
    ::testing::Values(AacRateCase{L"AAC_AUDIO_BITRATE=100000;", "Setting AAC audio encoding bit rate 112000"},
                      AacRateCase{L"AAC_AUDIO_BITRATE=500000;", "Setting default AAC audio encoding bit rate 256000"},
                      AacRateCase{L"", ""}));

// Layer II for a writer that takes it per stereo pair (layout 4: program
// and transport streams) is coded in stereo frames, 768 bytes at 256 kbit/s;
// asked for by the destination of another writer, in mono frames per
// channel, at most 96 kbit/s (288 bytes).
TEST(ReaderAudioSetUp, LayerTwoForAWriterOfStereoPairsIsCodedInStereoFrames) {
    const struct {
        const wchar_t* destination;
        std::int32_t layout;
        std::uint32_t frameBytes;
        std::uint8_t mode;  // the header's channel mode: 0 stereo, 3 one channel
    } cases[] = {{L"", IReaderClip::kLayoutMpegLayer2, 768, 0}, {L"OUTPUT_MPEG_LAYER2_AUDIO=all;", 1, 288, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ReaderRig rig;
        rig.source->description = description(sd10(), 6, true);
        rig.record.possibleOutputVideoTypes.add(sd10());
        ASSERT_EQ(rig.parse(c.destination), 0);
        ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
        rig.reader.configureOutput(7680, 1, 0, 8, 2, c.layout);
        std::uint32_t count = 6;
        std::shared_ptr<TransferBuffer> video;
        ASSERT_EQ(rig.reader.readVideoFrame(0, video, count), 0);
        std::vector<std::uint8_t> coded(7680);
        std::uint32_t length = static_cast<std::uint32_t>(coded.size());
        ASSERT_EQ(rig.reader.copyAudio(0, coded.data(), length), 0);
        // Frame 0's 1920 samples in two Layer II frames, of each pair or each
        // channel.
        ASSERT_EQ(length, 2u * c.frameBytes * (c.mode == 3 ? 2 : 1));
        for (std::uint32_t at = 0; at < length; at += c.frameBytes) {
            EXPECT_EQ(coded[at], 0xFF) << at;
            EXPECT_EQ(coded[at + 3] >> 6, c.mode) << at;
        }
    }
}

TEST(ReaderAudioSetUp, AMatrixOf24BitsCannotFeedTheLayerTwoEncoder) {
    const auto folder = halvex::test::freshDir("matrix");
    halvex::test::writeFile(folder / "wide.am", "1:24\n2:24\n");
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.source->description = description(sd10(), 4, true);
    rig.record.possibleOutputVideoTypes.add(sd10());
    rig.record.strAudioMatrixPath = tnUtils::Strings::ToWide((folder / "wide.am").string());
    ASSERT_EQ(rig.parse(L"OUTPUT_MPEG_LAYER2_AUDIO=stereo;"), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(false), 0);
    EXPECT_EQ(rig.info.bitsPerSample, 24u) << "the description takes the matrix's depth";
    try {
        rig.reader.configureOutput(7680, 1, 0, 8, 2, 2);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), CReader::kAudioSetUp);
    }
    EXPECT_TRUE(log.contains("Sample size mismatch between AudioMatrix(24bits) and encoder (16bits)"));
}

}  // namespace
