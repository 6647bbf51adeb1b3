// The parser's index half: the random index pack, the partitions found from
// it or by a scan back from the end of the file, the index table segments
// read partition by partition as edit units are asked for, and the byte
// position, size and key frame of each edit unit.
#include <algorithm>
#include <cstring>
#include <limits>

#include "KLVWriter.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnEssenceGuards.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMxfFailure.h"
#include "tnMxfParser.h"

namespace {

// Compares addresses, not bytes: a label matches when it points at the dictionary's own entry. A
// key the caller holds itself never matches, even if its bytes are equal, so pass the pointer that
// readKey or keyIfAny returned.
bool is(const tnUL* label, ul::Id id) { return label == &tnULDictionary::entry(id); }

bool isPartitionPack(const tnUL* label) {
    return is(label, ul::PartitionPackHeader) || is(label, ul::PartitionPackBody) || is(label, ul::PartitionPackFooter);
}

// Either prediction bit, 0x10 or 0x20, makes an entry non-intra; the other flag bits are ignored.
// Flags of 0x80 count as intra, 0x22 does not.
bool isIntra(const MXFindexEntry& entry) { return (entry.flags & 0x30) == 0; }

}  // namespace

// Works back from the last four bytes of the file, which hold the length of the whole pack. Every
// doubt, such as a short file, a wrong key or a value that does not parse, gives nullopt, and
// locateIndex then falls back to the backward scan.
std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> tnMxfParser::readRIP() {
    tnEssence& essence = openEssence();
    if (!essence.isRandomAccess()) return std::nullopt;
    tnEssencePositionGuard back(essence);
    essence.refreshSize();
    const std::uint64_t size = essence.lastKnownSize();
    if (size < 4) return std::nullopt;
    try {
        essence.seek(size - 4);
        std::uint8_t tail[4];
        readBytes(tail, sizeof tail);
        // The length is big-endian and counts key, BER length, value and these four bytes. A pack
        // of two pairs with a one-byte BER length has 16 + 1 + 28 = 45 bytes, so the tail is 00 00
        // 00 2D and the pack starts at size - 45.
        const std::uint32_t ripLength =
            std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 | std::uint32_t{tail[2]} << 8 | tail[3];
        // A 16-byte key, at least one length byte and the four closing bytes make 21, so 20 or
        // less cannot be a pack. The upper limit keeps the subtraction below from wrapping.
        if (ripLength <= 20 || ripLength >= size) return std::nullopt;
        essence.seek(size - ripLength);
        tnUL key;
        if (readKey(key) != &tnULDictionary::entry(ul::RandomIndexPack)) return std::nullopt;
        const std::uint64_t length = readBerLength64();
        if (length < 4) return std::nullopt;
        // Only the pairs the file holds: a length reaching past its end is not believed.
        const std::uint64_t held = (size - essence.position()) / 12;
        // Each pair takes 12 bytes, four for the body SID and eight for the offset, and the value
        // closes with the four length bytes: (28 - 4) / 12 = 2 pairs.
        const std::uint64_t pairs = std::min((length - 4) / 12, held);
        const std::vector<std::uint8_t> bytes = readValue(pairs * 12);
        tn::ByteCursor in(bytes.data(), bytes.size(), kParseFailure);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> rip;
        rip.reserve(pairs);
        for (std::uint64_t i = 0; i < pairs; ++i) {
            // Read in a statement of its own, because C++ does not fix the order in which call
            // arguments are evaluated and the SID must be taken from the cursor before the offset.
            const std::uint32_t bodySID = in.be32();
            // The RIP counts from the header's pack; a run-in moves the file positions.
            rip.emplace_back(bodySID, m_runIn + in.be64());
        }
        return rip;
    } catch (const tnParseException&) {
        return std::nullopt;
    }
}

// Reads one segment's value and files it in m_index, which sorts segments, and in m_indexSegments,
// which keeps them in reading order. It must be called with the essence at the start of the value,
// and the position after the read tells insert which partition holds the segment. A duplicate set
// is dropped and still reported as success.
tnResult tnMxfParser::readIndexSegment(std::uint32_t length) {
    auto segment = std::make_shared<MXFindexTableSegment>();
    const tnResult result = segment->read(*this, length);
    if (result == KLVset::kDuplicateSet) return TN_S_OK;
    if (result != TN_S_OK) return result;
    // Avid files may index each edit unit twice (two equal entries): halve them.
    auto& entries = segment->indexEntries;
    const std::size_t count = entries.size();
    bool pairsEqual = count > 1;
    // Compares the stream offsets of neighbours 0 and 1, 2 and 3, and so on, stopping at the first
    // pair that differs. Offsets 0, 0, 500, 500 count as doubled; 0, 0, 500, 900 do not. With an
    // odd count the last entry is not compared.
    for (std::size_t i = 0; pairsEqual && i + 1 < count; i += 2) {
        pairsEqual = entries[i].streamOffset == entries[i + 1].streamOffset;
    }
    if (pairsEqual) {
        std::vector<MXFindexEntry> halved;
        for (std::size_t i = 0; i + 1 < count; i += 2) {
            MXFindexEntry entry = entries[i];
            // Temporal and key frame offsets count entries, so with half the entries they shrink
            // by half too: a key frame 6 entries back is then 3 entries back.
            entry.temporalOffset = static_cast<std::int8_t>(entry.temporalOffset / 2);
            entry.keyFrameOffset = static_cast<std::int8_t>(entry.keyFrameOffset / 2);
            halved.push_back(entry);
        }
        const std::size_t pairs = halved.size();
        // Five entries give two pairs and one left over. It is kept as an entry of its own, with
        // its flags replaced by 0x20, so isIntra does not take it for a key frame.
        if (count % 2 == 1) {
            MXFindexEntry last = entries[count - 1];
            last.temporalOffset = static_cast<std::int8_t>(last.temporalOffset / 2);
            last.keyFrameOffset = static_cast<std::int8_t>(last.keyFrameOffset / 2);
            last.flags = 0x20;
            halved.push_back(last);
        }
        // The duration is halved when it counted the doubled entries. Four entries with duration 4
        // become two with duration 2; a duration of 2 was already in edit units and stays.
        if (2 * static_cast<std::int64_t>(pairs) == segment->indexDuration) {
            segment->indexDuration = static_cast<std::int64_t>(static_cast<std::uint64_t>(segment->indexDuration) >> 1);
        }
        entries = std::move(halved);
    }
    // A segment repeated (a header's in the footer) is held once.
    if (m_index.insert(segment, position())) m_indexSegments.push_back(std::move(segment));
    return TN_S_OK;
}

