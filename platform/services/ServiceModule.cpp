/*
 * Ties a service program's command line to the host's service table and its systemd units. The
 * table decides an install: the program path is rewritten first, the entry is registered next, and
 * a unit is written only once the table has taken the entry. Removal goes the same way, entry
 * first and unit second, but tries the unit whatever the table answered.
 */
#include "ServiceModule.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "StringUtilities.h"
#include "SystemdUnit.h"

namespace halvex::platform {

namespace {

bool sameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: std::tolower is undefined for a negative char other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::filesystem::path installedProgram(const std::filesystem::path& program) {
    const char* root = std::getenv("DPKG_ROOT");
    if (!root || !*root) return program;
    const std::filesystem::path inRoot =
        program.lexically_normal().lexically_relative(std::filesystem::path(root).lexically_normal());
    // With the root /r, /r/opt/p gives opt/p and ends as /opt/p, while /rx/p gives ../rx/p and is
    // returned unchanged. The empty test comes first because an empty path has no first part to
    // look at.
    if (inRoot.empty() || *inRoot.begin() == "..") return program;
    return std::filesystem::path("/") / inRoot;
}

std::optional<std::size_t> findServiceVerb(std::string_view commandLine, std::span<const std::string_view> verbs) {
    for (auto pos = commandLine.find_first_of("-/"); pos != std::string_view::npos;
         pos = commandLine.find_first_of("-/", pos + 1)) {
        // The verb must be all that is left of the line: "--Service" matches at its second minus,
        // "-Service x" does not match at all.
        const std::string_view rest = commandLine.substr(pos + 1);
        for (std::size_t i = 0; i < verbs.size(); ++i) {
            if (sameWithoutCase(rest, verbs[i])) return i;
        }
    }
    return std::nullopt;
}

std::string serviceCommandLine(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return commandLine;
}

std::filesystem::path runningProgram() {
    std::error_code ec;
    // The overload with an error code returns an empty path on failure instead of throwing.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

ServiceInstall installService(const ServiceEntry& given) {
    ServiceEntry entry = given;
    entry.program = tnUtils::Strings::ToWide(
        installedProgram(std::filesystem::path(tnUtils::Strings::ToNarrow(given.program))).string());
    switch (registerService(entry)) {
        case ServiceTableResult::Done:
            break;
        case ServiceTableResult::AlreadyRegistered:
            return ServiceInstall::AlreadyInstalled;
        default:
            return ServiceInstall::Failed;
    }
    if (const auto units = systemdUnitDir(); !units.empty() && !writeSystemdUnit(entry, units)) {
        return ServiceInstall::Failed;
    }
    return ServiceInstall::Installed;
}

bool removeService(std::wstring_view name) {
    const ServiceTableResult result = unregisterService(name);
    // Starts true, so that without a unit folder the table's answer alone decides.
    bool unitGone = true;
    if (const auto units = systemdUnitDir(); !units.empty()) unitGone = removeSystemdUnit(name, units);
    return unitGone && (result == ServiceTableResult::Done || result == ServiceTableResult::NotRegistered);
}

}  // namespace halvex::platform
