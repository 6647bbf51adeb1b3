/*
 * Builds caption distribution packets through the setters, compares the serialised bytes with
 * values worked out by hand, and parses them back. The byte positions used follow from the layout:
 * a 7-byte header, then the optional sections, then a 4-byte footer that repeats the sequence
 * counter and ends in the checksum. Other tests cover the limits of the section counts, cut-off
 * input, blanking and the frame rate codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "CaptionDistributionPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CDP = CaptionDistributionPacket;

// The sum is taken as unsigned int and the cast keeps its low 8 bits, so the result is the sum
// modulo 256.
std::uint8_t byteSum(const Bytes& bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

TEST(CaptionDistributionPacketTest, TimeCodeSectionHoldsTheDigits) {
    CDP packet;
    packet.setTimecode(tnTimecode(12, 34, 56, 12, TN_FR_25));
    const Bytes bytes = packet.serialize();
    // Guards the fixed indexes below, which reach byte 11.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes[3], 0x3F);  // rate code 3 for 25
    EXPECT_EQ(bytes[4], 0x81);
    // The section follows the 7 header bytes: its id 0x71, then the digits as BCD with marker bits
    // on top. Hours 12 give 0xC0 | 0x12 = 0xD2 and minutes 34 give 0x80 | 0x34 = 0xB4, while
    // seconds and frames stand as 0x56 and 0x12.
    EXPECT_EQ(Bytes(bytes.begin() + 7, bytes.begin() + 12), (Bytes{0x71, 0xD2, 0xB4, 0x56, 0x12}));

    CDP read;
    ASSERT_TRUE(read.parse(bytes));
    EXPECT_EQ(read.timecode().toText(), L"12:34:56:12");
    EXPECT_EQ(read.timecode().rate(), TN_FR_25);

    CDP dropFrame;
    dropFrame.setTimecode(tnTimecode(1, 2, 3, 4, TN_FR_29_97));
    const Bytes df = dropFrame.serialize();
    EXPECT_EQ(df[3], 0x4F);
    // Frame 4 carries the drop-frame flag in its top bit: 0x80 | 0x04.
    EXPECT_EQ(df[11], 0x84);
}

TEST(CaptionDistributionPacketTest, ANewPacketWithOneFieldOnePair) {
    CDP packet;
    packet.setFrameRate(TN_FR_25);
    packet.header().sequenceCounter = 0x1234;
    // Asking for the slot is enough to make the entry valid: only its two bytes are set here, yet
    // it is written with 0xFC, the marker of a valid field 1 pair.
    CDP::CcEntry& slot = packet.cc608Slot(0);
    slot.byte1 = 0x94;
    slot.byte2 = 0x2C;
    // The length 0x2B is 43: 7 header bytes, 2 for the section id and count, 10 entries of 3
    // bytes, and 4 footer bytes. In 0xEA the low five bits hold the count 10. The sequence counter
    // 0x1234 comes again after 0x74.
    Bytes expected{0x96, 0x69, 0x2B, 0x3F, 0x41, 0x12, 0x34, 0x72, 0xEA, 0xFC, 0x94, 0x2C};
    for (int i = 0; i < 9; ++i) expected.insert(expected.end(), {0xFA, 0x00, 0x00});
    expected.insert(expected.end(), {0x74, 0x12, 0x34});
    // The checksum is the negated sum of all bytes before it, modulo 256, so that the whole packet
    // adds up to zero.
    expected.push_back(static_cast<std::uint8_t>(-byteSum(expected)));
    EXPECT_EQ(packet.serialize(), expected);
}

// Every section, written and read back: the same fields, the length byte
// counting the whole packet and the bytes summing to zero.
TEST(CaptionDistributionPacketTest, EverySectionRoundTripsWithLengthAndChecksum) {
    CDP packet;
    packet.setTimecode(tnTimecode(10, 0, 0, 29, TN_FR_59_94));
    packet.cc608Slot(1) = CDP::CcEntry{true, CDP::kField2, 0x15, 0x26};
    packet.putDtvccBytes({0x03, 0x42, 0x41, 0x42, 0x43});
    packet.header().svcinfoPresent = true;
    packet.header().captionServiceActive = true;
    CDP::ServiceInfo& info = packet.serviceInfo();
    // The change flag stays false, so a parser that mixed up the three flags would be noticed.
    info.start = info.complete = true;
    CaptionServiceDescriptor line21{0, 1, {'e', 'n', 'g'}, 0, 1, 0, 0, 1};
    CaptionServiceDescriptor digital{1, 17, {'f', 'r', 'a'}, 1, 0, 33, 1, 0};
    info.services = {line21, digital};
    // An additional section under its own id must survive parsing too, or the second serialisation
    // below would differ.
    packet.futureSections().push_back({0x75, {1, 2, 3}});
    const Bytes bytes = packet.serialize();
    EXPECT_EQ(bytes[2], bytes.size());
    EXPECT_EQ(byteSum(bytes), 0);

    CDP read;
    ASSERT_TRUE(read.parse(bytes));
    EXPECT_EQ(read.serviceInfo().services, info.services);
    EXPECT_TRUE(read.serviceInfo().start);
    EXPECT_FALSE(read.serviceInfo().change);
    EXPECT_EQ(read.ccData(), packet.ccData());
    EXPECT_EQ(read.footer().checksum, bytes.back());
    EXPECT_EQ(read.serialize(), bytes);
    Bytes dtvcc;
    ASSERT_TRUE(read.dtvccBytes(dtvcc));
    // Bytes travel in pairs, so five become three pairs and the last is filled with a zero: six
    // bytes come back.
    EXPECT_EQ(dtvcc, (Bytes{0x03, 0x42, 0x41, 0x42, 0x43, 0x00}));
}

// A section counts its cc_data entries in 5 bits and its services in 4: a
// packet holding more is refused whole, not written without the rest.
TEST(CaptionDistributionPacketTest, APacketHoldingMoreThanItsSectionsCountIsNotWritten) {
    // The cases sit on both sides of each limit: 31 is the largest 5-bit count and 15 the largest
    // 4-bit one.
    const struct {
        std::size_t entries;
        std::size_t services;
        bool written;
    } cases[] = {{31, 0, true}, {32, 0, false}, {10, 15, true}, {10, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.services << " services");
        CDP packet;
        packet.setFrameRate(TN_FR_25);
        packet.cc608Slot(0) = CDP::CcEntry{true, CDP::kField1, 0x94, 0x20};
        Bytes dtvcc;
        // One entry is the field 1 pair, and each two bytes here fill one more. For 31 entries
        // that is 30 pairs, which go beyond the ten entries the slot call creates.
        for (std::size_t i = 1; i < c.entries; ++i) dtvcc.insert(dtvcc.end(), {static_cast<std::uint8_t>(i), 0x42});
        packet.putDtvccBytes(dtvcc);
        ASSERT_EQ(packet.ccData().size(), c.entries);
        if (c.services != 0) {
            packet.header().svcinfoPresent = true;
            packet.serviceInfo().services.assign(c.services, CaptionServiceDescriptor{0, 1, {'e', 'n', 'g'}, 1});
        }
        const Bytes bytes = packet.serialize();
        if (!c.written) {
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        CDP read;
        ASSERT_TRUE(read.parse(bytes));
        EXPECT_EQ(read.ccData(), packet.ccData());
        EXPECT_EQ(read.serviceInfo().services, packet.serviceInfo().services);
    }
}

TEST(CaptionDistributionPacketTest, ATruncatedPacketKeepsWhatWasParsed) {
    CDP packet;
    packet.setTimecode(tnTimecode(1, 0, 0, 0, TN_FR_25));
    packet.cc608Slot(0);
    const Bytes bytes = packet.serialize();
    // The cuts fall inside the header, inside the time code section (bytes 7 to 11) and just
    // before the checksum.
    for (std::size_t cut : {std::size_t{3}, std::size_t{9}, bytes.size() - 1}) {
        CDP read;
        EXPECT_FALSE(read.parse(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
    CDP read;
    // Twenty bytes hold the header, the whole time code section and the start of the caption data,
    // so parsing fails but the hours are already set.
    EXPECT_FALSE(read.parse(Bytes(bytes.begin(), bytes.begin() + 20)));
    EXPECT_EQ(read.timecode().hours(), 1u);
    // The data count of the ANC packet bounds the bytes read, not the samples.
    const std::vector<std::uint16_t> samples(bytes.begin(), bytes.end());
    // A count of 10 stops inside the time code section although the samples go on. A count beyond
    // the samples is limited to those present.
    EXPECT_FALSE(CDP().parse(samples, 10));
    EXPECT_TRUE(CDP().parse(samples, samples.size() + 50));
}

TEST(CaptionDistributionPacketTest, BlankingAndSlots) {
    CDP packet;
    // Using slot 1 of an empty packet creates all ten entries and fills slot 0 with the blank pair
    // 0x80 0x80.
    packet.cc608Slot(1) = CDP::CcEntry{true, CDP::kField2, 0x20, 0x21};
    ASSERT_EQ(packet.ccData().size(), 10u);
    EXPECT_EQ(packet.ccData()[0], (CDP::CcEntry{true, CDP::kField1, 0x80, 0x80}));
    packet.cc608Slot(0) = CDP::CcEntry{true, CDP::kField1, 0x14, 0x2C};
    // The bytes go in after the two field pairs: the first pair is marked as a start, the next as
    // data, and the entries left over stay invalid.
    packet.putDtvccBytes({0xC1, 0xC2, 0xC3, 0xC4});
    EXPECT_EQ(packet.ccData()[2], (CDP::CcEntry{true, CDP::kDtvccStart, 0xC1, 0xC2}));
    EXPECT_EQ(packet.ccData()[3], (CDP::CcEntry{true, CDP::kDtvccData, 0xC3, 0xC4}));
    EXPECT_EQ(packet.ccData()[4], (CDP::CcEntry{false, CDP::kDtvccData, 0, 0}));

    // Blanking changes the packet in place, so the single-field case works on a copy.
    CDP field1 = packet;
    field1.blank608Field(0);
    EXPECT_EQ(field1.ccData()[0], (CDP::CcEntry{true, CDP::kField1, 0x80, 0x80}));
    EXPECT_EQ(field1.ccData()[1].byte1, 0x20);

    // The field pairs stay valid with blank bytes, whereas the DTVCC pairs are made invalid and
    // zeroed but keep their type. With no valid pair left, dtvccBytes returns false.
    packet.blankCaptionData();
    EXPECT_EQ(packet.ccData()[1], (CDP::CcEntry{true, CDP::kField2, 0x80, 0x80}));
    EXPECT_EQ(packet.ccData()[2], (CDP::CcEntry{false, CDP::kDtvccStart, 0, 0}));
    Bytes dtvcc;
    EXPECT_FALSE(packet.dtvccBytes(dtvcc));
}

TEST(CaptionDistributionPacketTest, FrameRateCodesBothWays) {
    // Each row is checked in both directions, so no two rates may share a code. The undefined rate
    // maps to 0 and back.
    const struct {
        EFrameRate rate;
        std::uint8_t code;
    } table[] = {{TN_FR_UNDEF, 0},  {TN_FR_25, 3}, {TN_FR_30, 5}, {TN_FR_29_97, 4}, {TN_FR_24, 2},
                 {TN_FR_23_976, 1}, {TN_FR_50, 6}, {TN_FR_60, 8}, {TN_FR_59_94, 7}};
    for (const auto& row : table) {
        EXPECT_EQ(CDP::frameRateCode(row.rate), row.code) << row.rate;
        EXPECT_EQ(CDP::frameRateOfCode(row.code), row.rate) << row.rate;
    }
}

}  // namespace
