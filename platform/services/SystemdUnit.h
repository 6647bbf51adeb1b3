#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ServiceTable.h"

// A systemd unit for a service of the table, for hosts where systemd starts
// the services. Units are written only where a folder is named: the setting
// HALVEX_SYSTEMD_UNIT_DIR (for example /etc/systemd/system); unset, none.
namespace halvex::platform {

std::filesystem::path systemdUnitDir();
// "tolvern-log-service.service" for "Tolvern Log Service".
std::string systemdUnitName(std::wstring_view serviceName);
// Dependencies held by the table become ordering and requirement lines; others
// name platform services of another system and are left out.
std::string systemdUnitText(const ServiceEntry& entry);

// Write or remove the unit in the folder; false when the file system refuses.
bool writeSystemdUnit(const ServiceEntry& entry, const std::filesystem::path& folder);
bool removeSystemdUnit(std::wstring_view serviceName, const std::filesystem::path& folder);

}  // namespace halvex::platform
