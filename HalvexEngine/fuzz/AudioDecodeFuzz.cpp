// Coded audio as the Layer II and AAC decoders take it: any bytes give a
// result code (never a throw or a read past the input), and every buffer
// they hand out is a whole buffer of 16-bit PCM with its description.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "CDecoderEncoderAACAudio.h"
#include "CDecoderEncoderMPEGAudio.h"
#include "CReaderFrameCache.h"
#include "Event.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"

namespace {

// Checks every buffer a decoder hands out and keeps none, so the cache
// never fills.
class Inspect : public tnCacheProcessor {
public:
    explicit Inspect(std::uint32_t frameBytes, std::uint32_t channels)
        : m_frameBytes(frameBytes), m_channels(channels) {}
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult&) override {
        output.reset();
        if (!input) return TN_S_OK;
        const auto* audio = dynamic_cast<const AudioTransferBuffer*>(input.get());
        FUZZ_CHECK(audio != nullptr && input->length() == m_frameBytes);
        FUZZ_CHECK(audio->chunkInformation().entries().size() == 1);
        const auto& format = audio->chunkInformation().entries().front().format();
        FUZZ_CHECK(format.channels == m_channels && format.bitsPerSample == 16);
        return TN_S_OK;
    }

private:
    std::uint32_t m_frameBytes;
    std::uint32_t m_channels;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // Bit 0: AAC or Layer II; bit 1: two tracks; bits 2-7: the leading skip
    // in AAC frames' worth of samples, for the first buffer's description.
    const bool aac = (input.selector & 1) != 0;
    const std::uint8_t tracks = (input.selector & 2) != 0 ? 2 : 1;
    const std::uint32_t skip = (input.selector >> 2) * 97;
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CReaderFrameCache cache(L"Transfer Audio Cache", CReaderFrameCache::kAudio, stop);
    cache.initialise(1 << 16, 1, 4);
    std::unique_ptr<CDecoderEncoder> decoder;
    std::uint32_t channels = 2u * tracks;
    if (aac) {
        decoder = std::make_unique<CDecoderAACAudio>(TN_FR_25, &cache, &stop, nullptr, tracks, channels, 16);
    } else {
        decoder = std::make_unique<CDecoderMPEGAudio>(TN_FR_25, &cache, &stop, nullptr, tracks);
    }
    cache.addProcessor(std::make_shared<Inspect>(1920 * channels * 2, channels));
    decoder->setFrameNumber(0);
    FUZZ_CHECK(decoder->Initialise() == TN_S_OK);
    // Layer II in buffers of at most 1500 bytes, as a reader hands it over
    // (frames cut anywhere); AAC records in one buffer.
    const std::size_t most = aac ? input.size : 1500;
    for (std::size_t at = 0, frame = 0; at < input.size; at += most, ++frame) {
        const auto length = static_cast<std::uint32_t>(std::min(most, input.size - at));
        auto buffer = std::make_shared<AudioTransferBuffer>(length, length);
        std::copy_n(input.data + at, length, buffer->data());
        tnAudioTimeline entry;
        entry.format().audioCoding = TN_AUDIO_COMPRESSED_INTERLEAVED;
        entry.format().leadingSkip = skip;
        buffer->chunkInformation().entries().push_back(entry);
        buffer->setFrameNumber(static_cast<std::uint32_t>(frame));
        const tnResult result = decoder->PassData(buffer);
        FUZZ_CHECK(result == TN_S_OK || result == TN_E_TRANSFER);
        if (result != TN_S_OK) break;
    }
    const tnResult flushed = decoder->Flush(1);
    FUZZ_CHECK(flushed == TN_S_OK);
    decoder->Uninitialise();
    return 0;
}
