// The eight-channel AES3 sound element of D-10 style content packages.
#include "tnMxfAes3.h"

#include <algorithm>

namespace tnMxfAes3 {

// At 25 frames the byte stays 0; at other rates position 0 gives 1, and the cast wraps position
// 255 to 0.
std::uint8_t sequenceByte(EFrameRate rate, std::uint32_t position) {
    return static_cast<std::uint8_t>(rate == TN_FR_25 ? 0 : position + 1);
}

// The buffer must hold the header plus kChannels words for each sample, whatever the source has.
void pack(std::uint8_t* out, std::uint8_t sequence, const PcmSource& source, std::uint64_t firstSample,
          std::uint32_t samples, std::uint32_t firstChannel) {
    // Testing first keeps the unsigned subtraction from wrapping. Ten source channels from channel
    // 8 on leave 2 present, and a channel mask of 3.
    const std::uint32_t present =
        source.channels > firstChannel ? std::min(source.channels - firstChannel, kChannels) : 0;
    out[0] = sequence;
    out[1] = static_cast<std::uint8_t>(samples);
    out[2] = static_cast<std::uint8_t>(samples >> 8);
    out[3] = static_cast<std::uint8_t>((1u << present) - 1);
    std::uint8_t* at = out + kHeaderBytes;
    const std::uint32_t bytes = source.bytesPerSample;
    // The bytes of a sample that reach the 24 bits of its word.
    const std::uint32_t skipped = bytes > 3 ? bytes - 3 : 0;
    for (std::uint32_t s = 0; s < samples; ++s) {
        for (std::uint32_t ch = 0; ch < kChannels; ++ch, at += kWordBytes) {
            // Absent channels and samples past the audio's end keep this word: the channel number
            // with a zero sample.
            std::uint32_t word = ch;
            if (ch < present && bytes != 0) {
                const std::uint64_t from = ((firstSample + s) * source.channels + firstChannel + ch) * bytes;
                if (from + bytes <= source.audio.size()) {
                    const std::uint8_t* in = source.audio.data() + from;
                    std::uint32_t sample = 0;
                    // Little-endian samples are aligned to the top of 24 bits: 16-bit 0x1234
                    // becomes 0x123400, and on channel 3 the word is 0x1234003.
                    for (std::uint32_t b = skipped; b < bytes; ++b)
                        sample |= std::uint32_t{in[b]} << (8 * (3 - (bytes - skipped) + (b - skipped)));
                    word |= (sample & 0xFFFFFF) << 4;
                }
            }
            for (std::uint32_t i = 0; i < kWordBytes; ++i) at[i] = static_cast<std::uint8_t>(word >> 8 * i);
        }
    }
}

}  // namespace tnMxfAes3
