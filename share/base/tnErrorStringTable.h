#pragma once

#include <cstdint>
#include <span>

#include "tnResult.h"

// One built-in result-code text. Codes are written as unsigned hexadecimal so
// that failure codes read as they appear in logs.
struct tnErrorStringEntry {
    std::uint32_t code;
    const wchar_t* text;
};

// The texts every process starts with, grouped by facility. No code occurs twice.
std::span<const tnErrorStringEntry> tnBuiltInErrorStrings();

// Named codes of the table, for code that returns or compares them; each
// one's text stands beside its number in tnErrorStringTable.cpp.
constexpr tnResult TN_E_SQL_STATEMENT = tnCode(0x80806010);       // "Error Executing SQL statement"
constexpr tnResult TN_E_DATABASE_OPEN = tnCode(0x80806012);       // "Failed to open the database."
constexpr tnResult TN_E_DB_INVALID_CONTENT = tnCode(0x80806013);  // "The database content is invalid"
constexpr tnResult TN_E_CAPABILITIES_READ = tnCode(0x80F06001);   // "Failed to read capabilities"

// The codes of reading, FTP and metadata delivery.
constexpr tnResult TN_E_SOURCE_OPEN = tnCode(0x80E0600E);              // "Source could not be opened."
constexpr tnResult TN_E_READ = tnCode(0x80E06034);                     // "Failed to read."
constexpr tnResult TN_E_FTP_COMMAND = tnCode(0x80E0605A);              // "FTP command failed"
constexpr tnResult TN_E_FTP_CONNECT = tnCode(0x80E0605F);              // "Failed to connect to server (FTP)"
constexpr tnResult TN_E_FTP_LOGIN = tnCode(0x80E06060);                // "Failed to login to server (FTP)"
constexpr tnResult TN_E_METADATA_OUTPUT_DELIVER = tnCode(0x8180600C);  // "Failed to deliver metadata output file."
