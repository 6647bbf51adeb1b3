#pragma once

#include <cstdint>
#include <span>

// One built-in result-code text. Codes are written as unsigned hexadecimal so
// that failure codes read as they appear in logs.
struct tnErrorStringEntry {
    std::uint32_t code;
    const wchar_t* text;
};

// The texts every process starts with, grouped by facility. No code occurs twice.
std::span<const tnErrorStringEntry> tnBuiltInErrorStrings();
