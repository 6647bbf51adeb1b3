#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ServiceTable.h"

// What every service program's module does alike: read its verb from the
// command line, install and remove its entry in the host's table (with a
// systemd unit where units are wanted), and know its own program file.
namespace halvex::platform {

// The index in verbs of the verb the command line names: the text after a
// minus or a slash that is one whole verb, compared without regard to case.
// The first minus or slash followed by a verb counts; nullopt when none is.
std::optional<std::size_t> findServiceVerb(std::string_view commandLine, std::span<const std::string_view> verbs);

// The arguments after the program's name, one blank between each.
std::string serviceCommandLine(int argc, char** argv);

// The running program's file; empty when the system cannot tell.
std::filesystem::path runningProgram();

// The program as the system it is installed into runs it: while a package
// manager installs into another root (DPKG_ROOT), a program under that root
// is named by its path inside it; any other path stays as it is.
std::filesystem::path installedProgram(const std::filesystem::path& program);

enum class ServiceInstall { Installed, AlreadyInstalled, Failed };

// Adds the entry (its program as installedProgram names it), then its unit in the folder systemdUnitDir() names (none
// when unset). An entry registered already is left as it is, unit and all.
// Failed when the table refuses the entry, or the unit cannot be written (the
// entry then stays).
ServiceInstall installService(const ServiceEntry& entry);

// Removes the entry and its unit; true when neither is left (removing what
// is not there is no fault).
bool removeService(std::wstring_view name);

}  // namespace halvex::platform
