/*
 * Tests the functions of tnMpegStream that work on raw bytes: the start code scanner, the readers
 * of picture, GOP and PES headers, the GOP time code writer, the masked pattern search and the
 * Layer II frame size. The scanner's place in the bytes is held by the caller in a cursor. What
 * cannot be read comes back as 0, false or an empty optional, and several tests cut the input
 * short to check that.
 */
#include <gtest/gtest.h>

#include <optional>

#include "MpegBytes.h"
#include "tnMpegStream.h"

using namespace mpeg_bytes;
namespace stream = tnMpegStream;

namespace {

// Every code the scanner reports over the bytes, in order.
std::vector<int> codes(const Bytes& bytes) {
    std::vector<int> found;
    // nextStartCode moves the cursor on as it reports, and the loop ends when it gives an empty
    // optional.
    std::size_t cursor = 0;
    while (const auto code = stream::nextStartCode(bytes, cursor)) found.push_back(*code);
    return found;
}

}  // namespace

TEST(MpegStartCodes, ReportsEachCodeOnlyWithAByteAfterIt) {
    EXPECT_EQ(codes(Bytes{0x00, 0x00, 0x01, 0xB3, 0x10, 0x00, 0x00, 0x01, 0xB8, 0x00}), (std::vector<int>{0xB3, 0xB8}));
    // A code at the very end (four bytes left) is not reported.
    EXPECT_EQ(codes(Bytes{0x00, 0x00, 0x01, 0xB3, 0x10, 0x00, 0x00, 0x01, 0xB8}), (std::vector<int>{0xB3}));
    EXPECT_EQ(codes(Bytes{0x00, 0x00, 0x01}), std::vector<int>{});
}

TEST(MpegStartCodes, LongZeroRunAfterTheStartIsReportedOnceThenTheCodeAfterIt) {
    Bytes bytes{0xAA};
    bytes += Bytes(1500, 0x00);
    // The last two zeros of the run belong to the start code 00 00 01 B8, so reporting the run
    // must not use them up.
    bytes += Bytes{0x01, 0xB8, 0x00};
    EXPECT_EQ(codes(bytes), (std::vector<int>{stream::kZeroRunCode, 0xB8}));
    // A run where the search begins is no reason to report.
    EXPECT_EQ(codes(Bytes(1500, 0x00) + Bytes{0x01, 0xB8, 0x00}), (std::vector<int>{0xB8}));
}

TEST(MpegFrames, PictureTypeOfSequenceAndPictureHeaders) {
    EXPECT_EQ(stream::pictureType(sequenceHeader(720, 576, 2, 3, 20000)), 'I');
    EXPECT_EQ(stream::pictureType(pictureHeader(1)), 'I');
    EXPECT_EQ(stream::pictureType(pictureHeader(2)), 'P');
    EXPECT_EQ(stream::pictureType(pictureHeader(3)), 'B');
    // Coding type 4 has no letter here and gives 0, as does a header that is neither a sequence
    // nor a picture header.
    EXPECT_EQ(stream::pictureType(pictureHeader(4)), 0);
    EXPECT_EQ(stream::pictureType(gopHeader(0, 0, 0, 0)), 0);
    EXPECT_EQ(stream::pictureType(Bytes{0x00, 0x00, 0x00, 0xB3}), 0);
}

TEST(MpegFrames, TemporalReferenceOfTheFirstPictureWithinTheWindow) {
    // 693 spreads over both bytes of the ten-bit field: 173 in the first and 1 in the top two bits
    // of the second.
    const Bytes frame = sequenceHeader(720, 576, 2, 3, 20000) + gopHeader(0, 0, 0, 0) + pictureHeader(2, 693);
    EXPECT_EQ(stream::temporalReference(frame), 693u);
    // Past the first 240 bytes a picture header is not looked for.
    Bytes late = sequenceHeader(720, 576, 2, 3, 20000) + Bytes(240, 0xFF) + pictureHeader(2, 693);
    // The picture header stands at byte 252, after 12 + 240. The 0 for not found is also a valid
    // temporal reference, so the result alone does not tell the two apart.
    EXPECT_EQ(stream::temporalReference(late), 0u);
    EXPECT_EQ(stream::temporalReference(Bytes{0x00, 0x00, 0x01}), 0u);
}

