/*
 * Asks the system resolver for the IPv4 addresses of a name and writes an address in dotted form.
 */
#include "Ipv4Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "StringUtilities.h"

namespace tnUtils::detail {

std::vector<in_addr> ipv4Addresses(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<in_addr> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
    // Frees the resolver's list on every way out, also when push_back throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    return addresses;
}

std::wstring dotted(const in_addr& address) {
    // INET_ADDRSTRLEN has room for the longest dotted address and its closing null.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return Strings::ToWide(text);
}

}  // namespace tnUtils::detail
