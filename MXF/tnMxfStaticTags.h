#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tnResult.h"
#include "tnUL.h"

// The local tags that every MXF file of this system uses for the same labels:
// the primer pack of a written file lists them first, and a file being read
// keeps its own primer entries only for the tags outside this table.
struct tnMxfStaticTag {
    std::uint16_t tag;
    // Label bytes 4 to 15; every label starts 06.0E.2B.34.
    std::array<std::uint8_t, 12> tail;

    tnUL::Bytes label() const;
};

// The 115 entries in primer order.
std::span<const tnMxfStaticTag> tnMxfStaticTags();
bool isStaticLocalTag(std::uint16_t tag);

class tnEssence;
class tnULDictionary;

// The primer pack of a written file: the static tags, then the dynamic ones
// given (tag and label), or those of a wrapper's label table in its order.
tnResult mxfWritePrimerPack(tnEssence& out, const std::vector<std::pair<std::uint16_t, tnUL::Bytes>>& dynamic);
tnResult mxfWritePrimerPack(tnEssence& out, tnULDictionary& labels);
