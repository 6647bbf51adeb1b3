#include "ImxGopTimecode.h"

#include "tnByteCursor.h"
#include "tnFrameRateHelper.h"

std::int64_t ImxGopTimecode::timecodeOffset(std::span<const std::uint8_t> frame) {
    tn::ByteCursor cursor(frame, TN_E_MPEG_DECODE, L"IMX frame ends inside a header");
    if (!cursor.has(4) || cursor.be32() != kSequenceHeader) return -1;
    // The next start code that is a GOP or a picture decides; the four bytes
    // of the time code must be inside the frame.
    while (cursor.has(4)) {
        const std::size_t at = cursor.position();
        if (cursor.byteAt(at) != 0 || cursor.byteAt(at + 1) != 0 || cursor.byteAt(at + 2) != 1) {
            cursor.skip(1);
            continue;
        }
        const std::uint8_t code = cursor.byteAt(at + 3);
        if (code == kPictureStart) return -1;
        if (code == kGopStart) return cursor.has(8) ? static_cast<std::int64_t>(at + 4) : -1;
        cursor.skip(4);
    }
    return -1;
}

bool ImxGopTimecode::write(std::span<std::uint8_t> frame, const tnTimecode& timecode) {
    const std::int64_t offset = timecodeOffset(frame);
    if (offset < 0) return false;
    std::uint8_t* field = frame.data() + offset;
    const std::uint32_t dropFrame = tnFrameRateHelper::isDropFrameRate(timecode.rate()) ? 1 : 0;
    // 25 bits of time code, then closed_gop and broken_link and five bits the
    // GOP header's own, which stay.
    const std::uint32_t kept = field[3] & 0x7F;
    const std::uint32_t value = dropFrame << 31 | (timecode.hours() & 0x1F) << 26 | (timecode.minutes() & 0x3F) << 20 |
                                1U << 19 | (timecode.seconds() & 0x3F) << 13 | (timecode.frames() & 0x3F) << 7 | kept;
    for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return true;
}
