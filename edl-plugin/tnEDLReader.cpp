/*
 * Binds the node reader to the EDL root name and answers the version test.
 */
#include "tnEDLReader.h"

#include "tnEDLValueReaders.h"

tnEDLReader::tnEDLReader() : tnXobjReader(kEdlRootName) {}

bool tnEDLReader::isVersion2() const { return root() && isEdlVersion2(*root()); }