TEST(MpegFrames, PictureHeadersFromTheFirstByteWithinTheWindow) {
    struct Case {
        const char* name;
        Bytes frame;
        char type;
        std::uint32_t temporalReference;
        bool closedGop;
    };
    const Bytes sequence = sequenceHeader(720, 576, 2, 3, 20000);
    // Beyond the window the type is still I, since the sequence header at byte 0 settles it, while
    // the temporal reference and the closed flag keep their empty values.
    const Case cases[] = {
        {"closed GOP", sequence + gopHeader(10, 0, 0, 0, true) + pictureHeader(1, 2), 'I', 2, true},
        {"open GOP", sequence + gopHeader(10, 0, 0, 0, false) + pictureHeader(1, 2), 'I', 2, false},
        // A picture header at byte 0 is the frame's own.
        {"B picture", pictureHeader(3, 693), 'B', 693, false},
        {"beyond the window", sequence + Bytes(240, 0xFF) + gopHeader(0, 0, 0, 0, true) + pictureHeader(1, 5), 'I', 0,
         false},
        // The GOP header's flags byte lies beyond the bytes.
        {"cut short", Bytes{0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x00}, 0, 0, false},
        {"empty", Bytes{}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stream::PictureHeaders headers = stream::pictureHeaders(c.frame);
        EXPECT_EQ(headers.type, c.type);
        EXPECT_EQ(headers.temporalReference, c.temporalReference);
        EXPECT_EQ(headers.closedGop, c.closedGop);
    }
}

TEST(MpegFrames, GopTimecodeWrittenAndReadBack) {
    struct Case {
        tnTimecode timecode;
        std::uint8_t firstByte;
    };
    // Drop-frame rates set the flag in the top bit.
    for (const Case& c : {Case{tnTimecode(10, 59, 58, 29, TN_FR_29_97), 0x80 | 10 << 2 | 59 >> 4},
                          Case{tnTimecode(23, 7, 31, 24, TN_FR_25), 23 << 2 | 7 >> 4}}) {
        Bytes frame = sequenceHeader(720, 576, 2, 3, 20000) + gopHeader(0, 0, 0, 0, true) + pictureHeader(1);
        ASSERT_TRUE(stream::setGopTimecode(frame.data(), static_cast<std::uint32_t>(frame.size()), c.timecode));
        // The sequence header takes 12 bytes and the GOP start code 4. The time code field is 25
        // bits, three bytes and the top bit of the fourth, so writing it touches the byte that
        // also holds the closed-GOP bit.
        const std::size_t gop = 12 + 4;
        // For 10:59 in drop-frame this is 0x80 + 40 + 3 = 0xAB; the low four bits of the minutes
        // go into the next byte.
        EXPECT_EQ(frame[gop], c.firstByte);
        EXPECT_EQ(frame[gop + 3] & 0x40, 0x40) << "the closed-GOP bit is kept";
        // The GOP header does not hold the frame rate, so the reader has to be given one.
        const tnTimecode back = stream::gopTimecode(std::span(frame).subspan(gop, 4), c.timecode.rate());
        EXPECT_EQ(back.toText(), c.timecode.toText());
    }
}

TEST(MpegFrames, GopTimecodeRefusedWithoutSequenceOrGopHeader) {
    Bytes noGop = sequenceHeader(720, 576, 2, 3, 20000) + pictureHeader(1);
    const Bytes before = noGop;
    EXPECT_FALSE(
        stream::setGopTimecode(noGop.data(), static_cast<std::uint32_t>(noGop.size()), tnTimecode(1, TN_FR_25)));
    // A refused call must leave the frame as it was, not half written.
    EXPECT_EQ(noGop, before);
    Bytes noSequence = gopHeader(0, 0, 0, 0) + pictureHeader(1);
    EXPECT_FALSE(stream::setGopTimecode(noSequence.data(), static_cast<std::uint32_t>(noSequence.size()),
                                        tnTimecode(1, TN_FR_25)));
    EXPECT_FALSE(stream::setGopTimecode(noSequence.data(), 0, tnTimecode(1, TN_FR_25)));
}

TEST(MpegFrames, GopTimecodePartsHeldToTheirRanges) {
    // 31 hours, 63 minutes, 63 seconds and 40 frames at 25.
    const Bytes header{0x7F, 0xFF, 0xF5, 0x00};
    const tnTimecode timecode = stream::gopTimecode(header, TN_FR_25);
    // Each part is held to its own highest value with no carry: 63 seconds become 59 and add no
    // minute.
    EXPECT_EQ(timecode.hours(), 23u);
    EXPECT_EQ(timecode.minutes(), 59u);
    EXPECT_EQ(timecode.seconds(), 59u);
    EXPECT_EQ(timecode.frames(), 24u);
}

TEST(MpegFrames, FindPatternUnderAMask) {
    const Bytes bytes = Bytes{0x11, 0x00, 0x00, 0x01, 0xE0} + Bytes{0x00, 0x00, 0x01, 0xC3, 0xFF, 0xFD};
    const std::uint8_t audio[] = {0x00, 0x00, 0x01, 0xC0};
    const std::uint8_t audioMask[] = {0xFF, 0xFF, 0xFF, 0xE0};
    // The mask keeps the top three bits of the id: 0xE0 stays 0xE0 and is passed over, while 0xC3
    // becomes 0xC0 and matches at 5.
    EXPECT_EQ(stream::findPattern(bytes.data(), static_cast<std::uint32_t>(bytes.size()), audio, audioMask, 4, 0), 5u);
    const std::uint8_t layer2[] = {0xFF, 0xFD};
    const std::uint8_t full[] = {0xFF, 0xFF};
    EXPECT_EQ(stream::findPattern(bytes.data(), static_cast<std::uint32_t>(bytes.size()), layer2, full, 2, 0), 9u);
    // The last place a pattern can start is length - pattern length.
    EXPECT_EQ(stream::findPattern(bytes.data(), 10, layer2, full, 2, 0), 0u);
    // With fewer bytes than the pattern has, an unsigned length minus pattern length would wrap
    // round, so this input needs its own answer.
    EXPECT_EQ(stream::findPattern(bytes.data(), 1, layer2, full, 2, 0), 0u);
}

TEST(MpegFrames, Layer2FrameBytesAt48kHz) {
    struct Case {
        Bytes header;
        std::uint32_t bytes;
    };
    for (const Case& c : {
             Case{{0xFF, 0xFD, 0xC4}, 768},   // 256 kbit/s
             Case{{0xFF, 0xFD, 0xE4}, 1152},  // 384 kbit/s
             Case{{0xFF, 0xFC, 0x14}, 96},    // 32 kbit/s, with CRC
             Case{{0xFF, 0xFD, 0x04}, 0},     // free format
             Case{{0xFF, 0xFD, 0xF4}, 0},     // forbidden index
             Case{{0xFF, 0xFD, 0xC0}, 0},     // 44.1 kHz
             Case{{0xFF, 0xFB, 0xC4}, 0},     // Layer III
             Case{{0xFF, 0xF5, 0xC4}, 0},     // MPEG-2 low sampling rates
             Case{{0xFF, 0xFD}, 0},
         }) {
        // At 48 kHz a frame is 144 × rate / 48000, or three bytes per kbit/s: 256 gives 768. The
        // rate index is the high half of the third byte, and 01 in its bits 3 and 2 means 48 kHz.
        EXPECT_EQ(stream::layer2FrameBytes(c.header), c.bytes);
    }
}

TEST(MpegFrames, PresentationTimeStampOfAPesHeader) {
    // Bit 32 is set, so a reader that kept the 33-bit stamp in 32 bits would lose it.
    const std::uint64_t pts = (std::uint64_t{1} << 32) + 123456789;
    EXPECT_EQ(stream::presentationTimeStamp(pesPacket(0xE0, Bytes(4, 0), pts)), pts);
    EXPECT_EQ(stream::presentationTimeStamp(pesPacket(0xE0, Bytes(4, 0))), std::nullopt);
    EXPECT_EQ(stream::presentationTimeStamp(pesPacket(0xE0, Bytes{}, pts)), pts);
    EXPECT_EQ(stream::presentationTimeStamp(Bytes(13, 0)), std::nullopt);
    // A clock that starts at 0 stamps its first packets 0.
    Bytes zero = pesPacket(0xE0, Bytes(4, 0), 1);
    const Bytes field = timeStampField(0);
    // Building with a stamp of 1 reserves the five bytes after the 9-byte header, and the field
    // for 0 then replaces them. The result must be an optional holding 0, not an empty one.
    std::copy(field.begin(), field.end(), zero.begin() + 9);
    EXPECT_EQ(stream::presentationTimeStamp(zero), 0u);
}
