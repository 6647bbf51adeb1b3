#pragma once

#include <cstdint>

// 32-bit result codes: bit 31 marks a failure, bits 16..27 the module, the low
// 16 bits the number within the module. Codes cross module and process
// boundaries as plain integers.
using tnResult = std::int32_t;

constexpr tnResult tnCode(std::uint32_t value) { return static_cast<tnResult>(value); }

constexpr tnResult TN_S_OK = 0;
constexpr tnResult TN_E_FAIL = tnCode(0x80004005);
constexpr tnResult TN_E_NOTIMPL = tnCode(0x80004001);

constexpr bool tnSucceeded(tnResult r) { return r >= 0; }
constexpr bool tnFailed(tnResult r) { return r < 0; }
