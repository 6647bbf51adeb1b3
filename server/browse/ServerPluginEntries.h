#pragma once

#include <cstdint>
#include <exception>

#include "Module.h"

class CSrvrParam;
class SrvrBrowse;
class tnEPIBase;

// The entry points a server plug-in exports, as the control server calls them.
namespace serverPlugin {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();
using FactoryFn = tnEPIBase* (*)(std::int32_t);

// The export, or null when the module lacks it.
template <typename Function>
Function entry(const halvex::platform::Module& module, const char* name) {
    try {
        return module.function<Function>(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace serverPlugin
