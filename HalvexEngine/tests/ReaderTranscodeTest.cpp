// Video transcoding switched on and off frame by frame inside the engine's
// reader, through stamping stand-in codecs on their own threads.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "CDecoderEncoderDV.h"
#include "CapturedLog.h"
#include "EngineDelays.h"
#include "ReaderTestSupport.h"
#include "tnFrameStatus.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2FFV1.h"

using namespace readerTest;
namespace keys = tnAttributeKeys;

namespace {

// Differs from sd8 in its scan alone, which is enough to need another decoder.
tnVS progressive8() { return tnVideoSampling2::makeYUV(8, L"uyvy", keys::kScanProgressive, 720, 576, 720); }

// A source straight to its 10-bit output, whose frames carry other samplings
// and marks where the table says.
struct Span {
    // The span's first frame; it lasts until the next span's from, or to the end of the source.
    std::uint32_t from;
    tnVS sampling;
    // The mark goes on the span's first frame only. The tables here use 1 where transcoding starts
    // or its sampling changes, 2 where it ends and 0 for no mark.
    std::uint32_t mode;
};

// Spans must be listed by rising from, because the last one that matches wins. With spans at 0, 4
// and 10, frame 12 matches all three, takes the sampling of the third and has mode 0, as 12 is not
// that span's start. Call this before the parse, which needs the description and the possible
// output set here.
void mixedSource(ReaderRig& rig, std::uint32_t frames, std::vector<Span> spans) {
    rig.source->frameAt = [spans](std::uint32_t n, std::uint32_t) {
        FakeSourceReader::Frame frame;
        for (const Span& span : spans) {
            if (n >= span.from) {
                frame.sampling = span.sampling;
                frame.mode = n == span.from ? span.mode : 0;
            }
        }
        return frame;
    };
    rig.source->description = description(sd10(), frames);
    rig.record.possibleOutputVideoTypes.add(sd10());
}

// The three calls must keep this order. Its first argument to configureOutput, the bytes of sound
// per frame, is 0, so these transfers carry video alone. A failed ASSERT leaves only this helper,
// and the calling test goes on to its own checks.
void configure(ReaderRig& rig, std::int32_t depth = 4) {
    ASSERT_EQ(rig.parse(), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(true), 0);
    rig.reader.configureOutput(0, 1, 0, depth, 2, 2);
}

TEST(ReaderTranscode, CodecsSwitchedOnAndOffMidTimelineLoseAndReorderNothing) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    auto decoders = std::make_shared<CodecControl>();
    auto encoders = std::make_shared<CodecControl>();
    rig.reader.setCodecMakers(stampingMakers(decoders, encoders));
    // Straight, then 8-bit frames to transcode, then another 8-bit sampling
    // (a new decoder), then straight again.
    mixedSource(rig, 24, {{0, sd10(), 0}, {4, sd8(), 1}, {10, progressive8(), 1}, {16, sd10(), 2}, {20, sd10(), 0}});
    configure(rig);
    const std::vector<Read> reads = rig.readAll();
    // 24 frames and the closing read that returns kEndOfData.
    ASSERT_EQ(reads.size(), 25u);
    for (std::uint32_t n = 0; n < 24; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(reads[n].code, 0);
        EXPECT_EQ(reads[n].frame, n) << "every frame, in order";
        EXPECT_EQ(reads[n].marks, n >= 4 && n < 16 ? "SRCDE" : "SRC");
    }
    EXPECT_EQ(reads.back().code, CReader::kEndOfData);
    // Frames 4 to 15 make 12. The decoders made at frames 4 and 10 share one control, so their
    // counts add up, and a frame lost or decoded twice at the change would show here.
    EXPECT_EQ(decoders->passed, 12);
    EXPECT_EQ(encoders->passed, 12);
    EXPECT_TRUE(log.contains("Reader switching transcoding on at frame 4"));
    EXPECT_TRUE(log.contains("Reader switching transcoding off at frame 16"));
    EXPECT_EQ(log.linesWith("Switching codec").size(), 2u) << "a new decoder at frame 10";
    EXPECT_EQ(decoders->destroyed, 2);
}

