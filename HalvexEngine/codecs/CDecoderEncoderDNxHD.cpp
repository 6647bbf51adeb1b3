/*
 * Wraps a DNX library codec for a video pipeline: compressed frames decode into uncompressed
 * pictures, and pictures encode into compressed frames, both delivered through _sendToOutputCache.
 * The shared base starts the library with the first wrapper, ends it with the last, and derives
 * from the sampling the parameters both directions use. Decoding runs on the calling thread.
 * Encoding either runs there too or, once Start has made workers, spreads pictures over several
 * encoder sessions and hands finished ones over on later PassData and Flush calls. Initialise must
 * come before Start, because workers are made only when the main encoder exists.
 */
#include "CDecoderEncoderDNxHD.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <vector>

#include "CodecProcessors.h"
#include "FFmpegCodec.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

constexpr const wchar_t* kModule = L"HalvexEngine";

constexpr std::uint32_t kComponent8 = 1;
constexpr std::uint32_t kComponent10 = 1024;
constexpr std::uint32_t kLayoutFields = 1;
constexpr std::uint32_t kLayoutFrame = 64;
// The progressive-only id whose interlaced material is still coded as frames.
constexpr std::int32_t kProgressiveOnlyId = 1253;

// Held across a wrapper's initialisation and count, and across the last
// wrapper's uncount and finalisation: a wrapper made on one codec thread while
// the last goes on another would otherwise find the library finalised under it.
std::mutex& libraryLifeLock() {
    // A function-local static is built on first use, and C++ makes that thread-safe, so wrappers
    // made at once on several threads share one lock.
    static std::mutex lock;
    return lock;
}

// 10 bits gives v210 and every other depth gives uyvy, so unsupported depths have to be turned
// away elsewhere; initialiseShared does that.
const wchar_t* yuvTypeOf(std::int32_t bitDepth) { return bitDepth == 10 ? L"v210" : L"uyvy"; }

// The uncompressed preset of the sampling's depth and raster: the pictures
// the library reads or writes. DNxHR rasters are any size.
tnVS pictureSampling(const tnVS& sampling, std::int32_t storedWidth) {
    // The getInt and getString defaults let a sampling with missing attributes get as far as
    // makeYUV, which then sees 0 or an empty scan.
    const std::int32_t depth = sampling.getInt(keys::kBitDepth, 0);
    return tnVideoSampling2::makeYUV(depth, yuvTypeOf(depth), sampling.getString(keys::kScan, L""), storedWidth,
                                     sampling.getInt(keys::kStoredHeight, 0), sampling.getInt(keys::kDisplayWidth, 0),
                                     true);
}

}  // namespace

// The library is initialised and the wrapper counted under one hold of the lock, so no other
// wrapper's destructor can finalise the library between the two steps. The version query comes
// after DNX_Initialize, and its output variables start with values that can be logged as they are.
CDecoderEncoderDNxHD::CDecoderEncoderDNxHD(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                           Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), makePicture) {
    std::lock_guard life(libraryLifeLock());
    DNX_Initialize();
    int major = 0;
    int minor = 0;
    int micro = 0;
    int build = 0;
    char release = ' ';
    DNX_GetVersion(&major, &minor, &micro, &build, &release);
    TL_WriteLog(7, kModule, L"DNX Codec version %d.%d.%d.%d.%C", major, minor, micro, build,
                static_cast<wchar_t>(release));
    m_counter.Increment(tnUtils::counter::DNxHDCodecWrappers);
}

// Only the wrapper whose uncount reaches zero finalises the library. The derived destructors have
// already run by then, so their codec instances are deleted while the library is still up.
CDecoderEncoderDNxHD::~CDecoderEncoderDNxHD() {
    std::lock_guard life(libraryLifeLock());
    if (m_counter.Decrement(tnUtils::counter::DNxHDCodecWrappers)) {
        TL_WriteLog(6, kModule, L"DNxHD codec instance count now zero - can do final clean-up of codec");
        DNX_Finalize();
    }
}

// The buffer starts zeroed, so a code for which the library writes nothing gives an empty string.
// The text is copied into the returned string before the local array goes.
std::string CDecoderEncoderDNxHD::errorText(int code) {
    std::array<char, 256> text{};
    DNX_GetErrorString(code, text.data(), text.size());
    return text.data();
}

