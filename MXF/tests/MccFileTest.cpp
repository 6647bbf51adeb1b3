/*
 * Builds MCC caption texts in memory and checks what MCCFile makes of them: the bytes behind the
 * payload letters, which lines count as packets, the frame each packet is stored under and the
 * caption services gathered from all packets. The helpers serialize a CaptionDistributionPacket
 * and wrap it in a packet line, so a loaded packet can be looked up by timecode and compared with
 * what went in. Packets without sections or cut short are written by hand. The sidecar test uses a
 * real folder, because loadMccSidecar derives the file from the clip's name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "CapturedLog.h"
#include "MCCFile.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CDP = CaptionDistributionPacket;

// A packet line: the timecode, a tab, and the ANC packet as upper-case
// hexadecimal behind the letter T (61 01).
std::string packetLine(const std::string& timecode, const Bytes& cdp) {
    // The count covers the packet's bytes alone, not the T or the checksum word. Two digits reach
    // 255 bytes; a longer packet would print a third digit and shift everything behind it.
    std::string line = timecode + "\tT" + fmt::format("{:02X}", cdp.size());
    for (std::uint8_t b : cdp) line += fmt::format("{:02X}", b);
    return line + "00\r\n";  // the ANC checksum word, not part of the packet
}

Bytes packetWithField1(std::uint8_t b1, std::uint8_t b2) {
    CDP packet;
    packet.setFrameRate(TN_FR_25);
    // The first caption triplet; after loading, the tests find it again as ccData()[0].
    packet.cc608Slot(0) = CDP::CcEntry{true, CDP::kField1, b1, b2};
    return packet.serialize();
}

const std::string kHeader =
    "File Format=MacCaption_MCC V1.0\r\n\r\n///////////////////////\r\n"
    "UUID=6D4D1D3E-0000-0000-0000-000000000000\r\nTime Code Rate=25\r\n\r\n";

TEST(MccFileTest, ThePayloadAlphabet) {
    const struct {
        const char* text;
        Bytes words;
    } table[] = {
        {"TS", {0x61, 0x01, 0x96, 0x69}},
        {"G", {0xFA, 0x00, 0x00}},
        {"I", {0xFA, 0x00, 0x00, 0xFA, 0x00, 0x00, 0xFA, 0x00, 0x00}},
        {"PQRUZ", {0xFB, 0x80, 0x80, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80, 0xE1, 0x00, 0x00, 0x00}},
        {"1A2b3", {0x1A, 0x23}},  // a lone digit waits across letters outside the alphabet
        {"ff-!V", {}},
    };
    for (const auto& row : table) EXPECT_EQ(decodeMccPayload(row.text), row.words) << row.text;
    EXPECT_EQ(decodeMccPayload("O").size(), 27u);
    EXPECT_EQ(decodeMccPayload("H").size(), 6u);
}

TEST(MccFileTest, PacketLinesAreStoredByFrame) {
    // Three lines are valid, but two of them share 00:00:02:00 and the later one replaces the
    // earlier, which leaves two packets, at frames 25 and 50. The line at 00:00:05:00 fails
    // because of the blank before its tab.
    const std::string text = kHeader + packetLine("00:00:01:00", packetWithField1(0x94, 0x20)) +
                             packetLine("00:00:02:00", packetWithField1(0x94, 0x2C)) +
                             packetLine("00:00:02:00", packetWithField1(0x97, 0xA2)) +
                             "00:00:03;00\tT01FF\r\n" +  // drop-frame separator: not a packet line
                             "00:00:04:00\tT0a\r\n" +    // lower case: not a packet line
                             "00:00:05:00 " + packetLine("", packetWithField1(1, 2)) +
                             "00:00:06:00\tT09969\r\n";  // the data count runs past the line
    MCCFile mcc;
    ASSERT_TRUE(mcc.loadText(text, L"test.mcc"));
    EXPECT_EQ(mcc.frameRate(), TN_FR_25);
    EXPECT_EQ(mcc.packetCount(), 2u);
    const CDP* first = mcc.packet(tnTimecode(25, TN_FR_25));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ccData()[0], (CDP::CcEntry{true, CDP::kField1, 0x94, 0x20}));
    const CDP* later = mcc.packet(tnTimecode(0, 0, 2, 0, TN_FR_25));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->ccData()[0].byte1, 0x97);
    EXPECT_FALSE(mcc.packet(tnTimecode(26, TN_FR_25)));
}

TEST(MccFileTest, ThePayloadStartingTsIsOnePacket) {
    // T S and the rest of a packet without sections: 61 01, count 11, 96 69 ...
    MCCFile mcc;
    // Drop-frame counting skips two numbers at minute 1, so 00:01:00:02 is frame 60 x 30 + 2 - 2 =
    // 1800. The count 0B covers the eleven bytes from 96 69 to AB.
    ASSERT_TRUE(mcc.loadText("Time Code Rate=30DF\n00:01:00:02\tT0BS0B3F000000740000AB\n", L"x"));
    EXPECT_EQ(mcc.frameRate(), TN_FR_29_97);
    const CDP* packet = mcc.packet(tnTimecode(1800, TN_FR_29_97));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header().identifier, 0x9669);
    // The upper four bits of the byte 3F.
    EXPECT_EQ(packet->header().frameRateCode, 3);
    EXPECT_EQ(packet->footer().checksum, 0xAB);
}

TEST(MccFileTest, ATruncatedPacketIsStoredAsFarAsParsed) {
    halvex::test::CapturedLog log;
    MCCFile mcc;
    // The count of 4 fits the line, so it is a packet line; the packet's own length byte then
    // announces 2A, 42 bytes, where only four exist.
    ASSERT_TRUE(mcc.loadText(kHeader + "00:00:00:01\tT04S2A3F\r\n", L"x"));
    const CDP* packet = mcc.packet(tnTimecode(1, TN_FR_25));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header().length, 0x2A);
    EXPECT_NE(log.text().find("Too few samples in SCC packet"), std::string::npos);
}

TEST(MccFileTest, AFileWithoutPacketsDoesNotLoad) {
    halvex::test::CapturedLog log;
    MCCFile mcc;
    EXPECT_FALSE(mcc.loadText(kHeader + "00:00:00;01\tT0100\r\n", L"x"));
    const std::filesystem::path folder = halvex::test::freshDir("mcc");
    halvex::test::writeFile(folder / "Clip.mcc", kHeader);
    // The pattern captures Clip from Clip_1 and the replacement turns it into Clip.mcc. The file
    // exists at this point but holds only the header, so loading still fails.
    EXPECT_FALSE(loadMccSidecar(L"Clip_1", L"(.*)_1", tnUtils::Strings::ToWide(folder.string()), L"\\1\\.mcc"));
    EXPECT_NE(log.text().find("Failed to load MCC file for movie [Clip_1]"), std::string::npos);
    halvex::test::writeFile(folder / "Clip.mcc", kHeader + packetLine("00:00:00:00", packetWithField1(1, 2)));
    EXPECT_TRUE(loadMccSidecar(L"Clip_1", L"(.*)_1", tnUtils::Strings::ToWide(folder.string()), L"\\1\\.mcc"));
}

Bytes packetWithServices(bool start, bool complete, std::vector<CaptionServiceDescriptor> services) {
    CDP packet;
    packet.header().svcinfoPresent = true;
    packet.header().svcInfoStart = start;
    packet.header().svcInfoComplete = complete;
    packet.serviceInfo().services = std::move(services);
    return packet.serialize();
}

CaptionServiceDescriptor digital(std::uint8_t number) { return {0, number, {'e', 'n', 'g'}, 1, 0, number, 0, 0}; }
CaptionServiceDescriptor line21(std::uint8_t field) { return {0, 1, {'e', 'n', 'g'}, 0, field, 0, 0, 0}; }

TEST(MccFileTest, ServiceDescriptorsOfTheFirstCycle) {
    MCCFile cycle;
    ASSERT_TRUE(cycle.loadText(kHeader + packetLine("00:00:00:00", packetWithServices(false, true, {digital(9)})) +
                                   packetLine("00:00:00:01", packetWithServices(true, false, {digital(2)})) +
                                   packetLine("00:00:00:02", packetWithServices(false, false, {line21(1)})) +
                                   packetLine("00:00:00:03", packetWithServices(false, true, {digital(2)})) +
                                   packetLine("00:00:00:04", packetWithServices(true, true, {digital(5)})),
                               L"x"));
    // The cycle opens at frame 1, the first start flag, and closes at frame 3. The complete flag
    // at frame 0 has no start before it, and frame 4 is a second cycle. Inside a cycle repeats are
    // kept.
    EXPECT_EQ(cycle.serviceDescriptors(), (std::vector{digital(2), line21(1), digital(2)}));

    // Without a cycle: each service once, line 21 first, then by number.
    MCCFile noCycle;
    ASSERT_TRUE(noCycle.loadText(
        kHeader + packetLine("00:00:00:00", packetWithServices(false, false, {digital(9), line21(1)})) +
            packetLine("00:00:00:01", packetWithServices(false, true, {digital(2), line21(0), digital(9)})),
        L"x"));
    EXPECT_EQ(noCycle.serviceDescriptors(), (std::vector{line21(0), line21(1), digital(2), digital(9)}));
}

}  // namespace