// ---- the segment set --------------------------------------------------------------------------------

bool tnMxfIndex::Order::operator()(const Segment& a, const Segment& b) const {
    // Sorts by body SID, then start, then duration. Segments equal in all three count as the same
    // one, whatever their entries hold. The casts to unsigned make a negative start or duration
    // sort after the others.
    if (a->bodySID != b->bodySID) return a->bodySID < b->bodySID;
    const auto startA = static_cast<std::uint64_t>(a->indexStartPosition);
    const auto startB = static_cast<std::uint64_t>(b->indexStartPosition);
    if (startA != startB) return startA < startB;
    return static_cast<std::uint64_t>(a->indexDuration) < static_cast<std::uint64_t>(b->indexDuration);
}

// Returns whether the segment was new to the set, which readIndexSegment uses to keep
// m_indexSegments free of repeats.
bool tnMxfIndex::insert(const Segment& segment, std::uint64_t end) {
    const bool filed = m_segments.insert(segment).second;
    // A repeated segment (a body partition's in the footer) still says that
    // its partition has been read and holds an index.
    auto holder = m_partitions.lower_bound(end);
    // Steps back to the last partition that starts before the segment's end. With partitions at 0,
    // 1000 and 5000 and a segment ending at 3000, lower_bound gives 5000 and the step back gives
    // 1000. If no partition starts before that point, nothing is marked.
    if (holder != m_partitions.begin()) {
        --holder;
        holder->second.packRead = true;
        holder->second.hasIndex = true;
    }
    return filed;
}

// The number of entries decides how far a segment reaches, and the duration counts only when there
// are none. Start 100 with 25 entries covers 100 to 124. One entry more than the duration
// therefore covers one more edit unit, which frameSize makes use of. A negative start covers
// nothing.
bool tnMxfIndex::covers(const MXFindexTableSegment& segment, std::uint64_t editUnit) {
    if (segment.indexStartPosition < 0) return false;
    const auto start = static_cast<std::uint64_t>(segment.indexStartPosition);
    const std::uint64_t count = segment.indexEntries.empty()
                                    ? static_cast<std::uint64_t>(std::max<std::int64_t>(segment.indexDuration, 0))
                                    : segment.indexEntries.size();
    return editUnit >= start && editUnit - start < count;
}

namespace {
// Constant-size edit units with duration 0 have no stated end, so such a segment answers for
// whatever edit unit is asked.
bool openEnded(const MXFindexTableSegment& segment) {
    return segment.editUnitByteCount != 0 && segment.indexDuration == 0;
}
}  // namespace

// Looks through the segments already held and reads nothing from the file. The segment that
// covered an earlier request is tried first, so a run of neighbouring edit units skips the loop.
MXFindexTableSegment* tnMxfIndex::walk(std::uint64_t editUnit) {
    if (m_cached && (covers(*m_cached, editUnit) || openEnded(*m_cached))) return m_cached;
    for (const Segment& segment : m_segments) {
        // The start is not compared with the edit unit here, so a caller that subtracts the start
        // must compare them itself, as frameOffset does.
        if (openEnded(*segment)) return segment.get();
        if (segment->indexStartPosition >= 0 && static_cast<std::uint64_t>(segment->indexStartPosition) > editUnit)
            break;
        if (covers(*segment, editUnit)) {
            m_cached = segment.get();
            return m_cached;
        }
    }
    return nullptr;
}

// Alternates between searching what is held and reading one more partition, in file order, until
// the edit unit is found. Every scan marks its partition as read, so the loop ends; null means
// that no unread partition is left. A call may therefore move the essence position and add
// segments. The index keeps ownership of the result.
MXFindexTableSegment* tnMxfIndex::findSegment(std::uint64_t editUnit) {
    for (;;) {
        if (MXFindexTableSegment* found = walk(editUnit)) return found;
        auto unread = std::find_if(m_partitions.begin(), m_partitions.end(),
                                   [](const auto& entry) { return !entry.second.packRead; });
        if (unread == m_partitions.end()) return nullptr;
        scanPartition(unread->second);
    }
}

// Goes from the last partition towards the first, reading unread ones, until one is known to hold
// an index. What it returns is the last segment in sort order among all those held, which need not
// come from that partition.
MXFindexTableSegment* tnMxfIndex::lastIndexedSegment() {
    for (auto entry = m_partitions.rbegin(); entry != m_partitions.rend(); ++entry) {
        if (!entry->second.packRead) scanPartition(entry->second);
        if (entry->second.hasIndex) return m_segments.empty() ? nullptr : m_segments.rbegin()->get();
    }
    return nullptr;
}

