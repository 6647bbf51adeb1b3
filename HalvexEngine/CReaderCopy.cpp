// The copy path of the engine's reader: the "Copy Parser and Reader" thread
// and the copy packets it streams through the Output Video Cache.
#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "CReader.h"
#include "CopyPackets.h"
#include "FileFunctions.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnCopyMessage.h"
#include "tnEPIReader.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnLogModule.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// Packets the copy thread writes into the cache at once, and the longest it
// holds them.
constexpr std::size_t kCopyGroup = 4;
constexpr std::chrono::milliseconds kCopyGroupHold{50};

template <typename... Args>
void copyLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

std::uint64_t copyFileLength(tnEssenceFile& essence) {
    essence.refreshSize();
    return essence.lastKnownSize();
}

bool recordingCopied(const std::deque<tnEPICopyReader::CopySourceFile>& files) {
    return std::any_of(files.begin(), files.end(), [](const tnEPICopyReader::CopySourceFile& entry) {
        return entry.essence && entry.essence->isOpen() && entry.essence->recordState() == tnEssence::kInRecord;
    });
}

// Takes the file's length as it is now; false (logged) when the file holds
// less than the copy already counted on: it shrank or was cut while read.
bool keepLength(tnEPICopyReader::CopySourceFile& entry, std::uint64_t now) {
    if (now < entry.length) {
        copyLog(3, L"Copy Data: [%s] shrank from %I64d to %I64d bytes while copied", entry.path.components().fileName(),
                static_cast<std::int64_t>(entry.length), static_cast<std::int64_t>(now));
        return false;
    }
    entry.length = now;
    return true;
}

}  // namespace

tnResult nextCopyPacket(std::deque<tnEPICopyReader::CopySourceFile>& files, TransferBuffer& buffer,
                        std::uint32_t& length, bool ranges) {
    if (files.empty()) {
        copyLog(1, L"Copy Data: No files found to copy - parse error");
        return CReader::kCopyNoFiles;
    }
    for (tnEPICopyReader::CopySourceFile& entry : files) {
        if (entry.essence->isOpen()) continue;
        const tnResult opened = entry.essence->open(0);
        const std::uint64_t fileLength = files.size() == 1 && opened == TN_S_OK
                                             ? copyFileLength(*entry.essence)
                                             : tnUtils::Files::FileLength(entry.path);
        tnCopyMessage::writeOpen(buffer, length, fileLength, entry.path.components().fileName(), entry.name);
        // What the file holds now is what the copy owes: a recording may
        // add to it, nothing may take from it.
        if (opened == TN_S_OK) entry.length = fileLength;
        if (opened == TN_S_OK && entry.flag != 0) entry.essence->inRecordTest();
        return opened;
    }

    std::uint64_t totalLength = 0;
    std::uint64_t totalPosition = 0;
    std::size_t chosen = files.size();
    std::uint32_t smallest = 32768;
    for (std::size_t i = 0; i < files.size(); ++i) {
        tnEPICopyReader::CopySourceFile& entry = files[i];
        tnEssenceFile& essence = *entry.essence;
        const std::int32_t state = essence.recordState();
        if (state == tnEssence::kInRecord || state == tnEssence::kRecordStateUnknown) {
            essence.waitForData(essence.position(), 2000000, 5);
            if (!keepLength(entry, copyFileLength(essence))) return tnEssenceFile::kSourceShort;
        } else if (entry.length == 0) {
            entry.length = copyFileLength(essence);
        }
        totalLength += entry.length;
        totalPosition += essence.position();
        // Complete files (and empty ones) are never chosen nor divided by.
        if (entry.length == 0 || essence.position() >= entry.length) continue;
        const auto fraction = static_cast<std::uint32_t>(essence.position() * 32768 / entry.length);
        if (fraction < smallest) {
            smallest = fraction;
            chosen = i;
        }
    }
    if (chosen == files.size()) {
        tnCopyMessage::writeEnd(buffer, length);
        return TN_S_RECORDING_FINISHED;
    }
    tnEPICopyReader::CopySourceFile& entry = files[chosen];
    if (!keepLength(entry, copyFileLength(*entry.essence))) return tnEssenceFile::kSourceShort;
    const std::uint64_t position = entry.essence->position();
    const std::uint64_t left = entry.length > position ? entry.length - position : 0;
    const std::uint64_t most =
        ranges ? tnCopyMessage::kMaxRange - position % tnCopyMessage::kMaxRange : tnCopyMessage::kMaxData;
    const auto bytes = static_cast<std::uint32_t>(std::min(left, most));
    const auto percent = static_cast<std::uint8_t>(totalLength == 0 ? 0 : totalPosition * 100 / totalLength);
    const auto index = static_cast<std::uint8_t>(chosen);
    if (ranges) {
        // The writer copies these bytes itself, after this thread has moved
        // on: only the file's place moves here.
        tnCopyMessage::writeRange(buffer, length, percent, index, bytes, position);
        return entry.essence->skip(bytes);
    }
    // Every byte is read once, in order: straight into the packet, as the
    // file buffer's block would only add a copy of it. A read stands in
    // zeros for bytes the file no longer holds: a copy must not.
    const tnResult read =
        entry.essence->readUncached(tnCopyMessage::writeData(buffer, length, percent, index, bytes), bytes);
    if (read == TN_S_OK && entry.essence->position() - position < bytes) {
        copyLog(3, L"Copy Data: [%s] ended at %I64d of %I64d bytes", entry.path.components().fileName(),
                static_cast<std::int64_t>(entry.essence->position()), static_cast<std::int64_t>(entry.length));
        return tnEssenceFile::kSourceShort;
    }
    return read;
}

