#pragma once

#include <cstdint>

class CSrvrParam;
class SrvrBrowse;
class tnEPIBase;

// The archive plug-in's only exports. Browsing is the file server's folder
// browsing, compiled in.
extern "C" {
// The browser of the record's volume, shared by every Init for the same
// volume id; each Init needs one UnInit.
SrvrBrowse* Init(CSrvrParam* server);
void UnInit();
// 0 capabilities, 1 the archive's reader, 6 an empty file-server writer
// object; null for every other number.
tnEPIBase* epiFactory(std::int32_t interfaceNumber);
}
