#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// Inside the utilities library: IPv4 name look-ups and the dotted form.
namespace tnUtils::detail {

// The IPv4 addresses the resolver gives for a host name, in its order; empty
// when the name is unknown.
std::vector<in_addr> ipv4Addresses(const std::string& name);
// "192.0.2.1".
std::wstring dotted(const in_addr& address);

}  // namespace tnUtils::detail
