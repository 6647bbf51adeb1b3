#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CDecoderEncoderProRes.h"
#include "CodecProcessors.h"
#include "ProResEncodeWorkers.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2ProRes.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

constexpr std::uint32_t kPictureWidth = 720;
constexpr std::uint32_t kPictureHeight = 576;

// An 8-bit picture whose every byte depends on its number, so no two code
// alike; usedHeight 0 makes one the codec refuses.
std::shared_ptr<UncompressedVideoFrame> numberedPicture(std::uint32_t n, tnResult status = TN_S_OK,
                                                        std::optional<std::int32_t> usedHeight = std::nullopt) {
    tnVS sampling = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", kPictureWidth, kPictureHeight, kPictureWidth);
    if (usedHeight) sampling.set(keys::kUsedHeight, *usedHeight);
    auto picture = std::make_shared<UncompressedVideoFrame>(sampling);
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
        std::uint8_t* row = picture->pixelAddress(0, y);
        for (std::uint32_t x = 0; x < kPictureWidth * 2; ++x) {
            row[x] = static_cast<std::uint8_t>(16 + (x * 7 + y * 3 + n * 37 + ((x * y) >> (n % 5))) % 220);
        }
    }
    picture->setFrameNumber(n);
    picture->setFrameStatus(status);
    return picture;
}

tnVS hqInterlaced() {
    return tnVideoSampling2::makeProRes(L"hq", L"interlace", kPictureWidth, kPictureHeight, kPictureWidth);
}

// One output of the cache: its number, status and bytes.
struct CodedOutput {
    std::int32_t frame;
    tnResult status;
    std::string bytes;
};

// A ProRes wrapper fed as the codec thread feeds one, its workers started
// for the processors (none for one).
template <class Codec>
struct WorkerRun {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"CodedOutput Video Cache", CReaderFrameCache::kVideo, stop};
    Codec codec;

    WorkerRun(std::uint32_t processors, const tnVS& sampling) : codec(sampling, TN_FR_25, &output, &stop, &quit) {
        output.initialise(4 << 20, 1, 32);
        EXPECT_EQ(codec.Initialise(), 0);
        codec.startWorkers(processors);
    }
    ~WorkerRun() {
        codec.Stop();
        codec.Uninitialise();
    }
    // As the codec thread feeds a codec: each frame until one fails, then
    // the flush, whose failure is only logged.
    template <class Frame>
    void feed(const std::vector<std::shared_ptr<Frame>>& frames) {
        for (const auto& frame : frames) {
            try {
                if (tnFailed(codec.PassData(frame))) break;
            } catch (const tnException&) {
                break;
            }
        }
        try {
            codec.Flush(1);
        } catch (const tnException&) {}
    }
    // Everything the cache holds, oldest first.
    std::vector<CodedOutput> outputs() {
        std::vector<CodedOutput> all;
        while (output.holdsEntries()) {
            tnResult status = -1;
            tnResult result = -1;
            // Any number: the entry's own is what is looked at.
            const std::int32_t expected = all.empty() ? firstFrame : all.back().frame + 1;
            auto buffer = output.read(expected, status, result);
            EXPECT_EQ(result, 0) << "entry " << all.size() << " numbered out of order";
            std::string bytes;
            if (buffer) bytes.assign(reinterpret_cast<const char*>(buffer->data()), buffer->length());
            all.push_back({buffer ? static_cast<std::int32_t>(buffer->frameNumber()) : expected, status, bytes});
        }
        return all;
    }
    std::int32_t firstFrame = 0;
};

struct WorkerCoding : WorkerRun<CEncoderProRes> {
    explicit WorkerCoding(std::uint32_t processors) : WorkerRun(processors, hqInterlaced()) {}
};

// The pictures coded one at a time by an encoder that is not started, each
// leaving before the next goes in.
std::vector<std::string> codedOneAtATime(const std::vector<std::shared_ptr<UncompressedVideoFrame>>& pictures) {
    WorkerCoding alone(1);
    EXPECT_EQ(alone.codec.workers(), 0u);
    std::vector<std::string> coded;
    for (const auto& picture : pictures) {
        auto copy = std::make_shared<UncompressedVideoFrame>(*picture, true);
        copy->setFrameStatus(TN_S_OK);
        EXPECT_EQ(alone.codec.PassData(copy), 0);
        const auto out = alone.outputs();
        coded.push_back(out.size() == 1 ? out[0].bytes : std::string());
        alone.firstFrame += 1;
    }
    return coded;
}

}  // namespace

