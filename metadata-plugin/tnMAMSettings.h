#pragma once

#include <map>
#include <string>
#include <string_view>

// What tnMetadata.ini configures: for each destination server (a section
// named exactly as the control server names the server), the style sheet
// that each kind of notification file is transformed with. Read once, then
// only read, so notices of several threads may share it.
class tnMAMSettings {
public:
    // The kinds of notification file; the INI keys name them.
    enum Kind : int { kNoKind = 0, kStartSuccess = 1, kEndSuccess = 2, kTransferFailure = 3 };
    static constexpr wchar_t kFileName[] = L"tnMetadata.ini";

    // The INI file in the running program's folder: the host's, not this
    // module's.
    tnMAMSettings();
    explicit tnMAMSettings(std::wstring iniPath);

    // Reads the file. A missing file, section or key configures nothing, and
    // says nothing.
    void load();

    // The style sheet of the server's kind; empty for none. Server names
    // compare exactly, case included.
    std::wstring xsltFile(const std::wstring& serverName, int kind) const;
    const std::wstring& iniPath() const { return m_iniPath; }

    // The kind a key names, compared exactly; kNoKind for any other key.
    static int kindOf(std::wstring_view key);

private:
    std::wstring m_iniPath;
    std::map<std::wstring, std::map<int, std::wstring>> m_transforms;
};
