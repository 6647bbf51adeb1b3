/*
 * Reads keys, lengths, identifiers and values from an essence, moving its position along. The
 * readers go through readBytes, which turns a failed or short read into a tnParseException; the
 * search loop of findPackKey reads directly, because it must accept a short last piece. UIDs and
 * UMIDs end in two intern maps, so equal values share one object.
 */
#include "tnKlvParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

// Bytes 0 to 10 of every partition pack key.
constexpr std::array<std::uint8_t, 11> kPackPattern = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05,
                                                       0x01, 0x01, 0x0D, 0x01, 0x02};
// The pack search reads this far past its first 16 bytes, in 16-byte steps.
constexpr std::size_t kPackSearchReach = 65536;
constexpr std::size_t kPackSearchStep = 16;
// Values are read in pieces of this size.
constexpr std::uint64_t kValuePiece = 64 * 1024;

}  // namespace

tnKlvParser::tnKlvParser(std::shared_ptr<tnEssence> essence) : m_essence(std::move(essence)) {}

tnKlvParser::~tnKlvParser() = default;

tnEssence& tnKlvParser::openEssence() const {
    if (!m_essence || !m_essence->isOpen()) fail(L"problem with file");
    return *m_essence;
}

// Reporting a missing essence comes through here and position(), so both give a neutral value on
// null. Calling openEssence instead would recurse through fail.
std::wstring tnKlvParser::pathText() const { return m_essence ? m_essence->getPath().str() : std::wstring(); }

std::uint64_t tnKlvParser::position() const { return m_essence ? m_essence->position() : 0; }

void tnKlvParser::fail(const std::wstring& message, tnResult code, const tn::ThrowSite& site) const {
    failAt(position(), message, code, site);
}

void tnKlvParser::failAt(std::uint64_t position, const std::wstring& message, tnResult code,
                         const tn::ThrowSite& site) const {
    TN_THROW_AT_FROM(site, tnParseException, pathText(), static_cast<std::int64_t>(position), message, code);
}

void tnKlvParser::readBytes(void* data, std::uint32_t length) {
    tnEssence& essence = openEssence();
    const std::uint64_t before = essence.position();
    if (essence.read(data, length) != TN_S_OK) fail(L"problem with file");
    // An essence file reads zeros past its end and moves only over what it had.
    if (essence.position() - before < length) fail(L"read past the end of the file");
}

std::uint8_t tnKlvParser::readByte() {
    std::uint8_t byte = 0;
    readBytes(&byte, 1);
    return byte;
}

std::vector<std::uint8_t> tnKlvParser::readValue(std::uint64_t length) {
    // Checked up front so that a length of 0 also fails on a closed essence. A length of 150000 is
    // then read as 65536, 65536 and 18928 bytes.
    openEssence();
    std::vector<std::uint8_t> value;
    while (value.size() < length) {
        const std::size_t done = value.size();
        const auto piece = static_cast<std::uint32_t>(std::min(kValuePiece, length - done));
        value.resize(done + piece);
        readBytes(value.data() + done, piece);
    }
    return value;
}

// bytes must hold at least 16 bytes. The result may be the caller's key itself, so key has to live
// as long as the result is used.
const tnUL* tnKlvParser::lookupKey(const std::uint8_t* bytes, tnUL& key) {
    std::copy(bytes, bytes + 16, key.bytes().begin());
    return tnULDictionary::instance().lookup(&key);
}

const tnUL* tnKlvParser::readKey(tnUL& key) {
    std::uint8_t bytes[16];
    readBytes(bytes, sizeof bytes);
    return lookupKey(bytes, key);
}

