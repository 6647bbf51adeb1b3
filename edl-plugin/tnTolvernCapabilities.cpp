/*
 * Looks up a category's capability word in a fixed table and gives 0 where the table has no entry.
 */
#include "tnTolvernCapabilities.h"

#include <array>

namespace {

struct CategoryWord {
    std::uint32_t category;
    std::uint32_t word;
};

constexpr std::array<CategoryWord, 3> kWords{{{1, 0x2005}, {2, 0x10}, {16, 0x7C}}};

}  // namespace

std::uint32_t tnTolvernCapabilities::capabilities(std::uint32_t category) const {
    // 0x102 selects 2 and so gives 0x10.
    const std::uint32_t selected = category & 0xFF;
    for (const CategoryWord& entry : kWords) {
        if (entry.category == selected) return entry.word;
    }
    return 0;
}
