/*
 * Scales the used rectangle of a picture to an 8-bit "uyvy" progressive picture of the size asked
 * for. v210 is first brought to 8 bits by convertDepth, then what is not 4:2:2 or not 8-bit "uyvy"
 * is refused, and the ProxyCtxt in the caller's holder does the scaling.
 */
#include "ProxyCtxt.h"
#include "TolvernLog.h"
#include "UncompressedVideoFrame.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2YUV.h"

std::shared_ptr<TransferBuffer> UncompressedVideoFrame::rescale(const std::shared_ptr<TransferBuffer>& input,
                                                                std::int32_t width, std::int32_t height,
                                                                std::shared_ptr<ProxyCtxt>& converter) {
    namespace keys = tnAttributeKeys;
    constexpr tnResult kNotYetSupported = TN_E_VIDEO_TYPE_UNSUPPORTED;
    auto picture = fromTransferBuffer(input);
    const std::int32_t depth = picture->bitDepth();
    if (depth != 8 && depth != 10 && depth != 16) {
        TN_THROW(tnException, L"Bad bit depth. Expecting 8, 10 or 16 bits", TN_E_ASSERTION);
    }
    // picture is now the converted one, while depth still tells the input's, which is what the
    // 16-bit test below goes by.
    if (depth == 10) picture = fromTransferBuffer(convertDepth(8, L"uyvy", picture));
    const std::wstring chroma = picture->sampling().getString(keys::kChromaSampling, L"");
    if (chroma != L"422") {
        TL_WriteLog(3, tnLogModule().c_str(), L"Re-scaling %s YUV not supported", chroma);
        TN_THROW(tnException, L"Re-scaling non 4:2:2 YUV not yet supported", kNotYetSupported);
    }
    if (depth == 16 || picture->layout() != Layout::Uyvy8) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Re-scaling %d bit YUV not supported", depth);
        TN_THROW(tnException, L"Re-scaling non 8 bit YUV not yet supported", kNotYetSupported);
    }
    // Made after the refusals and stored through the reference, so the caller's next call finds
    // it. One holder must not serve two threads at once.
    if (!converter) converter = std::make_shared<ProxyCtxt>();

    auto output = std::make_shared<UncompressedVideoFrame>(
        tnVideoSampling2::makeYUV(8, L"uyvy", keys::kScanProgressive, width, height, width, true));
    output->setFrameNumber(picture->frameNumber());
    output->setFrameStatus(picture->frameStatus());
    const bool interlaced = picture->sampling().isEqual(keys::kScan, keys::kScanInterlace);
    // The two fields of an interlaced frame belong to different moments, so just one is scaled:
    // 540 lines of a 1080-line rectangle.
    converter->scale(*picture, picture->usedRect(), *output, output->usedRect(),
                     interlaced ? ProxyCtxt::Fields::FirstField : ProxyCtxt::Fields::Progressive);
    return output;
}
