#include "tnErrorStringTable.h"

namespace {

constexpr tnErrorStringEntry kBuiltIn[] = {
#define TN_RESULT_CODE(value, name, text) {value, text},
#include "tnResultCodeList.h"
#undef TN_RESULT_CODE
};

// The compiler refuses a name given twice; this refuses a value given twice.
consteval bool valuesUnique() {
    for (std::size_t i = 0; i < std::size(kBuiltIn); ++i)
        for (std::size_t j = i + 1; j < std::size(kBuiltIn); ++j)
            if (kBuiltIn[i].code == kBuiltIn[j].code) return false;
    return true;
}
static_assert(valuesUnique(), "a result code's value occurs twice in tnResultCodeList.h");

}  // namespace

std::span<const tnErrorStringEntry> tnBuiltInErrorStrings() { return kBuiltIn; }
