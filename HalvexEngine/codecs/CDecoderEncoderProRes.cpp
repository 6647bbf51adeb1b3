/*
 * Decodes and encodes ProRes pictures through ProResBridge, one at a time on the caller's thread
 * or several at once on workers. Initialise makes the bridge, Start may then make workers,
 * PassData prepares a Picture with all its coding needs, a worker or the caller runs it, and
 * handOver sends the result to the output cache or throws its failure. The two directions differ
 * in who hands over: with workers, the decoder has a thread for it, while the encoder does it
 * inside PassData and Flush.
 */
#include "CDecoderEncoderProRes.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "CodecProcessors.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

// Gives 0 for a depth without a pixel format here; both prepare methods turn that into an
// exception.
std::uint32_t pixelFormatOf(std::int32_t bitDepth) {
    switch (bitDepth) {
        case 8:
            return kPixel2vuy;
        case 10:
            return kPixelV210;
        case 16:
            return kPixelV216;
        default:
            return 0;
    }
}

// A source's stored height; a preset that leaves it open codes its display
// height.
std::int32_t storedHeightOf(const tnVS& source) {
    const std::int32_t stored = source.getInt(tnAttributeKeys::kStoredHeight, 0);
    return stored > 0 ? stored : source.getInt(tnAttributeKeys::kDisplayHeight, 0);
}

struct ProResQuality {
    const wchar_t* quality;
    std::uint32_t flavour;
};

// Matched letter for letter, case included. The encoder's prepare reads flavour 0 as no match, so
// a row must not use 0.
constexpr ProResQuality kProResQualities[] = {
    {L"proxy", kProResProxy},
    {L"lt", kProResLT},
    {L"normal", kProResStandard},
    {L"hq", kProResHQ},
};

}  // namespace

CDecoderEncoderProRes::CDecoderEncoderProRes(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                             Event* stopEvent, Event* quitEvent, std::wstring name, std::int32_t mode)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), false), m_mode(mode) {}

tnResult CDecoderEncoderProRes::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    // A repeated Initialise keeps the bridge it has. Start needs this bridge, so it comes after
    // Initialise; without one no workers are made.
    if (m_bridge) return TN_S_OK;
    m_bridge = ProResBridge::create(m_mode, L"HalvexEngine");
    if (!m_bridge) {
        TL_WriteLog(5, L"HalvexEngine", L"Failed to create ProResBridge");
        return TN_E_FAIL;
    }
    return TN_S_OK;
}

tnResult CDecoderEncoderProRes::Uninitialise() {
    m_bridge.reset();
    return CDecoderEncoder::Uninitialise();
}

