#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// A copy of the sampling with one key set: tables of cases read as one line each.
inline tnVS with(tnVS vs, const std::wstring& key, std::int32_t value) {
    vs.set(key, value);
    return vs;
}

inline tnVS with(tnVS vs, const std::wstring& key, const wchar_t* value) {
    vs.set(key, value);
    return vs;
}
