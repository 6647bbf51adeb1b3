// Coded video frames as the MPEG-2, ProRes, DNxHD and H.264 decoders take
// them: any bytes give a picture of the source's raster, a failed frame's
// status, the DNxHD decoder's TN_E_DNXHD_DECODE, or (ProRes) the wrapper's
// tnException TN_E_PARSE_INTERPRET, never a crash or a write outside a picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "CDecoderEncoderDNxHD.h"
#include "CDecoderEncoderProRes.h"
#include "CDecoderH264.h"
#include "CDecoderMPEGVideo.h"
#include "CReaderFrameCache.h"
#include "Event.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2ProRes.h"

namespace {

// Checks every picture a decoder hands out and keeps none.
class Inspect : public tnCacheProcessor {
public:
    // depth: the bit depth every picture must have, 0 for any.
    Inspect(std::uint32_t width, std::uint32_t height, std::int32_t depth)
        : m_width(width), m_height(height), m_depth(depth) {}
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult&) override {
        output.reset();
        if (!input || input->length() == 0) return TN_S_OK;
        const auto picture = UncompressedVideoFrame::fromTransferBuffer(input);
        FUZZ_CHECK(picture->storedWidth() == m_width && picture->storedHeight() == m_height);
        FUZZ_CHECK(m_depth == 0 || picture->bitDepth() == m_depth);
        return TN_S_OK;
    }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::int32_t m_depth;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // The selector's low two bits: 0 MPEG-2, 1 ProRes, 2 DNxHR LB at 720 x 576
    // (frames of another id or raster are decoded too, as far as they fit),
    // 3 H.264; with ProRes, bit 2 asks for 8-bit pictures, as an 8-bit
    // encoder after it would. Frames follow as records of a 16-bit big-endian length and the
    // frame (a length of 0 is an empty frame); an H.264 record has a byte
    // before the length whose bit 0 makes the frame post-charge and bit 1
    // pre-charge, so joins and restarts run.
    const unsigned kind = input.selector & 3;
    const bool proRes = kind == 1;
    const bool dnx = kind == 2;
    const bool h264 = kind == 3;
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Video Cache", CReaderFrameCache::kVideo, stop);
    std::unique_ptr<CDecoderEncoder> decoder;
    std::uint32_t width = 720;
    std::uint32_t height = 576;
    std::int32_t depth = 0;
    if (dnx) {
        tnVS source = tnVideoSampling2::makeDNxHDSized(1274, 720, 576);
        source.set(tnAttributeKeys::kBitRate, 37000000);
        decoder = std::make_unique<CDecoderDNxHD>(source, TN_FR_25, &cache, &stop, nullptr);
    } else if (proRes) {
        tnVS source = tnVideoSampling2::makeProRes(L"normal", L"interlace", 720, 576, 720);
        source.set(tnAttributeKeys::kStoredHeight, 576);
        auto proResDecoder = std::make_unique<CDecoderProRes>(source, TN_FR_25, &cache, &stop, nullptr);
        if ((input.selector & 4) != 0) {
            depth = 8;
            proResDecoder->setDepthLimit(depth);
        }
        decoder = std::move(proResDecoder);
    } else if (h264) {
        width = 1280;
        height = 720;
        auto h264Decoder = std::make_unique<CDecoderH264>(
            tnVideoSampling2::makeH264Generic(L"progressive", 8000000, 720, 1280, 720, 1280), TN_FR_25, &cache, &stop,
            nullptr);
        // On this thread: a decoder's own threads cost more to start than a
        // fuzz input takes to decode.
        h264Decoder->setThreads(1);
        decoder = std::move(h264Decoder);
    } else {
        decoder = std::make_unique<CDecoderMPEGVideo>(
            tnVideoSampling2::makeMPEG2_420_LongGop_SD(8000000, 12, 576, 576, L"main"), TN_FR_25, &cache, &stop,
            nullptr);
    }
    cache.initialise(static_cast<std::int32_t>(width * height * 4), 1, 4);
    cache.addProcessor(std::make_shared<Inspect>(width, height, depth));
    decoder->setFrameNumber(0);
    if (decoder->Initialise() != TN_S_OK) return 0;  // no bridge library beside the target
    // The writer's side: entries are taken as they come, so a decoder that
    // hands out more pictures than the cache holds never waits for room.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::int32_t next = 0;
        while (!done || cache.holdsEntries()) {
            if (!cache.holdsEntries()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            tnResult status = 0;
            tnResult result = 0;
            cache.read(next++, status, result);
        }
    });
    std::uint32_t frame = 0;
    const std::size_t header = h264 ? 3 : 2;
    for (std::size_t at = 0; at + header <= input.size; ++frame) {
        const std::uint8_t flags = h264 ? input.data[at] : 0;
        const std::uint8_t* record = input.data + at + header - 2;
        const std::size_t length = std::min<std::size_t>((record[0] << 8) | record[1], input.size - at - header);
        auto buffer = std::make_shared<TransferBuffer>(input.data + at + header, static_cast<std::uint32_t>(length + 1),
                                                       static_cast<std::uint32_t>(length));
        buffer->setFrameNumber(frame);
        if ((flags & 1) != 0) buffer->setFrameStatus(TN_S_POSTCHARGE);
        if ((flags & 2) != 0) buffer->setFrameStatus(TN_S_PRECHARGE_H264);
        at += header + length;
        try {
            const tnResult result = decoder->PassData(buffer);
            // A frame the DNxHD library refuses sends nothing; the next is decoded as usual.
            if (dnx && result == CDecoderEncoderDNxHD::kDecodeFailed) continue;
            FUZZ_CHECK(result == TN_S_OK || result == TN_E_TRANSFER ||
                       (h264 && result == TN_S_DECODER_OUTPUT_COMPLETE));
            if (tnFailed(result)) break;
        } catch (const tnException& e) {
            FUZZ_CHECK(proRes && e.code() == TN_E_PARSE_INTERPRET);
        }
    }
    FUZZ_CHECK(decoder->Flush(1) == TN_S_OK);
    decoder->Uninitialise();
    done = true;
    writer.join();
    return 0;
}
