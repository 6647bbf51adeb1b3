#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "tnMXFsets.h"

class tnMxfParser;
struct tnMxfPartitionEntry;

// The index tables of one file as far as they have been read: the segments,
// ordered by BodySID, start and duration, and the partitions still to be read
// for more of them. Segments are read partition by partition, in offset
// order, only when an edit unit beyond those already read is asked for.
class tnMxfIndex {
public:
    using Segment = std::shared_ptr<MXFindexTableSegment>;
    // BodySID, then start and duration compared as unsigned: two segments
    // equal in all three are one segment, whatever their entries.
    struct Order {
        bool operator()(const Segment& a, const Segment& b) const;
    };
    using SegmentSet = std::set<Segment, Order>;

    explicit tnMxfIndex(std::map<std::uint64_t, tnMxfPartitionEntry>& partitions) : m_partitions(partitions) {}

    // The parser that reads further partitions on demand.
    void setParser(const std::weak_ptr<tnMxfParser>& parser) { m_parser = parser; }
    // Files the segment, which ended at file position end; false (and not
    // filed) for a segment equal to one held. Either way the partition holding
    // it (the last one starting before end) is marked read and indexed.
    bool insert(const Segment& segment, std::uint64_t end);
    // insert without its answer.
    void addSegment(const Segment& segment, std::uint64_t position) { insert(segment, position); }
    // The segment covering the edit unit, reading partitions as needed.
    MXFindexTableSegment* findSegment(std::uint64_t editUnit);
    // The greatest segment, once the last indexed partition has been read.
    MXFindexTableSegment* lastIndexedSegment();
    bool isConstantSpacing() const;
    // Reads the index segments of the partition; the position is kept.
    void scanPartition(tnMxfPartitionEntry& entry);

    const SegmentSet& segments() const { return m_segments; }
    bool empty() const { return m_segments.empty(); }

private:
    // The edit units [start, start + n) of a segment: n its entries, or its
    // duration when it has none.
    static bool covers(const MXFindexTableSegment& segment, std::uint64_t editUnit);
    MXFindexTableSegment* walk(std::uint64_t editUnit);

    std::map<std::uint64_t, tnMxfPartitionEntry>& m_partitions;
    SegmentSet m_segments;
    std::weak_ptr<tnMxfParser> m_parser;
    MXFindexTableSegment* m_cached = nullptr;
};

// The names under which the reading code's other callers know these.
using tnMxfIndexTables = tnMxfIndex;
using tnMxfIndexSegmentLess = tnMxfIndex::Order;