// True as soon as a constant-size segment is met, and also when there is nothing to compare.
// Otherwise all neighbouring entries must lie equally far apart: 0, 500, 1000 passes, 0, 500, 900
// fails. The step from one segment to the next is not compared, as a segment's last entry has no
// neighbour there.
bool tnMxfIndex::isConstantSpacing() const {
    std::optional<std::uint64_t> spacing;
    for (const Segment& segment : m_segments) {
        if (segment->editUnitByteCount != 0) return true;
        const auto& entries = segment->indexEntries;
        for (std::size_t i = entries.size(); i > 1; --i) {
            const std::uint64_t difference = entries[i - 1].streamOffset - entries[i - 2].streamOffset;
            if (!spacing)
                spacing = difference;
            else if (*spacing != difference)
                return false;
        }
    }
    return true;
}

void tnMxfIndex::scanPartition(tnMxfPartitionEntry& entry) {
    const auto parser = m_parser.lock();
    // Marked first: a partition that cannot be read is not tried again and
    // again by every search.
    entry.packRead = true;
    // Without a living parser nothing can be read, yet the entry stays marked, so setParser has to
    // come before the first search.
    if (!parser) return;
    tnEssence& essence = parser->openEssence();
    tnEssencePositionGuard back(essence);
    // hasIndex is not set here: readPartitionIndex passes what it finds to readIndexSegment, whose
    // insert marks the partition. The returned code is dropped, so a search simply goes on to the
    // next partition.
    parser->readPartitionIndex(entry.partitionOffset);
}

// ---- locating the partitions --------------------------------------------------------------------------

const tnUL* tnMxfParser::keyIfAny(tnUL& key) {
    tnEssence& essence = openEssence();
    // A key needs 16 bytes. The size is asked for again before giving up, since a file still being
    // recorded may have grown since it was last known.
    if (essence.lastKnownSize() < essence.position() + 16) essence.refreshSize();
    if (essence.lastKnownSize() < essence.position() + 16) return nullptr;
    const tnUL* label = readKey(key);
    const auto& head = key.bytes();
    // An unknown key that begins with four zero bytes is taken as empty space, not as a key, so
    // callers treat it like the end of the data.
    if (label == &key && head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0) return nullptr;
    return label;
}

// Tries the random index pack first and scans backwards without one. A result of 2 means that the
// scan found no usable partitions or essence; this and a missing footer both mark the file as
// in-record. A failed scan returns before the seed offset is looked at.
tnResult tnMxfParser::locateIndex() {
    tnEssence& essence = openEssence();
    tnEssencePositionGuard back(essence);
    m_index.setParser(weak_from_this());
    tnResult result = TN_S_OK;
    if (const auto rip = readRIP()) {
        loadRip(*rip);
    } else {
        bool footerMet = false;
        result = scanPartitionsBackwards(footerMet);
        if (result == TN_S_OK && !footerMet) {
            const tnMxfReadModeGuard smallReads(getEssence());
            // Called for its effect: it reads partitions from the end of the file until one with
            // an index turns up. The segment it returns is not needed here.
            m_index.lastIndexedSegment();
            essence.setRecordState(tnEssence::kInRecord);
            TL_WriteLog(4, tnLogModule().c_str(), L"Unable to locate footer, treating file as in-record");
        } else if (tnFailed(result)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to scan MXF file for index tables");
            return result;
        } else if (result == 2) {
            essence.setRecordState(tnEssence::kInRecord);
            TL_WriteLog(4, tnLogModule().c_str(), L"Unable to locate MXF RIP and footer, treating file as in-record");
        }
    }
    if (m_seedIndexOffset.isSet()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Reading frame index table using CDCI offset value");
        readIndexAt();
    }
    return result;
}

// Adds entries for partitions not yet in the table and leaves known ones untouched, so what was
// already learned about them is kept. The body SIDs of the pairs are not used.
void tnMxfParser::loadRip(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rip) {
    // readRIP has already turned the RIP's offsets into file positions.
    for (const auto& [bodySID, at] : rip) {
        if (m_partitionTable.count(at) == 0) m_partitionTable[at].partitionOffset = at;
    }
    // The header partition's segments were read by the header pass.
    if (!m_partitionTable.empty()) m_partitionTable.begin()->second.packRead = true;
    m_index.setParser(weak_from_this());
    // Reads partitions just until edit unit 0 is found. The remaining ones stay unread until
    // findSegment or lastIndexedSegment needs them.
    m_index.findSegment(0);
}

