// One read of a source's audio as a conformed clip takes its channel out of
// it: a head of four bytes (layout, bits, chunk count, channel) and a channel
// count byte per chunk, then the audio. The channel written never holds more
// bytes than the audio, and a channel the chunks do not hold is refused.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "tnAudioTimeline.h"
#include "tnByteCursor.h"
#include "tnDelegatedComposition.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tn::ByteCursor cursor(data, size, TN_E_FAIL);
    tnAudioChunkInformation chunks;
    std::uint32_t channel = 0;
    std::uint32_t total = 0;
    try {
        const std::uint32_t layout = cursor.u8() % 5;
        const std::uint32_t bits = cursor.u8() % 33;
        const std::uint32_t count = cursor.u8() % 9;
        channel = cursor.u8();
        for (std::uint32_t i = 0; i < count; ++i) {
            tnAudioTimeline entry;
            entry.format().channels = cursor.u8() % 9;
            entry.format().audioCoding = layout;
            entry.format().bitsPerSample = bits;
            total += entry.format().channels;
            chunks.entries().push_back(entry);
        }
    } catch (const tnException&) {
        return 0;
    }
    const std::vector<std::uint8_t> audio(data + cursor.position(), data + size);
    std::vector<std::uint8_t> out(audio.size() + 1, 0);
    std::uint32_t written = 0;
    tnAudioChunkInformation described;
    const tnResult result = tnDelegatedClip::extractChannel(audio.data(), static_cast<std::uint32_t>(audio.size()),
                                                            chunks, channel, out.data(), written, described);
    FUZZ_CHECK(result == TN_S_OK || result == TN_E_INVALID_TRACK_NUMBER);
    FUZZ_CHECK(written <= audio.size());
    if (result == TN_S_OK && written != 0) FUZZ_CHECK(described.entries().size() == 1);
    if (!chunks.entries().empty() && chunks.entries().front().format().audioCoding != TN_AUDIO_AES3 && channel >= total)
        FUZZ_CHECK(written == 0);
    return 0;
}
