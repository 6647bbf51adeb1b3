#include "ProResBridgeLoader.h"

#include <dlfcn.h>

#include <system_error>

#include "TolvernLog.h"

namespace {

// The library stays loaded for the life of the process: never closed.
void* openLibrary(const std::vector<std::filesystem::path>& folders, bool defaultSearch) {
    for (const auto& folder : folders) {
        const auto path = folder / kProResBridgeLibrary;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        if (void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    return defaultSearch ? ::dlopen(kProResBridgeLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

}  // namespace

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

std::shared_ptr<ProResBridge> loadProResBridge(std::int32_t mode, const std::vector<std::filesystem::path>& folders,
                                               bool defaultSearch, const wchar_t* logModule) {
    void* library = openLibrary(folders, defaultSearch);
    if (!library) {
        TL_WriteLog(6, logModule, L"ProResBridge not available");
        return nullptr;
    }
    const auto factory = reinterpret_cast<CreateProResBridgeFunction>(::dlsym(library, kCreateProResBridgeExport));
    if (!factory) return nullptr;
    ProResBridge* bridge = factory(mode);
    if (!bridge) return nullptr;
    return std::shared_ptr<ProResBridge>(bridge);
}

std::shared_ptr<ProResBridge> ProResBridge::create(std::int32_t mode, const wchar_t* logModule) {
    const auto folder = programFolder();
    return loadProResBridge(mode, folder.empty() ? std::vector<std::filesystem::path>{} : std::vector{folder}, true,
                            logModule);
}
