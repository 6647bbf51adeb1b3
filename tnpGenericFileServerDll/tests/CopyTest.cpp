// Copy transfers through the plug-in's copy reader and copy writer: message
// counts, files copied unchanged into a folder, cancelled and malformed copies
// leaving nothing behind.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFileBuffer.h"
#include "tnGFSCopy.h"

namespace fs = std::filesystem;

namespace {

constexpr tnResult kCancelled = tnCode(0x00E08005);

// The engine's side of a copy: hands out queued messages, records progress.
class FakeCopyReader : public IReaderClip {
public:
    std::deque<std::shared_ptr<TransferBuffer>> messages;
    tnResult endCode = kCancelled;
    std::vector<std::pair<std::int32_t, std::wstring>> progress;
    std::size_t reads = 0;

    tnResult getCopyData(std::shared_ptr<TransferBuffer>& buffer) override {
        ++reads;
        if (messages.empty()) return endCode;
        buffer = messages.front();
        messages.pop_front();
        return TN_S_OK;
    }
    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t, bool) override {
        progress.emplace_back(type, text);
        return TN_S_OK;
    }
    bool isSubClipReader() const override { return false; }
    void configureOutput(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    }
    void configureDefaultOutput() override {}
    tnResult copyVideoFrame(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t&, std::uint32_t&) override {
        return TN_E_NOTIMPL;
    }
    tnResult readVideoFrame(std::uint32_t, std::shared_ptr<TransferBuffer>&, std::uint32_t&) override {
        return TN_E_NOTIMPL;
    }
    std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t, std::uint32_t&) override { return nullptr; }
    tnResult copyAudio(std::uint32_t, std::uint8_t*, std::uint32_t&) override { return TN_E_NOTIMPL; }
    std::shared_ptr<TransferBuffer> getAuxData(std::uint32_t) override { return nullptr; }
    std::uint32_t getMarkerCount() const override { return 0; }
    tnResult getMarker(std::uint32_t, tnMarker&) const override { return TN_E_FAIL; }
    std::uint32_t getSpannedMarkerCount() const override { return 0; }
    tnResult getSpannedMarker(std::uint32_t, tnMarker&) const override { return TN_E_FAIL; }
    std::uint32_t getDRMEventCount() const override { return 0; }
    tnResult getDRMEvent(std::uint32_t, tnMarker&) const override { return TN_E_FAIL; }

    void push(const std::string& bytes) {
        auto buffer = std::make_shared<TransferBuffer>(static_cast<std::uint32_t>(bytes.size()),
                                                       static_cast<std::uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), buffer->data());
        messages.push_back(buffer);
    }
};

std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string openMessage(const std::string& name, std::uint64_t length) {
    return le(tnCopyMessage::kOpenFile, 4) + le(length, 8) +
           tnUtils::Strings::ToUtf16LE(tnUtils::Strings::ToWide(name)) + std::string(2, '\0');
}

std::string dataMessage(std::uint8_t index, const std::string& data) {
    return le(tnCopyMessage::kFileData, 4) + std::string(1, '\0') + std::string(1, static_cast<char>(index)) +
           le(data.size(), 4) + data;
}

// Every file as an open message, then its data in chunks of the largest size.
void queueCopy(FakeCopyReader& reader, const std::vector<fs::path>& files) {
    for (const auto& file : files) reader.push(openMessage(file.filename().string(), fs::file_size(file)));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = halvex::test::readFile(files[i]);
        for (std::size_t at = 0; at < bytes.size(); at += tnCopyMessage::kMaxData) {
            reader.push(dataMessage(static_cast<std::uint8_t>(i), bytes.substr(at, tnCopyMessage::kMaxData)));
        }
    }
    reader.push(le(tnCopyMessage::kEnd, 4));
}

SrvrParam destinationIn(const fs::path& folder) {
    SrvrParam destination;
    destination.path = tnUtils::Strings::ToWide(folder.string());
    destination.transportType = TRANSPORT_SMB;
    return destination;
}

std::string patterned(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return bytes;
}

