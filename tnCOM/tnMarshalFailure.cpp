/*
 * Fetches a result code's text from the shared error-string table.
 */
#include "tnMarshalFailure.h"

#include "tnErrorStrings.h"

namespace tnCom {

const wchar_t* resultText(tnResult code) { return tnErrorStrings::getInstance().getText(code); }

}  // namespace tnCom
