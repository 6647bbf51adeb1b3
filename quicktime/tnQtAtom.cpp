/*
 * Lays out a tree of atoms and writes it depth first to an essence. Nodes are appended through
 * add() or addChild(), which link them to their parent; the upward searches for a track's kind and
 * tag follow that link. save() asks for the size first, since the header carrying it precedes the
 * content, then writes payload, children and table in that order. It finally compares the distance
 * the output position moved with the announced size, at each level of the tree.
 */
#include "tnQtAtom.h"

#include "TolvernLog.h"
#include "tnEssence.h"
#include "tnLogModule.h"

tnQtAtom::tnQtAtom(std::uint32_t atomType, std::uint32_t payload, FillFunction fillFunction, std::uint32_t entryBytes,
                   std::uint32_t entries, TableFunction tableFunction)
    : type(atomType),
      payloadSize(payload),
      entrySize(entryBytes),
      entryCount(entries),
      fill(fillFunction),
      writeTable(tableFunction) {}

tnQtAtom::~tnQtAtom() {
    // Children first, last to first.
    while (!children.empty()) children.pop_back();
}

// The returned pointer stays valid while the parent keeps the child: growing the vector moves the
// owning pointers, not the nodes.
tnQtAtom* tnQtAtom::addChild(std::unique_ptr<tnQtAtom> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

tnQtAtom* tnQtAtom::add(std::uint32_t atomType, std::uint32_t payload, FillFunction fillFunction,
                        std::uint32_t entryBytes, std::uint32_t entries, TableFunction tableFunction) {
    return addChild(std::make_unique<tnQtAtom>(atomType, payload, fillFunction, entryBytes, entries, tableFunction));
}

// A cachedSize of 0 means not computed yet, as no node is smaller than 4 bytes. A payload of 8
// with one 8-byte entry and no children gives 8 + 8 + 8 = 24.
std::uint32_t tnQtAtom::size() {
    if (cachedSize != 0) return cachedSize;
    if (type == kTerminator) {
        cachedSize = 4;
        return cachedSize;
    }
    std::uint32_t total = 8 + payloadSize + entrySize * entryCount;
    for (const auto& child : children) total += child->size();
    cachedSize = total;
    return cachedSize;
}

std::wstring tnQtAtom::typeText() const {
    std::wstring text;
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<wchar_t>((type >> shift) & 0xFF));
    return text;
}

std::int32_t tnQtAtom::trackKind() const {
    for (const tnQtAtom* node = this; node; node = node->parent) {
        if (node->kind != 0) return node->kind;
    }
    return 0;
}

std::int32_t tnQtAtom::nearestTag() const {
    for (const tnQtAtom* node = this; node; node = node->parent) {
        if (node->tag != 0) return node->tag;
    }
    return 0;
}

tnResult tnQtAtom::save(tnEssence& output, tnMov& movie, tnWriteComposition& composition, std::int32_t depth) {
    const std::uint64_t start = output.position();
    const std::uint32_t announced = size();
    if (type == kTerminator) {
        const std::uint8_t zeros[4] = {};
        output.write(zeros, 4);
    } else {
        std::uint8_t header[8];
        tnQtBytes::put32(header, announced);
        tnQtBytes::put32(header + 4, type);
        output.write(header, 8);
        if (payloadSize != 0) {
            // The vector starts zeroed, so a payload without a fill function is written as zeros.
            std::vector<std::uint8_t> payload(payloadSize);
            if (fill) fill(*this, payload.data(), movie, composition, tag);
            output.write(payload.data(), payloadSize);
        }
        for (const auto& child : children) {
            const tnResult result = child->save(output, movie, composition, depth + 1);
            // Stops at once, without the table or the size check of this node; what was written so
            // far stays in the output.
            if (tnFailed(result)) return result;
        }
        if (writeTable) writeTable(*this, output, movie, composition, tag);
    }
    // Table functions answer nothing, so a table of the wrong length shows up only here.
    const std::uint64_t written = output.position() - start;
    if (written != announced) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"tnQtAtom::save: This atom (\"%s\") promised to write %I64d bytes but actually wrote %I64d to "
                    L"file \"%s\"",
                    typeText(), static_cast<std::int64_t>(announced), static_cast<std::int64_t>(written),
                    output.getPath().get());
        return kSizeMismatch;
    }
    return TN_S_OK;
}

void tnQtBytes::writeBE32(tnEssence& output, std::uint32_t value) {
    std::uint8_t bytes[4];
    put32(bytes, value);
    output.write(bytes, 4);
}

void tnQtBytes::writeBE64(tnEssence& output, std::uint64_t value) {
    std::uint8_t bytes[8];
    put64(bytes, value);
    output.write(bytes, 8);
}
