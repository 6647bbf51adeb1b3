#pragma once

#include <string>

#include "tnExport.h"

// External processes and facts about this process and machine.
namespace tnUtils::Process {

// This computer's name (the host name without its domain); empty on failure.
TN_EXPORT std::wstring GetComputerNameW();

}  // namespace tnUtils::Process