TEST(CopyReader, CountsAnOpenAndOneDataMessagePerChunkOfEachFile) {
    const fs::path folder = halvex::test::freshDir("copycount");
    halvex::test::writeFile(folder / "exact.bin", std::string(199988, 'a'));
    halvex::test::writeFile(folder / "over.bin", std::string(199989, 'b'));
    const struct {
        const char* name;
        std::uint32_t messages;
    } cases[] = {{"exact.bin", 2}, {"over.bin", 3}, {"missing.bin", 1}};
    for (const auto& c : cases) {
        SrvrParam source;
        source.path = tnUtils::Strings::ToWide(folder.string());
        source.file = tnUtils::Strings::ToWide(c.name);
        tnEPICopyReader reader;
        std::uint32_t count = 0;
        ASSERT_EQ(reader.copyParse(source, nullptr, count, {std::make_shared<tnEssenceFileBuffer>(0)}), TN_S_OK);
        EXPECT_EQ(count, c.messages) << c.name;
        EXPECT_EQ(reader.cacheBytes(), 7000u);
    }
    SrvrParam none;
    tnEPICopyReader reader;
    std::uint32_t count = 0;
    EXPECT_EQ(reader.copyParse(none, nullptr, count, {}), TN_E_FAIL);
}

TEST(CopyWriter, CopiesThreeFilesUnchangedAndReportsEach) {
    HALVEX_NEED_TOOLS("cmp");
    const fs::path from = halvex::test::freshDir("copyfrom");
    const fs::path to = halvex::test::freshDir("copyto");
    const std::vector<fs::path> files{from / "a.mxf", from / "b.wav", from / "c.bin"};
    halvex::test::writeFile(files[0], patterned(450000, 1));
    halvex::test::writeFile(files[1], patterned(199988, 2));
    halvex::test::writeFile(files[2], "");
    FakeCopyReader reader;
    queueCopy(reader, files);
    tnEPICopyWriter writer;
    ASSERT_EQ(writer.copyTransfer(destinationIn(to), reader, nullptr), TN_S_OK);
    for (const auto& file : files) {
        EXPECT_EQ(halvex::test::run({"cmp", file.string(), (to / file.filename()).string()}).exitCode, 0) << file;
    }
    std::vector<std::pair<std::int32_t, std::wstring>> expected;
    for (const wchar_t* name : {L"a.mxf", L"b.wav", L"c.bin"}) {
        for (std::int32_t code : {4, 5, 6}) expected.emplace_back(code, name);
    }
    EXPECT_EQ(reader.progress, expected);
}

TEST(CopyWriter, CancelledCopyDeletesItsOutputsAndReportsOnce) {
    const fs::path to = halvex::test::freshDir("copycancel");
    FakeCopyReader reader;
    reader.push(openMessage("one.bin", 10));
    reader.push(openMessage("two.bin", 10));
    reader.push(dataMessage(0, "0123456789"));
    tnEPICopyWriter writer;
    EXPECT_EQ(writer.copyTransfer(destinationIn(to), reader, nullptr), kCancelled);
    EXPECT_TRUE(fs::is_empty(to));
    ASSERT_EQ(reader.progress.size(), 1u);
    EXPECT_EQ(reader.progress.front().first, 7);
}

TEST(CopyWriter, RefusesMessagesThatWouldWriteOutsideTheCopyAndDeletesOutputs) {
    const struct {
        const char* name;
        std::vector<std::string> messages;
    } cases[] = {
        {"climbing name", {openMessage("ok.bin", 1), openMessage("../escape.bin", 1)}},
        {"folder in name", {openMessage("ok.bin", 1), openMessage("sub/escape.bin", 1)}},
        {"unopened index", {openMessage("ok.bin", 1), dataMessage(1, "x")}},
        // The declared length says one byte, the message carries none.
        {"length past message", {openMessage("ok.bin", 1), dataMessage(0, "x").substr(0, 10)}},
    };
    for (const auto& c : cases) {
        const fs::path root = halvex::test::freshDir("copybad");
        const fs::path to = root / "dest";
        fs::create_directories(to);
        FakeCopyReader reader;
        for (const auto& message : c.messages) reader.push(message);
        reader.push(le(tnCopyMessage::kEnd, 4));
        tnEPICopyWriter writer;
        EXPECT_TRUE(tnFailed(writer.copyTransfer(destinationIn(to), reader, nullptr))) << c.name;
        std::size_t left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) left += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(left, 0u) << c.name;
        ASSERT_FALSE(reader.progress.empty()) << c.name;
        EXPECT_EQ(reader.progress.back().first, 9999) << c.name;
    }
}

TEST(CopyWriter, RefusesATransportOtherThanSmbOrFtpBeforeReading) {
    FakeCopyReader reader;
    SrvrParam destination = destinationIn(halvex::test::freshDir("copyapi"));
    destination.transportType = TRANSPORT_API;
    tnEPICopyWriter writer;
    EXPECT_EQ(writer.copyTransfer(destination, reader, nullptr), tnCode(0x80E06007));
    EXPECT_EQ(reader.reads, 0u);
}

}  // namespace
