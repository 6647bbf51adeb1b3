#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RegistryStore.h"
#include "tnExport.h"

// The text of a registry export file, in the registry editor's style:
//
//   Windows Registry Editor Version 5.00
//   [HKEY_CURRENT_USER\Software\Tolvern\]
//   "name"="text"           @="text" is the default value as well as ""
//   "count"=dword:0000001e
//   "bytes"=hex:00,ff,10    a long list may go on in the next line after ",\"
//   "list"=hex(7):61,00,00,00,00,00
//   "other"=hex(b):...      any type as its stored bytes
//
// A value's name is quoted: \" stands for a double quote and \\ for a
// backslash; any other backslash is itself. The writer doubles a backslash only
// where it would read as an escape, so most names are written as earlier
// versions wrote them, which escaped nothing; a line whose name does not
// read with escapes is read their way (the name is everything between the
// opening quote and the quote before the first "="). A text value runs from
// the double quote after "=" to the double quote that ends the line and is
// taken as it stands: it needs no escapes, and paths such as \\host\share
// stored by earlier versions keep their backslashes.
//
// Reading is a function over the file's bytes, so it can be tried on any input.
namespace tnUtils::Registry {

// One section of a file: a key and the values written below it.
struct RegFileSection {
    std::wstring name;     // between the brackets
    std::size_t line = 0;  // numbered from 1
    // False when the section line does not end with "]": its key is unknown,
    // so none of its lines are read.
    bool nameRead = true;
    std::vector<std::pair<std::wstring, halvex::platform::RegValue>> values;
    // Lines of the section that are not a value this format describes (a
    // malformed value, text outside the format, a line that is not valid
    // UTF-8 or UTF-16), by number. Empty lines and ";" comments are not refused.
    std::vector<std::size_t> refused;
};

// The file's sections in file order. The file is UTF-8 (a byte-order mark is
// skipped) or UTF-16LE after its byte-order mark; lines end with LF or CR LF,
// and blanks and CRs around a line are not part of it. Lines before the first
// section are the file's header and are not examined.
TN_EXPORT std::vector<RegFileSection> parseRegFile(std::string_view bytes);

// The line (without its line end) that writes the value under the name, in
// UTF-8; nullopt when the format cannot carry the name (a line break, or a
// character UTF-8 cannot hold). A text value the quoted form cannot carry is
// written as hex(1) with its stored bytes, which reads back as the same value.
TN_EXPORT std::optional<std::string> regFileValueLine(std::wstring_view name, const halvex::platform::RegValue& value);

// True when a key of that name can stand in a section line and read back the same.
TN_EXPORT bool regFileCarriesKeyName(std::wstring_view name);

}  // namespace tnUtils::Registry
