#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include "InstallerRun.h"

// The application of the dialog tests, on Qt's offscreen platform.
inline void ensureApplication() {
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "installer_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own objects go at exit after the last test.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

// A host for the installer's runs: its Program Files folder (a known folder
// of the test's registry) holding a stand-in configurator, a working folder
// with a stand-in .NET set-up, and a folder of stand-in programs ahead of
// PATH. Each stand-in appends what it was started with to one log.
class InstallerHost {
public:
    // With withDpkg false, the system's dpkg runs.
    explicit InstallerHost(const std::string& installerFolderName = "setup", bool withDpkg = true);
    ~InstallerHost();
    InstallerHost(const InstallerHost&) = delete;
    InstallerHost& operator=(const InstallerHost&) = delete;

    // A stand-in dpkg ahead of PATH, ending with the exit code.
    void standInDpkg(int exitCode);
    // The .NET Framework 3.5 marked installed in the registry.
    void markDotNetInstalled();

    kxrInstaller::InstallerSettings settings() const;
    // The stand-ins' log, a line a start: "dpkg ARG|ARG|...",
    // "dotnet", "configurator <working folder>".
    std::vector<std::string> starts() const;

    const std::filesystem::path& installerFolder() const { return m_installerFolder; }
    const std::filesystem::path& programFiles() const { return m_programFiles; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_installerFolder;
    std::filesystem::path m_working;
    std::filesystem::path m_programFiles;
    std::filesystem::path m_standIns;
    std::filesystem::path m_log;
    std::string m_path;
};
