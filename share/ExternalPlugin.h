#pragma once

#include <cstdint>
#include <string>

#include "ServerTypes.h"

// A program a server runs on each file it receives, with its start parameter
// and how long it may take.
struct ExternalPlugin {
    EPluginType type = TYPE_NONE;
    std::wstring binary;
    std::wstring initParam;
    std::uint32_t timeoutSecs = 10;

    bool operator==(const ExternalPlugin&) const = default;
};
