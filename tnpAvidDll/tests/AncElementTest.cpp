/*
 * Feeds ANC elements built byte by byte to ANCDecoder and checks the lines and packets it finds,
 * what it refuses and what it writes back. lineBytes makes one line's header and payload, and
 * element puts a line count in front of the joined lines; neither checks its arguments, so a test
 * can state a count that disagrees with the bytes. The later tests split samples into packets
 * directly, and edit a parsed element before encoding it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ANCDecoder.h"
#include "CaptionDistributionPacket.h"
#include "TransferBuffer.h"
#include "tnException.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line's header and payload as an element carries it.
Bytes lineBytes(std::uint16_t number, std::uint8_t wrap, std::uint8_t coding, std::uint16_t samples,
                std::uint32_t arrayCount, const Bytes& payload) {
    // The multi-byte fields go out high byte first, so an arrayCount of 12 becomes 00 00 00 0C.
    // Both samples and arrayCount are taken as given and not from payload.size(), which lets the
    // invalid cases below state false lengths. With the four fixed closing bytes the header is 14
    // bytes long.
    Bytes out{static_cast<std::uint8_t>(number >> 8),
              static_cast<std::uint8_t>(number),
              wrap,
              coding,
              static_cast<std::uint8_t>(samples >> 8),
              static_cast<std::uint8_t>(samples),
              static_cast<std::uint8_t>(arrayCount >> 24),
              static_cast<std::uint8_t>(arrayCount >> 16),
              static_cast<std::uint8_t>(arrayCount >> 8),
              static_cast<std::uint8_t>(arrayCount),
              0,
              0,
              0,
              1};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The count is written as passed, whatever the number of lines: element(3, {good}) announces three
// lines and holds one.
Bytes element(std::uint16_t lineCount, std::initializer_list<Bytes> lines) {
    Bytes out{static_cast<std::uint8_t>(lineCount >> 8), static_cast<std::uint8_t>(lineCount)};
    for (const Bytes& line : lines) out.insert(out.end(), line.begin(), line.end());
    return out;
}

// Two packets on line 9: a caption packet of 3 data bytes and a 1-byte one,
// 10 samples padded to 12.
const Bytes kLine9Payload{0x61, 0x01, 0x03, 0xAA, 0xBB, 0xCC, 0x41, 0x05, 0x01, 0x7F, 0x00, 0x00};

TEST(AncElementTest, ParsesLinesAndPacketsAndEncodesTheSameBytes) {
    const Bytes bytes = element(
        2, {lineBytes(9, 1, 4, 10, 12, kLine9Payload), lineBytes(12, 1, 4, 3, 4, Bytes{0x45, 0x04, 0x00, 0x00})});
    const ANCDecoder decoder(bytes.data(), bytes.size());
    ASSERT_EQ(decoder.lines().size(), 2u);
    const ANCLine& line = decoder.lines()[0];
    EXPECT_EQ(line.lineNumber, 9);
    EXPECT_EQ(line.sampleCount, 10);
    ASSERT_EQ(line.packets.size(), 2u);
    EXPECT_EQ(line.packets[0].did, 0x61);
    EXPECT_EQ(line.packets[0].sdid, 0x01);
    EXPECT_EQ(line.packets[0].data, (std::vector<std::uint16_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(line.packets[1].data, (std::vector<std::uint16_t>{0x7F}));
    ASSERT_EQ(decoder.lines()[1].packets.size(), 1u);
    EXPECT_TRUE(decoder.lines()[1].packets[0].data.empty());
    // Equality here also covers the zero padding and the last four header bytes, which the checks
    // above don't look at.
    EXPECT_EQ(decoder.encode(), bytes);
}

// Each count is checked against the bytes present; a bad line leaves no lines
// at all, not even the good ones before it.
TEST(AncElementTest, AnInvalidLineLeavesNoLines) {
    const Bytes good = lineBytes(9, 1, 4, 10, 12, kLine9Payload);
    // Each case should fail for its own reason. The 2001-sample line really has its 2004 bytes, so
    // only the count itself can be refused, and the good line before it shows that earlier lines
    // are dropped too.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"sample count 2001", element(2, {good, lineBytes(10, 1, 4, 2001, 2004, Bytes(2004, 0))})},
        {"array count below sample count", element(1, {lineBytes(9, 1, 4, 10, 8, Bytes(10, 0))})},
        {"samples past the end", element(1, {lineBytes(9, 1, 4, 10, 12, Bytes(6, 0))})},
        {"array count past the end", element(2, {lineBytes(9, 1, 4, 4, 0x7FFFFFF0, Bytes(4, 0))})},
        {"more lines than bytes", element(3, {good})},
        {"cut inside a line header", Bytes{0x00, 0x01, 0x00, 0x09, 0x01}},
        {"a lone byte", Bytes{0x01}},
    };
    for (const auto& c : cases) {
        const ANCDecoder decoder(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(decoder.lines().empty()) << c.name;
    }
}

TEST(AncElementTest, APacketRunningPastTheSamplesEndsTheLine) {
    ANCLine line;
    // The first packet takes five samples: two ids, the count 2 and its data. The second states 9
    // data samples where 2 are left, so it is dropped and the first one stays.
    line.splitPackets({0x61, 0x01, 0x02, 0x11, 0x22, 0x41, 0x05, 0x09, 0x01, 0x02});
    ASSERT_EQ(line.packets.size(), 1u);
    EXPECT_EQ(line.packets[0].dataCount, 2);
    // A second call replaces the packets of the first. Two samples are too few for the ids and the
    // count, so none is left.
    line.splitPackets({0x61, 0x01});
    EXPECT_TRUE(line.packets.empty());
}

TEST(AncElementTest, OnlyEightBitLumaCanBeWritten) {
    // The same payload under coding 5 still parses into two packets; only writing it is refused.
    const Bytes bytes = element(1, {lineBytes(9, 1, 5, 10, 12, kLine9Payload)});
    const ANCDecoder decoder(bytes.data(), bytes.size());
    ASSERT_EQ(decoder.lines().size(), 1u);
    EXPECT_EQ(decoder.lines()[0].packets.size(), 2u);
    try {
        decoder.encode();
        // Reached only if encode returns normally, so a missing exception fails the test.
        FAIL() << "coding 5 was written";
    } catch (const tnException& e) {
        EXPECT_EQ(e.message(), L"Bad ANC sample coding");
        EXPECT_EQ(e.code(), TN_E_FAIL);
    }
}

TEST(AncElementTest, ReplacedLinesOverwriteOrJoinInLineOrder) {
    const Bytes bytes =
        element(2, {lineBytes(12, 1, 4, 3, 4, Bytes{0x45, 0x04, 0x00, 0x00}), lineBytes(20, 1, 4, 0, 0, Bytes{})});
    ANCDecoder decoder(bytes.data(), bytes.size());
    // The only packet so far has the ids 0x45 and 0x04, which don't make a caption line; the one
    // added below with 0x61 and 0x01 does.
    EXPECT_FALSE(decoder.findCaptionLine());

    ANCLine caption;
    caption.lineNumber = 9;
    caption.wrappingType = 1;
    ANCPacket packet;
    packet.did = 0x61;
    packet.sdid = 0x01;
    packet.setData({1, 2, 3});
    caption.packets.push_back(packet);
    decoder.replaceLine(caption);
    ASSERT_EQ(decoder.lines().size(), 3u);
    EXPECT_EQ(decoder.lines()[0].lineNumber, 9);
    EXPECT_EQ(decoder.lines()[1].lineNumber, 12);

    caption.packets[0].setData({4});
    decoder.replaceLine(caption);
    ASSERT_EQ(decoder.lines().size(), 3u);
    ASSERT_TRUE(decoder.findCaptionLine());
    EXPECT_EQ(decoder.findCaptionLine()->packets[0].data, std::vector<std::uint16_t>{4});

    // What is written reads back as the same lines.
    TransferBuffer frame(16, 0);
    // Encoding into a buffer must set its length to the bytes written, whatever it was created
    // with, and give the same bytes as the vector form.
    decoder.encode(frame);
    const Bytes written = decoder.encode();
    ASSERT_EQ(frame.length(), written.size());
    EXPECT_EQ(Bytes(frame.data(), frame.data() + frame.length()), written);
    const ANCDecoder again(frame);
    ASSERT_EQ(again.lines().size(), 3u);
    EXPECT_EQ(again.lines()[0].packets[0].data, std::vector<std::uint16_t>{4});
    EXPECT_EQ(again.encode(), written);
}

}  // namespace