// Both directions and all worker sessions take their compression settings from here, so every
// session made from one sampling codes the same id, raster and depth.
DnxCompressionParams CDecoderEncoderDNxHD::compressionParams() const {
    DnxCompressionParams params;
    params.compressionId = static_cast<std::uint32_t>(tnVideoSamplingHelper::dnxhdResolutionId(m_vs));
    params.width = static_cast<std::uint32_t>(m_vs.getInt(keys::kStoredWidth, 0));
    params.height = static_cast<std::uint32_t>(m_vs.getInt(keys::kStoredHeight, 0));
    params.bitDepth = static_cast<std::uint32_t>(m_vs.getInt(keys::kBitDepth, 0));
    return params;
}

// Fills m_maxFrameBytes and m_uncompressedParams, which session creation and the encoder's output
// buffers depend on. A failure in the base returns at once; later checks only record
// kInitialiseFailed and carry on, so one call logs every unsupported property of the sampling.
tnResult CDecoderEncoderDNxHD::initialiseShared() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    // Where FFmpeg's messages reach the log, before the library first speaks.
    ffmpeg::routeLog();
    m_maxFrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(m_vs, m_frameRate);
    tnResult result = m_maxFrameBytes == 0 ? kInitialiseFailed : TN_S_OK;

    const std::int32_t depth = m_vs.getInt(keys::kBitDepth, 0);
    // Zero stands for an unsupported depth. It skips the row size calculation below, which would
    // otherwise treat the picture as uyvy.
    std::uint32_t componentType = 0;
    if (depth == 8) {
        componentType = kComponent8;
    } else if (depth == 10) {
        componentType = kComponent10;
    } else {
        TL_WriteLog(3, kModule, L"YUV bit depth %d not supported for DNxHD", depth);
        result = kInitialiseFailed;
    }
    if (m_vs.getString(keys::kChromaSampling, L"") == L"444") {
        TL_WriteLog(3, kModule, L"4:4:4 chroma sub-sampling not supported for DNxHD or DNxHR transcode");
        result = kInitialiseFailed;
    }
    // Id 1253 codes progressive frames only: interlaced material goes in whole frames.
    const bool fields = m_vs.isEqual(keys::kScan, keys::kScanInterlace) &&
                        tnVideoSamplingHelper::dnxhdResolutionId(m_vs) != kProgressiveOnlyId;

    std::uint32_t rowBytes = 0;
    if (componentType != 0) {
        // Building the picture sampling or reading its row size can throw for a raster it does not
        // accept; that becomes an ordinary failed result here, so the caller sees no exception.
        try {
            const tnVS picture = pictureSampling(m_vs, m_vs.getInt(keys::kDisplayWidth, 0));
            rowBytes = static_cast<std::uint32_t>(picture.intValue(keys::kUncompressedBytesPerRow));
        } catch (const tnException& e) {
            TL_WriteLog(3, kModule, L"%s", e.message());
            result = kInitialiseFailed;
        }
    }
    m_uncompressedParams = DnxUncompressedParams{};
    m_uncompressedParams.componentType = componentType;
    m_uncompressedParams.frameLayout = fields ? kLayoutFields : kLayoutFrame;
    m_uncompressedParams.rowBytes = rowBytes;
    return result;
}

// ---------------------------------------------------------------- decoder

CDecoderDNxHD::CDecoderDNxHD(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                             Event* quitEvent)
    : CDecoderEncoderDNxHD(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video DNxHD ", true) {}

CDecoderDNxHD::~CDecoderDNxHD() {
    if (m_dnx != nullptr) DNX_DeleteDecoder(m_dnx);
}

tnResult CDecoderDNxHD::Initialise() {
    // An existing instance makes a repeated call harmless: it returns success without creating a
    // second decoder and losing the first.
    if (m_dnx != nullptr) return TN_S_OK;
    const tnResult shared = initialiseShared();
    if (shared != TN_S_OK) return shared;
    const DnxCompressionParams compression = compressionParams();
    const DnxDecodeOperationParams operation;
    const int created = DNX_CreateDecoder(&compression, &m_uncompressedParams, &operation, &m_dnx);
    if (created != 0) {
        TL_WriteLog(3, kModule, L"Failed to create DNxHD decoder, Error [%d]: [%S]", created, errorText(created));
        m_dnx = nullptr;
        return kInitialiseFailed;
    }
    return TN_S_OK;
}

tnResult CDecoderDNxHD::Uninitialise() {
    if (m_dnx != nullptr) DNX_DeleteDecoder(m_dnx);
    // Clearing the pointer keeps the destructor from deleting the decoder again and lets a later
    // Initialise create a new one.
    m_dnx = nullptr;
    return CDecoderEncoderDNxHD::Uninitialise();
}

// Each frame decodes into a picture of its own, because the output cache takes shared ownership of
// it. Without a decoder the result is kDnxNoInstance, which takes the same logged failure path as
// a library error.
tnResult CDecoderDNxHD::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    auto picture = std::make_shared<UncompressedVideoFrame>(pictureSampling(m_vs, m_vs.intValue(keys::kStoredWidth)));
    // The size of the whole picture buffer: 1080 rows of 3840 bytes, for example, make 4147200
    // bytes.
    const std::uint32_t pictureBytes = picture->storedHeight() * picture->bytesPerRow();
    const int decoded = m_dnx == nullptr ? kDnxNoInstance
                                         : DNX_DecodeFrame(m_dnx, frame->data(), picture->pixelAddress(0, 0),
                                                           frame->length(), pictureBytes);
    if (decoded != 0) {
        TL_WriteLog(3, kModule, L"Error decoding DNxHD frame [%d], Error [%d]: [%S]", frame->frameNumber(), decoded,
                    errorText(decoded));
        return kDecodeFailed;
    }
    return _sendToOutputCache(TN_S_OK, picture);
}