TEST(ProResEncodeWorkers, ShapeKeepsPicturesTimesThreadsAboutTheProcessorCount) {
    const struct {
        std::uint32_t processors;
        std::uint32_t workers;
        std::int32_t sliceThreads;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {8, 8, 1}, {15, 15, 1}, {32, 32, 1}, {48, 32, 1}, {64, 32, 2}};
    for (const auto& c : cases) {
        const auto shape = ProResEncodeWorkers::shapeFor(c.processors);
        EXPECT_EQ(shape.workers, c.workers) << c.processors;
        EXPECT_EQ(shape.sliceThreads, c.sliceThreads) << c.processors;
    }
}

TEST(ProResEncodeWorkers, EncodersCodeAPictureForEveryTwoProcessorsTheRestAsTheirThreads) {
    const struct {
        std::uint32_t processors;
        std::uint32_t workers;
        std::uint32_t threadsEach;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {3, 1, 3}, {4, 2, 2}, {15, 7, 2}, {64, 32, 2}, {100, 32, 3}};
    for (const auto& c : cases) {
        const EncoderShape shape = encoderShape(c.processors);
        EXPECT_EQ(shape.workers, c.workers) << c.processors;
        EXPECT_EQ(shape.threadsEach, c.threadsEach) << c.processors;
    }
}

TEST(ProResEncodeWorkers, AProResEncoderCodesAPictureAProcessor) {
    // Coded on half of them with two slice threads each, a picture's slices
    // waited for each other with processors idle.
    WorkerCoding prores(15);
    EXPECT_EQ(prores.codec.workers(), 15u);
}

TEST(ProResEncodeWorkers, ATransferTakesItsShareOfTheProcessorsWhereTheHostRunsFewerTransfersThanThat) {
    const struct {
        std::uint32_t processors;
        std::uint32_t transfers;  // the setting; 0 when missing
        std::uint32_t share;
    } cases[] = {{15, 0, 15}, {15, 1, 15}, {15, 2, 7}, {16, 4, 4}, {15, 15, 15}, {8, 999, 8}, {0, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(codecProcessors(c.processors, c.transfers), c.share) << c.processors << " " << c.transfers;
    }
}

// The first count of the processors the calling thread may run on.
cpu_set_t firstAllowed(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    EXPECT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &first), ++taken;
    }
    return first;
}

TEST(ProResEncodeWorkers, AnEngineKeptToSomeProcessorsSizesItsCodersForThoseNotForEveryOneOnline) {
    const auto online = std::thread::hardware_concurrency();
    struct Case {
        int processors;
        std::size_t workers;  // the ProRes encoder's, as started on them
    };
    std::vector<Case> cases{{1, 0}};
    const cpu_set_t four = firstAllowed(4);
    if (CPU_COUNT(&four) == 4) cases.push_back({4, 4});
    for (const Case& c : cases) {
        // On a thread of its own: an affinity set is the thread's, and the
        // threads it starts inherit it, as a process's do from taskset.
        std::thread kept([&] {
            const cpu_set_t set = firstAllowed(c.processors);
            ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
            EXPECT_EQ(allowedProcessors(), static_cast<std::uint32_t>(c.processors)) << online << " online";
            EXPECT_EQ(codecProcessors(), static_cast<std::uint32_t>(c.processors));
            Event stop{ResetMode::Manual};
            Event quit{ResetMode::Manual};
            CReaderFrameCache output{L"CodedOutput Video Cache", CReaderFrameCache::kVideo, stop};
            CEncoderProRes encoder(hqInterlaced(), TN_FR_25, &output, &stop, &quit);
            ASSERT_EQ(encoder.Initialise(), 0);
            encoder.Start();
            EXPECT_EQ(encoder.workers(), c.workers) << c.processors << " of " << online;
            encoder.Stop();
            encoder.Uninitialise();
        });
        kept.join();
    }
}