// Starts at the footer and follows each pack's link to the partition before it. Returns 2 when
// there is no pack to start from or no partition with essence is known at the end, and
// kBrokenPartitionChain when a link does not lead to an earlier pack.
tnResult tnMxfParser::scanPartitionsBackwards(bool& footerMet) {
    tnEssence& essence = openEssence();
    if (!essence.isRandomAccess()) return 2;
    TL_WriteLog(4, tnLogModule().c_str(),
                L"Performance Warning: Unable to locate RIP in MXF file, performing reverse scan for Partitions and "
                L"Index Table Segments");
    m_index.setParser(weak_from_this());
    essence.refreshSize();
    // Offsets in packs count from the header's pack.
    std::uint64_t offset = m_pack.footerPartition == 0 ? 0 : m_runIn + m_pack.footerPartition;
    // A footer offset at or past the end of the file is treated like a missing one, and the pack
    // is searched for instead.
    if (offset == 0 || offset >= essence.lastKnownSize()) {
        offset = findLastPartitionPack();
        if (offset == 0) return 2;
    }
    const tnMxfReadModeGuard smallReads(getEssence());
    essence.seek(offset);
    footerMet = false;
    for (;;) {
        tnUL key;
        const tnUL* label = keyIfAny(key);
        if (!label || !isPartitionPack(label)) return kBrokenPartitionChain;
        if (is(label, ul::PartitionPackFooter)) {
            if (footerMet) TL_WriteLog(4, tnLogModule().c_str(), L"File has two footer partitions");
            footerMet = true;
        }
        std::uint32_t lengthSize = 0;
        const std::uint64_t length = readBerLength64(&lengthSize);
        MXFpackHeader pack(*label);
        readPartitionPack(static_cast<std::uint8_t>(16 + lengthSize), length, pack);
        if (pack.indexSID != 0 && pack.indexByteCount != 0) {
            readPartitionIndex(offset);
            // Marked so that later searches through findSegment do not read this partition again.
            m_partitionTable[offset].packRead = true;
        }
        // A link of 0 names the header partition, where the walk stops without reading it again.
        // With packs at 0, 4096 and 90000, it visits 90000, then 4096, and ends there.
        const std::uint64_t previous = pack.previousPartition;
        if (previous == 0) {
            const bool essenceFound = std::any_of(m_partitionTable.begin(), m_partitionTable.end(),
                                                  [](const auto& entry) { return entry.second.essenceOrigin != 0; });
            return essenceFound ? TN_S_OK : 2;
        }
        // Every step must go to a lower offset. This is what ends the loop when a pack points at
        // itself or forward.
        if (m_runIn + previous >= offset) return kBrokenPartitionChain;
        offset = m_runIn + previous;
        essence.seek(offset);
    }
}

// Searches windows of up to 1 MiB, from the end of the file backwards and at most 100 of them, for
// the last partition pack. Returns 0 when none is found, so 0 cannot stand for a pack at the very
// start.
std::uint64_t tnMxfParser::findLastPartitionPack() {
    tnEssence& essence = openEssence();
    const std::uint64_t size = essence.lastKnownSize();
    constexpr std::uint64_t kWindow = 0x100000;
    const std::uint64_t window = std::min(size, kWindow);
    if (window <= 16) return 0;
    const auto& prefix = tnULDictionary::entry(ul::PartitionPackFooter).bytes();
    std::vector<std::uint8_t> buffer(window);
    std::uint64_t start = size - window;
    for (int windows = 0; windows < 100; ++windows) {
        essence.seek(start);
        readBytes(buffer.data(), static_cast<std::uint32_t>(window));
        std::uint64_t found = 0;
        // Stops 16 bytes short of the window's end so that a whole key fits in the buffer.
        // Stepping back by window - 16 makes the next window's candidates end just before this
        // one's start.
        for (std::uint64_t i = 0; i < window - 16; ++i) {
            // The first 12 bytes of the footer key serve as a filter for all three kinds of pack;
            // readKey and isPartitionPack then decide on the full key.
            if (buffer[i] != 0x06 || std::memcmp(&buffer[i], prefix.data(), 12) != 0) continue;
            const std::uint64_t candidate = start + i;
            try {
                essence.seek(candidate);
                tnUL key;
                if (!isPartitionPack(readKey(key))) continue;
                const std::uint64_t length = readBerLength64();
                // The pack must fit in the file. In the second test, length < size comes first so
                // that a huge BER length cannot wrap the sum. Later matches overwrite earlier
                // ones, which leaves the one nearest the end.
                if (candidate + length == size || (length < size && candidate + length + 16 < size)) found = candidate;
            } catch (const tnParseException&) {
                // A chance match: its BER length does not read.
            }
        }
        if (found != 0) return found;
        if (start == 0) return 0;
        start = start < window ? 0 : start - (window - 16);
    }
    return 0;
}

// Reads the pack at offset and then the index segments behind it, leaving the essence wherever
// reading stopped; scanPartition holds a position guard for that reason. Returns 2 when the data
// ends early or a segment has no length. Something other than a partition pack is skipped with
// success.
tnResult tnMxfParser::readPartitionIndex(std::uint64_t offset) {
    tnEssence& essence = openEssence();
    essence.seek(offset);
    tnUL key;
    const tnUL* label = keyIfAny(key);
    if (!label) return 2;
    std::uint32_t lengthSize = 0;
    const std::uint64_t length = readBerLength64(&lengthSize);
    if (!isPartitionPack(label)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Skipping non-partition in RIP");
        return TN_S_OK;
    }
    MXFpackHeader pack(*label);
    readPartitionPack(static_cast<std::uint8_t>(16 + lengthSize), length, pack);
    if (pack.indexSID == 0 || pack.indexByteCount == 0) return TN_S_OK;
    std::uint64_t sum = 0;
    bool segmentSeen = false;
    while (sum < pack.indexByteCount) {
        label = keyIfAny(key);
        if (!label) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Found EOF while looking for index segment");
            return 2;
        }
        const std::uint64_t valueLength = readBerLength64(&lengthSize);
        const std::uint64_t valueStart = essence.position();
        if (is(label, ul::IndexTableSegment)) {
            if (valueLength == 0) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"Found index segment but don't know how long it is - Avid audio atom?");
                return 2;
            }
            if (valueLength > std::numeric_limits<std::uint32_t>::max()) {
                failAt(valueStart, L"Index table segment too long");
            }
            readIndexSegment(static_cast<std::uint32_t>(valueLength));
            // Seeks to the end of the value, however much of it was read. The segment's own result
            // is not looked at, so one that fails by its result does not stop those after it.
            essence.seek(valueStart + valueLength);
            segmentSeen = true;
        } else {
            essence.seek(valueStart + valueLength);
            // What lies before the first segment, such as header metadata, is not part of
            // indexByteCount and is not summed. After it, everything counts, fill included.
            if (!segmentSeen) continue;
        }
        // Key, length bytes and value all count. With indexByteCount 1024, a segment of 800 + 4 +
        // 16 = 820 and a fill of 184 + 4 + 16 = 204 reach the total, and the loop ends.
        sum += valueLength + lengthSize + 16;
    }
    return TN_S_OK;
}

