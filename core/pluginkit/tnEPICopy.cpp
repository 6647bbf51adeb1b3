/*
 * Closes a copy source's essence file on destruction if still open.
 */
#include "tnEPICopy.h"

#include "tnEssenceFile.h"

tnEPICopyReader::CopySourceFile::~CopySourceFile() {
    if (essence && essence->isOpen()) essence->close();
}
