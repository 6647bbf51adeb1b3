/*
 * Gives labels their local tags and makes the parser on demand. A registration first searches by
 * exact bytes, so a label already held keeps its tag whatever tag is passed. A new label carries
 * its tag in its kind and goes through adopt into the table, or into the refused list when the
 * table turns it down; lookups search both.
 */
#include "tnMxf.h"

#include <algorithm>

#include "tnMxfParser.h"

tnMxf::tnMxf(std::shared_ptr<tnEssence> essence) : tnWrapper(std::move(essence), nullptr) {}

tnMxf::~tnMxf() = default;

std::shared_ptr<tnMxf> tnMxf::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMxf>(std::move(essence));
}

// The wrapper must already be owned by a shared_ptr, as shared_from_this throws otherwise.
std::shared_ptr<tnMxfParser> tnMxf::parser() {
    if (!m_parser) m_parser = tnMxfParser::create(std::static_pointer_cast<tnMxf>(shared_from_this()));
    return m_parser;
}

const tnUL* tnMxf::findLabel(const tnUL::Bytes& bytes) const {
    const tnUL probe(bytes);
    // The table's lookup also tries the label with trailing bytes cleared;
    // a label of its own must match in all sixteen.
    const tnUL* found = m_labelTable.lookup(&probe);
    if (found != &probe && found->bytes() == bytes) return found;
    const auto refused = std::find_if(m_refusedLabels.begin(), m_refusedLabels.end(),
                                      [&](const auto& label) { return label->bytes() == bytes; });
    return refused == m_refusedLabels.end() ? nullptr : refused->get();
}

std::uint16_t tnMxf::adopt(std::unique_ptr<tnUL> label) {
    const auto tag = static_cast<std::uint16_t>(label->kind());
    const std::uint32_t refusedBefore = m_labelTable.refusedCount();
    // Ownership leaves the unique_ptr before the insert. A rise in the refused count means the
    // table did not take the label, so the refused list becomes its owner.
    tnUL* raw = label.release();
    m_labelTable.insert(raw);
    if (m_labelTable.refusedCount() != refusedBefore) m_refusedLabels.emplace_back(raw);
    return tag;
}

std::uint16_t tnMxf::registerLabel(const tnUL& label, std::uint16_t tag) {
    if (const tnUL* held = findLabel(label.bytes())) return static_cast<std::uint16_t>(held->kind());
    auto made = std::make_unique<tnUL>(label);
    // Only a tag of 0 draws from the counter. The first dynamic tag, 0x8000, is held as -32768 and
    // casts back to 0x8000.
    made->setKind(static_cast<std::int16_t>(tag != 0 ? tag : m_nextDynamicTag++));
    return adopt(std::move(made));
}

std::uint16_t tnMxf::registerNewLabel(const std::array<std::uint8_t, 12>& tail, const std::wstring& name,
                                      const std::array<std::uint8_t, 4>& head) {
    tnUL::Bytes bytes;
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(tail.begin(), tail.end(), bytes.begin() + 4);
    if (const tnUL* held = findLabel(bytes)) return static_cast<std::uint16_t>(held->kind());
    // Not a dictionary entry: references to it copy it, as the table's labels
    // go when it is cleared.
    auto made = std::make_unique<tnUL>(bytes);
    made->setName(name);
    made->setKind(static_cast<std::int16_t>(m_nextDynamicTag++));
    return adopt(std::move(made));
}

void tnMxf::clearLabels() {
    m_labelTable.clear();
    m_refusedLabels.clear();
}

void tnMxf::setHeaderReserve(std::uint32_t bytes) {
    if (m_parser) m_parser->setHeaderReserve(bytes);
}
