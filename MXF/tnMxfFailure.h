#pragma once

#include <string>

#include "tnException.h"
#include "tnResult.h"

// The MXF code's failures that are not about bytes at a position (the file's
// structure, an attribute the writers cannot describe): said first in the
// debug log as "Throwing an exception" with the caller's file and line, then
// thrown as a plain tnException from there. Failures of the bytes are
// tnKlvParser::fail, which adds the path text and the position.
[[noreturn]] void throwMxfFailure(const std::wstring& message, tnResult code,
                                  const tn::ThrowSite& site = tn::ThrowSite::here());
