#pragma once

#include <string>

#include "tnExport.h"

// Named places in a program where it ends itself once a crash was primed for
// that place, so fail-over can be tried out. Place names compare without
// regard to case.
namespace tnUtils::Crashing {

TN_EXPORT void primeCrash(const std::wstring& place);
TN_EXPORT void defuseCrash(const std::wstring& place);
TN_EXPORT bool shouldCrash(const std::wstring& place);
// When primed: logs the planned crash, gives the log line 100 ms to reach the
// log service, then ends the process at once with exit code 1 (no clean-up,
// as a real crash would).
TN_EXPORT void crashIfRequired(const std::wstring& place);

}  // namespace tnUtils::Crashing