// ---------------------------------------------------------------- encoder

CEncoderDNxHD::CEncoderDNxHD(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                             Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderDNxHD(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video DNxHD ", false) {}

CEncoderDNxHD::~CEncoderDNxHD() {
    if (m_dnx != nullptr) DNX_DeleteEncoder(m_dnx);
}

// The thread count is the one setting that differs between sessions: the main encoder asks for all
// codec processors, a worker for its share.
int CEncoderDNxHD::createSession(std::uint32_t threads, DNX_Encoder* made) const {
    const DnxCompressionParams compression = compressionParams();
    DnxEncodeOperationParams operation;
    operation.threads = threads;
    return DNX_CreateEncoder(&compression, &m_uncompressedParams, &operation, made);
}

tnResult CEncoderDNxHD::Initialise() {
    if (m_dnx != nullptr) return TN_S_OK;
    const tnResult shared = initialiseShared();
    // Asked for even when the sampling failed: the library's answer is logged too.
    const int created = createSession(codecProcessors(), &m_dnx);
    if (created != 0) {
        TL_WriteLog(3, kModule, L"Failed to create DNxHD encoder, Error [%d]: [%S]", created, errorText(created));
        m_dnx = nullptr;
        return kInitialiseFailed;
    }
    return shared;
}

tnResult CEncoderDNxHD::Uninitialise() {
    // The workers go first, so their sessions are released before the main encoder and before the
    // base is torn down.
    m_workers.reset();
    if (m_dnx != nullptr) DNX_DeleteEncoder(m_dnx);
    m_dnx = nullptr;
    return CDecoderEncoderDNxHD::Uninitialise();
}

CEncoderDNxHD::Session::~Session() {
    if (dnx != nullptr) DNX_DeleteEncoder(dnx);
}

// One picture on its way through the encoder: the input held until coded,
// its conversions, and the frame it codes into.
class CEncoderDNxHD::Picture final : public Workers::Job {
public:
    // Runs on a worker with that worker's own session, so pictures coded at the same time do not
    // share an encoder instance.
    void run(Session& session) noexcept override { code(session.dnx); }

    // The picture at the destination's width and depth, coded by the session.
    void code(DNX_Encoder dnx) noexcept {
        try {
            std::shared_ptr<TransferBuffer> converted = frame;
            if (static_cast<std::int32_t>(UncompressedVideoFrame::fromTransferBuffer(frame)->storedWidth()) !=
                storedWidth) {
                // For an 8-bit destination the depth is reduced before the width changes, so the
                // width step works on uyvy. A 10-bit destination changes width at the incoming
                // depth, and the conversion to v210 follows.
                if (depth == 8) converted = UncompressedVideoFrame::convertDepth(8, L"uyvy", converted);
                converted = UncompressedVideoFrame::convertWidth(storedWidth, converted);
            }
            const auto picture = UncompressedVideoFrame::fromTransferBuffer(
                UncompressedVideoFrame::convertDepth(depth, yuvTypeOf(depth), converted));
            result = dnx == nullptr ? kDnxNoInstance
                                    : DNX_EncodeFrame(dnx, picture->pixelAddress(0, 0), output->data(),
                                                      picture->storedHeight() * picture->bytesPerRow(),
                                                      output->capacity(), &written);
        } catch (...) {
            failure = std::current_exception();
        }
        // The input is not needed past here; its memory goes back now.
        frame.reset();
    }

    std::shared_ptr<TransferBuffer> frame;
    std::uint32_t number = 0;
    std::int32_t depth = 0;
    std::int32_t storedWidth = 0;
    std::shared_ptr<VideoTransferBuffer> output;
    std::uint32_t written = 0;
    int result = 0;
    std::exception_ptr failure;
};

void CEncoderDNxHD::Start() { startWorkers(codecProcessors()); }

void CEncoderDNxHD::startWorkers(std::uint32_t processors) {
    // Dropping the old workers first means each early return below leaves none, and PassData then
    // codes on the main encoder.
    m_workers.reset();
    // Pictures coded at once on half the processors, two slice threads each,
    // code as fast as one a processor (15 cores, ProRes HQ into DNxHD 1242)
    // in 40% less memory, below ffmpeg's frame threads'.
    const EncoderShape shape = encoderShape(processors);
    const std::uint32_t count = shape.workers;
    if (count < 2 || m_dnx == nullptr) return;
    std::vector<std::shared_ptr<Session>> sessions;
    for (std::uint32_t n = 0; n < count; ++n) {
        auto session = std::make_shared<Session>();
        const int created = createSession(shape.threadsEach, &session->dnx);
        // One refused session abandons the parallel mode altogether. Sessions already made are
        // deleted by their destructors as the vector goes.
        if (created != 0) {
            TL_WriteLog(5, kModule, L"DNxHD encoder codes one picture at a time, Error [%d]: [%S]", created,
                        errorText(created));
            return;
        }
        sessions.push_back(std::move(session));
    }
    m_workers = std::make_unique<Workers>(std::move(sessions));
    TL_WriteLog(7, kModule, L"DNxHD encoder coding %d pictures at once on %d threads each", static_cast<int>(count),
                static_cast<int>(shape.threadsEach));
}

void CEncoderDNxHD::Stop() { m_workers.reset(); }

// Everything the job needs from the encoder is copied here, on the calling thread. The frame
// number is read before the frame is moved, and stays available for error messages after code has
// released the input.
std::shared_ptr<CEncoderDNxHD::Picture> CEncoderDNxHD::prepare(std::shared_ptr<TransferBuffer> frame) {
    auto job = std::make_shared<Picture>();
    job->number = frame->frameNumber();
    job->depth = m_vs.intValue(keys::kBitDepth);
    job->storedWidth = m_vs.intValue(keys::kStoredWidth);
    job->output = std::make_shared<VideoTransferBuffer>(m_maxFrameBytes, m_maxFrameBytes, m_vs);
    job->frame = std::move(frame);
    return job;
}

// Runs for pictures coded in place and by workers alike. The output was allocated at the largest
// frame size, so its length is cut to the bytes actually written before it is sent.
tnResult CEncoderDNxHD::handOver(Picture& picture) {
    if (picture.failure) std::rethrow_exception(picture.failure);
    if (picture.result != 0) {
        TL_WriteLog(3, kModule, L"Error encoding DNxHD frame [%d], Error [%d]: [%S]", picture.number, picture.result,
                    errorText(picture.result));
        return kEncodeFailed;
    }
    picture.output->setLength(picture.written);
    return _sendToOutputCache(TN_S_OK, std::move(picture.output));
}

// Callers check that m_workers exists. In normal running, the worker count plus kSparePictures may
// stay in flight, which keeps the workers busy; draining sets the allowance to 0, so that nothing
// is held back.
tnResult CEncoderDNxHD::handOverDone(bool draining) {
    const std::size_t held = draining ? 0 : m_workers->workers() + kSparePictures;
    return m_workers->takeDone(held, [this](Workers::Job& done) { return handOver(static_cast<Picture&>(done)); });
}

tnResult CEncoderDNxHD::PassData(std::shared_ptr<TransferBuffer> frame) {
    // PassData and Flush exclude each other, so a flush does not drain while a picture is being
    // submitted.
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    const auto picture = prepare(std::move(frame));
    if (!m_workers) {
        picture->code(m_dnx);
        return handOver(*picture);
    }
    m_workers->submit(picture);
    return handOverDone(false);
}

tnResult CEncoderDNxHD::Flush(int) {
    std::lock_guard hold(m_codecLock);
    // Without workers each PassData finishes its own picture before returning, so there is nothing
    // left to flush.
    if (!m_workers) return TN_S_OK;
    return flushInFlight(*m_workers, [this] { return handOverDone(true); });
}
