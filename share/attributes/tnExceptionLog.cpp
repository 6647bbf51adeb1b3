/*
 * Writes a caught exception to the log: first the operation with its code in hexadecimal, then the
 * context texts one by one at a less severe level.
 */
#include "tnExceptionLog.h"

#include "TolvernLog.h"
#include "tnLogModule.h"

void logExceptionWithContext(const tnExceptionWithContext& exception, const std::wstring& operation) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(3, module.c_str(), L"Exception caught during %s : 0x%08x", operation,
                static_cast<std::uint32_t>(exception.code()));
    for (const auto& context : exception.contexts()) {
        TL_WriteLog(6, module.c_str(), L"Exception Context: (%s)", context);
    }
}
