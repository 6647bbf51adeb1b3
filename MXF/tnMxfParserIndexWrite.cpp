// The writer's index tables: segments opened and continued as they fill, the
// cache that holds a long-GOP picture's entry until its GOP is stored and its
// temporal offset known, and the discharge and gathering of segments around
// body partitions and the footer.
#include <algorithm>

#include "KLVWriter.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

// The most entries of size entrySize one 16-bit item length can hold.
std::size_t segmentCapacity(unsigned entrySize) { return 65527u / entrySize; }

// Written just before addIndexEntry throws on a clash, so the log shows the refused entry. The
// temporal reference is sign-extended and then printed as unsigned: -1 appears as 4294967295.
void logCachedEntry(const tnMxfIndexCacheEntry& entry) {
    TL_WriteLog(7, L"MXF Index Entry",
                L"Stream Offset : %llu Flags : %u GOP Position : %u Temporal Reference : %u Key Frame Offset : %d",
                static_cast<unsigned long long>(entry.streamOffset), static_cast<unsigned>(entry.flags),
                static_cast<unsigned>(entry.gopPosition),
                static_cast<std::uint32_t>(static_cast<std::int32_t>(entry.temporalReference)),
                static_cast<int>(entry.keyFrameOffset));
}

}  // namespace

// Appends a segment to m_indexSegments and, if out is given, hands it back too. The newest segment
// is at the back, which is where appendIndexEntry writes.
tnResult tnMxfParser::addIndexTableSegment(bool align, std::uint64_t editRate, std::uint64_t start,
                                           std::uint64_t duration, std::uint32_t editUnitByteCount,
                                           std::uint32_t indexSID, std::uint32_t bodySID,
                                           const tnMxfDeltaLayout* layout, std::shared_ptr<MXFindexTableSegment>* out) {
    auto segment = std::make_shared<MXFindexTableSegment>();
    segment->newInstanceUid();
    segment->indexEditRate = editRate;
    segment->indexStartPosition = static_cast<std::int64_t>(start);
    segment->indexDuration = static_cast<std::int64_t>(duration);
    segment->indexSID = indexSID;
    segment->bodySID = bodySID;
    // With align set, the unit size is brought to the partition pack's KAG size, to match units
    // that are padded in the file.
    segment->editUnitByteCount =
        align ? static_cast<std::uint32_t>(kagAlignedSize(m_pack.kagSize, editUnitByteCount)) : editUnitByteCount;
    if (layout) segment->setDeltaEntries(*layout);
    m_indexSegments.push_back(segment);
    if (out) *out = segment;
    // The wrapper, when there is one, is told only after the segment is in the list and filled in.
    if (const auto wrapper = getWrapper()) wrapper->writerSetListed(*segment);
    return TN_S_OK;
}

// Opens an empty segment that starts where the last one ends: a start of 0 and a duration of 250
// give a new start of 250. The byte count is passed unaligned because any rounding was done when
// the first segment was made.
std::shared_ptr<MXFindexTableSegment> tnMxfParser::continueSegment(const MXFindexTableSegment& last) {
    std::shared_ptr<MXFindexTableSegment> next;
    addIndexTableSegment(false, last.indexEditRate,
                         static_cast<std::uint64_t>(last.indexStartPosition + last.indexDuration), 0,
                         last.editUnitByteCount, last.indexSID, last.bodySID, nullptr, &next);
    // The layout is copied from the last segment since none was passed above; entries that
    // continue the table must be read with the same deltas.
    next->copyDeltaEntries(last);
    return next;
}

