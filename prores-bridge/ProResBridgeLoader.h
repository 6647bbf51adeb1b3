#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ProResBridge.h"

// Binding of the bridge library as ProResBridge::create does it from the
// program's folder, here from a folder the caller names. Logs "ProResBridge
// not available" at level 6 under logModule when the library is missing or
// does not load, and the loader's reason at level 7.
std::shared_ptr<ProResBridge> loadProResBridge(std::int32_t mode, const std::filesystem::path& folder,
                                               const wchar_t* logModule);
