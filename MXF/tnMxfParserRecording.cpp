// Reading a file that a recorder is still writing: one KLV at a time, each
// only when it and the key and length of the next one are on disk.
#include <chrono>

#include "Delays.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMxfParser.h"

namespace {

// Thirty attempts, if the pauses run their full 950 ms, wait 28.5 seconds before readRecordingKlv
// takes the file as finished.
const tnUtils::Delays::Delay kRecordPoll{L"MxfParser.RecordPoll", std::chrono::milliseconds(950)};
constexpr int kRecordAttempts = 30;
// A key and the longest length field.
constexpr std::uint64_t kKeyAndLength = 25;

bool hasZeroHead(const tnUL& key) {
    return key.bytes()[0] == 0 && key.bytes()[1] == 0 && key.bytes()[2] == 0 && key.bytes()[3] == 0;
}

}  // namespace

// Checks the remembered size first and asks the file again only when that is too small. A size
// that has changed, even by too little, clears m_stoppedGrowing, so a reader that had given up
// starts polling again.
bool tnMxfParser::hasData(std::uint64_t bytes) {
    tnEssence& essence = openEssence();
    const std::uint64_t position = essence.position();
    // Subtracting instead of adding keeps a huge length from wrapping. At position 100 of a 120
    // byte file 20 bytes remain, so a request for 25 fails.
    const auto holds = [&](std::uint64_t size) { return position <= size && bytes <= size - position; };
    if (holds(m_knownFileSize)) return true;
    essence.refreshSize();
    const std::uint64_t size = essence.lastKnownSize();
    if (size == m_knownFileSize) return false;
    m_knownFileSize = size;
    m_stoppedGrowing = false;
    return holds(size);
}

// The output arguments other than scratch are set just before true is returned. After false or an
// exception the position may be anywhere, and the caller has to seek back to start.
bool tnMxfParser::tryRecordingKlv(std::uint64_t start, const tnUL*& key, tnUL& scratch, std::uint32_t& length,
                                  std::uint32_t& lengthSize, std::unique_ptr<std::uint8_t[]>& value) {
    if (!hasData(kKeyAndLength)) return false;
    const tnUL* label = readKey(scratch);
    // A recorder's zeros where the key will be: the writer has not got there.
    if (hasZeroHead(scratch)) return false;
    // Every BER form is taken: short, and 0x81 to 0x88.
    std::uint32_t fieldSize = 0;
    const std::uint64_t valueLength = readBerLength64(&fieldSize);
    // The limit makes the narrowing to 32 bits lossless and keeps the sum on the next line from
    // wrapping.
    if (valueLength > UINT32_MAX) fail(L"KLV too long to read whole");
    // The position is now behind the length field, so a value of 1000 bytes needs 1025 more on
    // disk.
    if (!hasData(valueLength + kKeyAndLength)) return false;
    auto bytes = std::make_unique<std::uint8_t[]>(valueLength);
    readBytes(bytes.get(), static_cast<std::uint32_t>(valueLength));
    tnUL next;
    readKey(next);
    if (hasZeroHead(next)) return false;
    readBerLength64();
    // Back to the next key, which was read only as proof. With start 1000, a 4 byte length field
    // and a 500 byte value this is 1520.
    openEssence().seek(start + 16 + fieldSize + valueLength);
    key = label;
    length = static_cast<std::uint32_t>(valueLength);
    lengthSize = fieldSize;
    value = std::move(bytes);
    return true;
}

tnResult tnMxfParser::readRecordingKlv(const tnUL*& key, tnUL& scratch, std::uint32_t& length,
                                       std::uint32_t& lengthSize, std::unique_ptr<std::uint8_t[]>& value) {
    if (m_footerReached) return kEndOfData;
    tnEssence& essence = openEssence();
    bool loggedCaughtUp = false;
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        const std::uint64_t start = essence.position();
        bool read = false;
        try {
            read = tryRecordingKlv(start, key, scratch, length, lengthSize, value);
        } catch (const tnParseException& e) {
            // Running out of data is expected here and counts as a failed attempt; other parse
            // errors are logged and passed on.
            if (e.code() != kEndOfData) {
                TL_WriteLog(3, tnLogModule().c_str(), L"In-Record test error : %s [%s, %d]", e.message(), e.file(),
                            e.line());
                throw;
            }
        }
        if (read) {
            if (loggedCaughtUp) TL_WriteLog(6, tnLogModule().c_str(), L"In-record test: Resuming processing");
            // Addresses are compared, not bytes, so this relies on readKey handing back the
            // dictionary's own entry.
            if (key == &tnULDictionary::entry(ul::PartitionPackFooter)) {
                m_footerReached = true;
                TL_WriteLog(6, tnLogModule().c_str(), L"In-record test: Reached footer partition");
                essence.setRecordState(tnEssence::kNotInRecord);
            }
            return TN_S_OK;
        }
        // The attempt may have consumed a key, length or value, and the retry must begin at the
        // same KLV.
        essence.seek(start);
        essence.flush();
        // Once a full wait has run out, later calls try once and give up, unless hasData saw the
        // size change during that try.
        if (m_stoppedGrowing) break;
        if (!loggedCaughtUp && !m_caughtUp) {
            TL_WriteLog(6, tnLogModule().c_str(), L"In-record test: Caught up with record -- Sleeping");
            loggedCaughtUp = true;
        }
        m_caughtUp = true;
        if (!essence.pauseForData(kRecordPoll.get())) {
            TL_WriteLog(4, tnLogModule().c_str(), L"In-record test: stopped, the process is told to stop reading");
            return kKilled;
        }
    }
    m_stoppedGrowing = true;
    essence.setRecordState(tnEssence::kNotInRecord);
    TL_WriteLog(6, tnLogModule().c_str(), L"In-record test finished: File no longer growing");
    return kEndOfData;
}
