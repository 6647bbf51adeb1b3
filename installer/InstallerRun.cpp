#include "InstallerRun.h"

#include <cstdlib>
#include <system_error>

#include "ExternalProcess.h"
#include "Registry.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnPath.h"

namespace kxrInstaller {

namespace fs = std::filesystem;
using tnUtils::Process::ExternalProcess;
using tnUtils::Strings::ToWide;

namespace {

constexpr const wchar_t* kLogName = L"KXRInstaller";

// A program's native path as the external-process runner takes a program.
std::wstring programPath(const fs::path& native) { return tn::Path(ToWide(native.string()), tn::Path::eAuto).str(); }

}  // namespace

InstallerSettings InstallerSettings::forThisProgram() {
    InstallerSettings settings;
    std::error_code error;
    settings.installerFolder = fs::read_symlink("/proc/self/exe", error).parent_path();
    settings.workingFolder = fs::current_path(error);
    if (const char* root = std::getenv("HALVEX_PACKAGE_ROOT"); root && *root) settings.packageRoot = fs::path(root);
    return settings;
}

tnResult InstallerRun::runPackage(const std::wstring& packageFile, int& exitCode) const {
    const fs::path package = m_settings.installerFolder / tnUtils::Strings::ToNarrow(packageFile);
    ExternalProcess process(kLogName, 0, kLogName);
    if (package.extension() == ".deb") {
        process.addArg(L"dpkg");
        if (m_settings.packageRoot) {
            // A scratch root holds no other package, nor a shell to run the
            // maintainer scripts in: they run here, told the root. Its
            // installations are logged in it, not the host's log.
            const fs::path& root = *m_settings.packageRoot;
            process.addArg(L"--root=" + ToWide(root.string()));
            process.addArg(L"--log=" + ToWide((root / "var/log/dpkg.log").string()));
            process.addArg(L"--force-script-chrootless");
            process.addArg(L"--force-depends");
        }
        process.addArg(L"-i");
        process.addArg(ToWide(package.string()));
    } else {
        process.addArg(programPath(package));
    }
    const tnResult result = process.Execute();
    exitCode = process.exitCode();
    return result;
}

void InstallerRun::runDotNetSetup() const {
    ExternalProcess setup(L"DotNetInstaller", 0, kLogName);
    setup.addArg(programPath(m_settings.workingFolder / tnUtils::Strings::ToNarrow(kDotNetSetup)));
    // Its outcome is not checked: the runner logs a failure.
    setup.Execute();
}

bool InstallerRun::startConfigurator() const {
    TL_Initialise(7);
    tn::Path folder = tnUtils::Storage::GetProgramFileFolder();
    folder.modify(tn::Path::eFolder).append(L"Greywell\\").append(L"KXR Server\\");
    ExternalProcess configurator(L"KXR Configuration", 0, L"KXRConfiguration");
    configurator.addArg(folder.str() + kConfiguratorProgram);
    configurator.SetWorkingDirectory(folder.str());
    // The configurator's own outcome is its business.
    configurator.Execute();
    return configurator.exitCode() != -1;
}

InstallOutcome InstallerRun::runInstallation(const InstallType& type) const {
    InstallOutcome outcome;
    const bool configurator = (type.flags & kConfiguration) != 0;
    if ((type.flags & kIndexConfiguration) && !tnUtils::Registry::IsDotNet35Installed()) runDotNetSetup();
    for (const auto& package : type.packageFiles) {
        int exitCode = -1;
        if (const tnResult result = runPackage(package, exitCode); result != 0) {
            outcome.installed = false;
            outcome.failedPackage = package;
            outcome.result = result;
            outcome.exitCode = exitCode;
            break;
        }
    }
    // After a failed package the configurator would meet a half-installed
    // system: the failure is shown instead.
    if (configurator && outcome.installed) outcome.configuratorStarted = startConfigurator();
    return outcome;
}

std::wstring InstallerRun::failureText(const InstallOutcome& outcome) {
    if (outcome.exitCode == -1)
        return L"The package " + outcome.failedPackage + L" could not be installed: it did not run.";
    return L"The package " + outcome.failedPackage +
           L" could not be installed: the installation ended with exit code " + std::to_wstring(outcome.exitCode) +
           L".";
}

}  // namespace kxrInstaller
