/*
 * Checks the behaviour that the codec wrappers share, with a pass-through codec and the null codec
 * writing to a real reader cache. Frames go in with a number and a status, and the tests look at
 * which ones reach the cache, under which number, and what the caller is told when the cache is
 * full or refuses them. One test puts a codec on its own thread to show that order survives
 * waiting. The rest cover the choice of decoder by family and brand, the codec names, and the
 * black picture template made by Initialise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CDecoderEncoderDNxHD.h"
#include "CDecoderEncoderDV.h"
#include "CDecoderEncoderNull.h"
#include "CDecoderYUV.h"
#include "CapturedLog.h"
#include "DecoderFactory.h"
#include "Delays.h"
#include "Waitable.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// The contract as every wrapper uses it: each input recorded, then its output
// handed over as it came.
class PassThrough : public CDecoderEncoder {
public:
    // The cache and events may be null for a test that never sends output.
    PassThrough(const tnVS& sampling, IOutputFrameCache* cache, Event* stop, Event* quit, bool makePicture = false,
                EFrameRate rate = TN_FR_25)
        : CDecoderEncoder(sampling, rate, cache, stop, quit, L"Pass", makePicture) {}

    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        // Goes first because the base class has to see the frame while it is still held here; the
        // next line moves it away.
        CDecoderEncoder::PassData(frame);
        return _sendToOutputCache(TN_S_OK, std::move(frame));
    }
    tnResult Flush(int) override { return TN_S_OK; }

    // Lets a test put the base class into its finishing state directly, as this class's Flush does
    // nothing.
    void setFinishing(bool finishing) { m_finishing = finishing; }
    const std::shared_ptr<UncompressedVideoFrame>& picture() const { return m_picture; }
};

// The 16 bytes match the entry size that the caches in these tests are initialised with.
std::shared_ptr<TransferBuffer> frameWith(std::uint32_t number, tnResult status) {
    auto frame = std::make_shared<TransferBuffer>(16, 16);
    frame->setFrameNumber(number);
    frame->setFrameStatus(status);
    return frame;
}

// Fails by returning a code, while the next class fails by throwing: a codec has to turn both into
// a plain result.
class Refusing : public tnCacheProcessor {
public:
    tnResult process(std::shared_ptr<TransferBuffer>, std::shared_ptr<TransferBuffer>&, tnResult&) override {
        return TN_E_INVALID_PARAMETERS;
    }
};

class Throwing : public tnCacheProcessor {
public:
    tnResult process(std::shared_ptr<TransferBuffer>, std::shared_ptr<TransferBuffer>&, tnResult&) override {
        TN_THROW(tnException, L"cache write failed", TN_E_WRITE);
    }
};

// Shortens the output wait slice for one test.
class ShortSlice {
public:
    // The delay is changed by name for the whole process. The destructor puts it back even when a
    // failed assertion leaves the test early, so later tests keep the normal slice.
    ShortSlice() { tnUtils::Delays::set(CDecoderEncoder::kOutputWaitSlice.name(), std::chrono::milliseconds(20)); }
    ~ShortSlice() { tnUtils::Delays::reset(CDecoderEncoder::kOutputWaitSlice.name()); }
};

}  // namespace

TEST(CodecContract, PreChargeOutputIsDroppedWithoutANumberAndPostChargeSaysTheRangeIsOut) {
    Event stop(ResetMode::Manual);
    Event quit(ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 8);
    PassThrough codec(tnVS(), &cache, &stop, &quit);
    codec.setFrameNumber(100);
    // The statuses are mixed so that dropped frames fall before and between kept ones. The inputs
    // carry the numbers 50 to 56, and just 51 and 53 are kept, to come out as 100 and 101.
    const struct {
        tnResult status;
        tnResult result;
    } frames[] = {
        {TN_S_PRECHARGE, 0},
        {0, 0},
        {TN_S_PRECHARGE_H264, 0},
        {0, 0},
        {TN_S_POSTCHARGE, TN_S_DECODER_OUTPUT_COMPLETE},
        {TN_S_POSTCHARGE_NOT_READ, TN_S_DECODER_OUTPUT_COMPLETE},
        {TN_S_POSTCHARGE_AUDIO, TN_S_DECODER_OUTPUT_COMPLETE},
    };
    std::uint32_t number = 50;
    // The input's own number plays no part in the output's, which runs on from the 100 set above.
    // A pre-charge frame answers 0 like a kept one, so its caller goes on feeding, while a
    // post-charge frame answers that the output is complete.
    for (const auto& f : frames) EXPECT_EQ(codec.PassData(frameWith(number++, f.status)), f.result);

    tnResult status = -1;
    tnResult result = -1;
    for (const std::int32_t expected : {100, 101}) {
        const auto out = cache.read(expected, status, result);
        EXPECT_EQ(result, 0) << expected;
        EXPECT_EQ(status, 0) << expected;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->frameNumber(), static_cast<std::uint32_t>(expected));
    }
    EXPECT_FALSE(cache.holdsEntries()) << "dropped outputs were not written";
}

TEST(CodecContract, AFullOutputCacheIsLeftAtTheEndOfASliceWhenStoppedAndAtOnceWhenQuit) {
    const ShortSlice slice;
    const struct {
        const char* what;
        bool stop;
        bool quit;
        bool finishing;
        tnResult result;
    } cases[] = {
        {"stop", true, false, false, TN_E_TRANSFER},
        {"quit", false, true, false, TN_E_TRANSFER},
        {"finishing", false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        // The second argument is the event's starting state, so the case's signal is already up
        // when the codec begins to wait.
        Event stop(ResetMode::Manual, c.stop);
        Event quit(ResetMode::Manual, c.quit);
        // The cache has a stop event of its own that stays down, so it is the codec's events that
        // end the wait and not the cache's.
        Event readerStop(ResetMode::Manual);
        CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, readerStop);
        cache.initialise(16, 1, 1);
        // The cache has room for one entry, and this fills it. Nobody reads it, so the codec's
        // next write cannot succeed.
        ASSERT_EQ(cache.write(0, 0, frameWith(0, 0)), 0);
        PassThrough codec(tnVS(), &cache, &stop, &quit);
        codec.setFinishing(c.finishing);
        EXPECT_EQ(codec.PassData(frameWith(1, 0)), c.result);
        // The frame was not written in any of the three cases, including the finishing one that
        // reports 0.
        EXPECT_EQ(cache.entries(), 1u);
        // The stop and finishing cases sit out the shortened slice and log one timeout. Quit ends
        // the wait at once, so it must log none.
        EXPECT_EQ(log.linesWith("Timeout in wait for write event in _sendToOutputCache(Transfer Video Cache)").size(),
                  c.quit ? 0u : 1u);
    }
}

TEST(CodecContract, AFrameTheOutputCacheRefusesOrFailsToTakeIsReportedNotCounted) {
    const struct {
        const char* name;
        std::shared_ptr<tnCacheProcessor> processor;
        // A code returned by the processor comes back unchanged, and an exception comes back as
        // the code it was thrown with.
        tnResult expected;
    } cases[] = {
        {"refused", std::make_shared<Refusing>(), TN_E_INVALID_PARAMETERS},
        {"thrown", std::make_shared<Throwing>(), TN_E_WRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Event stop(ResetMode::Manual);
        CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
        cache.initialise(16, 1, 4);
        cache.addProcessor(c.processor);
        // Runs without stop and quit events, which is allowed as long as there is room in the
        // cache.
        PassThrough codec(tnVS(), &cache, nullptr, nullptr);
        codec.setFrameNumber(3);
        EXPECT_EQ(codec.PassData(frameWith(3, 0)), c.expected);
        EXPECT_FALSE(cache.holdsEntries());
    }
}

TEST(CodecContract, TheNullCodecHandsOnTheVeryBufferUnderTheNextNumber) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    // Two frames an entry, so consecutive outputs are numbered 10 and 12.
    cache.initialise(16, 2, 4);
    CDecoderEncoderNull codec(TN_FR_25, &cache, &stop, nullptr);
    EXPECT_EQ(codec.name(), L"NULL Codec");
    EXPECT_EQ(codec.Initialise(), 0);
    codec.setFrameNumber(10);
    const auto first = frameWith(900, 0);
    const auto second = frameWith(901, 0);
    EXPECT_EQ(codec.PassData(first), 0);
    EXPECT_EQ(codec.PassData(second), 0);
    tnResult status = 0;
    tnResult result = 0;
    // Compares the pointers, so a copy with the same bytes would fail.
    EXPECT_EQ(cache.read(10, status, result), first);
    EXPECT_EQ(cache.read(12, status, result), second) << "numbers advance by the frames of an entry";
    // The buffer that came in as 901 has been renumbered in place, which also shows through the
    // sender's pointer.
    EXPECT_EQ(second->frameNumber(), 12u);
}

TEST(CodecContract, FramesFlowFromACodecThreadThroughASmallCacheInOrder) {
    Event stop(ResetMode::Manual);
    Event quit(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    // Three entries for 200 frames, so the producer has to wait for room whenever the reader falls
    // behind.
    cache.initialise(16, 1, 3);
    CDecoderEncoderNull codec(TN_FR_25, &cache, &stop, &quit);
    codec.setFrameNumber(0);
    constexpr std::uint32_t kFrames = 200;
    std::vector<std::shared_ptr<TransferBuffer>> sent;
    // Frames 49, 99, 149 and 199 are pre-charge ones, so 4 are dropped and 196 arrive.
    for (std::uint32_t n = 0; n < kFrames; ++n) sent.push_back(frameWith(n, n % 50 == 49 ? TN_S_PRECHARGE : 0));
    // Written on the producer's thread and read after the join, so it needs no lock.
    tnResult failure = 0;
    std::thread producer([&] {
        for (const auto& frame : sent) {
            const tnResult result = codec.PassData(frame);
            if (result != 0) failure = result;
        }
    });
    std::vector<std::shared_ptr<TransferBuffer>> received;
    const std::size_t expected = kFrames - kFrames / 50;
    while (received.size() < expected) {
        // Waits for data instead of polling; the limit of 30 seconds turns a lost wake-up into a
        // failure rather than an endless wait.
        const auto woke = halvex::platform::waitForAny({cache.dataEvent()}, std::chrono::seconds(30));
        ASSERT_TRUE(woke.signalled()) << "after " << received.size() << " frames";
        tnResult status = -1;
        tnResult result = -1;
        // Kept frames are numbered without gaps, so the count received so far is the next number
        // to ask for.
        auto frame = cache.read(static_cast<std::int32_t>(received.size()), status, result);
        ASSERT_EQ(result, 0);
        received.push_back(std::move(frame));
    }
    producer.join();
    EXPECT_EQ(failure, 0);
    std::vector<std::shared_ptr<TransferBuffer>> kept;
    // The expected list is built from the sent frames' statuses, once the producer has finished
    // with them.
    for (const auto& frame : sent) {
        if (frame->frameStatus() == 0) kept.push_back(frame);
    }
    EXPECT_EQ(received, kept) << "every frame but the pre-charge ones, in order, the very buffers";
    // The numbers close up over the dropped frames: the frame sent as 50 arrives as 49.
    for (std::size_t n = 0; n < received.size(); ++n) EXPECT_EQ(received[n]->frameNumber(), n);
}

TEST(CodecContract, TheDecoderIsChosenByFamilyAndBrand) {
    auto vs = [](const wchar_t* family, const wchar_t* brand = nullptr) {
        // The family serves as the name too, as the choice goes by family and brand. Without a
        // brand the key stays unset, which is a case of its own in the table.
        tnVS sampling(family, family);
        if (brand) sampling.set(keys::kBrand, brand);
        return sampling;
    };
    // Brands are matched by case: "avc" gives a decoder and "AVC" none. For mpeg4 the family is
    // not enough, while dv or j2k need no brand.
    const struct {
        tnVS source;
        DecoderKind kind;
    } table[] = {
        {vs(L"uncompressed"), DecoderKind::YUV},
        {vs(L"dv"), DecoderKind::DV},
        {vs(L"mpeg2", L"imx"), DecoderKind::MPEGVideo},
        {vs(L"dnxhd"), DecoderKind::DNxHD},
        {vs(L"prores"), DecoderKind::ProRes},
        {vs(L"mpeg4", L"avc"), DecoderKind::H264},
        {vs(L"mpeg4", L"XAVC"), DecoderKind::H264},
        {vs(L"mpeg4", L"MPEG4_i"), DecoderKind::None},
        {vs(L"mpeg4", L"AVC"), DecoderKind::None},
        {vs(L"mpeg4"), DecoderKind::None},
        {vs(L"j2k"), DecoderKind::J2K},
        {vs(L"jfif"), DecoderKind::None},
        {vs(L"ffmpeg"), DecoderKind::None},
        {tnVS(), DecoderKind::None},
    };
    int index = 0;
    // The rows have no label, so the index tells which one failed.
    for (const auto& row : table) EXPECT_EQ(decoderKind(row.source), row.kind) << "row " << index++;

    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    const struct {
        std::int32_t depth;
        const wchar_t* type;
        const wchar_t* decoder;
        const wchar_t* encoder;
    } names[] = {
        {8, L"uyvy", L"Decode Video 8bit YUV ", L"Encode Video 8bit YUV "},
        {10, L"v210", L"Decode Video 10bit YUV ", L"Encode Video 10bit YUV "},
    };
    for (const auto& n : names) {
        const tnVS yuv = tnVideoSampling2::makeYUV(n.depth, n.type, L"interlace", 1920, 1080, 1920);
        // The factory passes on the cache it is given, which the check on getOutputCache relies
        // on.
        const auto decoder = createDecoder(yuv, TN_FR_25, &cache, &stop, nullptr, false);
        ASSERT_NE(dynamic_cast<CDecoderYUV*>(decoder.get()), nullptr);
        EXPECT_EQ(decoder->name(), n.decoder);
        EXPECT_EQ(decoder->getOutputCache(), &cache);
        EXPECT_EQ(CEncoderYUV(yuv, TN_FR_25, &cache, &stop, nullptr).name(), n.encoder);
    }
    // The names as the codec threads log them, trailing blanks and all.
    const tnVS dv = tnVideoSampling2::makeDV25_625(L"interlace", false);
    const tnVS dnxhd = tnVideoSampling2::makeDNxHD(1237);
    const tnVS j2k = tnVideoSampling2::makeJ2K(L"progressive", 1920, 1080, 1920, 1080, 0, 0);
    // The codecs are constructed but not initialised, as the name is set by then. The J2K name has
    // no trailing blank, unlike the others.
    const struct {
        std::unique_ptr<IDecoderEncoder> codec;
        const wchar_t* name;
    } named[] = {
        {createDecoder(dv, TN_FR_25, &cache, &stop, nullptr, true), L"Decode Video DV "},
        {std::make_unique<CEncoderDV>(dv, TN_FR_25, &cache, &stop, nullptr), L"Encode Video DV "},
        {createDecoder(dnxhd, TN_FR_25, &cache, &stop, nullptr, false), L"Decode Video DNxHD "},
        {std::make_unique<CEncoderDNxHD>(dnxhd, TN_FR_25, &cache, &stop, nullptr), L"Encode Video DNxHD "},
        {createDecoder(j2k, TN_FR_25, &cache, &stop, nullptr, false), L"Decode Video J2K"},
    };
    // A null codec ends the test here, before the cast below would dereference it.
    for (const auto& n : named) {
        ASSERT_NE(n.codec, nullptr) << n.name;
        EXPECT_EQ(dynamic_cast<const CDecoderEncoder&>(*n.codec).name(), n.name);
    }
    ASSERT_NE(dynamic_cast<CDecoderDV*>(named[0].codec.get()), nullptr);
    // A family without a decoder gives a null pointer and no exception, so callers have to test
    // for it.
    EXPECT_EQ(createDecoder(vs(L"jfif"), TN_FR_25, &cache, &stop, nullptr, false), nullptr);
}

TEST(CodecContract, ThePictureTemplateLeavesOutTheLinesAnSDSourceCodesAboveThePicture) {
    // The part above the picture is what the source's height has over the raster of its rate: 512
    // lines against 480 leave 32 out. At 25 frames a second 480 lines are fewer than 576, and the
    // offset stays 0.
    const struct {
        const char* what;
        tnVS source;
        EFrameRate rate;
        std::uint32_t usedY;
        std::uint32_t usedHeight;
    } cases[] = {
        {"uncompressed NTSC", tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 486, 720), TN_FR_29_97, 0, 486},
        {"MPEG-2 of 512 lines", tnVideoSampling2::makeMPEG2_422_IFrame_SD(50000000, 480, 512, L"main"), TN_FR_29_97, 32,
         480},
        {"DV PAL", tnVideoSampling2::makeDV25_625(L"interlace", false), TN_FR_25, 0, 576},
        // Shorter than the raster of its rate: nothing above the picture to leave out.
        {"DV NTSC said to be at 25 frames/s", tnVideoSampling2::makeDV25_525(L"interlace", false), TN_FR_25, 0, 480},
        {"uncompressed HD", tnVideoSampling2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920), TN_FR_25, 0, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No cache or events are needed, since Initialise makes the template and no frame is sent.
        PassThrough codec(c.source, nullptr, nullptr, nullptr, true, c.rate);
        ASSERT_EQ(codec.Initialise(), 0);
        const auto& picture = codec.picture();
        ASSERT_NE(picture, nullptr);
        const VideoRect used = picture->usedRect();
        EXPECT_EQ(used.x, 0u);
        EXPECT_EQ(used.y, c.usedY);
        EXPECT_EQ(used.width, picture->storedWidth());
        EXPECT_EQ(used.height, c.usedHeight);
        // The lines left out are still stored: 32 + 480 = 512 for the MPEG-2 case.
        EXPECT_EQ(picture->storedHeight(), c.usedY + c.usedHeight);
        // Black all over.
        const auto eight =
            UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(8, L"uyvy", picture));
        std::uint32_t notBlack = 0;
        for (std::uint32_t y = 0; y < eight->storedHeight(); ++y) {
            const std::uint8_t* row = eight->pixelAddress(0, y);
            // Two bytes a pixel in uyvy order: even bytes are chroma, 128 when neutral, and odd
            // bytes are luma, 16 for black. The rows start at 0, so the lines above the used
            // rectangle are checked too.
            for (std::uint32_t i = 0; i < 2 * eight->storedWidth(); ++i) notBlack += row[i] != (i % 2 ? 16 : 128);
        }
        EXPECT_EQ(notBlack, 0u);
        EXPECT_EQ(codec.Uninitialise(), 0);
        // The template lasts from Initialise to Uninitialise, so a pointer copied earlier is what
        // keeps the picture alive here.
        EXPECT_EQ(codec.picture(), nullptr);
    }
}

TEST(CodecContract, APictureTemplateNeedsACompletePresetWithoutWildcards) {
    tnVS wildcard = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 486, 720);
    // A full preset with a single wildcard put in, so that value alone causes the refusal.
    wildcard.set(keys::kUncompressedBytesPerRow, tnAttributes::kWildcardInt);
    tnVS partial(L"uncompressed", L"yuv");
    // Family, type and a width, but nothing more, which is too little for a preset.
    partial.set(keys::kStoredWidth, 720);
    const struct {
        const char* what;
        tnVS source;
        const wchar_t* text;
    } cases[] = {
        {"wildcard", wildcard, L"Creating CDecoderEncoder expected fully formed preset (no wildcards)"},
        {"not a preset", partial, L"Creating CDecoderEncoder expected essence preset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Constructed outside the try block: a bad preset is accepted here and refused by
        // Initialise.
        PassThrough codec(c.source, nullptr, nullptr, nullptr, true);
        try {
            codec.Initialise();
            // Reached just when nothing was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_FAIL);
            EXPECT_EQ(e.message(), c.text);
            // Where the wrapper refused it.
            EXPECT_NE(e.file().find(L"CDecoderEncoder.cpp"), std::wstring::npos) << e.file();
            EXPECT_GT(e.line(), 0);
        }
        // The same source without the picture flag, to show that the check belongs to the template
        // and not to every codec.
        PassThrough noPicture(c.source, nullptr, nullptr, nullptr, false);
        EXPECT_EQ(noPicture.Initialise(), 0) << "no template asked for, none checked";
    }
}