bool copiesRanges(const std::deque<tnEPICopyReader::CopySourceFile>& files) {
    return std::all_of(files.begin(), files.end(), [](const tnEPICopyReader::CopySourceFile& entry) {
        return entry.essence && dynamic_cast<tnEssenceFileBuffer*>(entry.essence->getBuffer().get()) != nullptr;
    });
}

tnResult copyFileRange(const std::deque<tnEPICopyReader::CopySourceFile>& files, std::uint32_t index,
                       std::uint64_t offset, std::uint32_t length, tnEssence& destination) {
    if (index >= files.size() || !files[index].essence) return tnCopyMessage::kBadMessage;
    return destination.copyFrom(*files[index].essence, offset, length);
}

std::uint32_t CReader::copyPacketBlocks(const TransferBuffer& packet) {
    // Counted as the data packets would have been from the file's start, so
    // the ranges of a file add up to the count the copy's parse gave.
    tnCopyMessage::Decoded range;
    try {
        range = tnCopyMessage::decode(std::span<const std::uint8_t>(packet.data(), packet.length()));
    } catch (const tnException&) {
        return 1;
    }
    if (range.tag != tnCopyMessage::kFileRange) return 1;
    const auto blocksTo = [](std::uint64_t offset) {
        return (offset + tnCopyMessage::kMaxData - 1) / tnCopyMessage::kMaxData;
    };
    return static_cast<std::uint32_t>(blocksTo(range.offset + range.rangeLength) - blocksTo(range.offset));
}

tnResult CReader::startCopyParse(const SrvrParam& source, FileBuffers& fileBuffers) {
    if (!m_copyReader) return kMissingParser;
    m_source = source;
    m_source.fileList = source.fileList;
    m_fileBuffers = fileBuffers;
    m_parseDoneEvent = std::make_unique<Event>(ResetMode::Auto);
    m_writerConfiguredEvent = std::make_unique<Event>(ResetMode::Auto);
    if (m_readThread.exists()) {
        copyLog(3, L"Error trying to start the Reader cache - already started.");
        return kReaderCacheStart;
    }
    const bool started = m_readThread.start(L"Copy Parser and Reader", [this](ReaderThread::PluginCalls& calls) {
        try {
            copyParseAndRead(calls);
        } catch (const tnException& e) {
            failCopyThread(tnFailed(e.code()) ? e.code() : TN_E_FAIL);
            throw;
        } catch (const std::exception&) {
            failCopyThread(TN_E_FAIL);
            throw;
        }
    });
    if (!started) {
        copyLog(3, L"Error trying to start the Reader cache - ThreadProc failed.");
        return kReaderCacheStart;
    }
    m_readThreadStarted = true;
    return waitForParse();
}