TEST(ProResEncodeWorkers, PicturesCodedAtOnceLeaveInOrderByteEqualToCodingEachAlone) {
    // A pre-charge frame first and two post-charge frames last: their outputs
    // are dropped without a number, whatever lags behind them.
    std::vector<std::shared_ptr<UncompressedVideoFrame>> frames{numberedPicture(99, TN_S_PRECHARGE)};
    for (std::uint32_t n = 0; n < 10; ++n) frames.push_back(numberedPicture(n));
    frames.push_back(numberedPicture(100, TN_S_POSTCHARGE));
    frames.push_back(numberedPicture(101, TN_S_POSTCHARGE));

    WorkerCoding run(8);
    ASSERT_EQ(run.codec.workers(), 8u);
    run.codec.setFrameNumber(7);
    run.firstFrame = 7;
    run.feed(frames);
    const auto out = run.outputs();
    const auto alone = codedOneAtATime({frames.begin() + 1, frames.end() - 2});
    ASSERT_EQ(out.size(), 10u);
    for (std::uint32_t n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(out[n].frame, static_cast<std::int32_t>(7 + n));
        EXPECT_EQ(out[n].status, 0);
        ASSERT_GT(out[n].bytes.size(), 8u);
        EXPECT_EQ(out[n].bytes, alone[n]);
    }
}

TEST(ProResEncodeWorkers, AStopMidwayStillHandsOverThePicturesInFlightAndAQuitDropsThem) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        WorkerCoding run(8);
        for (std::uint32_t n = 0; n < 6; ++n) {
            const tnResult passed = run.codec.PassData(numberedPicture(n));
            ASSERT_FALSE(tnFailed(passed)) << n;
        }
        (quit ? run.quit : run.stop).set();
        const auto started = std::chrono::steady_clock::now();
        const tnResult flushed = run.codec.Flush(1);
        run.codec.Stop();
        // Only a hang fails this: coding the pictures in flight takes seconds
        // on two busy cores under the sanitizers.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        const auto out = run.outputs();
        if (quit) {
            EXPECT_EQ(flushed, CDecoderEncoder::kStopped);
            // Those handed over before the quit, in order and nothing after.
            EXPECT_LT(out.size(), 6u);
        } else {
            EXPECT_EQ(flushed, 0);
            ASSERT_EQ(out.size(), 6u);
        }
        for (std::size_t n = 0; n < out.size(); ++n) {
            EXPECT_EQ(out[n].frame, static_cast<std::int32_t>(n));
            EXPECT_EQ(out[n].status, 0);
        }
    }
}

TEST(ProResEncodeWorkers, APictureTheCodecRefusesEndsTheStreamAtItsPlaceAsOneAtATimeDoes) {
    std::vector<std::shared_ptr<UncompressedVideoFrame>> frames;
    for (std::uint32_t n = 0; n < 10; ++n) frames.push_back(n == 4 ? numberedPicture(n, 0, 0) : numberedPicture(n));
    for (const std::uint32_t processors : {1u, 8u}) {
        SCOPED_TRACE(processors);
        WorkerCoding run(processors);
        run.feed(frames);
        const auto out = run.outputs();
        // Pictures 0 to 3; then at most the failure as picture 4's status.
        ASSERT_GE(out.size(), 4u);
        ASSERT_LE(out.size(), 5u);
        for (std::size_t n = 0; n < 4; ++n) {
            EXPECT_EQ(out[n].frame, static_cast<std::int32_t>(n));
            EXPECT_EQ(out[n].status, 0);
        }
        if (out.size() == 5) {
            EXPECT_EQ(out[4].status, CDecoderEncoderProRes::kProResFailed);
        }
    }
}

