/*
 * Finds start codes in MPEG-1/2 bytes and reads or rewrites the few header fields around them. The
 * routines keep no state: each works on the bytes passed in, and a scan resumes from the cursor it
 * handed back. nextStartCode() drives the walks that stamp a GOP header or collect picture
 * headers, while findStartCodePrefix() serves the separate search for a temporal reference. The
 * packet routines only answer lengths and offsets, and moving through the stream is left to the
 * caller.
 */
#include "tnMpegStream.h"

#include <algorithm>
#include <array>

#include "tnByteCursor.h"

namespace tnMpegStream {

namespace {

constexpr std::size_t kZeroRunLimit = 1023;
// The bytes a picture's temporal reference is looked for in.
constexpr std::size_t kTemporalReferenceWindow = 240;

// Layer II bit rates in kbit/s by the header's index; 0 is the free format,
// index 15 is forbidden.
constexpr std::array<std::uint32_t, 15> kLayer2KbitRates{0,   32,  48,  56,  64,  80,  96, 112,
                                                         128, 160, 192, 224, 256, 320, 384};

bool isDropFrame(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94; }

}  // namespace

// A running count of zeros carries the state, so extra zeros before the 1 do no harm: 00 00 00 01
// B3 xx searched from 0 gives B3 and cursor 5. Zeros before the cursor are not counted.
std::optional<std::uint8_t> nextStartCode(std::span<const std::uint8_t> bytes, std::size_t& cursor) {
    const std::size_t start = cursor;
    const std::size_t size = bytes.size();
    std::size_t zeros = 0;
    std::size_t runStart = start;
    for (std::size_t i = start; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0) {
            if (zeros == 0) runStart = i;
            ++zeros;
            // The search after a reported run starts inside that run, where the second test fails,
            // so the remaining zeros are passed over instead of being reported again every 1024
            // bytes.
            if (zeros > kZeroRunLimit && runStart != start) {
                cursor = i + 1;
                return kZeroRunCode;
            }
            continue;
        }
        if (b == 1 && zeros >= 2) {
            // The prefix begins two bytes back; a code needs one byte after it.
            if (i + 2 >= size) break;
            cursor = i + 2;
            return bytes[i + 1];
        }
        zeros = 0;
    }
    cursor = size;
    return std::nullopt;
}

// Unlike nextStartCode(), this also reports a prefix with nothing after it and answers where the
// prefix begins, so callers check the bytes beyond it.
std::size_t findStartCodePrefix(std::span<const std::uint8_t> bytes, std::size_t from) {
    const std::size_t size = bytes.size();
    for (std::size_t i = from; i + 2 < size;) {
        // The third byte of a prefix is 1 and the first two 0: a byte above 1
        // rules out every prefix that would cover it.
        if (bytes[i + 2] > 1) {
            i += 3;
        } else if (bytes[i + 2] == 1 && bytes[i + 1] == 0 && bytes[i] == 0) {
            return i;
        } else {
            ++i;
        }
    }
    return size;
}

tnTimecode gopTimecode(std::span<const std::uint8_t> header, EFrameRate rate) {
    tn::ByteCursor in(header, TN_E_FAIL, L"GOP header cut short");
    const std::uint32_t code = in.be32();
    // From the top bit: drop flag, 5 bits of hours, 6 of minutes, a marker, 6 of seconds, 6 of
    // frames. 28 08 06 00 is 10:00:00:12. The drop flag is not read; the caller's rate goes into
    // the result.
    std::uint32_t hours = (code >> 26) & 0x1F;
    std::uint32_t minutes = (code >> 20) & 0x3F;
    std::uint32_t seconds = (code >> 13) & 0x3F;
    std::uint32_t frames = (code >> 7) & 0x3F;
    hours = std::min<std::uint32_t>(hours, 23);
    minutes = std::min<std::uint32_t>(minutes, 59);
    seconds = std::min<std::uint32_t>(seconds, 59);
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(rate);
    // With no whole rate known the frame number stays as read, since 0 - 1 would wrap.
    if (fps != 0) frames = std::min(frames, fps - 1);
    return tnTimecode(hours, minutes, seconds, frames, rate);
}

std::optional<std::uint64_t> presentationTimeStamp(std::span<const std::uint8_t> packet) {
    if (packet.size() < 14) return std::nullopt;
    // Only an MPEG-2 header ('10' in the top bits of its sixth byte) carries
    // the flags at this place.
    if ((packet[6] & 0xC0) != 0x80 || (packet[7] & 0x80) == 0) return std::nullopt;
    // The 33 bits are spread as 3, 8, 7, 8 and 7 over five bytes, and the shifts drop the marker
    // bits: 21 00 05 BF 21 gives 90000, one second at 90 kHz.
    return (static_cast<std::uint64_t>((packet[9] >> 1) & 0x07) << 30) |
           (static_cast<std::uint64_t>(packet[10]) << 22) | (static_cast<std::uint64_t>(packet[11] >> 1) << 15) |
           (static_cast<std::uint64_t>(packet[12]) << 7) | static_cast<std::uint64_t>(packet[13] >> 1);
}

