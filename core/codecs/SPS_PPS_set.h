#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

class TransferBuffer;

// What a codec needs beyond the essence attributes to write a stream, shared
// by the tracks, readers and writers that carry one stream.
class CodecAttrs : public std::enable_shared_from_this<CodecAttrs> {
public:
    CodecAttrs() = default;
    CodecAttrs(const CodecAttrs&) = delete;
    CodecAttrs& operator=(const CodecAttrs&) = delete;
    virtual ~CodecAttrs() = default;

    virtual std::shared_ptr<CodecAttrs> clone() const = 0;
};

// The H.264 parameter sets of one stream, as the writers store or repeat them:
// raw NAL units, each behind the start code 00 00 00 01 without trailing zero
// bytes, every unit once, ordered by their bytes.
class SPS_PPS_set : public CodecAttrs {
public:
    enum class Collection { sequence, picture };

    SPS_PPS_set() = default;

    // A new set with the same units.
    std::shared_ptr<CodecAttrs> clone() const override;

    // Adds a unit given with or without its four-byte start code.
    void addUnit(std::string_view unit, Collection collection);
    void addSequenceSet(std::string_view unit) { addUnit(unit, Collection::sequence); }
    void addPictureSet(std::string_view unit) { addUnit(unit, Collection::picture); }

    const std::set<std::string>& sequenceSets() const { return m_sequenceSets; }
    const std::set<std::string>& pictureSets() const { return m_pictureSets; }
    bool empty() const { return m_sequenceSets.empty() && m_pictureSets.empty(); }
    // Every sequence set in order, then every picture set.
    const std::string& combined() const;

private:
    std::set<std::string> m_sequenceSets;
    std::set<std::string> m_pictureSets;
    mutable std::string m_combined;
};

// Turns an access unit whose NAL units each begin with 00 00 00 01 into the
// sample form of MP4 and QuickTime: each slice, data-partition and SEI unit
// behind its length as 32 bits big-endian; the sequence and picture sets go
// into the set (a new one when none is given) and leave the buffer, as do
// delimiters, fillers and every other unit.
void toLengthPrefixedNalUnits(TransferBuffer& buffer, std::shared_ptr<SPS_PPS_set>& parameterSets);
