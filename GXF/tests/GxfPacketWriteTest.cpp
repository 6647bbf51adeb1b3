// Media packets written straight to an essence: the same bytes as the packet
// serialised in memory, whatever the essence held before, wherever the
// packet falls in the file's write blocks, and failures reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryEssence.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnGXFPackets.h"

namespace {

mediaPacket packetOf(std::uint8_t code, std::uint32_t fieldInformation) {
    mediaPacket packet;
    packet.code = code;
    packet.trackNumber = 3;
    packet.fieldNumber = 40;
    packet.timelineField = 40;
    packet.fieldInformation = fieldInformation;
    packet.updateLength();
    return packet;
}

// Data that tells its bytes apart and is never zero.
std::vector<std::uint8_t> patterned(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 1);
    return data;
}

struct WriteCase {
    const char* what;
    std::uint8_t code;
    std::uint32_t fieldInformation;
    std::size_t dataBytes;
};

const WriteCase kCases[] = {
    {"video padded to its alignment", gxf::kCodeMpeg625, 0x01000000 | 10004, 10001},
    {"video filling its packet", gxf::kCodeMpegHd, 0x02000000 | 4096, 4096},
    {"short last audio packet: padding of many zero blocks", gxf::kCodePcm24, 32768, 100 * 3},
    {"whole audio packet", gxf::kCodePcm16, 32768, 32768 * 2},
    {"ancillary record without data", gxf::kCodeAnc, 14, 0},
    {"time code", gxf::kCodeTc625, 6, 4096},
};

TEST(GxfPacketWrite, WritesWhatSerialisingMakesWithZeroPaddingOverOldBytes) {
    for (const WriteCase& c : kCases) {
        const mediaPacket packet = packetOf(c.code, c.fieldInformation);
        const std::vector<std::uint8_t> data = patterned(c.dataBytes, c.code);
        std::vector<std::uint8_t> expected;
        ASSERT_EQ(packet.serialiseWith(data, expected), 0) << c.what;
        // The essence's old bytes are never zero, so padding left unwritten shows.
        MemoryEssence essence(std::vector<std::uint8_t>(expected.size() + 64, 0xEE));
        ASSERT_EQ(packet.writeWith(data, essence), 0) << c.what;
        EXPECT_EQ(essence.position(), expected.size()) << c.what;
        ASSERT_EQ(essence.bytes.size(), expected.size() + 64) << c.what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), essence.bytes.begin())) << c.what;
        EXPECT_EQ(essence.bytes[expected.size()], 0xEE) << c.what;
    }
}

TEST(GxfPacketWrite, DataLongerThanThePacketWritesNothing) {
    const mediaPacket packet = packetOf(gxf::kCodePcm16, 32768);
    MemoryEssence essence;
    EXPECT_EQ(packet.writeWith(patterned(32768 * 2 + 1, 1), essence), gxf::kBufferMismatch);
    EXPECT_EQ(essence.writes, 0u);
    EXPECT_TRUE(essence.bytes.empty());
}

TEST(GxfPacketWrite, AFailedWriteIsReportedWhereverItFalls) {
    const mediaPacket packet = packetOf(gxf::kCodePcm24, 32768);
    const std::vector<std::uint8_t> data = patterned(1000 * 3, 2);
    // In the header, in the data, in the padding.
    for (const std::size_t failAfter : {std::size_t{10}, std::size_t{32 + 500}, std::size_t{32 + 3000 + 5000}}) {
        MemoryEssence essence;
        essence.failAfter = failAfter;
        EXPECT_TRUE(tnFailed(packet.writeWith(data, essence))) << failAfter;
    }
}

// Through a real essence file, whose write block gathers small writes and lets
// large ones go straight to the disk: packets that straddle block boundaries,
// and one larger than a block, keep every byte.
TEST(GxfPacketWrite, PacketsAcrossWriteBlocksKeepTheirBytes) {
    const auto file = halvex::test::freshDir("gxfwrite") / "out.gxf";
    auto essence = std::make_shared<tnEssenceFile>(256, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    ASSERT_EQ(essence->create(), 0);
    std::vector<std::uint8_t> expected;
    // Ends 10 bytes short of the first block, so the next header straddles it.
    const std::vector<std::uint8_t> lead = patterned(256 * 1024 - 10, 9);
    ASSERT_EQ(essence->write(lead.data(), static_cast<std::uint32_t>(lead.size())), 0);
    expected = lead;
    const struct {
        std::uint8_t code;
        std::uint32_t fieldInformation;
        std::size_t dataBytes;
    } packets[] = {
        {gxf::kCodeMpeg625, 0x01000000 | 150000, 149999},  // across the first boundary
        {gxf::kCodePcm24, 32768, 77},                      // mostly padding, across the next
        {gxf::kCodeMpegHd, 0x01000000 | 600000, 599990},   // larger than a block
        {gxf::kCodePcm16, 32768, 32768 * 2},
    };
    for (const auto& p : packets) {
        const mediaPacket packet = packetOf(p.code, p.fieldInformation);
        const std::vector<std::uint8_t> data = patterned(p.dataBytes, p.code);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(packet.serialiseWith(data, bytes), 0);
        ASSERT_EQ(packet.writeWith(data, *essence), 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(essence->position(), expected.size());
    }
    ASSERT_EQ(essence->close(), 0);
    const std::string written = halvex::test::readFile(file);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(written.data())));
}

}  // namespace
