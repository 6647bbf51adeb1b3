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
    static std::mutex lock;
    return lock;
}

const wchar_t* yuvTypeOf(std::int32_t bitDepth) { return bitDepth == 10 ? L"v210" : L"uyvy"; }

// The uncompressed preset of the sampling's depth and raster: the pictures
// the library reads or writes. DNxHR rasters are any size.
tnVS pictureSampling(const tnVS& sampling, std::int32_t storedWidth) {
    const std::int32_t depth = sampling.getInt(keys::kBitDepth, 0);
    return tnVideoSampling2::makeYUV(depth, yuvTypeOf(depth), sampling.getString(keys::kScan, L""), storedWidth,
                                     sampling.getInt(keys::kStoredHeight, 0), sampling.getInt(keys::kDisplayWidth, 0),
                                     true);
}

}  // namespace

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

CDecoderEncoderDNxHD::~CDecoderEncoderDNxHD() {
    std::lock_guard life(libraryLifeLock());
    if (m_counter.Decrement(tnUtils::counter::DNxHDCodecWrappers)) {
        TL_WriteLog(6, kModule, L"DNxHD codec instance count now zero - can do final clean-up of codec");
        DNX_Finalize();
    }
}

std::string CDecoderEncoderDNxHD::errorText(int code) {
    std::array<char, 256> text{};
    DNX_GetErrorString(code, text.data(), text.size());
    return text.data();
}

DnxCompressionParams CDecoderEncoderDNxHD::compressionParams() const {
    DnxCompressionParams params;
    params.compressionId = static_cast<std::uint32_t>(tnVideoSamplingHelper::dnxhdResolutionId(m_vs));
    params.width = static_cast<std::uint32_t>(m_vs.getInt(keys::kStoredWidth, 0));
    params.height = static_cast<std::uint32_t>(m_vs.getInt(keys::kStoredHeight, 0));
    params.bitDepth = static_cast<std::uint32_t>(m_vs.getInt(keys::kBitDepth, 0));
    return params;
}

tnResult CDecoderEncoderDNxHD::initialiseShared() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    // Where FFmpeg's messages reach the log, before the library first speaks.
    ffmpeg::routeLog();
    m_maxFrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(m_vs, m_frameRate);
    tnResult result = m_maxFrameBytes == 0 ? kInitialiseFailed : TN_S_OK;

    const std::int32_t depth = m_vs.getInt(keys::kBitDepth, 0);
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
    m_dnx = nullptr;
    return CDecoderEncoderDNxHD::Uninitialise();
}

tnResult CDecoderDNxHD::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    auto picture = std::make_shared<UncompressedVideoFrame>(pictureSampling(m_vs, m_vs.intValue(keys::kStoredWidth)));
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

tnResult CEncoderDNxHD::Initialise() {
    if (m_dnx != nullptr) return TN_S_OK;
    const tnResult shared = initialiseShared();
    const DnxCompressionParams compression = compressionParams();
    DnxEncodeOperationParams operation;
    operation.threads = codecProcessors();
    // Asked for even when the sampling failed: the library's answer is logged too.
    const int created = DNX_CreateEncoder(&compression, &m_uncompressedParams, &operation, &m_dnx);
    if (created != 0) {
        TL_WriteLog(3, kModule, L"Failed to create DNxHD encoder, Error [%d]: [%S]", created, errorText(created));
        m_dnx = nullptr;
        return kInitialiseFailed;
    }
    return shared;
}

tnResult CEncoderDNxHD::Uninitialise() {
    m_workers.reset();
    if (m_dnx != nullptr) DNX_DeleteEncoder(m_dnx);
    m_dnx = nullptr;
    return CDecoderEncoderDNxHD::Uninitialise();
}

// A band of one picture's rows converted to the encoder's depth.
class CEncoderDNxHD::Band final : public Workers::Job {
public:
    Band(const UncompressedVideoFrame& from, UncompressedVideoFrame& to, std::uint32_t first, std::uint32_t end)
        : m_from(from), m_to(to), m_first(first), m_end(end) {}

    void run(NoCodecTool&) noexcept override {
        try {
            UncompressedVideoFrame::convertDepthRows(m_from, m_to, m_first, m_end);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    std::exception_ptr failure;

private:
    const UncompressedVideoFrame& m_from;
    UncompressedVideoFrame& m_to;
    std::uint32_t m_first;
    std::uint32_t m_end;
};

void CEncoderDNxHD::Start() { startWorkers(codecProcessors()); }

void CEncoderDNxHD::startWorkers(std::uint32_t processors) {
    m_workers.reset();
    const std::uint32_t count = Workers::workersFor(processors);
    if (count < 2) return;
    std::vector<std::shared_ptr<NoCodecTool>> own;
    for (std::uint32_t n = 0; n < count; ++n) own.push_back(std::make_shared<NoCodecTool>());
    m_workers = std::make_unique<Workers>(std::move(own));
}

void CEncoderDNxHD::Stop() { m_workers.reset(); }

std::shared_ptr<TransferBuffer> CEncoderDNxHD::toDepth(std::int32_t depth,
                                                       const std::shared_ptr<TransferBuffer>& frame) {
    if (!m_workers) return UncompressedVideoFrame::convertDepth(depth, yuvTypeOf(depth), frame);
    auto target = UncompressedVideoFrame::depthTarget(depth, yuvTypeOf(depth), frame);
    if (target == frame) return frame;
    const auto from = UncompressedVideoFrame::fromTransferBuffer(frame);
    const auto to = UncompressedVideoFrame::fromTransferBuffer(target);
    const auto bands = static_cast<std::uint32_t>(m_workers->workers());
    const std::uint32_t rows = to->storedHeight();
    const std::uint32_t step = (rows + bands - 1) / bands;
    for (std::uint32_t first = 0; first < rows; first += step) {
        m_workers->submit(std::make_shared<Band>(*from, *to, first, std::min(rows, first + step)));
    }
    // Every band is back before the pictures they convert between may go.
    m_workers->takeDone(0, [](Workers::Job& done) {
        if (const auto& failure = static_cast<Band&>(done).failure) std::rethrow_exception(failure);
        return TN_S_OK;
    });
    return target;
}

tnResult CEncoderDNxHD::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    const std::int32_t depth = m_vs.intValue(keys::kBitDepth);
    const std::int32_t storedWidth = m_vs.intValue(keys::kStoredWidth);
    std::shared_ptr<TransferBuffer> converted = frame;
    if (static_cast<std::int32_t>(UncompressedVideoFrame::fromTransferBuffer(frame)->storedWidth()) != storedWidth) {
        if (depth == 8) converted = UncompressedVideoFrame::convertDepth(8, L"uyvy", converted);
        converted = UncompressedVideoFrame::convertWidth(storedWidth, converted);
    }
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(toDepth(depth, converted));
    auto output = std::make_shared<VideoTransferBuffer>(m_maxFrameBytes, m_maxFrameBytes, m_vs);
    std::uint32_t written = 0;
    const int encoded =
        m_dnx == nullptr ? kDnxNoInstance
                         : DNX_EncodeFrame(m_dnx, picture->pixelAddress(0, 0), output->data(),
                                           picture->storedHeight() * picture->bytesPerRow(), m_maxFrameBytes, &written);
    if (encoded != 0) {
        TL_WriteLog(3, kModule, L"Error encoding DNxHD frame [%d], Error [%d]: [%S]", frame->frameNumber(), encoded,
                    errorText(encoded));
        return kEncodeFailed;
    }
    output->setLength(written);
    return _sendToOutputCache(TN_S_OK, output);
}