CDecoderProRes::CDecoderProRes(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                               Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderProRes(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video ProRes ",
                            ProResBridge::kDecoder) {}

// Destroying a std::thread that is still joinable ends the process, and the hand-over thread uses
// this object's members, so it has to be joined before they go.
CDecoderProRes::~CDecoderProRes() { endWorkers(); }

// One frame on its way through the decoder: the coded bytes held until
// decoded, the picture they decode into, and the result.
class CDecoderProRes::Picture final : public Workers::Job {
public:
    // An exception leaving a noexcept method would end the process, so it is kept in failure, and
    // handOver throws it again where it can be dealt with.
    void run(ProResBridge& decoder) noexcept override {
        try {
            result = decoder.decodeFrame(frame->data(), static_cast<std::int32_t>(frame->length()), &destination, 0);
        } catch (...) {
            failure = std::current_exception();
        }
        // The coded bytes are not needed past here; their memory goes back now.
        frame.reset();
    }

    std::shared_ptr<TransferBuffer> frame;
    std::shared_ptr<UncompressedVideoFrame> picture;
    // Points into the pixels of picture, which therefore stays in the job until decoding is over.
    ProResPixelBuffer destination{};
    std::int32_t result = 0;
    std::exception_ptr failure;
};

void CDecoderProRes::Start() { startWorkers(codecProcessors()); }

// Falls back to one picture at a time when the share gives fewer than 2 workers, when there is no
// bridge, or when the workers cannot be made. PassData and Flush choose their path by m_workers
// alone.
void CDecoderProRes::startWorkers(std::uint32_t processors) {
    endWorkers();
    const ProResEncodeWorkers::Shape shape = ProResEncodeWorkers::shapeFor(processors);
    if (shape.workers < 2 || !m_bridge) return;
    try {
        auto decoders = ProResEncodeWorkers::bridgesFor(ProResBridge::kDecoder, shape);
        if (decoders.empty()) return;
        m_workers = std::make_unique<Workers>(std::move(decoders));
        // Started after m_workers is set, because the new thread reads it at once.
        m_handOver = std::thread([this] { handOverInOrder(); });
        TL_WriteLog(7, tnLogModule().c_str(), L"ProRes decoder decoding %d pictures at once on %d threads each",
                    static_cast<int>(shape.workers), static_cast<int>(shape.sliceThreads));
    } catch (const std::exception& e) {
        // If the thread did not start, pictures would go to workers with nothing to hand them
        // over, and PassData would end up waiting without end. With m_workers empty it decodes
        // directly.
        m_workers.reset();
        TL_WriteLog(5, tnLogModule().c_str(), L"ProRes decoder decodes one picture at a time: %s",
                    tnUtils::Strings::ToWide(e.what()));
    } catch (const tnException& e) {
        m_workers.reset();
        TL_WriteLog(5, tnLogModule().c_str(), L"ProRes decoder decodes one picture at a time: %s", e.message());
    }
}

void CDecoderProRes::endWorkers() {
    if (!m_workers) return;
    // The order matters: discard drops the pictures, close lets the hand-over loop end, and join
    // waits for that. Only then can the workers be destroyed, since the thread calls them.
    m_workers->discard();
    m_workers->close();
    if (m_handOver.joinable()) m_handOver.join();
    m_workers.reset();
    // A later startWorkers begins with nothing in flight and without the old failure, which would
    // make its first PassData fail.
    std::lock_guard hold(m_pendingLock);
    m_pending = 0;
    m_failure = nullptr;
    m_failed = TN_S_OK;
}

void CDecoderProRes::Stop() { endWorkers(); }

tnResult CDecoderProRes::Uninitialise() {
    endWorkers();
    return CDecoderEncoderProRes::Uninitialise();
}

// Body of the hand-over thread: sends pictures in the sequence takeNext gives them, until it gives
// null. Finished pictures can so leave without another PassData or Flush.
void CDecoderProRes::handOverInOrder() {
    while (const auto done = m_workers->takeNext()) {
        bool failed = false;
        {
            // The lock covers only the shared state and not the send, so PassData can count in a
            // picture while a send is under way.
            std::lock_guard hold(m_pendingLock);
            failed = m_failure || tnFailed(m_failed);
        }
        std::exception_ptr failure;
        tnResult result = TN_S_OK;
        // After a failure nothing leaves.
        if (!failed) {
            try {
                result = handOver(static_cast<Picture&>(*done));
            } catch (const tnException& e) {
                failure = std::current_exception();
                // Tells the output cache the code, with no buffer; the caller of PassData or Flush
                // gets the same failure from failureSoFar.
                _sendToOutputCache(e.code(), nullptr);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        {
            std::lock_guard hold(m_pendingLock);
            if (!failed && (failure || tnFailed(result))) {
                m_failure = failure;
                m_failed = result;
            }
            // Counted down for dropped pictures too, or the waits in PassData and Flush would not
            // end after a failure.
            --m_pending;
        }
        m_pendingChanged.notify_all();
    }
}

// Carries a failure from the hand-over thread to the caller: an exception is thrown again, a
// failed send is returned. It is not cleared here, so later calls report it too, until endWorkers.
tnResult CDecoderProRes::failureSoFar() {
    std::lock_guard hold(m_pendingLock);
    if (m_failure) std::rethrow_exception(m_failure);
    return m_failed;
}

std::shared_ptr<CDecoderProRes::Picture> CDecoderProRes::prepare(std::shared_ptr<TransferBuffer> frame) {
    // Made for the first picture and kept, so a change of m_depthLimit after that has no effect.
    if (!m_pictureSampling) {
        std::int32_t depth = m_vs.intValue(keys::kBitDepth);
        // The limit only lowers the depth: 16 with a limit of 10 becomes 10, in v210, while 8
        // stays 8, in uyvy.
        if (m_depthLimit > 0) depth = std::min(depth, m_depthLimit);
        m_pictureSampling = tnVideoSampling2::makeYUV(depth, depth == 10 ? L"v210" : L"uyvy",
                                                      m_vs.stringValue(keys::kScan), m_vs.intValue(keys::kStoredWidth),
                                                      storedHeightOf(m_vs), m_vs.intValue(keys::kDisplayWidth));
    }
    auto job = std::make_shared<Picture>();
    job->picture = std::make_shared<UncompressedVideoFrame>(*m_pictureSampling);
    UncompressedVideoFrame& picture = *job->picture;
    std::uint8_t* first = picture.pixelAddress(0, 0);
    // Address, row length and width must each be a multiple of 16: a width of 1920 passes, 1366
    // leaves 6 over and throws. Checked here, a failure comes out of PassData itself, before a
    // worker has the picture.
    if (reinterpret_cast<std::uintptr_t>(first) % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer ptr is not 16 byte aligned for ProRes decode", kProResFailed);
    }
    if (picture.bytesPerRow() % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer bytes per row is not 16 byte aligned for ProRes decode", kProResFailed);
    }
    const std::uint32_t format = pixelFormatOf(picture.bitDepth());
    if (format == 0) {
        TN_THROW(tnException,
                 L"YUV bit depth \"" + std::to_wstring(picture.bitDepth()) + L"\" not supported for ProRes decode",
                 kProResFailed);
    }
    if (picture.storedWidth() % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer width is not 16 pixel aligned for ProRes decode", kProResFailed);
    }
    job->destination = ProResPixelBuffer{first, static_cast<std::int32_t>(picture.bytesPerRow()), format,
                                         static_cast<std::int32_t>(picture.storedWidth()),
                                         static_cast<std::int32_t>(picture.storedHeight())};
    job->frame = std::move(frame);
    return job;
}

tnResult CDecoderProRes::handOver(Picture& picture) {
    if (picture.failure) std::rethrow_exception(picture.failure);
    // Only a negative result is a failure here, whereas the encoder takes anything but 0 as one.
    if (picture.result < 0) {
        TN_THROW(tnException, L"ProRes decode failed, PRDecodeFrame() returned " + std::to_wstring(picture.result),
                 kProResFailed);
    }
    return _sendToOutputCache(TN_S_OK, std::move(picture.picture));
}

tnResult CDecoderProRes::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    if (m_workers) {
        // Asked before the base counts the frame, so no input is taken in after a failure.
        if (const tnResult failed = failureSoFar(); tnFailed(failed)) return failed;
    }
    CDecoderEncoder::PassData(frame);
    const auto picture = prepare(std::move(frame));
    if (!m_workers) {
        picture->run(*m_bridge);
        return handOver(*picture);
    }
    std::unique_lock pending(m_pendingLock);
    // Counted before submit, since the picture could be decoded and handed over before submit
    // returns. prepare has run by now, so a picture it refuses is not counted.
    ++m_pending;
    pending.unlock();
    m_workers->submit(picture);
    pending.lock();
    const std::size_t most = m_workers->workers() + kSparePictures;
    // Holds the caller back while too many pictures are in flight, which bounds the memory they
    // take. Waiting releases the lock, so the hand-over thread can count down.
    m_pendingChanged.wait(pending, [&] { return m_pending <= most; });
    pending.unlock();
    return failureSoFar();
}

tnResult CDecoderProRes::Flush(int) {
    std::lock_guard hold(m_codecLock);
    if (!m_workers) return TN_S_OK;
    if (m_quitEvent != nullptr && m_quitEvent->isSignalled()) {
        m_workers->discard();
        return kStopped;
    }
    {
        std::unique_lock pending(m_pendingLock);
        // Zero means handed over, or dropped after a failure, and not merely decoded.
        m_pendingChanged.wait(pending, [this] { return m_pending == 0; });
    }
    return failureSoFar();
}

// One picture on its way through the encoder: what to code, the input held
// until it is coded, and the result.
class CEncoderProRes::Picture final : public ProResEncodeWorkers::Job {
public:
    void run(ProResBridge& encoder) noexcept override {
        try {
            // source points into the memory frame holds, so frame can go only after this call. A
            // result other than 0 skips encodeTaken and reaches handOver as it is.
            result = encoder.takePicture(&params, &source);
            // The encoder codes its own copy: the input's memory goes back
            // while the picture is coded, not after.
            frame.reset();
            if (result == 0)
                result = encoder.encodeTaken(coded->data(), static_cast<std::int32_t>(coded->capacity()), &written);
        } catch (...) {
            failure = std::current_exception();
        }
        // Covers an exception from takePicture, which passes over the reset above.
        frame.reset();
    }

    std::shared_ptr<TransferBuffer> frame;
    ProResEncodeParams params{};
    ProResPixelBuffer source{};
    tnVS output;
    std::int32_t maxBytes = 0;
    // The frame the picture codes into, handed on as it is.
    std::shared_ptr<VideoTransferBuffer> coded;
    std::int32_t written = 0;
    std::int32_t result = 0;
    std::exception_ptr failure;
};

CEncoderProRes::CEncoderProRes(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                               Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderProRes(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video ProRes ",
                            ProResBridge::kEncoder) {}

CEncoderProRes::~CEncoderProRes() = default;

void CEncoderProRes::Start() { startWorkers(codecProcessors()); }

void CEncoderProRes::startWorkers(std::uint32_t processors) {
    m_workers.reset();
    const ProResEncodeWorkers::Shape shape = ProResEncodeWorkers::shapeFor(processors);
    if (shape.workers < 2 || !m_bridge) return;
    try {
        auto encoders = ProResEncodeWorkers::bridgesFor(ProResBridge::kEncoder, shape);
        if (encoders.empty()) return;
        // No hand-over thread here: finished pictures wait for a later PassData or Flush to send
        // them, on the caller's thread.
        m_workers = std::make_unique<ProResEncodeWorkers>(std::move(encoders));
        TL_WriteLog(7, tnLogModule().c_str(), L"ProRes encoder coding %d pictures at once on %d threads each",
                    static_cast<int>(shape.workers), static_cast<int>(shape.sliceThreads));
    } catch (const std::exception& e) {
        TL_WriteLog(5, tnLogModule().c_str(), L"ProRes encoder codes one picture at a time: %s",
                    tnUtils::Strings::ToWide(e.what()));
    } catch (const tnException& e) {
        TL_WriteLog(5, tnLogModule().c_str(), L"ProRes encoder codes one picture at a time: %s", e.message());
    }
}

void CEncoderProRes::Stop() { m_workers.reset(); }

tnResult CEncoderProRes::Uninitialise() {
    m_workers.reset();
    return CDecoderEncoderProRes::Uninitialise();
}

// 0 means that pictures are coded one at a time inside PassData.
std::size_t CEncoderProRes::workers() const { return m_workers ? m_workers->workers() : 0; }

std::shared_ptr<CEncoderProRes::Picture> CEncoderProRes::prepare(std::shared_ptr<TransferBuffer> frame) {
    auto job = std::make_shared<Picture>();
    job->output = m_vs;
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    // A sampling without a scan gives the empty string, which is neither of the two words accepted
    // and throws.
    const std::wstring scan = job->output.getString(keys::kScan, L"");
    std::int32_t interlaced = 0;
    if (scan == L"interlace") {
        interlaced = 1;
    } else if (scan != L"progressive") {
        TN_THROW(tnException, L"ProRes scan \"" + scan + L"\" not supported", kProResFailed);
    }
    const std::wstring quality = job->output.getString(keys::kProResQuality, L"");
    std::uint32_t flavour = 0;
    for (const ProResQuality& row : kProResQualities) {
        if (quality == row.quality) flavour = row.flavour;
    }
    if (flavour == 0) TN_THROW(tnException, L"ProRes quality \"" + quality + L"\" not supported", kProResFailed);
    const VideoRect used = picture->usedRect();
    const std::uint32_t format = pixelFormatOf(picture->bitDepth());
    if (format == 0) {
        TN_THROW(tnException, L"ProRes bit depth \"" + std::to_wstring(picture->bitDepth()) + L"\" not supported",
                 kProResFailed);
    }
    job->params = ProResEncodeParams{flavour,
                                     interlaced,
                                     static_cast<std::int32_t>(used.x),
                                     static_cast<std::int32_t>(used.y),
                                     static_cast<std::int32_t>(used.width),
                                     static_cast<std::int32_t>(used.height)};
    // Starts at the corner of the used area but keeps the full row length, so each step down lands
    // on the same column of the next row.
    job->source =
        ProResPixelBuffer{picture->pixelAddress(used.x, used.y), static_cast<std::int32_t>(picture->bytesPerRow()),
                          format, static_cast<std::int32_t>(used.width), static_cast<std::int32_t>(used.height)};
    // The coded frame has to tell the height really coded: a destination of 1088 with 1080 used
    // rows becomes 1080. The default of -1 makes a missing height differ, so it is filled in too.
    if (job->output.getInt(keys::kStoredHeight, -1) != static_cast<std::int32_t>(used.height)) {
        job->output.set(keys::kStoredHeight, static_cast<std::int32_t>(used.height));
    }
    m_bridge->getFrameSizes(flavour, job->params.width, job->params.height, &job->maxBytes, nullptr);
    // The coded size is not known yet, so there is room for the largest the bridge names. A
    // negative one becomes 0 instead of wrapping to a huge unsigned number.
    const auto capacity = static_cast<std::uint32_t>(std::max(job->maxBytes, 0));
    job->coded = std::make_shared<VideoTransferBuffer>(capacity, capacity);
    // The output sampling whole, its change mark too.
    job->coded->editSampling() = job->output;
    // The pixels stay the caller's: held, not copied, until coded.
    job->frame = std::move(frame);
    return job;
}

tnResult CEncoderProRes::handOver(Picture& picture) {
    if (picture.failure) std::rethrow_exception(picture.failure);
    if (picture.result != 0) {
        TN_THROW(tnException, L"ProRes encode failed, PREncodeFrame() returned " + std::to_wstring(picture.result),
                 kProResFailed);
    }
    // The buffer was made with its length at full capacity: with 1000000 bytes reserved and 400000
    // written, it must be cut to 400000 before it leaves.
    picture.coded->setLength(static_cast<std::uint32_t>(picture.written));
    return _sendToOutputCache(TN_S_OK, std::move(picture.coded));
}

tnResult CEncoderProRes::handOverDone(bool draining) {
    // Between inputs, one picture per worker and the spares may stay in flight; a drain leaves
    // none.
    const std::size_t held = draining ? 0 : m_workers->workers() + kSparePictures;
    return m_workers->takeDone(
        held, [this](ProResEncodeWorkers::Job& done) { return handOver(static_cast<Picture&>(done)); });
}

tnResult CEncoderProRes::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    const auto picture = prepare(std::move(frame));
    if (!m_workers) {
        picture->run(*m_bridge);
        return handOver(*picture);
    }
    m_workers->submit(picture);
    // Can return or throw the failure of an earlier picture, since what leaves here need not be
    // the frame just passed in.
    return handOverDone(false);
}

tnResult CEncoderProRes::Flush(int) {
    std::lock_guard hold(m_codecLock);
    // Without workers each picture has left in its own PassData, so there is nothing to drain.
    if (!m_workers) return TN_S_OK;
    return flushInFlight(*m_workers, [this] { return handOverDone(true); });
}
