/*
 * Collects H.264 parameter sets and rewrites an access unit in place from start codes to length
 * prefixes. The rewriting loop cuts the buffer at its start codes, passes sequence and picture
 * sets to addUnit, packs the kept units towards the front and finally shortens the buffer. The
 * joined form of the sets is built on demand and cached until a new unit arrives.
 */
#include "SPS_PPS_set.h"

#include <cstring>
#include <span>

#include "TransferBuffer.h"

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
constexpr std::size_t kStartCodeLength = sizeof kStartCode;

bool startsWithStartCode(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The length test comes first, so the comparison never reads past the end.
    return at + kStartCodeLength <= bytes.size() && std::memcmp(bytes.data() + at, kStartCode, kStartCodeLength) == 0;
}

// The next four-byte start code at or after from, else the end.
std::size_t nextStartCode(std::span<const std::uint8_t> bytes, std::size_t from) {
    for (std::size_t at = from; at + kStartCodeLength <= bytes.size(); ++at) {
        if (startsWithStartCode(bytes, at)) return at;
    }
    return bytes.size();
}

}  // namespace

std::shared_ptr<CodecAttrs> SPS_PPS_set::clone() const {
    // The base class forbids copying, so the members are copied one by one; a new member has to be
    // added here.
    auto copy = std::make_shared<SPS_PPS_set>();
    copy->m_sequenceSets = m_sequenceSets;
    copy->m_pictureSets = m_pictureSets;
    copy->m_combined = m_combined;
    return copy;
}

void SPS_PPS_set::addUnit(std::string_view unit, Collection collection) {
    // For a unit of zeros alone the search gives npos, and npos + 1 wraps to 0, which leaves an
    // empty text.
    std::string text(unit.substr(0, unit.find_last_not_of('\0') + 1));
    if (text.size() < 5 || text.compare(0, kStartCodeLength, kStartCode, kStartCodeLength) != 0) {
        text.insert(0, kStartCode, kStartCodeLength);
    }
    auto& units = collection == Collection::sequence ? m_sequenceSets : m_pictureSets;
    // A duplicate changes nothing, so the cached joined form stays valid.
    if (units.insert(std::move(text)).second) m_combined.clear();
}

// The returned reference is to the cache, which a later addUnit may empty.
const std::string& SPS_PPS_set::combined() const {
    if (m_combined.empty()) {
        for (const auto& unit : m_sequenceSets) m_combined += unit;
        for (const auto& unit : m_pictureSets) m_combined += unit;
    }
    return m_combined;
}

void toLengthPrefixedNalUnits(TransferBuffer& buffer, std::shared_ptr<SPS_PPS_set>& parameterSets) {
    constexpr int kSps = 7;
    constexpr int kPps = 8;
    constexpr int kLastKept = 6;
    if (!parameterSets) parameterSets = std::make_shared<SPS_PPS_set>();
    std::uint8_t* data = buffer.data();
    const std::span<const std::uint8_t> bytes(data, buffer.length());
    std::size_t kept = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        // Skips this unit's own start code and header byte before searching for the next one.
        const std::size_t end = nextStartCode(bytes, start + kStartCodeLength + 1);
        const std::size_t length = end - start;
        // The low five bits hold the type: 0x67 gives 7, 0x65 gives 5. A unit without a header
        // byte gets 0 and is dropped.
        const int type = length > kStartCodeLength ? bytes[start + kStartCodeLength] & 0x1F : 0;
        const std::string_view unit(reinterpret_cast<const char*>(data + start), length);
        if (type == kSps) {
            parameterSets->addSequenceSet(unit);
        } else if (type == kPps) {
            parameterSets->addPictureSet(unit);
        } else if (type >= 1 && type <= kLastKept) {
            const auto payload = static_cast<std::uint32_t>(length - kStartCodeLength);
            // The areas may overlap, hence memmove. kept never passes start, so units not yet read
            // stay intact.
            std::memmove(data + kept + kStartCodeLength, data + start + kStartCodeLength, payload);
            for (std::size_t i = 0; i < kStartCodeLength; ++i) {
                // The length takes exactly the start code's four bytes, highest first: a payload
                // of 258 is written as 00 00 01 02.
                data[kept + i] = static_cast<std::uint8_t>(payload >> (8 * (kStartCodeLength - 1 - i)));
            }
            kept += length;
        }
        start = end;
    }
    buffer.setLength(static_cast<std::uint32_t>(kept));
}
