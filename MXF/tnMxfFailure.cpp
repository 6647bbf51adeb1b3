/*
 * Throws a tnException for the caller's site, building the wide file name for the log only when
 * level 7 is enabled.
 */
#include "tnMxfFailure.h"

#include "TolvernLog.h"
#include "tnLogModule.h"

void throwMxfFailure(const std::wstring& message, tnResult code, const tn::ThrowSite& site) {
    if (TL_WouldLog(7)) {
        TL_WriteDebugLog(7, tnLogModule().c_str(), tnUtils::Strings::ToWide(site.file()).c_str(), site.line(),
                         L"Throwing an exception");
    }
    TN_THROW_FROM(site, tnException, message, code);
}
