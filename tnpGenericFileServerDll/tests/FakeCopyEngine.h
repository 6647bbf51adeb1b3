/*
 * Plays the engine for copy tests: a reader hands out prepared messages in order and records what
 * the writer reports back. Small builders produce the message bytes, and two helpers fill the
 * queue from files on disk or through a real copy reader. Queue everything before the transfer
 * starts, since an empty queue ends the copy with the configured end code. A file is known in
 * later messages only by its position among the open messages.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IReaderClip.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "tnEssenceFile.h"
#include "tnGFSCopy.h"

namespace halvex::test {

// The engine's side of a copy: hands out queued messages, records progress.
class FakeCopyReader : public IReaderClip {
public:
    std::deque<std::shared_ptr<TransferBuffer>> messages;
    // What the copy read answers once the queue is empty: cancelled.
    tnResult endCode = TN_S_CANCELLED;
    // Type and text of each report in order of arrival; the number and the flag are not kept.
    std::vector<std::pair<std::int32_t, std::wstring>> progress;
    // Counts every request for a message, including one that finds the queue empty.
    std::size_t reads = 0;
    // Ranges are copied from this reader's files; the writer asked for them.
    tnEPICopyReader* rangeSource = nullptr;
    bool rangesAsked = false;

    void configureFileRangeOutput() override { rangesAsked = true; }
    tnResult copyFileRange(std::uint32_t file, std::uint64_t offset, std::uint32_t length,
                           tnEssence& destination) override {
        // Tests that set no range source get "not implemented" for any range.
        if (!rangeSource) return TN_E_NOTIMPL;
        // The index is checked against the reader's own list, not the open messages: with two
        // files, index 2 is refused.
        if (file >= rangeSource->files().size()) return tnCopyMessage::kBadMessage;
        // The source essence must already be open; nothing here opens it.
        return destination.copyFrom(*rangeSource->files()[file].essence, offset, length);
    }

    tnResult getCopyData(std::shared_ptr<TransferBuffer>& buffer) override {
        ++reads;
        if (messages.empty()) return endCode;
        // The caller receives the queued buffer itself, and the queue gives up its share.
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
    // A copy needs neither frames nor audio, so these calls answer with an error or null, and a
    // writer that relied on them would show up.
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
        // The bytes are copied, so the caller's string may be temporary.
        std::copy(bytes.begin(), bytes.end(), buffer->data());
        messages.push_back(buffer);
    }
};

// Lowest byte first: le(7000, 4) gives 58 1B 00 00. Bytes beyond the given count are cut off, and
// the count may be at most 8, the width of the value.
inline std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Code (4), file length (8), then the name in UTF-16LE closed by a two-byte zero. "a.mxf" makes 4
// + 8 + 10 + 2 = 24 bytes.
inline std::string openMessage(const std::string& name, std::uint64_t length) {
    return le(tnCopyMessage::kOpenFile, 4) + le(length, 8) +
           tnUtils::Strings::ToUtf16LE(tnUtils::Strings::ToWide(name)) + std::string(2, '\0');
}

// 18 bytes: code, a zero byte, index, length, offset. Length comes before offset in the message,
// the reverse of the parameter order.
inline std::string rangeMessage(std::uint8_t index, std::uint64_t offset, std::uint32_t length) {
    return le(tnCopyMessage::kFileRange, 4) + std::string(1, '\0') + std::string(1, static_cast<char>(index)) +
           le(length, 4) + le(offset, 8);
}

// A ten-byte header, then the data. The length field is taken from the data, so a test that wants
// the two to disagree must alter the finished message.
inline std::string dataMessage(std::uint8_t index, const std::string& data) {
    return le(tnCopyMessage::kFileData, 4) + std::string(1, '\0') + std::string(1, static_cast<char>(index)) +
           le(data.size(), 4) + data;
}

// Every file as an open message, then its data in chunks of the largest size.
inline void queueCopy(FakeCopyReader& reader, const std::vector<std::filesystem::path>& files) {
    // All opens go first, so a file's place in this list is the index its data messages carry.
    for (const auto& file : files) reader.push(openMessage(file.filename().string(), std::filesystem::file_size(file)));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = readFile(files[i]);
        // An empty file never enters the loop and is represented by its open message alone.
        for (std::size_t at = 0; at < bytes.size(); at += tnCopyMessage::kMaxData) {
            // The index is a single byte, which limits a queue to 256 files.
            reader.push(dataMessage(static_cast<std::uint8_t>(i), bytes.substr(at, tnCopyMessage::kMaxData)));
        }
    }
    reader.push(le(tnCopyMessage::kEnd, 4));
}

// What the engine sends for a copy reader's files: an open message for each,
// then each file's bytes, read through the reader's essence files, in chunks
// of the largest size. The number of messages queued, the end not counted.
inline std::uint32_t queueFromReader(FakeCopyReader& engine, tnEPICopyReader& reader) {
    std::uint32_t count = 0;
    std::vector<std::uint64_t> lengths;
    for (const auto& file : reader.files()) {
        EXPECT_EQ(file.essence->open(0), TN_S_OK) << tnUtils::Strings::ToNarrow(file.path.str());
        // Refreshed before it is read, so the announced length is current. The same stored length
        // bounds the data loop below, which keeps both kinds of message in agreement.
        file.essence->refreshSize();
        lengths.push_back(file.essence->lastKnownSize());
        engine.push(openMessage(tnUtils::Strings::ToNarrow(file.path.components().fileName()), lengths.back()));
        ++count;
    }
    for (std::size_t i = 0; i < reader.files().size(); ++i) {
        std::string chunk;
        // The step is the size of the chunk just read, at least one byte. A file one byte over
        // kMaxData gives a full chunk and then a chunk of one byte.
        for (std::uint64_t at = 0; at < lengths[i]; at += chunk.size()) {
            chunk.assign(static_cast<std::size_t>(std::min<std::uint64_t>(tnCopyMessage::kMaxData, lengths[i] - at)),
                         '\0');
            // Reads follow one another without a seek, so the essence has to stay open from the
            // first loop until its last chunk.
            EXPECT_EQ(reader.files()[i].essence->read(chunk.data(), static_cast<std::uint32_t>(chunk.size())), TN_S_OK);
            engine.push(dataMessage(static_cast<std::uint8_t>(i), chunk));
            ++count;
        }
        reader.files()[i].essence->close();
    }
    engine.push(le(tnCopyMessage::kEnd, 4));
    return count;
}

}  // namespace halvex::test
