#pragma once

#include <string>

#include "RegistryStore.h"
#include "tnExport.h"
#include "tnPath.h"
#include "tnResult.h"

namespace tnUtils::Registry {

// Saves a registry key with all its values and subkeys to a text file in the
// registry editor's export style, and writes such a file back below a key.
//
// The file is UTF-8 with LF line ends (CR LF is read as well, and so is a
// UTF-16LE file with its byte-order mark); RegFile.h describes its lines. A
// text value is written between double quotes as stored; one the quoted form
// cannot carry (line breaks, a malformed value) is written as hex(1): its
// UTF-16LE bytes, which the restore turns back into the same value. Types
// without a form of their own are written as hex(<type>): their bytes, so
// nothing is lost. A name the file cannot carry fails the dump.
class TN_EXPORT RegDumper {
public:
    static constexpr tnResult kDumpFailed = TN_E_CONFIG_HIVE_DUMP;
    static constexpr tnResult kNothingRestored = TN_E_CONFIG_HIVE_LOAD;

    // keyText: the key's full name, the root's name first, for example
    // "HKEY_CURRENT_USER\Software\Tolvern"; the rest is the key below root.
    RegDumper(halvex::platform::RegRoot root, std::wstring keyText);

    // 0, or kDumpFailed (no file remains) when the key or a key below it does
    // not open, a name cannot be written to the file (a line break), or the
    // file cannot be written.
    tnResult dumpRegistry(const tn::Path& file) const;
    // Writes the file's sections that lie below the key text; kNothingRestored
    // when no value was set, else the result of the last value set. A line of
    // those sections that cannot be read (or a section whose key cannot be
    // made) is logged and skipped, and the restore returns kNothingRestored
    // unless a set failed: the values that could be read are written all the
    // same, but the file was not restored whole.
    tnResult restoreRegistry(const tn::Path& file) const;

private:
    halvex::platform::RegRoot m_root;
    std::wstring m_keyText;
};

}  // namespace tnUtils::Registry