TEST(ReaderTranscode, AMarkWithTheSamplingBeingDecodedChangesNothing) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    auto decoders = std::make_shared<CodecControl>();
    rig.reader.setCodecMakers(stampingMakers(decoders, std::make_shared<CodecControl>()));
    // The second mark, at frame 3, names the sampling already in use, so the one "Switching codec"
    // line below belongs to frame 0.
    mixedSource(rig, 8, {{0, sd8(), 1}, {3, sd8(), 1}});
    configure(rig);
    const std::vector<Read> reads = rig.readAll();
    ASSERT_EQ(reads.size(), 9u);
    EXPECT_EQ(reads[7].marks, "SRCDE");
    EXPECT_EQ(log.linesWith("Switching codec").size(), 1u);
}

TEST(ReaderTranscode, ADecoderThatFailsToInitialiseReachesTheWriterAsTheFirstFramesStatus) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    auto decoders = std::make_shared<CodecControl>();
    decoders->initialise = TN_E_DNXHD_INITIALISE;
    rig.reader.setCodecMakers(stampingMakers(decoders, std::make_shared<CodecControl>()));
    mixedSource(rig, 8, {{0, sd8(), 1}});
    configure(rig);
    const std::vector<Read> reads = rig.readAll();
    // readAll stops at the first failing code, so a single read means that no frame came out ahead
    // of the failure.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].code, TN_E_DNXHD_INITIALISE);
    EXPECT_EQ(decoders->passed, 0) << "no frame was passed";
    EXPECT_EQ(log.linesWith("Video Decoder failed to initialise (Initialise failed, error 0x80c06018)").size(), 1u)
        << log.text();
}

TEST(ReaderTranscode, AnOutputOfAFamilyWithoutAnEncoderEndsTheStreamWithItsCode) {
    halvex::test::CapturedLog log;
    // No codec makers are set on this rig, so the reader chooses its codecs itself and finds no
    // encoder for this output's family.
    ReaderRig rig;
    const tnVS ffv1 = tnVideoSampling2::makeFFV1Sized(720, 576, keys::kScanInterlace);
    // Two frames of the output's own sampling, then 8-bit ones to transcode.
    rig.source->frameAt = [](std::uint32_t n, std::uint32_t) {
        FakeSourceReader::Frame frame;
        if (n >= 2) frame.sampling = sd8();
        frame.mode = n == 2 ? 1 : 0;
        return frame;
    };
    rig.source->description = description(ffv1, 6);
    rig.record.possibleOutputVideoTypes.add(ffv1);
    configure(rig);
    const std::vector<Read> reads = rig.readAll();
    // The two straight frames still reach the writer before the failure, which takes the place of
    // frame 2.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].code, 0);
    EXPECT_EQ(reads[1].code, 0);
    EXPECT_EQ(reads[2].code, CReader::kNoEncoder);
    EXPECT_EQ(log.linesWith("Failed to create video encoder for transfer (Family = ffmpeg)").size(), 1u) << log.text();
}

