// Coded video frames as the MPEG-2, ProRes and DNxHD decoders take them: any
// bytes give a picture of the source's raster, a failed frame's status, the
// DNxHD decoder's 0x80C06019, or (ProRes) the wrapper's tnException
// 0x80C06017, never a crash or a write outside a picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CDecoderEncoderDNxHD.h"
#include "CDecoderEncoderProRes.h"
#include "CDecoderMPEGVideo.h"
#include "CReaderFrameCache.h"
#include "Event.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2ProRes.h"

namespace {

// Checks every picture a decoder hands out and keeps none, so the cache
// never fills.
class Inspect : public tnCacheProcessor {
public:
    Inspect(std::uint32_t width, std::uint32_t height) : m_width(width), m_height(height) {}
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult&) override {
        output.reset();
        if (!input || input->length() == 0) return TN_S_OK;
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(input);
        FUZZ_CHECK(picture->storedWidth() == m_width && picture->storedHeight() == m_height);
        return TN_S_OK;
    }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // Bit 1: DNxHR LB at 720 x 576 (frames of another id or raster are
    // decoded too, as far as they fit); else bit 0: ProRes, else MPEG-2.
    // Frames follow as records of a 16-bit big-endian length and the frame (a
    // length of 0 is an empty frame).
    const bool dnx = (input.selector & 2) != 0;
    const bool proRes = !dnx && (input.selector & 1) != 0;
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    std::unique_ptr<CDecoderEncoder> decoder;
    std::uint32_t width = 720;
    std::uint32_t height = 576;
    if (dnx) {
        tnVS source = tnVideoSampling2::makeDNxHDSized(1274, 720, 576);
        source.set(tnAttributeKeys::kBitRate, 37000000);
        decoder = std::make_unique<CDecoderDNxHD>(source, TN_FR_25, &cache, &stop, nullptr);
    } else if (proRes) {
        tnVS source = tnVideoSampling2::makeProRes(L"normal", L"interlace", 720, 576, 720);
        source.set(tnAttributeKeys::kStoredHeight, 576);
        decoder = std::make_unique<CDecoderProRes>(source, TN_FR_25, &cache, &stop, nullptr);
    } else {
        decoder = std::make_unique<CDecoderMPEGVideo>(
            tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"), TN_FR_25, &cache, &stop,
            nullptr);
    }
    cache.initialise(static_cast<std::int32_t>(width * height * 4), 1, 4);
    cache.addProcessor(std::make_shared<Inspect>(width, height));
    decoder->setFrameNumber(0);
    if (decoder->Initialise() != TN_S_OK) return 0;  // no bridge library beside the target
    std::uint32_t frame = 0;
    for (std::size_t at = 0; at + 2 <= input.size; ++frame) {
        const std::size_t length =
            std::min<std::size_t>((input.data[at] << 8) | input.data[at + 1], input.size - at - 2);
        auto buffer = std::make_shared<TransferBuffer>(input.data + at + 2, static_cast<std::uint32_t>(length + 1),
                                                       static_cast<std::uint32_t>(length));
        buffer->setFrameNumber(frame);
        at += 2 + length;
        try {
            const tnResult result = decoder->PassData(buffer);
            // A frame the DNxHD library refuses sends nothing; the next is decoded as usual.
            if (dnx && result == CDecoderEncoderDNxHD::kDecodeFailed) continue;
            FUZZ_CHECK(result == TN_S_OK || result == tnCode(0x80C06001));
            if (result != TN_S_OK) break;
        } catch (const tnException& e) {
            FUZZ_CHECK(proRes && e.code() == tnCode(0x80C06017));
        }
    }
    FUZZ_CHECK(decoder->Flush(1) == TN_S_OK);
    decoder->Uninitialise();
    return 0;
}
