/*
 * Returns this computer's name from the platform layer and throws when it comes back empty.
 */
#include "HostName.h"

#include "NativePath.h"

namespace tnUtils::Host {

std::wstring GetLocalHostName() {
    std::wstring name = halvex::platform::localHostName();
    if (name.empty()) throw tnFailedToGetHostNameException();
    return name;
}

}  // namespace tnUtils::Host
