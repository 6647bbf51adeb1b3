// Audio matrix files as the engine reads them: any bytes give 0 or one of the
// matrix's codes, the routing stays inside its 99 x 99 table, and a matrix
// read from them mixes a buffer into exactly the bytes its outputs need.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "FuzzSupport.h"
#include "tnCacheProcessorAudioMatrix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // Low bits: the input channels (0 and above 99 included); high bits: the
    // destination's layout.
    const std::int32_t channels = input.selector & 0x7F;
    const std::int32_t layout = 1 + (input.selector >> 7);
    tnCacheProcessorAudioMatrix matrix(channels, 16, 16);
    const tnResult result = matrix.loadText({input.data, input.size});
    FUZZ_CHECK(result == TN_S_OK || result == tnCacheProcessorAudioMatrix::kInvalidDepth ||
               result == tnCacheProcessorAudioMatrix::kInvalidChannelsIn ||
               result == tnCacheProcessorAudioMatrix::kInvalidChannel ||
               result == tnCacheProcessorAudioMatrix::kNoOutputs ||
               result == tnCacheProcessorAudioMatrix::kDuplicateInput);
    FUZZ_CHECK(matrix.outputCount() <= tnCacheProcessorAudioMatrix::kMaxChannels);
    FUZZ_CHECK(matrix.attenuation().size() >= matrix.outputCount());
    FUZZ_CHECK(matrix.outputDepth() == 16 || matrix.outputDepth() == 24);
    if (result != TN_S_OK) return 0;
    FUZZ_CHECK(matrix.inputsUsed() >= 1 && matrix.inputsUsed() <= static_cast<std::uint32_t>(channels));

    // Three sample frames of every input channel, one channel per entry.
    constexpr std::uint32_t kSamples = 3;
    const auto bytes = static_cast<std::uint32_t>(kSamples * 2 * channels);
    auto buffer = std::make_shared<AudioTransferBuffer>(bytes, bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) buffer->data()[i] = static_cast<std::uint8_t>(i * 37 + 11);
    tnAudioTimeline entry;
    entry.joins().length().set(1);
    entry.format().audioCoding = TN_AUDIO_CHANNEL_PER_ENTRY;
    entry.format().bitsPerSample = 16;
    entry.format().byteOrder = kAudioLittleEndian;
    entry.format().sampleRate = 48000;
    entry.format().frameRate = TN_FR_25;
    buffer->chunkInformation().entries().assign(static_cast<std::size_t>(channels), entry);
    matrix.setOutputForm(kAudioLittleEndian, layout);
    std::shared_ptr<TransferBuffer> output;
    tnResult status = 0;
    FUZZ_CHECK(matrix.process(buffer, output, status) == TN_S_OK);
    const std::uint32_t depthBytes = matrix.outputDepth() == 24 ? 3 : 2;
    FUZZ_CHECK(output && output->length() ==
                             (layout == TN_AUDIO_AES3 ? 32 * kSamples : kSamples * matrix.outputCount() * depthBytes));
    return 0;
}