// Reads a run of index segments, with fill allowed between them, from the seed offset on. The
// first other key or the end of the data ends the run, which is success even if no segment was
// found.
tnResult tnMxfParser::readIndexAt() {
    tnEssence& essence = openEssence();
    essence.seek(m_seedIndexOffset.get());
    for (;;) {
        tnUL key;
        const tnUL* label = keyIfAny(key);
        if (!label) break;
        const bool segment = is(label, ul::IndexTableSegment);
        if (!segment && !is(label, ul::FillV1) && !is(label, ul::FillV2)) break;
        const std::uint64_t length = readBerLength64();
        const std::uint64_t start = essence.position();
        if (segment) {
            if (length > std::numeric_limits<std::uint32_t>::max()) break;
            readIndexSegment(static_cast<std::uint32_t>(length));
        }
        essence.seek(start + length);
    }
    return TN_S_OK;
}

// ---- offsets and sizes ---------------------------------------------------------------------------------

tnResult tnMxfParser::frameOffset(std::uint32_t editUnit, std::uint64_t& offset, std::uint32_t* size) {
    // Finds the edit unit's offset within the essence stream, measures its size if asked, and
    // turns the stream offset into a file position last, since frameSize works with stream
    // offsets. On failure, offset receives the stream offset reached so far, not a file position.
    tnEssence& essence = openEssence();
    tnEssencePositionGuard back(essence);
    std::uint64_t streamOffset = 0;
    tnResult result = TN_S_OK;
    MXFindexTableSegment* segment = m_index.findSegment(editUnit);
    if (!segment || segment->indexStartPosition < 0 ||
        static_cast<std::uint64_t>(segment->indexStartPosition) > editUnit) {
        result = kNotIndexed;
    } else if (segment->editUnitByteCount != 0) {
        // Edit unit 250 in a segment starting at 200 with 1000 bytes each lies 50 * 1000 = 50000
        // bytes into that segment. A segment before it with duration 200 and the same size adds
        // 200000, giving 250000.
        streamOffset =
            (editUnit - static_cast<std::uint64_t>(segment->indexStartPosition)) * segment->editUnitByteCount;
        // Constant-size segments are summed back to edit unit 0.
        while (segment->indexStartPosition > 0) {
            MXFindexTableSegment* before =
                m_index.findSegment(static_cast<std::uint64_t>(segment->indexStartPosition) - 1);
            // The earlier segment must be constant-size as well and start strictly lower. Without
            // the second condition, an open-ended segment could be found again and again and the
            // loop would not end.
            if (!before || before->editUnitByteCount == 0 ||
                before->indexStartPosition >= segment->indexStartPosition) {
                result = kNotIndexed;
                break;
            }
            streamOffset +=
                std::uint64_t{before->editUnitByteCount} * static_cast<std::uint64_t>(before->indexDuration);
            segment = before;
        }
    } else {
        const std::uint64_t entry = editUnit - static_cast<std::uint64_t>(segment->indexStartPosition);
        if (entry < segment->indexEntries.size())
            streamOffset = segment->indexEntries[entry].streamOffset;
        else
            result = kNotIndexed;
    }
    if (result == TN_S_OK && size) result = frameSize(editUnit, streamOffset, *size);
    // Edit unit 0 starts the stream even without an index, so its position can be given as long as
    // no size is asked. computeDuration relies on this.
    if (tnFailed(result) && editUnit == 0 && !size) {
        streamOffset = 0;
        result = TN_S_OK;
    }
    if (result != TN_S_OK) {
        offset = streamOffset;
        return result;
    }
    return toFileOffset(streamOffset, offset);
}

// Each partition with essence has an origin, the number to add to a stream offset to get a file
// position. If one partition has body offset 0 and origin 4096, and the next 1000000 and 20000,
// then stream offset 500000 maps to 504096 and 1200000 to 1220000. The walk stops at the first
// partition whose body offset lies beyond the one sought.
tnResult tnMxfParser::toFileOffset(std::uint64_t streamOffset, std::uint64_t& fileOffset) {
    std::uint64_t origin = 0;
    bool originFound = false;
    for (auto& [at, entry] : m_partitionTable) {
        if (!entry.packRead) m_index.scanPartition(entry);
        if (entry.bodyOffset > streamOffset) {
            fileOffset = streamOffset + origin;
            return TN_S_OK;
        }
        if (entry.essenceOrigin != 0) {
            origin = entry.essenceOrigin;
            originFound = true;
        }
    }
    fileOffset = streamOffset + origin;
    return originFound ? TN_S_OK : kNotIndexed;
}

