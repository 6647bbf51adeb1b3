#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnUL.h"
#include "tnWrapper.h"

class tnMxfParser;

// The MXF wrapper: it owns the file's parser and the table of labels that the
// file uses under dynamic local tags. Header-metadata sets whose items have no
// fixed local tag ask the wrapper for one while they are built; the parser
// enters a file's own dynamic tags from its primer pack first, so the sets of
// a file being read are declared under the file's tags.
class tnMxf : public tnWrapper {
public:
    static constexpr std::uint16_t kFirstDynamicTag = 0x8000;

    explicit tnMxf(std::shared_ptr<tnEssence> essence);
    ~tnMxf() override;

    static std::shared_ptr<tnMxf> create(std::shared_ptr<tnEssence> essence);

    // The parser, made on first use.
    std::shared_ptr<tnMxfParser> parser();
    // The parser when one was made, else empty.
    const std::shared_ptr<tnMxfParser>& currentParser() const { return m_parser; }

    // The tag the table holds for the label; else the label enters the table
    // under tag, or under the next free dynamic tag when tag is 0.
    virtual std::uint16_t registerLabel(const tnUL& label, std::uint16_t tag);
    // The tag the table holds for the label 06.0E.2B.34 (head) + tail; else the
    // label enters the table under the next free dynamic tag.
    virtual std::uint16_t registerNewLabel(const std::array<std::uint8_t, 12>& tail, const std::wstring& name,
                                           const std::array<std::uint8_t, 4>& head = {0x06, 0x0E, 0x2B, 0x34});
    // Empties the table; the next new label still gets a fresh tag.
    virtual void clearLabels();
    // Hands the writer's extra header fill to the parser, when there is one.
    virtual void setHeaderReserve(std::uint32_t bytes);

    // The label the table holds with exactly these bytes, or null.
    const tnUL* findLabel(const tnUL::Bytes& bytes) const;
    // In the table's order (ascending hash); labels the table refused are not listed.
    tnULDictionary& labelTable() { return m_labelTable; }
    std::uint16_t nextDynamicTag() const { return m_nextDynamicTag; }
    void setNextDynamicTag(std::uint16_t tag) { m_nextDynamicTag = tag; }

private:
    // Adopts a label carrying its tag in its kind; returns the tag.
    std::uint16_t adopt(std::unique_ptr<tnUL> label);

    std::shared_ptr<tnMxfParser> m_parser;
    tnULDictionary m_labelTable;
    // Labels whose hash another label of the table already has: kept here so
    // that they keep their tags.
    std::vector<std::unique_ptr<tnUL>> m_refusedLabels;
    std::uint16_t m_nextDynamicTag = kFirstDynamicTag;
};
