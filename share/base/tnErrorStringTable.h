#pragma once

#include <cstdint>
#include <span>

#include "tnResult.h"

// One built-in result-code text.
struct tnErrorStringEntry {
    std::uint32_t code;
    const wchar_t* text;
};

// The texts every process starts with, from the result-code table
// (tnResultCodeList.h), grouped by facility. No code occurs twice.
std::span<const tnErrorStringEntry> tnBuiltInErrorStrings();
