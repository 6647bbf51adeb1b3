/*
 * Turns a table entry into the text of a systemd unit and writes or removes that unit in a given
 * folder. The file name comes from the service name alone, so writing, removing and the dependency
 * lines of other units agree on it. Dependencies are looked up in the table while the text is
 * made, so a service must be registered before the units that need it are written.
 */
#include "SystemdUnit.h"

#include <cstdlib>
#include <fstream>

#include "StringUtilities.h"

namespace halvex::platform {

namespace fs = std::filesystem;
using tnUtils::Strings::ToUtf8;

namespace {

// One word of ExecStart: quoted, with the characters systemd would expand escaped.
std::string quoteWord(std::wstring_view word) {
    // The quotes keep a path with blanks one word; inside them "100%" becomes "100%%" and "$HOME"
    // becomes "$$HOME", which systemd reads back as the plain text.
    std::string out = "\"";
    for (const char c : ToUtf8(word)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            // A raw line break would end the ExecStart line, so it is written as a backslash and a
            // letter.
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// A free text on one line of the unit.
std::string oneLine(std::wstring_view text) {
    std::string out = ToUtf8(text);
    for (char& c : out) {
        // Without the cast, the bytes of a non-ASCII letter would be negative where char is
        // signed, and would be blanked as control characters.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return out;
}

}  // namespace

fs::path systemdUnitDir() {
    const char* dir = std::getenv("HALVEX_SYSTEMD_UNIT_DIR");
    return dir && *dir ? fs::path(dir) : fs::path();
}

std::string systemdUnitName(std::wstring_view serviceName) {
    std::string name;
    for (const char c : ToUtf8(tnUtils::Strings::ToLower(std::wstring(serviceName)))) {
        // Works on UTF-8 bytes, so a letter of two bytes becomes two underscores: "é a" gives
        // "__-a".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        name += plain ? c : (c == ' ' ? '-' : '_');
    }
    return name + ".service";
}

std::string systemdUnitText(const ServiceEntry& entry) {
    std::string text = "# " + oneLine(entry.description) + "\n[Unit]\nDescription=" + oneLine(entry.displayName) + "\n";
    for (const auto& dependency : entry.dependencies) {
        if (!findService(dependency)) continue;
        const std::string unit = systemdUnitName(dependency);
        // Both lines are needed: Requires pulls the other unit in but sets no order, After sets
        // the order but starts nothing.
        text += "Requires=" + unit + "\nAfter=" + unit + "\n";
    }
    text += "\n[Service]\nType=simple\nExecStart=" + quoteWord(entry.program);
    for (const auto& argument : entry.arguments) text += " " + quoteWord(argument);
    text += "\n";
    // Enabling a unit acts on its [Install] section; without one, the unit is not hooked into the
    // boot.
    if (entry.startType == ServiceStartType::Automatic) text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

bool writeSystemdUnit(const ServiceEntry& entry, const fs::path& folder) {
    std::error_code ec;
    // The error is not looked at here: without the folder the file cannot be opened, and the
    // stream reports that at the end.
    fs::create_directories(folder, ec);
    const fs::path file = folder / systemdUnitName(entry.name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string text = systemdUnitText(entry);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, since buffered bytes may reach the disk, and fail, only now.
    out.close();
    return !out.fail();
}

bool removeSystemdUnit(std::wstring_view serviceName, const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / systemdUnitName(serviceName), ec);
    // Removing a file that does not exist sets no error, so a missing unit counts as removed.
    return !ec;
}

}  // namespace halvex::platform
