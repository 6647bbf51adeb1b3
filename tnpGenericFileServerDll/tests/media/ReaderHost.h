#pragma once

#include <memory>

#include "Module.h"
#include "TestSupport.h"
#include "tnEPIReader.h"

// A reader from the loaded plug-in's epiFactory, held as hosts hold it. The
// module stays loaded, as hosts keep their plug-ins.
inline std::shared_ptr<tnEPIReader> newPluginReader() {
    using FactoryFn = tnEPIBase* (*)(std::int32_t);
    static const FactoryFn factory = [] {
        auto module = halvex::platform::Module::load("tnpGenericFileServer.so", halvex::test::buildBin());
        const auto entry = module.function<FactoryFn>("epiFactory");
        module.keepLoaded();
        return entry;
    }();
    return std::dynamic_pointer_cast<tnEPIReader>(std::shared_ptr<tnEPIBase>(factory(tnEPIBase::kReader)));
}
