// Straight IMX frames from a source, whose GOP time code the engine rewrites:
// any bytes are left alone or changed in exactly the four bytes of one GOP
// header's time code, after a sequence header the frame starts with, and the
// field then reads back as the time code written with the header's own flags
// kept.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ImxGopTimecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // The selector picks the rate and the frame count of the time code.
    const EFrameRate rate = (input.selector & 1) != 0 ? TN_FR_29_97 : TN_FR_25;
    const tnTimecode timecode(static_cast<std::uint32_t>(input.selector) * 9973U, rate);
    std::vector<std::uint8_t> frame(input.data, input.data + input.size);
    const std::int64_t offset = ImxGopTimecode::timecodeOffset(frame);
    const bool written = ImxGopTimecode::write(frame, timecode);
    FUZZ_CHECK(written == (offset >= 0));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const bool inField =
            written && i >= static_cast<std::size_t>(offset) && i < static_cast<std::size_t>(offset) + 4;
        if (!inField) FUZZ_CHECK(frame[i] == input.data[i]);
    }
    if (!written) return 0;
    FUZZ_CHECK(offset >= 8 && static_cast<std::size_t>(offset) + 4 <= frame.size());
    FUZZ_CHECK(frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB3);
    const std::uint8_t* field = frame.data() + offset;
    FUZZ_CHECK(field[-4] == 0 && field[-3] == 0 && field[-2] == 1 && field[-1] == 0xB8);
    const std::uint32_t value =
        std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 | std::uint32_t{field[2]} << 8 | field[3];
    FUZZ_CHECK((value >> 31) == (rate == TN_FR_29_97 ? 1U : 0U));
    FUZZ_CHECK(((value >> 26) & 0x1F) == (timecode.hours() & 0x1F));
    FUZZ_CHECK(((value >> 20) & 0x3F) == timecode.minutes());
    FUZZ_CHECK(((value >> 19) & 1) == 1);
    FUZZ_CHECK(((value >> 13) & 0x3F) == timecode.seconds());
    FUZZ_CHECK(((value >> 7) & 0x3F) == timecode.frames());
    FUZZ_CHECK((value & 0x7F) == (input.data[static_cast<std::size_t>(offset) + 3] & 0x7F));
    return 0;
}
