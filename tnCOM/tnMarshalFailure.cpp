#include "tnMarshalFailure.h"

#include "tnErrorStrings.h"
#include "tnException.h"

namespace tnCom {

const wchar_t* resultText(tnResult code) { return tnErrorStrings::getInstance().getText(code); }

void marshalFailure(tnResult code, const char* file, int line) {
    throw tnException(file, line, resultText(code), code);
}

}  // namespace tnCom
