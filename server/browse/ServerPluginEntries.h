#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "Module.h"

class CSrvrParam;
class SrvrBrowse;
class tnEPIBase;

// The entry points a server plug-in exports, as the control server calls them.
namespace serverPlugin {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();
using FactoryFn = tnEPIBase* (*)(std::int32_t);

// Loads a server plug-in by its file name from the program's folder; an
// empty module when it does not load. The browse threads start together and
// load the same plug-in: one load at a time, so no thread looks into a
// module whose statics another thread's load is still making (the dynamic
// loader serialises that too, but out of sight of the race checker).
inline halvex::platform::Module loadModule(const std::string& fileName) {
    static std::mutex loading;
    std::lock_guard hold(loading);
    try {
        return halvex::platform::Module::load(fileName);
    } catch (const std::exception&) {
        return {};
    }
}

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
