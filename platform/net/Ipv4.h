#pragma once

#include <netinet/in.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// IPv4 addresses, socket endpoints and host name look-ups.
namespace halvex::platform {

class Ipv4Address {
public:
    // 0.0.0.0: every local interface when bound.
    constexpr Ipv4Address() = default;
    constexpr explicit Ipv4Address(std::uint32_t hostOrder) : m_value(hostOrder) {}
    explicit Ipv4Address(const in_addr& address) : m_value(ntohl(address.s_addr)) {}

    static constexpr Ipv4Address any() { return Ipv4Address(); }
    static constexpr Ipv4Address loopback() { return Ipv4Address(0x7F000001u); }
    // Four decimal numbers of 0 to 255 with a dot between each; nullopt for
    // any other text (no shortened, octal or hexadecimal forms).
    static std::optional<Ipv4Address> parse(std::string_view dotted);

    constexpr std::uint32_t value() const { return m_value; }
    in_addr toInAddr() const { return in_addr{htonl(m_value)}; }
    // "192.0.2.1".
    std::string toString() const;

    constexpr auto operator<=>(const Ipv4Address&) const = default;

private:
    std::uint32_t m_value = 0;  // host byte order
};

// An address and a port.
struct Endpoint {
    Ipv4Address address;
    std::uint16_t port = 0;

    constexpr bool operator==(const Endpoint&) const = default;
};

// The category of look-up failures: the values are getaddrinfo's EAI_ codes.
const std::error_category& resolverCategory();

// The addresses of a host, in the resolver's order. A dotted address is taken
// as it stands and never looked up: it needs no name service, and one without
// a name still reaches its host. Any other text is looked up as a name, except
// one of digits and dots only, which is a mistyped address rather than a name.
// Throws std::system_error (resolverCategory) when there is no address.
std::vector<Ipv4Address> resolveIpv4(std::string_view host);

// The official (fully qualified) name the resolver gives for a host name;
// nullopt for a name it does not know, and for a dotted address.
std::optional<std::string> canonicalHostName(std::string_view host);

}  // namespace halvex::platform
