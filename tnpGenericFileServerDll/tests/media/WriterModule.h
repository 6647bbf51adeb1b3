// The plug-in's writer as the engine reaches it: the module loaded by name
// from the build's folder (once per test process), interface 4 asked of its
// factory, and a folder destination for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "IReaderClip.h"
#include "Module.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"

namespace gfs_test {

using FactoryFn = tnEPIBase* (*)(std::int32_t);

inline FactoryFn pluginFactory() {
    static const halvex::platform::Module* module = new halvex::platform::Module(
        halvex::platform::Module::load("tnpgenericfileserver.so", halvex::test::buildBin()));
    return module->function<FactoryFn>("epiFactory");
}

// A destination of the folder, the output named "clip".
inline SrvrParam folderDestination(const std::filesystem::path& folder, std::uint32_t wrapper,
                                   const std::wstring& attributes = L"", const std::wstring& dynamicPath = L"") {
    SrvrParam d;
    d.path = tnUtils::Strings::ToWide(folder.string());
    d.file = L"clip";
    d.dynamicPath = dynamicPath;
    d.videoWrapper = wrapper;
    d.serverAttributes = attributes;
    d.transportType = TRANSPORT_SMB;
    return d;
}

// The transfer through a writer of the plug-in, as the engine runs it.
inline tnResult writeWithPlugin(compositionInfo& info, SrvrParam& d, IReaderClip* host) {
    std::unique_ptr<tnEPIBase> object(pluginFactory()(tnEPIBase::kWriter));
    auto* writer = dynamic_cast<tnEPIWriter*>(object.get());
    EXPECT_NE(writer, nullptr);
    if (!writer) return TN_E_FAIL;
    return writer->transfer(info, d, host);
}

}  // namespace gfs_test
