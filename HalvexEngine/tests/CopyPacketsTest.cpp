#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CReader.h"
#include "CopyPackets.h"
#include "Delays.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "tnCopyMessage.h"
#include "tnEPICopy.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnPluginLibraryCache.h"

namespace fs = std::filesystem;

namespace {

std::string patternedBytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + (i >> 10));
    return bytes;
}

struct Packet {
    tnResult status = 0;
    std::uint32_t length = 0;
    tnCopyMessage::Decoded decoded;
    std::vector<std::uint8_t> bytes;
};

// The copy reader is the file-server plug-in's (tnpGenericFileServer.so,
// beside the test program), loaded by name as a transfer loads it.
class CopyPackets : public ::testing::Test {
protected:
    void SetUp() override {
        tnUtils::Delays::set(L"EssenceFile.RecordTestPause", std::chrono::milliseconds(1));
        reader = cache.createShared<tnEPICopyReader>(L"GenericFileServer", tnEPIBase::kCopyReader);
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override { tnUtils::Delays::reset(L"EssenceFile.RecordTestPause"); }

    // Lists the files as the copy parse does.
    void list(const std::vector<fs::path>& files) {
        SrvrParam source;
        SrvrParam::FileList entries;
        tnEPICopyReader::Buffers buffers;
        for (const auto& file : files) {
            entries.push_back({tn::Path::file(tnUtils::Strings::ToWide(file.string())), 0});
            buffers.push_back(std::make_shared<tnEssenceFileBuffer>(0));
        }
        source.fileList = entries;
        ASSERT_EQ(reader->copyParse(source, nullptr, count, buffers), TN_S_OK);
    }
    Packet next(bool ranges = false) {
        Packet packet;
        TransferBuffer buffer(CReader::kCopyEntryBytes, CReader::kCopyEntryBytes);
        packet.status = nextCopyPacket(reader->files(), buffer, packet.length, ranges);
        packet.bytes.assign(buffer.data(), buffer.data() + packet.length);
        packet.decoded = tnCopyMessage::decode(packet.bytes);
        return packet;
    }

    tnEPIPluginCache cache;
    std::shared_ptr<tnEPICopyReader> reader;
    std::uint32_t count = 0;
};

}  // namespace

TEST_F(CopyPackets, TwoFilesOpenThenTheOneLeastFarAlongIsReadNext) {
    const fs::path folder = halvex::test::freshDir("packets");
    const std::string a = patternedBytes(300000, 'a');
    const std::string b = patternedBytes(100000, 'b');
    halvex::test::writeFile(folder / "a.bin", a);
    halvex::test::writeFile(folder / "b.bin", b);
    list({folder / "a.bin", folder / "b.bin"});

    for (const auto& [name, size] : {std::pair{L"a.bin", 300000u}, std::pair{L"b.bin", 100000u}}) {
        const Packet open = next();
        EXPECT_EQ(open.status, 0);
        EXPECT_EQ(open.decoded.tag, tnCopyMessage::kOpenFile);
        EXPECT_EQ(open.decoded.name, name);
        EXPECT_EQ(open.decoded.fileLength, size);
        EXPECT_EQ(open.length, 4u + 8u + 520u + 2u) << "name field of 520 bytes, then an empty name text";
    }
    struct Expected {
        std::uint8_t index;
        std::uint8_t percent;
        std::uint32_t bytes;
    };
    std::string copies[2];
    for (const Expected& e : {Expected{0, 0, 199988}, Expected{1, 49, 100000}, Expected{0, 74, 100012}}) {
        const Packet data = next();
        SCOPED_TRACE(testing::Message() << "file " << int{e.index});
        EXPECT_EQ(data.status, 0);
        EXPECT_EQ(data.decoded.tag, tnCopyMessage::kFileData);
        EXPECT_EQ(data.decoded.fileIndex, e.index);
        EXPECT_EQ(data.decoded.percent, e.percent);
        ASSERT_EQ(data.decoded.data.size(), e.bytes);
        EXPECT_EQ(data.length, 10u + e.bytes);
        copies[e.index].append(data.decoded.data.begin(), data.decoded.data.end());
    }
    const Packet end = next();
    EXPECT_EQ(end.status, TN_S_RECORDING_FINISHED);
    EXPECT_EQ(end.decoded.tag, tnCopyMessage::kEnd);
    EXPECT_EQ(end.length, 4u);
    EXPECT_TRUE(copies[0] == a);
    EXPECT_TRUE(copies[1] == b);
}

