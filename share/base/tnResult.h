#pragma once

#include <cstdint>

// 32-bit result codes: bit 31 marks a failure, bits 16..27 the module, the low
// 16 bits the number within the module. Codes cross module and process
// boundaries as plain integers.
using tnResult = std::int32_t;

constexpr tnResult tnCode(std::uint32_t value) { return static_cast<tnResult>(value); }

constexpr bool tnSucceeded(tnResult r) { return r >= 0; }
constexpr bool tnFailed(tnResult r) { return r < 0; }

// Every code's name (TN_S_OK, TN_E_FAIL, TN_E_DB_MOVIE_RETRIEVE...), from the
// result-code table.
#define TN_RESULT_CODE(value, name, text) inline constexpr tnResult name = tnCode(value);
#include "tnResultCodeList.h"
#undef TN_RESULT_CODE
