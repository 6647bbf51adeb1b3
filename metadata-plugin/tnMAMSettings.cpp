/*
 * Turns the INI file into a map from server section to kind to style sheet path, and answers
 * lookups from that map. Construction only fixes the path; load() must run before xsltFile() can
 * find anything.
 */
#include "tnMAMSettings.h"

#include <utility>

#include "Module.h"
#include "ProfileFile.h"

namespace {

using halvex::platform::ProfileFile;

struct KindKey {
    int kind;
    const wchar_t* key;
};

constexpr KindKey kKindKeys[] = {
    {tnMAMSettings::kStartSuccess, L"XML_START_SUCCESS"},
    {tnMAMSettings::kEndSuccess, L"XML_END_SUCCESS"},
    {tnMAMSettings::kTransferFailure, L"XML_TRANS_FAIL"},
};

}  // namespace

tnMAMSettings::tnMAMSettings() {
    // A program whose folder cannot be told has no settings, rather than
    // those of whatever folder it runs in.
    const auto folder = halvex::platform::programFolder();
    if (!folder.empty()) m_iniPath = (folder / kFileName).wstring();
}

tnMAMSettings::tnMAMSettings(std::wstring iniPath) : m_iniPath(std::move(iniPath)) {}

int tnMAMSettings::kindOf(std::wstring_view key) {
    for (const KindKey& entry : kKindKeys) {
        if (key == entry.key) return entry.kind;
    }
    return kNoKind;
}

void tnMAMSettings::load() {
    if (m_iniPath.empty()) return;
    // Exact matching keeps sections such as [Meta Dest] and [meta dest] from reading each other's
    // keys.
    constexpr auto exact = ProfileFile::NameMatch::exactCase;
    const ProfileFile ini = ProfileFile::load(m_iniPath);
    for (const std::wstring& section : ini.sectionNames()) {
        auto& kinds = m_transforms[section];
        for (const std::wstring& key : ini.keyNames(section, exact)) {
            // Keys kindOf() does not know, such as xml_trans_fail in lower case, share the kNoKind
            // slot, so a lookup of kTransferFailure still finds nothing.
            kinds[kindOf(key)] = ini.value(section, key, exact).value_or(L"");
        }
    }
}

std::wstring tnMAMSettings::xsltFile(const std::wstring& serverName, int kind) const {
    const auto server = m_transforms.find(serverName);
    if (server == m_transforms.end()) return {};
    const auto file = server->second.find(kind);
    // A missing kind and a key with an empty value look the same to the caller.
    return file == server->second.end() ? std::wstring() : file->second;
}