void CReader::failCopyThread(tnResult code) {
    // The owner may still wait for the parse, or the writer for a packet:
    // neither must wait for a thread that is gone.
    m_parseResult = code;
    m_parseDoneEvent->set();
    m_outputVideoCache->write(0, code, nullptr);
}

void CReader::copyParseAndRead(ReaderThread::PluginCalls& calls) {
    const std::size_t files =
        !m_source.fileList.empty() ? m_source.fileList.size() : (m_source.file.str().empty() ? 0 : 1);
    tnEPICopyReader::Buffers buffers;
    if (m_fileBuffers.size() == files) {
        buffers.assign(m_fileBuffers.begin(), m_fileBuffers.end());
    } else {
        for (std::size_t i = 0; i < files; ++i) {
            auto buffer = std::make_shared<tnEssenceFileBuffer>(0);
            buffer->setMode(IEssenceBuffer::kModeReads);
            buffers.push_back(buffer);
        }
    }
    std::uint32_t count = 0;
    m_parseResult = calls.run([&] { return m_copyReader->copyParse(m_source, &m_videoType, count, buffers); });
    m_length = count;
    m_parseDoneEvent->set();

    const auto woke = halvex::platform::waitForAny({m_stopEvent.get(), m_writerConfiguredEvent.get()}, std::nullopt);
    m_parseResult = 0;
    if (woke.signalled() && woke.index == 1) {
        copyLog(7, L"CReader Thread - starting to Copy Cache");
        // Packets go into the cache a few at a time: the writer, which takes
        // them faster than they are read, then wakes once for the group
        // instead of once a packet (each wake is a switch of threads). A
        // group is never held longer than kCopyGroupHold: a file still being
        // recorded gives its packets slowly, and the writer must not wait
        // for those read long before.
        std::vector<std::pair<std::shared_ptr<TransferBuffer>, tnResult>> group;
        group.reserve(kCopyGroup);
        std::chrono::steady_clock::time_point groupStart;
        tnResult status = 0;
        // Range packets carry no file bytes: an open packet is the largest.
        const bool ranges = m_copyRanges;
        const std::uint32_t entryBytes = ranges ? kCopyRangeEntryBytes : kCopyEntryBytes;
        if (ranges) copyLog(7, L"CReader Thread - the writer copies file ranges");
        do {
            if (group.empty()) groupStart = std::chrono::steady_clock::now();
            auto buffer = std::make_shared<TransferBuffer>(entryBytes, entryBytes);
            std::uint32_t length = 0;
            status = calls.run([&] { return nextCopyPacket(m_copyReader->files(), *buffer, length, ranges); });
            // Before the writer creates a copy of a recording it must know.
            if (!m_copyInPlace && recordingCopied(m_copyReader->files())) m_copyInPlace.emplace();
            buffer->setLength(length);
            group.emplace_back(std::move(buffer), status);
            if (group.size() < kCopyGroup && status == 0 &&
                std::chrono::steady_clock::now() - groupStart < kCopyGroupHold)
                continue;
            for (auto& [packet, packetStatus] : group) {
                const tnResult written = m_outputVideoCache->write(0, packetStatus, std::move(packet));
                if (tnFailed(written)) {
                    status = written;
                    break;
                }
            }
            group.clear();
        } while (!tnFailed(status) && status != TN_S_RECORDING_FINISHED);
        if (tnFailed(status)) {
            m_parseResult = status;
            copyLog(3, L"Error while reading Copy Data (0x%08x)", static_cast<std::uint32_t>(status));
        }
    }
    copyLog(7, L"Copy Parse and Cache Thread: Waiting to end");
    m_stopEvent->wait();
    copyLog(7, L"Terminating Copy Parse and Cache Thread");
}
