#pragma once

#include <cstdint>

class CSrvrParam;
class SrvrBrowse;
class tnEPIBase;

// The plug-in's only exports. Hosts load the module from the program's folder
// and look these up by name.
extern "C" {
// The browser of the record's volume, shared by every Init for the same
// volume id; null when the share cannot be connected. Each Init needs one
// UnInit, also when it returned null.
SrvrBrowse* Init(CSrvrParam* server);
// When the last Init is matched, every browser is stopped and deleted.
void UnInit();
// A new object of the interface number, owned by the caller; null for numbers
// this plug-in does not serve.
tnEPIBase* epiFactory(std::int32_t interfaceNumber);
}