// Takes the size from the segment when it is constant, else from the distance to the next edit
// unit's entry: offsets 5000 and 5800 give 800. That entry may be in another segment, or be the
// extra one a segment holds beyond its duration.
tnResult tnMxfParser::frameSize(std::uint32_t editUnit, std::uint64_t streamOffset, std::uint32_t& size) {
    size = 0;
    MXFindexTableSegment* segment = m_index.findSegment(editUnit);
    if (!segment) return kNotIndexed;
    if (segment->editUnitByteCount != 0) {
        size = segment->editUnitByteCount;
        return TN_S_OK;
    }
    // Widened first, so that the highest 32-bit edit unit does not wrap to 0.
    const std::uint64_t next = std::uint64_t{editUnit} + 1;
    if (MXFindexTableSegment* following = m_index.findSegment(next)) {
        const std::uint64_t start =
            static_cast<std::uint64_t>(std::max<std::int64_t>(following->indexStartPosition, 0));
        const std::uint64_t entry = next - start;
        if (entry > std::numeric_limits<std::uint32_t>::max()) return kNotIndexed;
        size = static_cast<std::uint32_t>(following->getEntry(static_cast<std::uint32_t>(entry)).streamOffset -
                                          streamOffset);
        return TN_S_OK;
    }
    // No entry follows, but this is the last edit unit the segment claims, so its end is looked
    // for in the essence itself.
    if (static_cast<std::int64_t>(next) == segment->indexStartPosition + segment->indexDuration) {
        size = lastEditUnitSize(streamOffset);
        return size == 0 ? kNotIndexed : TN_S_OK;
    }
    return kNotIndexed;
}

// The last indexed edit unit has no successor to measure against. A
// clip-wrapped partition's essence ends with its element; frame-wrapped
// essence ends at the next partition pack, index segment or random index
// pack, or at the partition's end.
std::uint32_t tnMxfParser::lastEditUnitSize(std::uint64_t streamOffset) {
    const tnMxfPartitionEntry* holder = nullptr;
    std::uint64_t partitionEnd = 0;
    for (auto& [at, entry] : m_partitionTable) {
        if (!entry.packRead) m_index.scanPartition(entry);
        // Takes the offset of the partition after the holder as its end. If that partition
        // qualifies as holder too, the end is cleared again and taken from the one after it.
        if (holder && partitionEnd == 0) partitionEnd = at;
        if (entry.essenceOrigin != 0 && entry.bodyOffset <= streamOffset) {
            holder = &entry;
            partitionEnd = 0;
        }
    }
    if (!holder) return 0;
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();
    // With body offset 0 and an element of 1000000 bytes, an edit unit at stream offset 960000
    // gets the remaining 40000.
    if (holder->clipEssenceLength != 0) {
        const std::uint64_t end = holder->bodyOffset + holder->clipEssenceLength;
        return end > streamOffset ? static_cast<std::uint32_t>(std::min(end - streamOffset, kMaxSize)) : 0;
    }
    tnEssence& essence = openEssence();
    if (!essence.isRandomAccess()) return 0;
    essence.refreshSize();
    if (partitionEnd == 0) partitionEnd = essence.lastKnownSize();
    const std::uint64_t start = streamOffset + holder->essenceOrigin;
    std::uint64_t at = start;
    essence.seek(at);
    while (at < partitionEnd) {
        tnUL key;
        const tnUL* label = keyIfAny(key);
        if (!label || isPartitionPack(label) || is(label, ul::IndexTableSegment) || is(label, ul::RandomIndexPack))
            break;
        std::uint32_t lengthSize = 0;
        const std::uint64_t length = readBerLength64(&lengthSize);
        // An element that claims to reach past the partition's end is not counted; the size ends
        // at the last one that fits.
        if (length > partitionEnd - at) break;
        // Key and length bytes belong to the size: an element with a 4-byte length and 50000 bytes
        // of value adds 50020.
        at += 16 + lengthSize + length;
        essence.seek(at);
    }
    return static_cast<std::uint32_t>(std::min(at - start, kMaxSize));
}

// Gives how many edit units back the key frame lies, as a positive number, where the entry stores
// it as a negative one: -7 becomes 7. Without an index or an entry the answer is 0. The recursion
// flag limits the look at the next edit unit to one level.
std::int32_t tnMxfParser::keyFrameOffset(std::uint32_t editUnit, bool recursion) {
    if (m_index.empty() && !m_index.lastIndexedSegment()) return 0;
    MXFindexTableSegment* segment = m_index.findSegment(editUnit);
    if (!segment || segment->indexEntries.empty() || segment->indexStartPosition < 0) return 0;
    const std::uint64_t entry = editUnit - static_cast<std::uint64_t>(segment->indexStartPosition);
    if (entry >= segment->indexEntries.size()) return 0;
    const std::int32_t distance = -segment->indexEntries[entry].keyFrameOffset;
    if (distance != 0 || editUnit == 0 || recursion) return distance;
    // The entry claims a key frame: the next edit unit's distance tells
    // whether it is one.
    if (editUnit == std::numeric_limits<std::uint32_t>::max()) return 0;
    const std::int32_t next = keyFrameOffset(editUnit + 1, true);
    if (next == 0) return 0;
    // Seen from one edit unit earlier, the key frame is one nearer. If unit 12 claims 0 but unit
    // 13 says 4 back, both mean unit 9, so 12 gets 3. If 13 says 1 back, 12 gets 0 and is the key
    // frame itself.
    const std::int64_t corrected = std::int64_t{next} - 1;
    if (corrected <= std::int64_t{editUnit}) return static_cast<std::int32_t>(corrected);
    if (editUnit >= 3) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Bad key frame offset %d for frame %d", static_cast<int>(corrected),
                    static_cast<int>(editUnit));
    }
    // A key frame cannot lie before edit unit 0, so the distance is cut to editUnit. The log is
    // kept for units from 3 on.
    return static_cast<std::int32_t>(editUnit);
}

