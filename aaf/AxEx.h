#pragma once

#include <string>

#include "tnErrorStringTable.h"
#include "tnException.h"

// The failures of the AAF object layer. AxExHResult is an operation that
// answered a failing result code (the code, a text naming the operation, and
// where it was raised); AxEx without a code of its own is a failure told by
// its text alone. Both are raised through throwFailure, throwText or checkResult,
// which first log "Throwing an exception" at debug level with the place.
class AxEx : public tnException {
public:
    using tnException::tnException;
    // The operation or failure, as the layer words it.
    const std::wstring& wideText() const { return message(); }
};

class AxExHResult : public AxEx {
public:
    using AxEx::AxEx;
    tnResult failedCode() const { return code(); }
};

namespace aaf {

[[noreturn]] void throwFailure(tnResult code, const std::wstring& what, tn::ThrowSite site = tn::ThrowSite::here());
[[noreturn]] void throwText(const std::wstring& what, tn::ThrowSite site = tn::ThrowSite::here());
// Raises AxExHResult when the code is a failure.
inline void checkResult(tnResult code, const wchar_t* what, tn::ThrowSite site = tn::ThrowSite::here()) {
    if (tnFailed(code)) throwFailure(code, what, site);
}

}  // namespace aaf
