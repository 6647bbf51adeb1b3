/*
 * Builds the surroundings an installer run needs in a fresh folder: shell scripts in place of the
 * real programs, a PATH that finds them first and a registry value for Program Files. The scripts
 * learn the log's path from INSTALLER_STARTS, which they inherit through the run; starts() reads
 * that log back. The destructor restores PATH and removes the variable, so hosts should not
 * overlap.
 */
#include "InstallerTestSupport.h"

#include <fstream>
#include <sstream>

#include "Registry.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

// The offscreen platform's fonts fill fontconfig's cache, which it never
// frees.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, so it needs C linkage and default visibility.
    return "leak:libfontconfig.so\n";
}

namespace {

// A shell script that logs its start and ends with the code.
void standIn(const fs::path& file, const std::string& logged, int exitCode) {
    fs::create_directories(file.parent_path());
    halvex::test::writeFile(
        file, "#!/bin/sh\n{ " + logged + "; } >> \"$INSTALLER_STARTS\"\nexit " + std::to_string(exitCode) + "\n");
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace

// The other folders are built from m_folder, which must stay declared before them. m_path takes
// the old PATH before the body changes it.
InstallerHost::InstallerHost(const std::string& installerFolderName, bool withDpkg)
    : m_folder(halvex::test::freshDir("installer")),
      m_installerFolder(m_folder / installerFolderName),
      m_working(m_folder / "working"),
      m_programFiles(m_folder / "program files"),
      m_standIns(m_folder / "stand-ins"),
      m_log(m_folder / "starts.txt"),
      m_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::create_directories(m_installerFolder);
    standIn(m_working / tnUtils::Strings::ToNarrow(kxrInstaller::kDotNetSetup), "echo dotnet", 0);
    standIn(m_programFiles / "Greywell" / "KXR Server" / tnUtils::Strings::ToNarrow(kxrInstaller::kConfiguratorProgram),
            "echo \"configurator $(pwd)\"", 0);
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\KnownFolders", L"ProgramFiles",
                                              tnUtils::Strings::ToWide(m_programFiles.string()));
    ::setenv("INSTALLER_STARTS", m_log.c_str(), 1);
    ::setenv("PATH", (m_standIns.string() + ":" + m_path).c_str(), 1);
    if (withDpkg) standInDpkg(0);
}

InstallerHost::~InstallerHost() {
    ::setenv("PATH", m_path.c_str(), 1);
    ::unsetenv("INSTALLER_STARTS");
}

void InstallerHost::standInDpkg(int exitCode) {
    // Each argument after a bar, so that one with blanks shows as one.
    standIn(m_standIns / "dpkg", "printf 'dpkg'; printf '|%s' \"$@\"; echo", exitCode);
}

void InstallerHost::markDotNetInstalled() {
    tnUtils::Registry::WriteLocalMachineValue(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", L"Install",
                                              std::uint32_t{1});
}

// packageRoot stays unset, so dpkg gets no root options unless a test adds one.
kxrInstaller::InstallerSettings InstallerHost::settings() const {
    kxrInstaller::InstallerSettings settings;
    settings.installerFolder = m_installerFolder;
    settings.workingFolder = m_working;
    return settings;
}

// A log that doesn't exist yet gives an empty list: nothing has started.
std::vector<std::string> InstallerHost::starts() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
