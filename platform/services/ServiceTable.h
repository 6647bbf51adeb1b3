#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The host's table of services: what a service manager needs to start each of
// the system's services. Entries live in the machine hive under
// "System\Services\<name>", so registration survives restarts and every
// program of the host sees the same table. Starting, stopping and querying a
// service work from an entry and the service's pid file (ServicePidFile.h).
namespace halvex::platform {

enum class ServiceStartType : std::uint32_t { Automatic = 2, Manual = 3, Disabled = 4 };

struct ServiceEntry {
    std::wstring name;  // the key of the entry; no slashes or control characters
    std::wstring displayName;
    std::wstring description;
    std::wstring program;  // full native path of the program
    std::vector<std::wstring> arguments;
    ServiceStartType startType = ServiceStartType::Automatic;
    // Names of services that must run first; a name the table does not hold
    // is a platform service this host provides anyway.
    std::vector<std::wstring> dependencies;

    bool operator==(const ServiceEntry&) const = default;
};

enum class ServiceTableResult { Done, AlreadyRegistered, NotRegistered, InvalidName, StoreFailed };

// The key below the machine hive that holds the entries.
constexpr const wchar_t* kServiceTableKey = L"System\\Services";

bool isValidServiceName(std::wstring_view name);

// Adds an entry; an existing entry of that name is left as it is.
ServiceTableResult registerService(const ServiceEntry& entry);
// Removes an entry with everything below it.
ServiceTableResult unregisterService(std::wstring_view name);
std::optional<ServiceEntry> findService(std::wstring_view name);
// Every entry, in registration order.
std::vector<ServiceEntry> listServices();

}  // namespace halvex::platform
