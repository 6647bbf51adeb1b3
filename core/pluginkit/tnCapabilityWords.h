#pragma once

#include <cstdint>

// One capability word a plug-in answers for one category.
struct tnCategoryWord {
    std::uint32_t category;
    std::uint32_t word;
};

// The word of a plug-in's table for the category a host asks about: hosts may
// set flags above the low byte, which names the category; 0 for a category
// the table does not hold.
template <typename Words>
std::uint32_t capabilityWordOf(const Words& words, std::uint32_t category) {
    const std::uint32_t selected = category & 0xFF;
    for (const tnCategoryWord& entry : words) {
        if (entry.category == selected) return entry.word;
    }
    return 0;
}
