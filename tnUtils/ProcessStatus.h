#pragma once

#include <string>

#include "tnExport.h"

// The one status text of the process, shown by its HTTP status replies.
namespace tnUtils::ProcessStatus {

TN_EXPORT void status(const std::wstring& text);
// "intialising" until the program sets a status.
TN_EXPORT std::wstring status();

}  // namespace tnUtils::ProcessStatus