const tnUL* tnKlvParser::findPackKey(tnUL& key) {
    tnEssence& essence = openEssence();
    const std::uint64_t start = essence.position();
    std::vector<std::uint8_t> seen;
    seen.reserve(kPackSearchReach + kPackSearchStep);
    std::size_t searchedUpTo = 0;  // pattern starts below this were tried
    while (true) {
        if (seen.size() >= kPackSearchReach + kPackSearchStep) fail(L"no MXF pack header found");
        const std::uint64_t before = essence.position();
        std::uint8_t step[kPackSearchStep]{};
        if (essence.read(step, sizeof step) != TN_S_OK) fail(L"problem with file");
        // The move of the position tells how many bytes are real, so zeros filled in past the end
        // of the file do not enter seen.
        const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(essence.position() - before, sizeof step));
        seen.insert(seen.end(), step, step + got);
        const auto found = std::search(seen.begin() + static_cast<std::ptrdiff_t>(searchedUpTo), seen.end(),
                                       kPackPattern.begin(), kPackPattern.end());
        if (found != seen.end()) {
            // Only the first 11 bytes have been matched, so the position goes back to the key's
            // start; readKey then takes all 16 and leaves it just behind them.
            const std::uint64_t keyStart = start + static_cast<std::uint64_t>(found - seen.begin());
            if (essence.seek(keyStart) != TN_S_OK) fail(L"problem with file");
            return readKey(key);
        }
        // Tested after the search, so a pattern completed by a short last piece is still found.
        if (got < sizeof step) fail(L"no MXF pack header found");
        // The last 10 bytes may begin a pattern that the next step completes, so they are searched
        // again: after 16 bytes the search resumes at 6.
        searchedUpTo = seen.size() >= kPackPattern.size() - 1 ? seen.size() - (kPackPattern.size() - 1) : 0;
    }
}

tnUID* tnKlvParser::internUid(const std::uint8_t* bytes) {
    tnUID::Value value;
    std::copy(bytes, bytes + value.size(), value.begin());
    const std::uint32_t hash = tnUL::hash(value.data());
    // A value met for the first time gets an empty slot here, filled below; later reads of it
    // return the same object.
    auto& stored = m_uids[{hash, value}];
    if (!stored) stored = std::make_unique<tnUID>(value);
    return stored.get();
}

tnUMID* tnKlvParser::internUmid(const std::uint8_t* bytes) {
    tnUMID::Value value;
    std::copy(bytes, bytes + value.size(), value.begin());
    auto made = std::make_unique<tnUMID>(value);
    made->hash();
    tnUMID* stored = m_umids.insert(made.get());
    // insert returns the object kept for this value. If that is the new one, made gives up
    // ownership; for a duplicate, made deletes the spare.
    if (stored == made.get()) made.release();
    return stored;
}

tnUID* tnKlvParser::readUid() {
    std::uint8_t bytes[16];
    readBytes(bytes, sizeof bytes);
    return internUid(bytes);
}

tnUMID* tnKlvParser::readUmid() {
    std::uint8_t bytes[32];
    readBytes(bytes, sizeof bytes);
    return internUmid(bytes);
}

std::uint32_t tnKlvParser::readBerLength(std::uint32_t* consumed) {
    const std::uint8_t first = readByte();
    if (first < 0x80) {
        if (consumed) *consumed = 1;
        return first;
    }
    // 0x80 is BER's indefinite form, which gives no length to read by.
    if (first == 0x80) fail(L"unexpected BER encoded length 0 bytes");
    if (first > 0x88) {
        TL_DEBUG(7, tnLogModule().c_str(), L"Throwing an exception");
        fail(L"unexpected BER encoded length > 8 bytes", kBerTooLong);
    }
    const std::uint64_t length = readLongForm(first, consumed);
    // The limit is on the value, not on the number of length bytes: 0x88 followed by seven zeros
    // and 0x10 is 16 and passes.
    if (length > 0xFFFFFFFFu) fail(L"unexpected BER encoded length > 32bits");
    return static_cast<std::uint32_t>(length);
}

std::uint64_t tnKlvParser::readBerLength64(std::uint32_t* consumed) {
    const std::uint8_t first = readByte();
    if (first < 0x80) {
        if (consumed) *consumed = 1;
        return first;
    }
    if (first == 0x80) fail(L"fail to parse KLV long length");
    if (first > 0x88) fail(L"unexpected BER encoded length > 8 bytes");
    return readLongForm(first, consumed);
}

std::uint64_t tnKlvParser::readLongForm(std::uint8_t first, std::uint32_t* consumed) {
    // first must be 0x81 to 0x88, as both callers ensure, or count would overrun bytes. For 83 01
    // 02 03 the count is 3, the length 0x010203 (66051) and consumed 4.
    const unsigned count = first - 0x80;
    std::uint8_t bytes[8];
    readBytes(bytes, count);
    std::uint64_t length = 0;
    for (unsigned i = 0; i < count; ++i) length = length << 8 | bytes[i];
    if (consumed) *consumed = count + 1;
    return length;
}