// Gives 0 when there are no segments, when their sizes differ and when they are all of variable
// size, so 0 means that no single size can be used to compute with.
std::uint32_t tnMxfParser::commonEditUnitByteCount() const {
    std::set<std::uint32_t> counts;
    for (const auto& segment : m_indexSegments) counts.insert(segment->editUnitByteCount);
    return counts.size() == 1 ? *counts.begin() : 0;
}

// Uses the highest 64-bit value for no index. computeDuration tests for it, and in buildFrameTable
// the smaller slot bound takes its place.
std::uint64_t tnMxfParser::indexedDuration() {
    const MXFindexTableSegment* last = m_index.lastIndexedSegment();
    if (!last) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(last->indexStartPosition) + static_cast<std::uint64_t>(last->indexDuration);
}

std::uint32_t tnMxfParser::computeDuration() {
    if (const std::uint32_t byteCount = commonEditUnitByteCount(); byteCount != 0) {
        std::uint64_t first = 0;
        frameOffset(0, first);
        tnEssence& essence = openEssence();
        std::uint64_t end = m_pack.footerPartition;
        if (end == 0) {
            essence.refreshSize();
            end = essence.lastKnownSize();
        }
        // With one size for all edit units, the essence bytes give the count: from 4096 to
        // 10004096 at 100000 bytes each makes 100. Incomplete edit units at the end are dropped.
        m_duration = end > first ? (end - first) / byteCount : 0;
        return static_cast<std::uint32_t>(m_duration);
    }
    const std::uint64_t indexed = indexedDuration();
    if (indexed == std::numeric_limits<std::uint64_t>::max()) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(indexed);
}

// ---- the frame table -------------------------------------------------------------------------------------

namespace {
// Every edit unit of variable size has an index entry of at least 11 bytes
// in the file, so a frame table never needs more slots than the file could
// hold entries; a duration or start read from a file is not allowed to
// allocate more.
constexpr std::uint64_t kMinIndexEntryBytes = 11;
std::uint64_t slotBound(tnEssence& essence) {
    return std::max<std::uint64_t>(essence.lastKnownSize() / kMinIndexEntryBytes, 1);
}
}  // namespace

// Builds one pointer per edit unit into the entries of the segments read so far. Slots of segments
// not yet read stay null, for frameEntry to fill on demand. The table stays empty when there is no
// index or when edit units have a constant size. The pointers hold as long as the segments' entry
// vectors are not resized.
void tnMxfParser::buildFrameTable() {
    m_frameEntries.clear();
    if ((m_index.empty() && !m_index.lastIndexedSegment()) || commonEditUnitByteCount() != 0) return;
    tnEssence& essence = openEssence();
    const std::uint64_t total = std::min(indexedDuration(), slotBound(essence));
    m_frameEntries.assign(total, nullptr);
    for (const auto& segment : m_indexSegments) {
        if (segment->editUnitByteCount != 0) {
            m_frameEntries.clear();
            return;
        }
        const std::uint64_t entries = segment->indexEntries.size();
        const auto duration = static_cast<std::uint64_t>(segment->indexDuration);
        // One entry beyond the duration is accepted, as it marks where the last edit unit ends:
        // duration 250 may come with 250 or 251 entries.
        if (segment->indexDuration < 0 || entries < duration || entries > duration + 1) {
            throwMxfFailure(L"Index Table duration does not match number of index entries.", kIndexMismatch);
        }
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t slot = static_cast<std::uint64_t>(segment->indexStartPosition) + i;
            // Makes room for that extra entry when it falls just behind the last slot, still
            // within the bound.
            if (slot == m_frameEntries.size() && slot < slotBound(essence)) m_frameEntries.push_back(nullptr);
            if (slot >= m_frameEntries.size()) {
                throwMxfFailure(L"Frame index out of range", TN_E_FAIL);
            }
            m_frameEntries[slot] = &segment->indexEntries[i];
        }
    }
}

// Looks up the segment for an edit unit, reading more partitions if needed, and enters all its
// entries at once, so neighbours need no further lookup. The bound is checked before the table
// grows. A segment without entries fills nothing, which is why frameEntry tests its slot again.
void tnMxfParser::fillFrameSlots(std::uint32_t editUnit) {
    MXFindexTableSegment* segment = m_index.findSegment(editUnit);
    if (!segment) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Missing index segment for frame %d", static_cast<int>(editUnit));
        throwMxfFailure(L"Missing index segment", kIndexMismatch);
    }
    const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(segment->indexStartPosition, 0));
    const std::uint64_t end = start + segment->indexEntries.size();
    if (end > slotBound(openEssence())) throwMxfFailure(L"Frame index out of range", TN_E_FAIL);
    if (m_frameEntries.size() < end) m_frameEntries.resize(end, nullptr);
    for (std::uint64_t i = 0; i < segment->indexEntries.size(); ++i) {
        m_frameEntries[start + i] = &segment->indexEntries[i];
    }
}