TEST(ReaderTranscode, AHungCodecThreadIsWaitedForTenTimesThenLeftAndTheTransferEnds) {
    // Each wait shrinks to 10 ms, as ten rounds at the usual 15 seconds would take 150. The
    // seconds in the logged messages do not follow these settings, so the loop below still expects
    // 15, 30 and on to 150.
    const ShortDelays delays{{L"Reader.TeardownStep", 10},
                             {L"Reader.DecoderStopWait", 10},
                             {L"Reader.CodecEndWait", 10},
                             {L"Reader.EncoderStopStep", 10}};
    halvex::test::CapturedLog log;
    auto decoders = std::make_shared<CodecControl>();
    decoders->hang = true;
    {
        ReaderRig rig;
        rig.reader.setCodecMakers(stampingMakers(decoders, std::make_shared<CodecControl>()));
        mixedSource(rig, 50, {{0, sd8(), 1}});
        configure(rig);
        // The decoder hangs on the first frame; the reading fills its input.
        // Released before the decoder took its frame, nothing would hang.
        ASSERT_TRUE(rig.source->waitForVideoReads(5));
        // PassData counts entered before it starts to wait, so a count above 0 shows that the
        // decoder's thread holds a frame and will stay there while hang is set. The loop allows
        // about 10 seconds for that.
        for (int wait = 0; wait < 2000 && decoders->entered == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(decoders->entered, 0) << "the decoder never took a frame";
        // Released by hand so that the log can be checked while the rig is alive; the rig's
        // destructor then calls release a second time.
        rig.reader.release(false);
        for (int round = 1; round <= 10; ++round) {
            EXPECT_TRUE(log.contains("Problem tearing down threads ...(after waiting " + std::to_string(15 * round) +
                                     " seconds)"))
                << round;
        }
        EXPECT_TRUE(log.contains("Problem tearing down threads ...abandoning process"));
        EXPECT_TRUE(log.contains("Problem tearing down video decoder thread"));
    }
    // The reader is gone; its codec is not, until its thread lets it go.
    EXPECT_EQ(decoders->destroyed, 0);
    // Lets the abandoned thread leave PassData, stop and drop its codec. Without this it would
    // keep looping after the test. The codec shares ownership of the control, so hang and the
    // counters stay valid whichever side goes first.
    decoders->hang = false;
    EXPECT_TRUE(log.waitForLines("Transcoding: Video Decoder stopping", 1));
    // The stopping line can be logged before the codec is destroyed, so the count is polled for up
    // to about 2 seconds.
    for (int wait = 0; wait < 200 && decoders->destroyed == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(decoders->destroyed, 1);
}

}  // namespace

TEST(ReaderTranscode, PreChargeFramesPrimeTheCodecsWithoutTakingAFrameNumber) {
    for (const tnResult preCharge : {TN_S_PRECHARGE, TN_S_PRECHARGE_H264}) {
        SCOPED_TRACE(preCharge);
        ReaderRig rig;
        auto decoders = std::make_shared<CodecControl>();
        auto encoders = std::make_shared<CodecControl>();
        rig.reader.setCodecMakers(stampingMakers(decoders, encoders));
        // The first two calls return pre-charge frames while n is still 0, and the third gives the
        // real frame 0. All three carry mode 1 with the same sampling, so the repeated mark makes
        // no new decoder.
        rig.source->frameAt = [preCharge](std::uint32_t n, std::uint32_t call) {
            FakeSourceReader::Frame frame;
            frame.sampling = sd8();
            frame.mode = n == 0 ? 1 : 0;
            if (call < 2) frame.status = preCharge;
            return frame;
        };
        rig.source->description = description(sd10(), 6);
        rig.record.possibleOutputVideoTypes.add(sd10());
        configure(rig);
        const std::vector<Read> reads = rig.readAll();
        // Six frames and the end: the pre-charge frames are kept from the writer, though readAll
        // would accept their codes and read on.
        ASSERT_EQ(reads.size(), 7u);
        for (std::uint32_t n = 0; n < 6; ++n) {
            EXPECT_EQ(reads[n].code, 0) << n;
            EXPECT_EQ(reads[n].frame, n) << "every frame once, in order";
        }
        EXPECT_EQ(reads.back().code, CReader::kEndOfData);
        EXPECT_EQ(decoders->passed, 8) << "the two pre-charge frames were decoded too";
    }
}

namespace {

// The DV encoder the reader makes, keeping the code of its first picture
// and passing frames on as they came.
class CodeRecordingDV : public CEncoderDV {
public:
    CodeRecordingDV(const tnVS& output, IOutputFrameCache* cache, halvex::platform::Event* stop,
                    halvex::platform::Event* quit, std::shared_ptr<std::atomic<std::int64_t>> code)
        : CEncoderDV(output, TN_FR_25, cache, stop, quit), m_code(std::move(code)) {}
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        std::int64_t unseen = -1;
        // The exchange succeeds only while the shared value is still -1, so the first picture's
        // code stays and later ones change nothing. The test must therefore start the value at -1.
        m_code->compare_exchange_strong(unseen, pictureCode(false));
        // Calls the bookkeeping of CDecoderEncoder directly, past CEncoderDV's own PassData, so
        // the frame goes on without being DV coded.
        CDecoderEncoder::PassData(frame);
        return _sendToOutputCache(TN_S_OK, std::move(frame));
    }

private:
    // Shared with the test, since the encoder belongs to the reader and the code is read from
    // outside it.
    std::shared_ptr<std::atomic<std::int64_t>> m_code;
};

}  // namespace

