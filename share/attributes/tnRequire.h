#pragma once

#include "tnResult.h"

// A checked precondition of code that handles outside input: when the
// condition does not hold, an error line naming the condition, the source file
// and the line is logged and tnException with the caller's code is thrown.
//   TN_REQUIRE(length >= kHeaderBytes, kBadHeader);
#define TN_REQUIRE(condition, code) \
    ((condition) ? void(0) : ::tn::requirementFailed(#condition, __FILE__, __LINE__, (code)))

namespace tn {

[[noreturn]] void requirementFailed(const char* condition, const char* file, int line, tnResult code);

}  // namespace tn