// Returns the segment's own entry, not a copy, so a change made through it also shows in what
// writeIndexSegments writes. An edit unit beyond the table throws instead of growing it.
MXFindexEntry& tnMxfParser::frameEntry(std::uint32_t editUnit) {
    if (editUnit >= m_frameEntries.size()) throwMxfFailure(L"Frame index out of range", TN_E_FAIL);
    if (!m_frameEntries[editUnit]) fillFrameSlots(editUnit);
    if (!m_frameEntries[editUnit]) throwMxfFailure(L"Missing index segment", kIndexMismatch);
    return *m_frameEntries[editUnit];
}

// Starts with editUnit itself, so a key frame is its own answer. The 64-bit counter cannot wrap
// before it reaches the table's size.
std::pair<bool, std::uint32_t> tnMxfParser::nextIntraFrame(std::uint32_t editUnit) {
    for (std::uint64_t frame = editUnit; frame < m_frameEntries.size(); ++frame) {
        if (isIntra(frameEntry(static_cast<std::uint32_t>(frame)))) return {true, static_cast<std::uint32_t>(frame)};
    }
    return {false, 0};
}

// Starts one before editUnit, unlike nextIntraFrame: for 12, the first one tested is 11. For 0
// there is nothing to search.
std::pair<bool, std::uint32_t> tnMxfParser::previousIntraFrame(std::uint32_t editUnit) {
    for (std::uint32_t frame = editUnit; frame > 0; --frame) {
        if (isIntra(frameEntry(frame - 1))) return {true, frame - 1};
    }
    return {false, 0};
}

bool tnMxfParser::isOpenGopFrame(std::uint32_t editUnit) {
    if (std::uint64_t{editUnit} + 1 >= m_frameEntries.size()) return false;
    // An offset of -1 in the next entry points at editUnit itself. Anything lower means that the
    // next edit unit depends on a key frame before this one: with editUnit 12, -13 at 13 points
    // back to 0.
    return frameEntry(editUnit + 1).keyFrameOffset < -1;
}

bool tnMxfParser::isIntraFrame(std::uint32_t editUnit) {
    // Fills the slot even beyond the table's present end, where frameEntry alone would throw, so
    // this also works for edit units the table does not reach yet.
    if (editUnit >= m_frameEntries.size() || !m_frameEntries[editUnit]) fillFrameSlots(editUnit);
    return isIntra(frameEntry(editUnit));
}

std::optional<std::uint32_t> tnMxfParser::nextKeyFrame(std::uint32_t frame) {
    const auto [found, at] = nextIntraFrame(frame);
    return found ? std::optional<std::uint32_t>(at) : std::nullopt;
}

std::optional<std::uint32_t> tnMxfParser::previousKeyFrame(std::uint32_t frame) {
    const auto [found, at] = previousIntraFrame(frame);
    return found ? std::optional<std::uint32_t>(at) : std::nullopt;
}

std::optional<std::uint32_t> tnMxfParser::keyFrameDistance(std::uint32_t frame) {
    // Always holds a value; a missing index or entry shows as distance 0, not as nullopt.
    return static_cast<std::uint32_t>(keyFrameOffset(frame, false));
}

// Takes the end of the last indexed segment as the count. No index gives 0 here, unlike
// computeDuration, which gives 0xFFFFFFFF.
std::uint32_t tnMxfParser::frameCount() {
    const MXFindexTableSegment* last = m_index.lastIndexedSegment();
    if (!last) return 0;
    return static_cast<std::uint32_t>(last->indexStartPosition + last->indexDuration);
}

// ---- writing -------------------------------------------------------------------------------------------------

std::uint64_t tnMxfParser::indexByteCount(std::uint32_t kag) {
    std::uint64_t total = 0;
    for (const auto& segment : m_indexSegments) {
        if (segment->editUnitByteCount == 0) {
            // Variable-size segments always say where their index and essence lie.
            segment->writeLocationFlags();
        }
        // Aligned segment by segment, not once for the sum, because writeIndexSegments writes a
        // fill after each one.
        total += kagAlignedSize(kag, std::uint64_t{segment->size()} + 20);
    }
    return total;
}

tnResult tnMxfParser::writeIndexSegments(std::uint32_t kag, tnEssence& out) {
    if (!m_indexSegments.empty() && m_indexSegments.front()->indexStartPosition == 0) {
        // Leading B-pictures of an open GOP at the start of the file can only
        // be backward-predicted.
        auto& entries = m_indexSegments.front()->indexEntries;
        // Goes from the first entry up to the next intra or purely forward-predicted one. Flags
        // 0x00, 0x33, 0x33, 0x22 become 0x00, 0x13, 0x13 and the loop stops at 0x22. Entry 0 is
        // exempt from the stop, as it is normally intra itself. The entries are changed in place,
        // and a second call changes nothing more.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint8_t prediction = entries[i].flags & 0x30;
            if (i > 0 && (prediction == 0 || prediction == 0x20)) break;
            if (prediction == 0x10 || prediction == 0x30) entries[i].flags &= static_cast<std::uint8_t>(~0x20);
        }
    }
    for (const auto& segment : m_indexSegments) {
        TL_WriteLog(7, tnLogModule().c_str(),
                    L"Writing out index table segment with index entry array containing %d entries",
                    static_cast<int>(segment->indexEntries.size()));
        // The first failure ends the writing and is returned; the segments before it are already
        // in the output.
        if (const tnResult written = segment->write(out); tnFailed(written)) return written;
        if (const tnResult filled = out.writeKagFill(kag); tnFailed(filled)) return filled;
    }
    return TN_S_OK;
}