// The first two rows take the source's aspect: 1 gives code 0x0 and 2 gives 0x4. In the last two
// the destination's fixed ratio overrides it, so source aspect 1 with "16:9" gives 0x4. The ratio
// may be written with a colon or an x.
TEST(ReaderTranscode, ADvOutputIsCodedAtTheTransfersAspectRatio) {
    const struct {
        std::uint32_t sourceAspect;
        const wchar_t* fixed;
        std::int64_t code;
    } cases[] = {
        {1, L"", 0x0},
        {2, L"", 0x4},
        {1, L"16:9", 0x4},
        {2, L"4x3", 0x0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceAspect) + " " + tnUtils::Strings::ToNarrow(c.fixed));
        ReaderRig rig;
        auto code = std::make_shared<std::atomic<std::int64_t>>(-1);
        // The null encoder control is never used, because the maker that captured it is replaced
        // on the next line.
        CReader::CodecMakers makers = stampingMakers(std::make_shared<CodecControl>(), nullptr);
        makers.encoder = [code](const tnVS& output, const tnVS&, EFrameRate, IOutputFrameCache* cache,
                                halvex::platform::Event* stop,
                                halvex::platform::Event* quit) -> std::unique_ptr<IDecoderEncoder> {
            return std::make_unique<CodeRecordingDV>(output, cache, stop, quit, code);
        };
        rig.reader.setCodecMakers(makers);
        // A 4:3 DV25 destination; every frame comes uncompressed.
        const tnVS dv = tnVideoSampling2::makeDV25_625(keys::kScanInterlace, false);
        rig.source->frameAt = [](std::uint32_t n, std::uint32_t) {
            FakeSourceReader::Frame frame;
            frame.sampling = sd8();
            frame.mode = n == 0 ? 1 : 0;
            return frame;
        };
        rig.source->description = description(dv, 3);
        // description() leaves the aspect alone, so it is set here, before the parse reads it.
        rig.source->description.aspect = c.sourceAspect;
        rig.record.possibleOutputVideoTypes.add(dv);
        const std::wstring attributes =
            *c.fixed != 0 ? std::wstring(L"FIXED_SD_ASPECT_RATIO=") + c.fixed + L";" : std::wstring();
        ASSERT_EQ(rig.parse(attributes), 0);
        ASSERT_EQ(rig.reader.prepForTransfer(true), 0);
        rig.reader.configureOutput(0, 1, 0, 4, 2, 2);
        const std::vector<Read> reads = rig.readAll();
        ASSERT_EQ(reads.size(), 4u);
        EXPECT_EQ(reads[2].code, 0);
        // No wait is needed: the code is stored before the first frame is sent on, and that frame
        // has already been read.
        EXPECT_EQ(code->load(), c.code);
    }
}

namespace {

// An encoder whose first output comes only after it has taken lookAhead
// inputs (an encoder's look-ahead), as framesHeld tells; a slow one takes 0.4
// of the reader's cache wait step for each (50 of them on a busy host: 20 s
// against the 15 s read-cache time-out at the usual delays).
class LookAheadEncoder : public CDecoderEncoder {
public:
    LookAheadEncoder(IOutputFrameCache* output, halvex::platform::Event* stop, halvex::platform::Event* quit,
                     std::size_t lookAhead, bool slow)
        : CDecoderEncoder(tnVS(), TN_FR_25, output, stop, quit, L"E", false), m_lookAhead(lookAhead), m_slow(slow) {}

    // Gives the fixed look-ahead, not the number of frames in m_held at the moment.
    std::uint32_t framesHeld() const override { return static_cast<std::uint32_t>(m_lookAhead); }
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        // With the step at 20 ms this sleeps 8 ms, so 50 inputs take at least 400 ms.
        if (m_slow) std::this_thread::sleep_for(engineDelays::kReaderCacheWaitStep.get() * 2 / 5);
        CDecoderEncoder::PassData(frame);
        m_held.push_back(std::move(frame));
        // With a look-ahead of 12, the first 12 inputs give nothing and the 13th sends frame 0.
        // From then on each input sends one frame and 12 stay held until Flush.
        if (m_held.size() <= m_lookAhead) return TN_S_OK;
        return sendOldest();
    }
    // Sends what is still held, oldest first, and stops at the first failure, leaving the rest in
    // m_held.
    tnResult Flush(int) override {
        tnResult result = TN_S_OK;
        while (!m_held.empty() && result == TN_S_OK) result = sendOldest();
        return result;
    }

private:
    tnResult sendOldest() {
        std::shared_ptr<TransferBuffer> frame = std::move(m_held.front());
        m_held.pop_front();
        return _sendToOutputCache(TN_S_OK, std::move(frame));
    }

    const std::size_t m_lookAhead;
    const bool m_slow;
    std::deque<std::shared_ptr<TransferBuffer>> m_held;
};