// A writer that copies ranges itself is sent where the bytes lie, in ranges
// that end on whole multiples of the range size; the ranges copied give the
// files, and count as the data packets the copy's parse counted.
TEST_F(CopyPackets, RangesNameTheBytesAndCopyThemWhereTheWriterIs) {
    const fs::path folder = halvex::test::freshDir("ranges");
    const std::string a = patternedBytes(tnCopyMessage::kMaxRange + 5000, 'a');
    const std::string b = patternedBytes(100000, 'b');
    halvex::test::writeFile(folder / "a.bin", a);
    halvex::test::writeFile(folder / "b.bin", b);
    list({folder / "a.bin", folder / "b.bin"});
    ASSERT_TRUE(copiesRanges(reader->files()));

    std::vector<std::shared_ptr<tnEssenceFile>> outputs;
    std::uint32_t blocks = 0;
    const auto countBlocks = [&blocks](const Packet& packet) {
        TransferBuffer buffer(packet.length, packet.length);
        std::copy(packet.bytes.begin(), packet.bytes.end(), buffer.data());
        blocks += CReader::copyPacketBlocks(buffer);
    };
    for (const char* name : {"a.out", "b.out"}) {
        const Packet open = next(true);
        EXPECT_EQ(open.decoded.tag, tnCopyMessage::kOpenFile);
        countBlocks(open);
        auto output = std::make_shared<tnEssenceFile>(256, -1);
        output->setPath(tn::Path::file(tnUtils::Strings::ToWide((folder / name).string())));
        ASSERT_EQ(output->create(), TN_S_OK);
        outputs.push_back(output);
    }
    struct Expected {
        std::uint8_t index;
        std::uint8_t percent;
        std::uint64_t offset;
        std::uint32_t bytes;
    };
    for (const Expected& e : {Expected{0, 0, 0, tnCopyMessage::kMaxRange}, Expected{1, 99, 0, 100000},
                              Expected{0, 99, tnCopyMessage::kMaxRange, 5000}}) {
        const Packet range = next(true);
        SCOPED_TRACE(testing::Message() << "file " << int{e.index} << " at " << e.offset);
        EXPECT_EQ(range.status, 0);
        EXPECT_EQ(range.decoded.tag, tnCopyMessage::kFileRange);
        EXPECT_EQ(range.decoded.fileIndex, e.index);
        EXPECT_EQ(range.decoded.percent, e.percent);
        EXPECT_EQ(range.decoded.offset, e.offset);
        EXPECT_EQ(range.decoded.rangeLength, e.bytes);
        EXPECT_EQ(range.length, 18u);
        countBlocks(range);
        EXPECT_EQ(copyFileRange(reader->files(), e.index, e.offset, e.bytes, *outputs[e.index]), TN_S_OK);
    }
    EXPECT_EQ(next(true).status, TN_S_RECORDING_FINISHED);
    EXPECT_EQ(blocks, count) << "progress counts the data packets the parse counted";
    EXPECT_EQ(copyFileRange(reader->files(), 2, 0, 10, *outputs[0]), tnCopyMessage::kBadMessage) << "no third file";
    for (auto& output : outputs) EXPECT_EQ(output->close(), TN_S_OK);
    EXPECT_TRUE(halvex::test::readFile(folder / "a.out") == a);
    EXPECT_TRUE(halvex::test::readFile(folder / "b.out") == b);
}

// A source cut while it is copied fails the copy, by data packets and by
// ranges alike, whether some of the rest is left or none (a range the writer
// was sent before the cut fails its copy itself: tnEssenceFile's test).
TEST_F(CopyPackets, ASourceCutWhileCopiedFailsTheCopy) {
    for (const bool ranges : {false, true}) {
        const std::uint64_t first = ranges ? tnCopyMessage::kMaxRange : 199988;
        for (const std::uint64_t cutTo : {first + 1000, std::uint64_t{0}}) {
            SCOPED_TRACE(testing::Message() << (ranges ? "ranges" : "data") << ", cut to " << cutTo);
            const fs::path folder = halvex::test::freshDir("cut");
            halvex::test::writeFile(folder / "a.bin", patternedBytes(first + 300000, 'a'));
            reader = cache.createShared<tnEPICopyReader>(L"GenericFileServer", tnEPIBase::kCopyReader);
            list({folder / "a.bin"});
            EXPECT_EQ(next(ranges).decoded.tag, tnCopyMessage::kOpenFile);
            EXPECT_EQ(next(ranges).status, 0);
            fs::resize_file(folder / "a.bin", cutTo);
            TransferBuffer buffer(CReader::kCopyEntryBytes, CReader::kCopyEntryBytes);
            std::uint32_t length = 0;
            EXPECT_EQ(nextCopyPacket(reader->files(), buffer, length, ranges), tnEssenceFile::kSourceShort);
        }
    }
}

TEST_F(CopyPackets, AnEmptyFileIsOpenedAndNeverRead) {
    const fs::path folder = halvex::test::freshDir("packets0");
    halvex::test::writeFile(folder / "empty.bin", "");
    list({folder / "empty.bin"});
    const Packet open = next();
    EXPECT_EQ(open.decoded.tag, tnCopyMessage::kOpenFile);
    EXPECT_EQ(open.decoded.fileLength, 0u);
    const Packet end = next();
    EXPECT_EQ(end.status, TN_S_RECORDING_FINISHED);
    EXPECT_EQ(end.decoded.tag, tnCopyMessage::kEnd);
}

TEST_F(CopyPackets, NoListedFilesIsAParseError) {
    TransferBuffer buffer(CReader::kCopyEntryBytes, CReader::kCopyEntryBytes);
    std::uint32_t length = 0;
    EXPECT_EQ(nextCopyPacket(reader->files(), buffer, length, false), CReader::kCopyNoFiles);
    EXPECT_EQ(length, 0u);
}
