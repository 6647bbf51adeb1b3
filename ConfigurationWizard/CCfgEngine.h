#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A transfer engine host (a host name, optionally ":" and a port) and the
// transfer group it serves: a row of tTransEngines.
class CCfgEngine {
public:
    std::wstring m_host = L"localhost";
    std::int32_t m_transferGroup = 1;
};

// A workstation whose user may edit the configuration: a row of tWorkstations
// with its super-user flag set.
class CCfgSuperUser {
public:
    std::int32_t m_workstationId = 0;
    std::wstring m_name;
    // The dialogs' own flags; the tables do not hold them.
    std::int32_t m_flags = 0;
};

// An asset-management plug-in the control server loads, by library name, in
// the order of its priority: a row of tServerMAMPlugins.
struct CCfgMAMPlugin {
    std::wstring m_name;
    std::int32_t m_priority = 0;
};
