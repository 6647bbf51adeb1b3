#include "RegDumper.h"

#include <fstream>
#include <sstream>

#include "NativePath.h"
#include "RegFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Registry {

namespace {

namespace fs = std::filesystem;
using halvex::platform::RegKey;
using Strings::ToUtf8;

constexpr const wchar_t* kModule = L"tnUtils";
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// The key text without the root's name: "HKEY_CURRENT_USER\Software\X" -> "Software\X".
std::wstring keyBelowRoot(const std::wstring& keyText) {
    const auto slash = keyText.find(L'\\');
    return slash == std::wstring::npos ? std::wstring() : keyText.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// Dump

// A key's values, two empty lines, then each subkey's section and subtree.
// False when a subkey does not open, at whatever depth, or when the file cannot
// carry a name: a dump that silently lost a value would restore as a success.
bool dumpKey(const RegKey& key, const std::string& prefix, std::string& out, const std::wstring& keyText) {
    for (const auto& [name, value] : key.values()) {
        const auto line = regFileValueLine(name, value);
        if (!line) {
            TL_WriteLog(3, kModule, L"Registry value [%s] below [%s] cannot be saved to a file", name, keyText);
            return false;
        }
        out += *line + "\n";
    }
    out += "\n\n";
    for (const auto& name : key.subKeys()) {
        const auto subKey = key.openSubKey(name);
        if (!subKey) return false;
        if (!regFileCarriesKeyName(name)) {
            TL_WriteLog(3, kModule, L"Registry key [%s] below [%s] cannot be saved to a file", name, keyText);
            return false;
        }
        out += prefix + ToUtf8(name) + "]\n";
        if (!dumpKey(*subKey, prefix + ToUtf8(name) + "\\", out, keyText)) return false;
    }
    return true;
}

bool writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

}  // namespace

RegDumper::RegDumper(halvex::platform::RegRoot root, std::wstring keyText)
    : m_root(root), m_keyText(std::move(keyText)) {}

tnResult RegDumper::dumpRegistry(const tn::Path& file) const {
    const auto key = RegKey::open(m_root, keyBelowRoot(m_keyText));
    if (!key) {
        TL_WriteLog(3, kModule, L"Failed to open registry hive [%s]", m_keyText);
        return kDumpFailed;
    }
    const std::string prefix = "[" + ToUtf8(m_keyText) + "\\";
    std::string text = std::string(kHeader) + "\n" + prefix + "]\n";
    const bool complete = dumpKey(*key, prefix, text, m_keyText);
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(file, error);
    if (complete && !error && writeFile(native, text)) return 0;
    if (!native.empty()) fs::remove(native, error);
    TL_WriteLog(3, kModule, L"Failed to save registry hive [%s], file deleted", m_keyText);
    return kDumpFailed;
}

tnResult RegDumper::restoreRegistry(const tn::Path& file) const {
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(file, error);
    std::ifstream in(native, std::ios::binary);
    if (error || !in) return kNothingRestored;
    std::stringstream bytes;
    bytes << in.rdbuf();

    // The registry of a new user starts empty here; the base is made when missing.
    auto base = RegKey::create(m_root, keyBelowRoot(m_keyText));
    if (!base) return kNothingRestored;
    const std::wstring keyText = Strings::ToLower(m_keyText);
    tnResult result = kNothingRestored;
    bool complete = true;
    const auto refuse = [&](std::size_t line) {
        TL_WriteLog(3, kModule, L"Line %d of registry file [%s] cannot be restored", static_cast<int>(line), file);
        complete = false;
    };
    for (const auto& section : parseRegFile(bytes.str())) {
        if (!section.nameRead) {
            refuse(section.line);
            continue;
        }
        // Sections of other keys are not this dumper's to write.
        const std::wstring name = Strings::ToLower(section.name);
        if (!name.starts_with(keyText)) continue;
        if (name.size() > keyText.size() && !keyText.ends_with(L'\\') && name[keyText.size()] != L'\\') continue;
        auto key = base->createSubKey(section.name.substr(m_keyText.size()));
        if (!key) {
            refuse(section.line);
            continue;
        }
        for (const auto& [valueName, value] : section.values) result = key->setValue(valueName, value) ? 0 : TN_E_FAIL;
        for (const std::size_t line : section.refused) refuse(line);
    }
    // What could be read is written all the same; the file was not restored whole.
    return complete || tnFailed(result) ? result : kNothingRestored;
}

}  // namespace tnUtils::Registry
