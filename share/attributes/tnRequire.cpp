/*
 * Reports a failed check: the condition is logged with its place, then thrown with the same file
 * and line, so the exception points at the check and not here.
 */
#include "tnRequire.h"

#include <string>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace tn {

void requirementFailed(const char* condition, const char* file, int line, tnResult code) {
    const std::wstring text = L"Requirement failed: " + tnUtils::Strings::ToWide(condition);
    TL_WriteLog(3, tnLogModule().c_str(), L"%s (%s line %d)", text, tnUtils::Strings::ToWide(file), line);
    throw tnException(file, line, text, code);
}

}  // namespace tn
