#pragma once

#include <string>

#include "tnException.h"

// Logs a caught exception with context: one error line naming the operation and
// the code, then one info line per context text, in the order they were added.
void logExceptionWithContext(const tnExceptionWithContext& exception, const std::wstring& operation);
