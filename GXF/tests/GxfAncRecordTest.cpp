// The RIFF records of ancillary data that a GXF output carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tnAttributeKeys.h"
#include "tnGxfAncRecordBuilder.h"

namespace {

// Reads four bytes with the lowest first. Only the top byte needs the cast: as an int, a byte of
// 0x80 or more shifted by 24 would run into the sign bit. Nothing checks the size, so the caller
// makes sure that at + 3 lies inside the record.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::string id(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, 4);
}

tnVS video(int width, int height, const wchar_t* scan = L"interlace") {
    tnVS vs;
    vs.set(tnAttributeKeys::kDisplayWidth, width);
    vs.set(tnAttributeKeys::kDisplayHeight, height);
    vs.set(tnAttributeKeys::kScan, scan);
    return vs;
}

// One ancillary packet as a test states it. The line is counted over the whole frame, so a line in
// the lower half, such as 300 of 576, belongs to field 2.
struct Packet {
    std::uint16_t line;
    std::uint8_t kind;
    std::vector<std::uint8_t> data;
};

// Writes the builder's input: a packet count of two bytes, high byte first, then for each packet a
// 14-byte header and its data. The header carries the data length twice, at bytes 4 and 8, in 16
// bits each, so a payload must stay below 65536 bytes.
std::vector<std::uint8_t> frameData(const std::vector<Packet>& packets) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(packets.size() >> 8),
                                    static_cast<std::uint8_t>(packets.size())};
    for (const Packet& p : packets) {
        const auto n = static_cast<std::uint32_t>(p.data.size());
        const std::uint8_t header[14] = {static_cast<std::uint8_t>(p.line >> 8),
                                         static_cast<std::uint8_t>(p.line),
                                         p.kind,
                                         0,
                                         static_cast<std::uint8_t>(n >> 8),
                                         static_cast<std::uint8_t>(n),
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(n >> 8),
                                         static_cast<std::uint8_t>(n),
                                         0,
                                         0,
                                         0,
                                         0};
        bytes.insert(bytes.end(), header, header + 14);
        bytes.insert(bytes.end(), p.data.begin(), p.data.end());
    }
    return bytes;
}

TEST(GxfAncRecord, SevenEmptySdFrames) {
    tnGxfAncRecordBuilder builder(video(720, 576), TN_FR_25);
    // A packet count of zero: a frame without ancillary data, which still takes a slot for each of
    // its two fields.
    const std::uint8_t empty[2] = {0, 0};
    for (std::uint32_t f = 0; f < 7; ++f) ASSERT_EQ(builder.addFrame(empty, f, 2), 0);
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    EXPECT_FALSE(builder.hasRecord());
    // 52 bytes of header and 14 slots of 4676 bytes make 65516; the closing pad chunk of 8 + 12
    // bytes fills the record to 65536. The RIFF size leaves out its own 8 bytes, hence 65528.
    ASSERT_EQ(record.size(), 65536u);
    EXPECT_EQ(fields, 14u);
    EXPECT_EQ(id(record, 0), "RIFF");
    EXPECT_EQ(le32(record, 4), 65528u);
    EXPECT_EQ(id(record, 8), "rcrd");
    EXPECT_EQ(le32(record, 24), 14u);
    EXPECT_EQ(le32(record, 28), 4676u);
    EXPECT_EQ(le32(record, 36), 1u);
    EXPECT_EQ(le32(record, 44), 65496u);
    for (std::uint32_t s = 0; s < 14; ++s) {
        const std::size_t at = 52 + 4676 * s;
        ASSERT_EQ(id(record, at), "finf") << s;
        EXPECT_EQ(le32(record, at + 8), s % 2 + 1) << s;
        EXPECT_EQ(id(record, at + 12), "LIST") << s;
        // Sizes count from behind their own field: 4676 - 20 for the list and 4676 - 32 for the
        // pad that fills the rest of an empty slot.
        EXPECT_EQ(le32(record, at + 16), 4656u) << s;
        EXPECT_EQ(id(record, at + 20), "anc ") << s;
        EXPECT_EQ(id(record, at + 24), "pad ") << s;
        EXPECT_EQ(le32(record, at + 28), 4644u) << s;
    }
    EXPECT_EQ(id(record, 65516), "pad ");
    EXPECT_EQ(le32(record, 65520), 12u);
    std::uint32_t again = 0;
    EXPECT_EQ(builder.takeRecord(record, again), tnGxfAncRecordBuilder::kNoRecord);
}

