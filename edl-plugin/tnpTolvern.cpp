// The EDL plug-in's module, tnpTolvern.so: hosts load it by name and ask its
// epiFactory for the EDL reader (interface 3).
#include <cstdint>

#include "tnEPIBase.h"
#include "tnExport.h"
#include "tnLogModule.h"
#include "tnTolvernEDLReader.h"

namespace {

// Every line of the plug-in's own code carries the plug-in's name.
const bool kLogModuleSet = [] {
    tnSetLogModule(L"TolvernDll");
    return true;
}();

}  // namespace

extern "C" {

TN_EXPORT tnEPIBase* epiFactory(std::int32_t interfaceNumber) {
    switch (interfaceNumber) {
        case tnEPIBase::kEDLReader:
            return new tnTolvernEDLReader;
        default:
            return nullptr;
    }
}

}  // extern "C"
