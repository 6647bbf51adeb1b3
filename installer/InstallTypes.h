#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The install types the installer offers: what each installs, from which
// package files, and what it needs before and after.
namespace kxrInstaller {

// The components an install type holds, as its flags.
enum InstallFlag : std::uint32_t {
    kControlServer = 0x01,
    kConfiguration = 0x02,  // the configurator is started after installing
    kLogViewer = 0x04,
    kStatusGui = 0x08,
    kIndexEngine = 0x10,
    kIndexConfiguration = 0x20,  // needs the .NET Framework 3.5 set up first
    kTransferEngine = 0x40,
};

struct InstallType {
    std::wstring displayName;
    std::vector<std::wstring> packageFiles;  // run in order
    std::uint32_t flags = 0;

    // "Installs :\r\n" and a tabbed line for each component.
    std::wstring installs() const;
};

// The components' lines in the order the installs text gives them.
std::wstring installsText(std::uint32_t flags);

// The five types, in the order of the dialog's list.
std::vector<InstallType> installTypes();

}  // namespace kxrInstaller