bool setGopTimecode(std::uint8_t* frame, std::uint32_t length, const tnTimecode& timecode) {
    const std::span<const std::uint8_t> bytes(frame, length);
    if (!beginsWithCode(bytes, kSequenceHeaderCode)) return false;
    std::size_t cursor = 4;
    for (;;) {
        const auto code = nextStartCode(bytes, cursor);
        if (!code) return false;
        if (*code == kGopCode) break;
    }
    // Checked before the first write, so a header cut short leaves the frame unchanged.
    if (length - cursor < 4) return false;
    std::uint8_t* header = frame + cursor;
    const std::uint32_t hours = timecode.hours() & 0x1F;
    const std::uint32_t minutes = timecode.minutes() & 0x3F;
    const std::uint32_t seconds = timecode.seconds() & 0x3F;
    const std::uint32_t frames = timecode.frames() & 0x3F;
    header[0] = static_cast<std::uint8_t>((isDropFrame(timecode.rate()) ? 0x80 : 0) | hours << 2 | minutes >> 4);
    header[1] = static_cast<std::uint8_t>((minutes & 0x0F) << 4 | 0x08 | seconds >> 3);
    header[2] = static_cast<std::uint8_t>((seconds & 0x07) << 5 | frames >> 1);
    // The low seven bits hold closed_gop and broken_link, which must survive the new time code.
    header[3] = static_cast<std::uint8_t>((frames & 1) << 7 | (header[3] & 0x7F));
    return true;
}

char pictureType(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4 || !beginsWithPrefix(frame)) return 0;
    if (frame[3] == kSequenceHeaderCode) return 'I';
    if (frame[3] != kPictureCode || frame.size() < 6) return 0;
    switch ((frame[5] >> 3) & 0x07) {
        case 1:
            return 'I';
        case 2:
            return 'P';
        case 3:
            return 'B';
        default:
            return 0;
    }
}

std::uint32_t temporalReference(std::span<const std::uint8_t> frame) {
    const std::span<const std::uint8_t> window = frame.first(std::min(frame.size(), kTemporalReferenceWindow));
    // Starting at 4 passes over the code the frame begins with, so a picture header at offset 0 is
    // not read here, whereas pictureHeaders() does read it.
    for (std::size_t at = findStartCodePrefix(window, 4); at + 6 <= window.size();
         at = findStartCodePrefix(window, at + 1)) {
        if (window[at + 3] == kPictureCode)
            return static_cast<std::uint32_t>(window[at + 4]) << 2 | window[at + 5] >> 6;
    }
    return 0;
}

PictureHeaders pictureHeaders(std::span<const std::uint8_t> frame) {
    PictureHeaders headers;
    headers.type = pictureType(frame);
    const std::span<const std::uint8_t> window = frame.first(std::min(frame.size(), kTemporalReferenceWindow));
    tn::ByteCursor in(window, TN_E_FAIL, L"MPEG picture headers cut short");
    std::size_t cursor = 0;
    while (const auto code = nextStartCode(window, cursor)) {
        // The cursor stands after the code: a GOP header's closed_gop is bit
        // 6 of its fourth byte, a picture header's temporal reference its
        // first ten bits. A header cut short by the window is not read.
        if (*code == kGopCode && in.at(cursor).has(4)) headers.closedGop = (in.byteAt(cursor + 3) & 0x40) != 0;
        if (*code != kPictureCode) continue;
        if (in.at(cursor).has(2)) headers.temporalReference = in.at(cursor).be16() >> 6;
        // Stopping here keeps a later GOP header from changing closedGop.
        break;
    }
    return headers;
}

std::uint32_t findPattern(const std::uint8_t* buffer, std::uint32_t length, const std::uint8_t* pattern,
                          const std::uint8_t* mask, std::uint32_t patternLength, std::uint32_t start) {
    // Tested first because the unsigned subtraction below would wrap. With length 10 and a pattern
    // of 4 the last offset tried is 6.
    if (patternLength == 0 || patternLength > length) return 0;
    const std::uint32_t end = length - patternLength + 1;
    for (std::uint32_t at = start; at < end; ++at) {
        bool same = true;
        for (std::uint32_t i = 0; i < patternLength && same; ++i) {
            same = (buffer[at + i] & mask[i]) == (pattern[i] & mask[i]);
        }
        if (same) return at;
    }
    return 0;
}

std::uint32_t layer2FrameBytes(std::span<const std::uint8_t> header) {
    if (header.size() < 3) return 0;
    // FF FD A4 passes all four tests and has index 10: 192 kbit/s, so 576 bytes.
    const bool sync = header[0] == 0xFF && header[1] >= 0xE0;
    const bool mpeg1 = (header[1] & 0x18) == 0x18;
    const bool layer2 = (header[1] & 0x06) == 0x04;
    const bool rate48k = (header[2] & 0x0C) == 0x04;
    if (!sync || !mpeg1 || !layer2 || !rate48k) return 0;
    const std::size_t index = header[2] >> 4;
    if (index >= kLayer2KbitRates.size()) return 0;
    // 144 bytes per bit/s of rate at 48 kHz: kbit/s × 1000 × 144 / 48000.
    return kLayer2KbitRates[index] * 3;
}

std::optional<std::size_t> programPacketBytes(std::span<const std::uint8_t> packet) {
    // The caller must have checked the 00 00 01 prefix. The answer may exceed the bytes given and
    // has to be compared with them: length bytes 07 EC give 6 + 2028 = 2034.
    if (packet.size() < 6) return std::nullopt;
    if (packet[3] == kPackCode) {
        if ((packet[4] >> 6) != 1) return 12;
        if (packet.size() < 14) return std::nullopt;
        return 14 + std::size_t{packet[13] & 0x07u};
    }
    return 6 + (std::size_t{packet[4]} << 8 | packet[5]);
}

std::optional<std::size_t> transportPayloadOffset(std::span<const std::uint8_t> packet) {
    if (packet.size() < kTransportPacketBytes) return std::nullopt;
    switch ((packet[3] >> 4) & 0x03) {
        case 1:
            return 4;
        case 3: {
            // Four header bytes, the length byte and the field itself: a length of 7 gives 12,
            // while 183 gives 188 and leaves no payload.
            const std::size_t offset = 5 + std::size_t{packet[4]};
            if (offset >= kTransportPacketBytes) return std::nullopt;
            return offset;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace tnMpegStream