TEST(GxfAncRecord, FieldTwoLinesAndPayloadWords) {
    tnGxfAncRecordBuilder builder(video(720, 576), TN_FR_25);
    // The field 2 packet is given first, so the test also shows that the line, not the order of
    // input, picks the slot.
    const auto frame = frameData({{300, 3, {0x03, 0x07}}, {9, 1, {0xFF}}});
    ASSERT_EQ(builder.addFrame(frame, 0, 2), 0);
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    // One frame is far from filling a record, yet it can be taken; the field count tells how many
    // slots are in use.
    EXPECT_EQ(fields, 2u);
    // Field 1: the kind-1 packet on line 9 (below half the height, unchanged).
    const std::size_t f1 = 52 + 24;
    // The 24 bytes skipped are the slot's finf chunk (12) and the list's id, size and type (12).
    EXPECT_EQ(id(record, f1), "pos ");
    EXPECT_EQ(le32(record, f1 + 8), 9u);
    EXPECT_EQ(id(record, f1 + 20), "pyld");
    EXPECT_EQ(le32(record, f1 + 24), 4u);
    EXPECT_EQ(record[f1 + 28], 0xFF);
    EXPECT_EQ(record[f1 + 29], 0x02);
    EXPECT_EQ(record[f1 + 30], 0xFF);  // checksum
    // Field 2: line 300 of 576 lines becomes 12 with bit 7.
    const std::size_t f2 = 52 + 4676 + 24;
    EXPECT_EQ(id(record, f2), "pos ");
    EXPECT_EQ(le32(record, f2 + 8), 140u);
    EXPECT_EQ(le32(record, f2 + 16), 1u);
    EXPECT_EQ(id(record, f2 + 20), "pyld");
    EXPECT_EQ(le32(record, f2 + 24), 6u);
    // Each byte becomes a 16-bit word, low byte first: bit 8 makes the parity even and bit 9 is
    // its inverse. 0x03 has two ones and gives 0x203, 0x07 has three and gives 0x107. The last
    // word is the sum 0x0A, treated the same way: 0x20A.
    const std::uint8_t words[6] = {0x03, 0x02, 0x07, 0x01, 0x0A, 0x02};
    EXPECT_EQ(0, std::memcmp(record.data() + f2 + 28, words, 6));
    EXPECT_EQ(id(record, f2 + 34), "pad ");
    // The pad's data starts at f2 + 42 and runs to the end of the second slot, here 4610 bytes.
    EXPECT_EQ(le32(record, f2 + 38), 52 + 2 * 4676 - (f2 + 42));
}

TEST(GxfAncRecord, HdRecordsHoldFiveFrames) {
    tnGxfAncRecordBuilder builder(video(1920, 1080), TN_FR_25);
    const std::uint8_t empty[2] = {0, 0};
    // Five frames need 10 slots of 6340 bytes, 63452 with the header; a sixth would pass 65536. It
    // opens a second record, while the first waits to be taken.
    for (std::uint32_t f = 0; f < 6; ++f) ASSERT_EQ(builder.addFrame(empty, f, 1), 0);
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    EXPECT_EQ(fields, 10u);
    EXPECT_EQ(le32(record, 28), 6340u);
    EXPECT_EQ(le32(record, 36), 9u);  // interlaced 1080 at 25
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    EXPECT_EQ(fields, 2u);
}

TEST(GxfAncRecord, PictureCodes) {
    struct Case {
        int width, height;
        const wchar_t* scan;
        EFrameRate rate;
        std::uint32_t code;
    };
    const Case cases[] = {
        {720, 576, L"interlace", TN_FR_25, 1},        {720, 486, L"interlace", TN_FR_29_97, 0},
        {1280, 720, L"progressive", TN_FR_59_94, 2},  {1280, 720, L"progressive", TN_FR_60, 3},
        {1280, 720, L"progressive", TN_FR_50, 14},    {1920, 1080, L"interlace", TN_FR_29_97, 10},
        {1920, 1080, L"interlace", TN_FR_30, 11},     {1920, 1080, L"progressive", TN_FR_23_976, 4},
        {1920, 1080, L"progressive", TN_FR_29_97, 7}, {1920, 1080, L"progressive", TN_FR_50, 8},
    };
    for (const Case& c : cases) {
        tnGxfAncRecordBuilder builder(video(c.width, c.height, c.scan), c.rate);
        const std::uint8_t empty[2] = {0, 0};
        // One empty frame is enough to have a record to take, and its header already carries the
        // picture code.
        builder.addFrame(empty, 0, 2);
        std::vector<std::uint8_t> record;
        std::uint32_t fields = 0;
        ASSERT_EQ(builder.takeRecord(record, fields), 0);
        EXPECT_EQ(le32(record, 36), c.code) << c.width << "x" << c.height << " " << c.rate;
    }
}

TEST(GxfAncRecord, PacketsNeverLeaveTheirSlot) {
    // Far more payload than a slot holds, and a frame cut short in a packet.
    tnGxfAncRecordBuilder builder(video(720, 576), TN_FR_25);
    std::vector<Packet> packets;
    // As words the payload alone comes to 40 * 510 = 20400 bytes, against 4652 behind a slot's
    // first 24. All lines lie in the upper half, so field 1 has to take the whole load.
    for (int i = 0; i < 40; ++i)
        packets.push_back({static_cast<std::uint16_t>(10 + i % 3), 2, std::vector<std::uint8_t>(255, 1)});
    auto frame = frameData(packets);
    ASSERT_EQ(builder.addFrame(frame, 0, 2), 0);
    // Half of 10762 bytes is 5381, one byte short of the end of the 20th packet, while the count
    // in front still says 40.
    frame.resize(frame.size() / 2);
    ASSERT_EQ(builder.addFrame(frame, 1, 2), 0);
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    for (std::uint32_t s = 0; s < 4; ++s) {
        // Walk the slot's chunks: they end exactly at the slot's end.
        std::size_t at = 52 + 4676 * s + 24;
        const std::size_t end = 52 + 4676 * (s + 1);
        while (at < end) at += 8 + le32(record, at + 4);
        // A chunk size that is too large or too small would make the walk step past the end
        // instead of landing on it.
        EXPECT_EQ(at, end) << s;
    }
}

TEST(GxfAncRecord, SeventhNewLineEndsTheFrame) {
    tnGxfAncRecordBuilder builder(video(720, 576), TN_FR_25);
    std::vector<Packet> packets;
    // Nine different lines, all in field 1, so each packet asks for a position of its own.
    for (std::uint16_t line = 1; line <= 9; ++line) packets.push_back({line, 2, {0x01}});
    ASSERT_EQ(builder.addFrame(frameData(packets), 0, 1), 0);
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    ASSERT_EQ(builder.takeRecord(record, fields), 0);
    const std::size_t first = 52 + 24;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(id(record, first + 20 * i), "pos ") << i;
    EXPECT_EQ(id(record, first + 140), "pad ");
}

}  // namespace