// Writes straight to the last segment, so calls must come in stored order. A segment has to be
// open already; otherwise nothing is written and kNoIndexSegment is returned.
tnResult tnMxfParser::appendIndexEntry(std::uint64_t streamOffset, std::int8_t temporalOffset,
                                       std::int8_t keyFrameOffset, std::uint8_t flags, std::uint32_t thirdSliceOffset,
                                       std::uint8_t withSystemItem, std::uint32_t firstSliceOffset,
                                       std::uint32_t secondSliceOffset) {
    if (m_indexSegments.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Trying to add index table entry but no segment initialised.");
        return kNoIndexSegment;
    }
    std::uint32_t slices[3] = {};
    int sliceCount = 0;
    // Zero means that there is no such slice, and the others close up: offsets 0, 500 and 900
    // become two slices, 500 and 900.
    for (const std::uint32_t offset : {firstSliceOffset, secondSliceOffset, thirdSliceOffset})
        if (offset != 0) slices[sliceCount++] = offset;
    std::shared_ptr<MXFindexTableSegment> segment = m_indexSegments.back();
    // An entry takes 11 bytes plus 4 for each slice. Without slices 5957 entries fit a segment,
    // with two slices 3448; the next entry then opens a new one.
    if (segment->indexEntries.size() >= segmentCapacity(11 + 4 * static_cast<unsigned>(sliceCount)))
        segment = continueSegment(*segment);
    if (sliceCount > 0) segment->sliceCount = static_cast<std::uint8_t>(sliceCount);
    segment->addIndexEntry(streamOffset, slices, sliceCount, temporalOffset, keyFrameOffset, flags, 1);
    // A fixed unit size would contradict per-unit entries; 0 tells readers to look up the offsets
    // in the entry array.
    segment->editUnitByteCount = 0;
    if (temporalOffset != 0) {
        // The element that holds the picture is reordered in this edit unit.
        const std::size_t k = (withSystemItem ? 1u : 0u) + (firstSliceOffset ? 1u : 0u) + (secondSliceOffset ? 1u : 0u);
        // k counts the elements that come before the picture: with a system item and a first slice
        // offset it is 2. The bound check covers segments that have fewer delta entries or none.
        if (k < segment->deltaEntries.size()) segment->deltaEntries[k].posTableIndex = -1;
    }
    return TN_S_OK;
}

// Moves the cache into the segments in the order of arrival and empties it. Entries without an
// offset get 0; with defaultOffsets set, so do those that have one.
void tnMxfParser::appendCachedEntries(bool defaultOffsets) {
    for (const tnMxfIndexCacheEntry& entry : m_indexEntryCache) {
        const std::int8_t offset = !defaultOffsets && entry.temporalOffset.isSet() ? entry.temporalOffset.get() : 0;
        appendIndexEntry(entry.streamOffset, offset, static_cast<std::int8_t>(entry.keyFrameOffset), entry.flags,
                         entry.thirdSliceOffset, entry.withSystemItem, entry.firstSliceOffset, entry.secondSliceOffset);
    }
    m_indexEntryCache.clear();
}

// Works out temporal offsets within the cached GOP and writes it out only when it is complete.
// Otherwise the cache stays, with the offsets found so far, for a later call.
void tnMxfParser::resolveTemporalOffsets() {
    if (m_indexEntryCache.empty()) return;
    std::int16_t least = m_indexEntryCache.front().temporalReference;
    for (const auto& entry : m_indexEntryCache) least = std::min(least, entry.temporalReference);
    // References are counted from the smallest in the cache, so that they can be compared with
    // stored positions that start at 0.
    for (auto& entry : m_indexEntryCache)
        entry.temporalReference = static_cast<std::int16_t>(entry.temporalReference - least);
    // The picture displayed at q's display position is stored at the entry
    // whose stored position equals that display position.
    for (auto& q : m_indexEntryCache) {
        const auto r =
            std::find_if(m_indexEntryCache.begin(), m_indexEntryCache.end(), [&](const tnMxfIndexCacheEntry& e) {
                return static_cast<std::int32_t>(e.gopPosition) == q.temporalReference;
            });
        // Either the entry for this display position has not arrived yet, or an earlier pass has
        // already set its offset.
        if (r == m_indexEntryCache.end() || r->temporalOffset.isSet()) continue;
        // Pictures stored as I P B B with references 0, 3, 1, 2 show the method: P, stored at 1
        // and shown at 3, gives entry 3 the offset 1 - 3 = -2. The entries end up with 0, 1, 1,
        // -2.
        r->temporalOffset.set(
            static_cast<std::int8_t>(static_cast<std::uint8_t>(q.gopPosition & 0xFF) - q.temporalReference));
        q.matched = true;
    }
    // Both conditions are needed: an entry may have received its offset while its own picture
    // still waits for the entry at its display position.
    const bool resolved =
        std::all_of(m_indexEntryCache.begin(), m_indexEntryCache.end(),
                    [](const tnMxfIndexCacheEntry& e) { return e.temporalOffset.isSet() && e.matched; });
    if (resolved) {
        appendCachedEntries(false);
        return;
    }
    // The original references return because the next call subtracts the minimum again; entries
    // added meanwhile would otherwise be counted from another base.
    for (auto& entry : m_indexEntryCache)
        entry.temporalReference = static_cast<std::int16_t>(entry.temporalReference + least);
}