namespace {

// The coded pictures as a source says them: its stored raster too.
tnVS hqSource() {
    tnVS source = hqInterlaced();
    source.set(keys::kStoredWidth, static_cast<std::int32_t>(kPictureWidth));
    source.set(keys::kStoredHeight, static_cast<std::int32_t>(kPictureHeight));
    source.set(keys::kDisplayWidth, static_cast<std::int32_t>(kPictureWidth));
    return source;
}

struct WorkerDecoding : WorkerRun<CDecoderProRes> {
    explicit WorkerDecoding(std::uint32_t processors) : WorkerRun(processors, hqSource()) {}
    // Each frame until one fails, then the flush: the pictures as they left.
    std::vector<CodedOutput> decode(const std::vector<std::shared_ptr<TransferBuffer>>& frames) {
        feed(frames);
        return outputs();
    }
};

std::shared_ptr<TransferBuffer> frameOf(const std::string& coded, tnResult status) {
    auto frame = std::make_shared<TransferBuffer>(reinterpret_cast<const std::uint8_t*>(coded.data()),
                                                  static_cast<std::uint32_t>(coded.size()),
                                                  static_cast<std::uint32_t>(coded.size()));
    frame->setFrameStatus(status);
    return frame;
}

}  // namespace

// Started, a decoder decodes several frames at once and each picture leaves
// as soon as it is decoded, in order, without waiting for the next frame
// (the stages after a decoder may want many pictures before they give one
// back): byte for byte the pictures decoded one at a time.
TEST(ProResDecodeWorkers, PicturesLeaveInOrderAsSoonAsDecodedByteEqualToDecodingEachAloneAndABadOneEndsThem) {
    std::vector<std::shared_ptr<UncompressedVideoFrame>> pictures;
    for (std::uint32_t n = 0; n < 9; ++n) pictures.push_back(numberedPicture(n));
    const auto coded = codedOneAtATime(pictures);
    std::vector<std::string> alone;
    for (std::uint32_t n = 0; n < 8; ++n) {
        WorkerDecoding one(1);
        EXPECT_EQ(one.codec.workers(), 0u);
        const auto out = one.decode({frameOf(coded[n], TN_S_OK)});
        alone.push_back(out.size() == 1 ? out[0].bytes : std::string());
    }

    WorkerDecoding run(4);
    ASSERT_EQ(run.codec.workers(), 4u);
    // A pre-charge frame first: its picture is dropped without a number.
    ASSERT_EQ(run.codec.PassData(frameOf(coded[8], TN_S_PRECHARGE)), 0);
    for (std::uint32_t n = 0; n < 3; ++n) ASSERT_EQ(run.codec.PassData(frameOf(coded[n], TN_S_OK)), 0);
    // No more frames come: the three leave all the same.
    for (std::int32_t n = 0; n < 3; ++n) {
        // Only a hang fails this: decoding takes long on busy cores under
        // the sanitizers.
        const auto waited = std::chrono::steady_clock::now();
        while (!run.output.holdsEntries() && std::chrono::steady_clock::now() - waited < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        tnResult status = -1;
        tnResult result = -1;
        const auto picture = run.output.read(n, status, result);
        ASSERT_EQ(result, 0) << n;
        ASSERT_NE(picture, nullptr) << n;
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(picture->data()), picture->length()) == alone[n]) << n;
    }
    run.firstFrame = 3;
    std::vector<std::shared_ptr<TransferBuffer>> rest;
    for (std::uint32_t n = 3; n < 8; ++n) rest.push_back(frameOf(coded[n], TN_S_OK));
    const auto out = [&] {
        run.feed(rest);
        return run.outputs();
    }();
    ASSERT_EQ(out.size(), 5u);
    for (std::uint32_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(out[n].frame, static_cast<std::int32_t>(n + 3));
        EXPECT_EQ(out[n].status, 0);
        ASSERT_GT(out[n].bytes.size(), kPictureWidth * kPictureHeight);
        EXPECT_TRUE(out[n].bytes == alone[n + 3]);
    }

    // A frame the codec cannot decode: the pictures before it, then its
    // failure as its status, nothing after it.
    std::vector<std::shared_ptr<TransferBuffer>> broken;
    for (std::uint32_t n = 0; n < 8; ++n) broken.push_back(frameOf(n == 3 ? std::string(64, '\0') : coded[n], TN_S_OK));
    WorkerDecoding failing(4);
    const auto ended = failing.decode(broken);
    ASSERT_EQ(ended.size(), 4u);
    for (std::size_t n = 0; n < 3; ++n) EXPECT_TRUE(ended[n].bytes == alone[n]) << n;
    EXPECT_EQ(ended[3].status, CDecoderEncoderProRes::kProResFailed);
}
