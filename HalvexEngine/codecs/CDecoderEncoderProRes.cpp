#include "CDecoderEncoderProRes.h"

#include <vector>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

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

tnResult CDecoderProRes::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    const std::int32_t depth = m_vs.intValue(keys::kBitDepth);
    const tnVS sampling = tnVideoSampling2::makeYUV(depth, depth == 10 ? L"v210" : L"uyvy",
                                                    m_vs.stringValue(keys::kScan), m_vs.intValue(keys::kStoredWidth),
                                                    storedHeightOf(m_vs), m_vs.intValue(keys::kDisplayWidth));
    auto picture = std::make_shared<UncompressedVideoFrame>(sampling);
    std::uint8_t* first = picture->pixelAddress(0, 0);
    if (reinterpret_cast<std::uintptr_t>(first) % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer ptr is not 16 byte aligned for ProRes decode", kProResFailed);
    }
    if (picture->bytesPerRow() % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer bytes per row is not 16 byte aligned for ProRes decode", kProResFailed);
    }
    const std::uint32_t format = pixelFormatOf(picture->bitDepth());
    if (format == 0) {
        TN_THROW(tnException,
                 L"YUV bit depth \"" + std::to_wstring(picture->bitDepth()) + L"\" not supported for ProRes decode",
                 kProResFailed);
    }
    if (picture->storedWidth() % 16 != 0) {
        TN_THROW(tnException, L"YUV buffer width is not 16 pixel aligned for ProRes decode", kProResFailed);
    }
    const ProResPixelBuffer destination{first, static_cast<std::int32_t>(picture->bytesPerRow()), format,
                                        static_cast<std::int32_t>(picture->storedWidth()),
                                        static_cast<std::int32_t>(picture->storedHeight())};
    const std::int32_t decoded =
        m_bridge->decodeFrame(frame->data(), static_cast<std::int32_t>(frame->length()), &destination, 0);
    if (decoded < 0) {
        TN_THROW(tnException, L"ProRes decode failed, PRDecodeFrame() returned " + std::to_wstring(decoded),
                 kProResFailed);
    }
    return _sendToOutputCache(TN_S_OK, picture);
}

CEncoderProRes::CEncoderProRes(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                               Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderProRes(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video ProRes ",
                            ProResBridge::kEncoder) {}

tnResult CEncoderProRes::PassData(std::shared_ptr<TransferBuffer> frame) {
    tnVS output = m_vs;
    CDecoderEncoder::PassData(frame);
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    const std::wstring scan = output.getString(keys::kScan, L"");
    std::int32_t interlaced = 0;
    if (scan == L"interlace") {
        interlaced = 1;
    } else if (scan != L"progressive") {
        TN_THROW(tnException, L"ProRes scan \"" + scan + L"\" not supported", kProResFailed);
    }
    const std::wstring quality = output.getString(keys::kProResQuality, L"");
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
    const ProResEncodeParams params{flavour,
                                    interlaced,
                                    static_cast<std::int32_t>(used.x),
                                    static_cast<std::int32_t>(used.y),
                                    static_cast<std::int32_t>(used.width),
                                    static_cast<std::int32_t>(used.height)};
    const ProResPixelBuffer source{picture->pixelAddress(used.x, used.y),
                                   static_cast<std::int32_t>(picture->bytesPerRow()), format,
                                   static_cast<std::int32_t>(used.width), static_cast<std::int32_t>(used.height)};
    if (output.getInt(keys::kStoredHeight, -1) != static_cast<std::int32_t>(used.height)) {
        output.set(keys::kStoredHeight, static_cast<std::int32_t>(used.height));
    }
    std::int32_t maxBytes = 0;
    m_bridge->getFrameSizes(flavour, params.width, params.height, &maxBytes, nullptr);
    std::vector<std::uint8_t> coded(static_cast<std::size_t>(std::max(maxBytes, 0)));
    std::int32_t written = 0;
    const std::int32_t encoded =
        m_bridge->encodeFrame(&params, &source, coded.data(), static_cast<std::int32_t>(coded.size()), &written);
    if (encoded != 0) {
        TN_THROW(tnException, L"ProRes encode failed, PREncodeFrame() returned " + std::to_wstring(encoded),
                 kProResFailed);
    }
    return _sendDataToOutputCache(TN_S_OK, coded.data(), static_cast<std::uint32_t>(maxBytes),
                                  static_cast<std::uint32_t>(written), &output);
}
