/*
 * Fits each picture to the wrapped encoder's raster before that encoder sees it. PassData reads
 * the raster from the encoder's sampling, works out where the picture belongs, blackens a new
 * frame if bars may show, scales into it and hands it on. The scaler is made with the first
 * picture and kept until Uninitialise.
 */
#include "CEncoderUpscaling.h"

#include <algorithm>

#include "FFmpegCodec.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;

namespace {

// Where the picture goes in the destination raster, and whether the rest is
// blanked first.
struct Placement {
    VideoRect target;
    bool blank;
};

// Equal aspect classes fill the raster, except that IMX leaves its top lines black. Where they
// differ, the picture is centred and the whole raster is blanked first.
Placement placementIn(const tnVS& destination, std::uint32_t width, std::uint32_t height, std::int32_t sourceAspect,
                      std::int32_t destAspect) {
    if (destAspect == sourceAspect) {
        if (!destination.isEqual(keys::kBrand, L"imx")) return {{0, 0, width, height}, false};
        // IMX codes lines above the picture: 32 of 608, or down to the last 480.
        if (height == 608) return {{0, 32, width, 576}, true};
        // A 512-line raster gives a top of 32 and a 480-line picture; one of 480 lines or fewer
        // gives 0 and is filled.
        const std::uint32_t top = height > 480 ? height - 480 : 0;
        return {{0, top, width, height - top}, true};
    }
    std::uint32_t targetWidth = width;
    std::uint32_t targetHeight = height;
    // Bars at the sides: for 1920x1080 the picture becomes 1440 wide and starts at x = 240. The
    // minimum keeps it inside a raster narrower than 4:3.
    if (destAspect == 2) targetWidth = std::min(width, height * 4 / 3);
    // Bars above and below: for 1440x1080 the picture becomes 810 lines high and starts at y =
    // 135.
    if (destAspect == 1) targetHeight = std::min(height, width * 9 / 16);
    return {{(width - targetWidth) / 2, (height - targetHeight) / 2, targetWidth, targetHeight}, true};
}

// The stored size is preferred, the display size is used where it is missing, and 0 comes back
// with neither.
std::uint32_t sizeOf(const tnVS& sampling, const std::wstring& stored, const std::wstring& display) {
    return static_cast<std::uint32_t>(sampling.getInt(stored, sampling.getInt(display, 0)));
}

}  // namespace

CEncoderUpscaling::CEncoderUpscaling(std::unique_ptr<IDecoderEncoder> encoder, std::int32_t sourceAspect,
                                     std::int32_t destAspect)
    : m_encoder(std::move(encoder)), m_sourceAspect(sourceAspect), m_destAspect(destAspect) {}

tnResult CEncoderUpscaling::Initialise() {
    ffmpeg::routeLog();
    const tnResult result = m_encoder->Initialise();
    const tnVS destination = m_encoder->getVideoSampling();
    m_frameBytes = destination.uncompressedFrameBytes();
    m_storedWidth = destination.intValue(keys::kStoredWidth);
    m_storedHeight = destination.yuvStoredHeight();
    return result;
}

tnResult CEncoderUpscaling::Uninitialise() {
    m_scaler.reset();
    return m_encoder->Uninitialise();
}

tnResult CEncoderUpscaling::PassData(std::shared_ptr<TransferBuffer> frame) {
    const auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    const tnVS destination = m_encoder->getVideoSampling();
    const bool interlaced = destination.isEqual(keys::kScan, keys::kScanInterlace);
    const VideoRect source = picture->usedRect();
    const std::uint32_t width = sizeOf(destination, keys::kStoredWidth, keys::kDisplayWidth);
    const std::uint32_t height = sizeOf(destination, keys::kStoredHeight, keys::kDisplayHeight);
    const Placement placement = placementIn(destination, width, height, m_sourceAspect, m_destAspect);
    const tnVS& vs = picture->sampling();
    const std::wstring chroma = vs.getString(keys::kChromaSampling, L"");
    // A picture without a chroma entry reads as empty and is refused too. The throw comes before a
    // scaler or output frame is made.
    if (chroma != L"422") {
        TL_WriteLog(3, tnLogModule().c_str(), L"Re-scaling %s YUV not supported", chroma);
        TN_THROW(tnException, L"Re-scaling non 4:2:2 YUV not yet supported", kNot422);
    }
    const std::int32_t depth = destination.intValue(keys::kBitDepth);
    // The message describes the first picture only; later ones reuse the scaler but pass their own
    // rectangles.
    if (!m_scaler) {
        const VideoRect& t = placement.target;
        TL_WriteLog(7, tnLogModule().c_str(),
                    L"Creating re-scaler [x:%d y:%d w:%d h:%d] to [x:%d y:%d w:%d h:%d] [%d Fields, %d to %d bits]",
                    source.x, source.y, source.width, source.height, t.x, t.y, t.width, t.height, interlaced ? 2 : 1,
                    vs.getInt(keys::kBitDepth, 8), depth);
        m_scaler = std::make_shared<ScalingContext>();
    }
    auto output = std::make_shared<UncompressedVideoFrame>(tnVideoSampling2::makeYUV(
        depth, depth == 8 ? L"uyvy" : L"v210", vs.getString(keys::kScan, L"progressive"),
        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), static_cast<std::int32_t>(width), true));
    // The scaled frame is a new object, so number and status are carried over for the wrapped
    // encoder.
    output->setFrameNumber(picture->frameNumber());
    output->setFrameStatus(picture->frameStatus());
    // Must come before scaling, or the black would cover the picture.
    if (placement.blank) output->fillRectBlack({0, 0, width, height});
    m_scaler->scale(*picture, source, *output, placement.target,
                    interlaced ? ScalingContext::Fields::Both : ScalingContext::Fields::Progressive);
    return m_encoder->PassData(output);
}