tnResult tnMxfParser::addIndexEntry(std::uint64_t streamOffset, std::uint16_t gopPosition,
                                    std::int16_t temporalReference, std::int8_t keyFrameOffset, std::uint8_t flags,
                                    std::uint32_t thirdSliceOffset, std::uint8_t withSystemItem,
                                    std::uint32_t firstSliceOffset, std::uint32_t secondSliceOffset) {
    tnMxfIndexCacheEntry entry;
    entry.streamOffset = streamOffset;
    entry.gopPosition = gopPosition;
    entry.temporalReference = temporalReference;
    entry.keyFrameOffset = keyFrameOffset;
    entry.flags = flags;
    entry.thirdSliceOffset = thirdSliceOffset;
    entry.withSystemItem = withSystemItem;
    entry.firstSliceOffset = firstSliceOffset;
    entry.secondSliceOffset = secondSliceOffset;
    try {
        // Position 0 starts a new GOP, so the cached one must be finished first. Its positions
        // would otherwise collide with the new ones.
        if (!m_indexEntryCache.empty() && gopPosition == 0) {
            resolveTemporalOffsets();
            if (!m_indexEntryCache.empty()) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"Received new GOP start but have not received all required frames to finish previous GOP");
                for (auto& cached : m_indexEntryCache) cached.matched = true;
                // The old GOP is incomplete, so its entries are written with offset 0 throughout,
                // including those whose offset had been found.
                appendCachedEntries(true);
            }
        }
        const bool clash = std::any_of(m_indexEntryCache.begin(), m_indexEntryCache.end(),
                                       [&](const tnMxfIndexCacheEntry& e) { return e.gopPosition == gopPosition; });
        // Two entries at one position would make the lookup in resolveTemporalOffsets ambiguous,
        // so a duplicate is refused before it enters the cache.
        if (clash) {
            logCachedEntry(entry);
            TN_THROW(tnException, L"Failed to add MXF index entry to cache.", kIndexCacheClash);
        }
        m_indexEntryCache.push_back(entry);
    } catch (const tnException& failure) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%ls", failure.message().c_str());
        throw tnException(failure);
    }
    return TN_S_OK;
}

// Empties the cache at the end of the stream or before an uncached entry. Unlike the start of a
// new GOP, this keeps the offsets already found and uses 0 only for the rest.
tnResult tnMxfParser::flushIndexEntryCache() {
    resolveTemporalOffsets();
    if (m_indexEntryCache.empty()) return TN_S_OK;
    for (const auto& entry : m_indexEntryCache) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Flushing cached index table entry%ls",
                    entry.temporalOffset.isSet() ? L"" : L" with no temporal offset (defaulted to 0)");
    }
    appendCachedEntries(false);
    return TN_S_OK;
}

tnResult tnMxfParser::addIndexEntryUncached(std::uint64_t streamOffset, std::int8_t keyFrameOffset, std::uint8_t flags,
                                            std::uint32_t thirdSliceOffset, std::uint8_t withSystemItem,
                                            std::uint32_t firstSliceOffset, std::uint32_t secondSliceOffset) {
    // Cached pictures were stored earlier, so they have to enter the table before this entry or
    // the index order would no longer follow the stream.
    flushIndexEntryCache();
    return appendIndexEntry(streamOffset, 0, keyFrameOffset, flags, thirdSliceOffset, withSystemItem, firstSliceOffset,
                            secondSliceOffset);
}

// Sets the filled segments aside and leaves one empty segment that carries on from them. Entries
// still in the cache are not touched; they go into the new segment once their offsets are settled.
tnResult tnMxfParser::dischargeIndexSegments() {
    if (m_indexSegments.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Trying to discharge index tables but none initialised.");
        return kNoIndexSegment;
    }
    const std::shared_ptr<MXFindexTableSegment> fresh = continueSegment(*m_indexSegments.back());
    // continueSegment has already appended the new segment, so it is taken off before the others
    // are moved. From A and B the list becomes A, B, C; A and B are set aside, and C alone
    // remains.
    m_indexSegments.pop_back();
    m_dischargedSegments.insert(m_dischargedSegments.end(), m_indexSegments.begin(), m_indexSegments.end());
    m_indexSegments.assign(1, fresh);
    return TN_S_OK;
}

void tnMxfParser::gatherIndexSegments() {
    // The discharged segments are older and go in front, which restores the order of their start
    // positions.
    m_indexSegments.insert(m_indexSegments.begin(), m_dischargedSegments.begin(), m_dischargedSegments.end());
    m_dischargedSegments.clear();
    // Runs over the whole joined list, so segments discharged earlier are included.
    for (const auto& segment : m_indexSegments) segment->writeLocationFlags();
}
