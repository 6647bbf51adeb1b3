#pragma once

#include "tnException.h"
#include "tnResult.h"

namespace tnCom {

// The table's text of a code, valid for the life of the process.
const wchar_t* resultText(tnResult code);

}  // namespace tnCom

// Throws tnException with the code and its text from the system's error-code
// message table, recording this source file and line.
#define TNCOM_FAIL(code) TN_THROW(tnException, ::tnCom::resultText(code), (code))
