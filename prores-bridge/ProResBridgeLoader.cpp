#include "ProResBridgeLoader.h"

#include <system_error>

#include "Module.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace {

using halvex::platform::Module;

std::wstring reasonOf(const std::system_error& failure) { return tnUtils::Strings::ToWide(failure.what()); }

}  // namespace

std::shared_ptr<ProResBridge> loadProResBridge(std::int32_t mode, const std::filesystem::path& folder,
                                               const wchar_t* logModule) {
    Module library;
    try {
        library = Module::load(kProResBridgeLibrary, folder);
    } catch (const std::system_error& failure) {
        TL_WriteLog(6, logModule, L"ProResBridge not available");
        TL_WriteLog(7, logModule, L"%s", reasonOf(failure));
        return nullptr;
    }
    CreateProResBridgeFunction factory = nullptr;
    try {
        factory = library.function<CreateProResBridgeFunction>(kCreateProResBridgeExport);
    } catch (const std::system_error&) {
        return nullptr;
    }
    // The objects the bridge makes live in its code: it stays loaded for the
    // rest of the process, and each load only counts up the loader's hold.
    library.keepLoaded();
    ProResBridge* bridge = factory(mode);
    if (!bridge) return nullptr;
    return std::shared_ptr<ProResBridge>(bridge);
}

std::shared_ptr<ProResBridge> ProResBridge::create(std::int32_t mode, const wchar_t* logModule) {
    return loadProResBridge(mode, halvex::platform::programFolder(), logModule);
}
