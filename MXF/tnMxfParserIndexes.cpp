// The parser's index half as far as the header pass needs it: the random
// index pack, which locates the footer, and the index table segments met in
// a partition's header metadata.
#include <algorithm>

#include "tnByteCursor.h"
#include "tnException.h"
#include "tnMxfParser.h"

namespace {

// Restores the essence's position when it goes.
class PositionGuard {
public:
    explicit PositionGuard(tnEssence& essence) : m_essence(essence), m_position(essence.position()) {}
    ~PositionGuard() { m_essence.seek(m_position); }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    tnEssence& m_essence;
    std::uint64_t m_position;
};

}  // namespace

std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> tnMxfParser::readRIP() {
    tnEssence& essence = openEssence();
    if (!essence.isRandomAccess()) return std::nullopt;
    PositionGuard back(essence);
    essence.refreshSize();
    const std::uint64_t size = essence.lastKnownSize();
    if (size < 4) return std::nullopt;
    try {
        essence.seek(size - 4);
        std::uint8_t tail[4];
        readBytes(tail, sizeof tail);
        const std::uint32_t ripLength = std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 |
                                        std::uint32_t{tail[2]} << 8 | tail[3];
        if (ripLength <= 20 || ripLength >= size) return std::nullopt;
        essence.seek(size - ripLength);
        tnUL key;
        if (readKey(key) != &tnULDictionary::entry(ul::RandomIndexPack)) return std::nullopt;
        const std::uint64_t length = readBerLength64();
        if (length < 4) return std::nullopt;
        // Only the pairs the file holds: a length reaching past its end is not believed.
        const std::uint64_t held = (size - essence.position()) / 12;
        const std::uint64_t pairs = std::min((length - 4) / 12, held);
        const std::vector<std::uint8_t> bytes = readValue(pairs * 12);
        tn::ByteCursor in(bytes.data(), bytes.size(), kParseFailure);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> rip;
        rip.reserve(pairs);
        for (std::uint64_t i = 0; i < pairs; ++i) {
            const std::uint32_t bodySID = in.be32();
            // The RIP counts from the header's pack; a run-in moves the file positions.
            rip.emplace_back(bodySID, m_runIn + in.be64());
        }
        return rip;
    } catch (const tnParseException&) {
        return std::nullopt;
    }
}

tnResult tnMxfParser::readIndexSegment(std::uint32_t length) {
    auto segment = std::make_shared<MXFindexTableSegment>();
    const tnResult result = segment->read(*this, length);
    if (result == KLVset::kDuplicateSet) return TN_S_OK;
    if (result != TN_S_OK) return result;
    // Avid files may index each edit unit twice (two equal entries): halve them.
    auto& entries = segment->indexEntries;
    const std::size_t count = entries.size();
    bool pairsEqual = count > 1;
    for (std::size_t i = 0; pairsEqual && i + 1 < count; i += 2) {
        pairsEqual = entries[i].streamOffset == entries[i + 1].streamOffset;
    }
    if (pairsEqual) {
        std::vector<MXFindexEntry> halved;
        for (std::size_t i = 0; i + 1 < count; i += 2) {
            MXFindexEntry entry = entries[i];
            entry.temporalOffset = static_cast<std::int8_t>(entry.temporalOffset / 2);
            entry.keyFrameOffset = static_cast<std::int8_t>(entry.keyFrameOffset / 2);
            halved.push_back(entry);
        }
        const std::size_t pairs = halved.size();
        if (count % 2 == 1) {
            MXFindexEntry last = entries[count - 1];
            last.temporalOffset = static_cast<std::int8_t>(last.temporalOffset / 2);
            last.keyFrameOffset = static_cast<std::int8_t>(last.keyFrameOffset / 2);
            last.flags = 0x20;
            halved.push_back(last);
        }
        if (2 * static_cast<std::int64_t>(pairs) == segment->indexDuration) {
            segment->indexDuration = static_cast<std::int64_t>(static_cast<std::uint64_t>(segment->indexDuration) >> 1);
        }
        entries = std::move(halved);
    }
    m_indexSegments.push_back(std::move(segment));
    return TN_S_OK;
}