CReader::CodecMakers lookAheadMakers(std::size_t lookAhead, bool slow) {
    CReader::CodecMakers makers = stampingMakers(std::make_shared<CodecControl>(), std::make_shared<CodecControl>());
    // Captures both values by copy, because the reader calls the maker long after this function
    // has returned. The decoder stays the stamping one.
    makers.encoder = [=](const tnVS&, const tnVS&, EFrameRate, IOutputFrameCache* output, halvex::platform::Event* stop,
                         halvex::platform::Event* quit) -> std::unique_ptr<IDecoderEncoder> {
        return std::make_unique<LookAheadEncoder>(output, stop, quit, lookAhead, slow);
    };
    return makers;
}

}  // namespace

// The writer's wait for a frame renews while the codecs take input: an
// encoder that takes longer than the read-cache time-out to give its first
// picture fails nothing, where a source that gives nothing for that long
// does (ReaderFrames' stalled source).
TEST(ReaderTranscode, TheWaitForAFrameRenewsWhileTheEncoderTakesInput) {
    // At 20 ms a step, the time-out of 15 steps comes to 300 ms, while the encoder needs 400 ms
    // for its first 50 inputs. A wait that did not renew would run out before the first picture.
    const ShortDelays delays{{L"Reader.CacheWaitStep", 20}};
    halvex::test::CapturedLog log;
    ReaderRig rig;
    rig.reader.setCodecMakers(lookAheadMakers(50, true));
    // With 60 frames and 50 held back, only the first ten leave during input; the other 50 come
    // out through Flush, so the 61 reads below check the end of the stream as well.
    mixedSource(rig, 60, {{0, sd8(), 1}});
    configure(rig);
    const std::vector<Read> reads = rig.readAll();
    ASSERT_EQ(reads.size(), 61u) << log.text();
    for (std::uint32_t n = 0; n < 60; ++n) EXPECT_EQ(reads[n].code, 0) << n;
    EXPECT_EQ(reads.back().code, CReader::kEndOfData);
    EXPECT_FALSE(log.contains("Waited maximum")) << log.text();
}

// The sound the writer takes beside each frame waits while the encoder holds
// pictures: an encoder that holds more than the writer's depth of frames
// before its first output still gets them, and every frame leaves with its
// sound.
TEST(ReaderTranscode, AnEncoderHoldingMoreFramesThanTheWritersDepthStillGetsThemBesideTheSound) {
    halvex::test::CapturedLog log;
    ReaderRig rig;
    // 12 held frames against a writer's depth of 4: the first picture needs 13 inputs, so the
    // source must be read well past that depth.
    rig.reader.setCodecMakers(lookAheadMakers(12, false));
    mixedSource(rig, 30, {{0, sd8(), 1}});
    // Replaces the video-only description that mixedSource has just set, so it must follow that
    // call and come before the parse.
    rig.source->description = description(sd10(), 30, true);
    ASSERT_EQ(rig.parse(), 0);
    ASSERT_EQ(rig.reader.prepForTransfer(true), 0);
    // configure() is not used here because it asks for no sound. 7680 bytes are one frame's worth:
    // 1920 samples of 2 channels at 2 bytes each, or 40 ms at 48 kHz.
    rig.reader.configureOutput(7680, 1, 0, 4, 2, 2);
    // Picture and sound are taken in turn by one thread, so no sound is drained until frame 0 has
    // come through the encoder. If a full sound store stopped the source's reading, the encoder
    // would never get its 13th input and the first read would fail.
    for (std::uint32_t frame = 0; frame < 30; ++frame) {
        std::uint32_t count = 30;
        std::shared_ptr<TransferBuffer> buffer;
        ASSERT_EQ(rig.reader.readVideoFrame(frame, buffer, count), 0) << frame << log.text();
        ASSERT_NE(buffer, nullptr) << frame;
        EXPECT_EQ(FakeSourceReader::stampedFrame(buffer->data()), frame);
        std::vector<std::uint8_t> pcm(7680);
        // Goes in as the room in pcm and comes back as the bytes of sound given, which must be a
        // whole frame's worth.
        auto length = static_cast<std::uint32_t>(pcm.size());
        ASSERT_EQ(rig.reader.copyAudio(frame, pcm.data(), length), 0) << frame;
        EXPECT_EQ(length, 7680u) << frame;
    }
    EXPECT_FALSE(log.contains("Waited maximum")) << log.text();
}
