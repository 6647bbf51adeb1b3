#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ProResBridge.h"

// Binding of the bridge library, as ProResBridge::create does it, with the
// places to look made explicit: each folder in turn, then (when asked) the
// dynamic linker's default search by name. Logs "ProResBridge not available"
// at level 6 under logModule when no library loads.
std::shared_ptr<ProResBridge> loadProResBridge(std::int32_t mode, const std::vector<std::filesystem::path>& folders,
                                               bool defaultSearch, const wchar_t* logModule);

// The folder of the running program.
std::filesystem::path programFolder();
