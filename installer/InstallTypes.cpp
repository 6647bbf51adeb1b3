/*
 * Defines the install types on offer and turns a type's flags into the text that lists its
 * components. InstallType::installs() passes its flags to installsText(), which walks
 * kComponentLines.
 */
#include "InstallTypes.h"

namespace kxrInstaller {

namespace {

// The text follows the order of this table, not of the bits: the log viewer is 0x04 but comes
// last.
const struct {
    std::uint32_t flag;
    const wchar_t* line;
} kComponentLines[] = {
    {kControlServer, L"\tKXR Control Server\r\n"},
    {kConfiguration, L"\tKXR Configuration\r\n"},
    {kStatusGui, L"\tKXR Status GUI\r\n"},
    {kIndexEngine, L"\tKXR Index Engine\r\n"},
    {kIndexConfiguration, L"\tKXR Index Configuration\r\n"},
    {kTransferEngine, L"\tKXR Transfer Engine\r\n"},
    {kLogViewer, L"\tKXR Log Viewer\r\n"},
};

}  // namespace

std::wstring installsText(std::uint32_t flags) {
    std::wstring text = L"Installs :\r\n";
    for (const auto& component : kComponentLines) {
        if (flags & component.flag) text += component.line;
    }
    return text;
}

std::wstring InstallType::installs() const { return installsText(flags); }

std::vector<InstallType> installTypes() {
    // 0x7F is the sum of the seven component flags, 0x01 to 0x40.
    return {
        {L"Full Install", {L"KXRFullInstall.deb"}, 0x7F},
        {L"KXR Server", {L"KXRServerInstaller.deb"}, kControlServer | kConfiguration | kLogViewer},
        {L"KXR Client", {L"KXRClientInstaller.deb"}, kStatusGui},
        {L"KXR Indexer", {L"KXRIndexerInstaller.deb"}, kIndexEngine | kIndexConfiguration},
        {L"KXR Transfer Engine", {L"KXREngineInstaller.deb"}, kTransferEngine},
    };
}

}  // namespace kxrInstaller
