/*
 * Converts between dotted text and IPv4 values and asks the system resolver about host names. Both
 * look-ups try Ipv4Address::parse first, so a dotted address never reaches getaddrinfo.
 * resolveIpv4 reports failure by throwing through failLookUp, while canonicalHostName answers
 * nullopt when the look-up fails. The resolver's result lists are owned by a unique_ptr, and what
 * callers get is copied out of them.
 */
#include "Ipv4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace halvex::platform {
namespace {

class ResolverCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

[[noreturn]] void failLookUp(int code, std::string_view host) {
    // EAI_SYSTEM only says that the reason is in errno, so this one case throws with the generic
    // category; a handler that checks for resolverCategory() alone misses it.
    if (code == EAI_SYSTEM)
        throw std::system_error(errno, std::generic_category(), "cannot look up \"" + std::string(host) + "\"");
    throw std::system_error(code, resolverCategory(), "cannot look up \"" + std::string(host) + "\"");
}

bool onlyDigitsAndDots(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view dotted) {
    // inet_pton takes exactly the four-number form, and no leading zeros.
    const std::string text(dotted);
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return Ipv4Address(address);
}

std::string Ipv4Address::toString() const {
    const in_addr address = toInAddr();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

const std::error_category& resolverCategory() {
    // Error categories compare by address, so every resolver error has to refer to this one
    // object.
    static const ResolverCategory category;
    return category;
}

std::vector<Ipv4Address> resolveIpv4(std::string_view host) {
    if (const auto dotted = Ipv4Address::parse(host)) return {*dotted};
    // getaddrinfo also takes shortened addresses: "127.1" would come back as 127.0.0.1. parse has
    // refused it by now, and being digits and dots only it ends here with EAI_NONAME.
    if (host.empty() || onlyDigitsAndDots(host) || host.find('\0') != std::string_view::npos)
        failLookUp(EAI_NONAME, host);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found); rc != 0) failLookUp(rc, host);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    std::vector<Ipv4Address> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // The AF_INET hint makes each ai_addr a sockaddr_in, which this cast relies on.
        addresses.emplace_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    if (addresses.empty()) failLookUp(EAI_NONAME, host);
    return addresses;
}

std::optional<std::string> canonicalHostName(std::string_view host) {
    if (host.empty() || Ipv4Address::parse(host) || host.find('\0') != std::string_view::npos) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    if (!found || !found->ai_canonname || !*found->ai_canonname) return std::nullopt;
    return std::string(found->ai_canonname);
}

}  // namespace halvex::platform
