#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "InstallTypes.h"
#include "tnResult.h"

// Running an install type: the .NET set-up where the type needs it and it is
// missing, the type's packages in order, then the configurator when the type
// holds it and every package went in. Every program runs through
// tnUtils::Process::ExternalProcess (an argument vector, no shell) and is
// waited for without a time limit.
namespace kxrInstaller {

struct InstallerSettings {
    // Where the package files are: the folder of the installer's program.
    std::filesystem::path installerFolder;
    // Where the .NET set-up is looked for: the installer's working folder.
    std::filesystem::path workingFolder;
    // A test setting: dpkg installs into this root instead of the system's,
    // with the force options a scratch root needs (HALVEX_PACKAGE_ROOT).
    std::optional<std::filesystem::path> packageRoot;

    // The program's own: its folder, the current folder and the setting.
    static InstallerSettings forThisProgram();
};

// The .NET set-up, relative to the working folder.
inline constexpr const wchar_t* kDotNetSetup = L"DotNetFX35SP1/dotNetFx35setup.exe";
// The configurator, in the Program Files folder's "Greywell\KXR Server\".
inline constexpr const wchar_t* kConfiguratorProgram = L"KXRConfig";

struct InstallOutcome {
    bool installed = true;       // every package ran and ended with 0
    std::wstring failedPackage;  // else the one that did not
    tnResult result = 0;         // its external-process result
    int exitCode = -1;           // its exit code; -1 when it did not start
    bool configuratorStarted = false;
};

class InstallerRun {
public:
    explicit InstallerRun(InstallerSettings settings) : m_settings(std::move(settings)) {}

    // 0 when the package's program ended with 0, else the external
    // process's failure; exitCode is the program's exit code (-1: not run).
    tnResult runPackage(const std::wstring& packageFile, int& exitCode) const;
    InstallOutcome runInstallation(const InstallType& type) const;

    // The text that shows the operator a failed package.
    static std::wstring failureText(const InstallOutcome& outcome);

private:
    void runDotNetSetup() const;
    bool startConfigurator() const;

    InstallerSettings m_settings;
};

}  // namespace kxrInstaller
