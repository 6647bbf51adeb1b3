#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tnFrameRateHelper.h"
#include "tnTimecode.h"

// Small routines on MPEG-1/2 video and system-stream bytes, shared by the
// codec's sensing, the stream wrapper and the writers that stamp or classify
// frames. Every one stays inside the bytes it is given.
namespace tnMpegStream {

// Start codes (the byte after 00 00 01) the system cares about.
inline constexpr std::uint8_t kPictureCode = 0x00;
inline constexpr std::uint8_t kLastSliceCode = 0xAF;
inline constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr std::uint8_t kExtensionCode = 0xB5;
inline constexpr std::uint8_t kSequenceEndCode = 0xB7;
inline constexpr std::uint8_t kGopCode = 0xB8;
inline constexpr std::uint8_t kProgramEndCode = 0xB9;
inline constexpr std::uint8_t kPackCode = 0xBA;
inline constexpr std::uint8_t kSystemHeaderCode = 0xBB;
inline constexpr std::uint8_t kPaddingCode = 0xBE;
inline constexpr std::uint8_t kFirstAudioCode = 0xC0;
inline constexpr std::uint8_t kVideoCode = 0xE0;
// What the scanner reports for a long run of zero bytes.
inline constexpr std::uint8_t kZeroRunCode = 0xFF;

// The bytes begin with a start-code prefix 00 00 01; with the code too.
inline bool beginsWithPrefix(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}
inline bool beginsWithCode(std::span<const std::uint8_t> bytes, std::uint8_t code) {
    return bytes.size() >= 4 && beginsWithPrefix(bytes) && bytes[3] == code;
}

// Finds the next 00 00 01 xx from the cursor and answers xx, the cursor left
// just after it. A code is reported only with at least one byte after it (five
// bytes from the prefix on). A run of more than 1023 zero bytes that does not
// begin where the search began is reported as kZeroRunCode, the cursor left
// after its 1024th zero (the next search, starting inside the run, finds a
// code that ends it). Empty when no code is left; the cursor is then at the
// end of the bytes.
std::optional<std::uint8_t> nextStartCode(std::span<const std::uint8_t> bytes, std::size_t& cursor);

// The offset of the first 00 00 01 at or after from, or the size of the bytes.
std::size_t findStartCodePrefix(std::span<const std::uint8_t> bytes, std::size_t from);

// The time code of a GOP header (the four bytes after 00 00 01 B8), each part
// held to its range at the rate's whole frames per second.
tnTimecode gopTimecode(std::span<const std::uint8_t> header, EFrameRate rate);

// The 33-bit presentation time stamp of an MPEG-2 PES header (the packet from
// its 00 00 01 on); empty when the header has none or is cut short. A stamp
// of 0 is a stamp: muxers start their clocks there.
std::optional<std::uint64_t> presentationTimeStamp(std::span<const std::uint8_t> packet);

// Overwrites the time code of the first GOP header of a frame that begins with
// a sequence header; false (the frame unchanged) when the frame does not begin
// 00 00 01 B3 or holds no GOP header.
bool setGopTimecode(std::uint8_t* frame, std::uint32_t length, const tnTimecode& timecode);

// 'I', 'P' or 'B' for a frame that begins with a sequence header (always 'I')
// or a picture header; 0 for anything else.
char pictureType(std::span<const std::uint8_t> frame);

// The 10-bit temporal reference of the first picture header that starts from
// byte 4 within the first 240 bytes of the frame; 0 when there is none.
std::uint32_t temporalReference(std::span<const std::uint8_t> frame);

// What the headers at the start of a frame tell of its picture: its coding
// type (as pictureType), the temporal reference of the first picture header
// and whether a GOP header before that one is closed, both looked for in the
// first 240 bytes from byte 0 on (0 and false when absent).
struct PictureHeaders {
    char type = 0;
    std::uint32_t temporalReference = 0;
    bool closedGop = false;
};
PictureHeaders pictureHeaders(std::span<const std::uint8_t> frame);

// The first offset from start, below length - patternLength + 1, at which every
// byte ANDed with the mask equals the pattern byte ANDed with the mask; 0 when
// there is none.
std::uint32_t findPattern(const std::uint8_t* buffer, std::uint32_t length, const std::uint8_t* pattern,
                          const std::uint8_t* mask, std::uint32_t patternLength, std::uint32_t start);

// Bytes of one MPEG-1 Layer II audio frame at 48 kHz from the first three
// bytes of its header; 0 when they are not such a header or its bit rate is
// free or forbidden.
std::uint32_t layer2FrameBytes(std::span<const std::uint8_t> header);

// Bytes of a program-stream packet (the bytes from its 00 00 01 on): a pack
// header by its MPEG-1 or MPEG-2 form, any other packet by its length field.
// Empty when the bytes end before the header says.
std::optional<std::size_t> programPacketBytes(std::span<const std::uint8_t> packet);

// Transport packets: 188 bytes from the sync byte 0x47.
inline constexpr std::size_t kTransportPacketBytes = 188;
inline constexpr std::uint8_t kTransportSync = 0x47;

// The 13-bit PID of a transport packet (at least three bytes).
inline std::uint32_t transportPid(std::span<const std::uint8_t> packet) {
    return static_cast<std::uint32_t>(packet[1] & 0x1F) << 8 | packet[2];
}

// A PES packet starts in this transport packet (payload_unit_start_indicator).
inline bool transportPayloadStart(std::span<const std::uint8_t> packet) { return (packet[1] & 0x40) != 0; }

// The offset of a transport packet's payload: 4 without an adaptation field,
// after it with one. Empty for a packet without payload or whose adaptation
// field leaves none.
std::optional<std::size_t> transportPayloadOffset(std::span<const std::uint8_t> packet);

}  // namespace tnMpegStream
