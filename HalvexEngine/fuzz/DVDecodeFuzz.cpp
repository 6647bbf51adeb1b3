// DIF frames as the DV decoder takes them, for any of the DV samplings: any
// bytes give a result code (never a throw or a read past the input), and
// every picture handed out is a whole 8-bit picture of the sampling's raster.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CDecoderEncoderDV.h"
#include "CReaderFrameCache.h"
#include "Event.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2DV.h"

namespace {

// Checks every picture the decoder hands out and keeps none.
class Inspect : public tnCacheProcessor {
public:
    Inspect(std::uint32_t width, std::uint32_t height) : m_width(width), m_height(height) {}
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult&) override {
        output.reset();
        if (!input) return TN_S_OK;
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(input);
        FUZZ_CHECK(picture->storedWidth() == m_width && picture->storedHeight() == m_height);
        FUZZ_CHECK(picture->bitDepth() == 8);
        return TN_S_OK;
    }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
};

struct Variant {
    tnVS sampling;
    EFrameRate rate;
};

Variant variantOf(std::uint8_t index) {
    using namespace tnVideoSampling2;
    switch (index % 7) {
        case 0:
            return {makeDV25_625(L"interlace", false), TN_FR_25};
        case 1:
            return {makeDV25_525(L"interlace", true), TN_FR_29_97};
        case 2:
            return {makeDVCPRO25(L"interlace", false, 576), TN_FR_25};
        case 3:
            return {makeDVCPRO50(L"interlace", false, 480), TN_FR_29_97};
        case 4:
            return {makeDVCPROHDForRate(L"interlace", TN_FR_25, 1080), TN_FR_25};
        case 5:
            return {makeDVCPROHDForRate(L"interlace", TN_FR_29_97, 1080), TN_FR_29_97};
        default:
            return {makeDVCPROHDForRate(L"progressive", TN_FR_59_94, 720), TN_FR_59_94};
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // Bits 0-2: the sampling; bit 3: a DV destination (no line shift); bit 4:
    // buffers of the bytes as they come rather than whole DIF frames.
    const Variant variant = variantOf(input.selector & 7);
    const bool toDV = (input.selector & 8) != 0;
    const bool asTheyCome = (input.selector & 16) != 0;
    namespace keys = tnAttributeKeys;
    const auto width = static_cast<std::uint32_t>(variant.sampling.intValue(keys::kStoredWidth));
    const auto height = static_cast<std::uint32_t>(variant.sampling.intValue(keys::kStoredHeight));
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(static_cast<std::int32_t>(width * height * 2), 1, 4);
    cache.addProcessor(std::make_shared<Inspect>(width, height));
    CDecoderDV decoder(variant.sampling, variant.rate, &cache, &stop, nullptr, !toDV);
    decoder.setFrameNumber(0);
    FUZZ_CHECK(decoder.Initialise() == TN_S_OK);
    const std::size_t most = asTheyCome ? input.size : decoder.difFrameBytes();
    // At most three frames: each is a whole picture's work.
    for (std::size_t at = 0, frame = 0; at < input.size && frame < 3; at += most, ++frame) {
        const auto length = static_cast<std::uint32_t>(std::min(most, input.size - at));
        auto buffer = std::make_shared<VideoTransferBuffer>(input.data + at, length, length, variant.sampling);
        buffer->setFrameNumber(static_cast<std::uint32_t>(frame));
        FUZZ_CHECK(decoder.PassData(buffer) == TN_S_OK);
    }
    decoder.Uninitialise();
    return 0;
}
