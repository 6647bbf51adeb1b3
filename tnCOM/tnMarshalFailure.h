#pragma once

#include "tnResult.h"

namespace tnCom {

// Throws tnException with the code, its text from the system's error-code
// message table, and the caller's source file and line.
[[noreturn]] void marshalFailure(tnResult code, const char* file, int line);
// The table's text of a code, valid for the life of the process.
const wchar_t* resultText(tnResult code);

}  // namespace tnCom

#define TNCOM_FAIL(code) ::tnCom::marshalFailure((code), __FILE__, __LINE__)
