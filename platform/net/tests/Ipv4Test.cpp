/*
 * Checks how IPv4 text becomes an address and how host names are resolved. Tables of inputs go
 * through Ipv4Address::parse and resolveIpv4, and the results are compared with expected numbers
 * or with the error thrown. Refused text shows up in two ways: parse gives an empty optional,
 * while resolveIpv4 throws a std::system_error of the resolver's category. The lookups of
 * localhost depend on the machine's own resolver setup.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Ipv4.h"

using halvex::platform::canonicalHostName;
using halvex::platform::Ipv4Address;
using halvex::platform::resolveIpv4;

TEST(Ipv4Address, OnlyTheFourNumberFormIsAnAddress) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"192.0.2.44", 0xC000022Cu},
        {"1.2.3", {}},
        {"256.1.1.1", {}},
        {"01.2.3.4", {}},
        {"0x7f.0.0.1", {}},
        {" 1.2.3.4", {}},
        {"1.2.3.4 ", {}},
        {"", {}},
        {"localhost", {}},
    };
    for (const auto& c : cases) {
        const auto parsed = Ipv4Address::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (parsed && c.value) {
            EXPECT_EQ(parsed->value(), *c.value) << c.text;
            EXPECT_EQ(parsed->toString(), c.text);
        }
    }
    EXPECT_EQ(Ipv4Address::loopback().toString(), "127.0.0.1");
    EXPECT_EQ(Ipv4Address(Ipv4Address::loopback().toInAddr()), Ipv4Address::loopback());
}

TEST(Ipv4Resolve, DottedAddressesAreTakenAsTheyStandAndNamesLookedUp) {
    // No reverse look-up: an address without a name is still an address.
    EXPECT_EQ(resolveIpv4("192.0.2.44"), std::vector{Ipv4Address(0xC000022Cu)});
    const auto local = resolveIpv4("localhost");
    // Searched, not compared as a whole, because a hosts file may give localhost further
    // addresses.
    EXPECT_NE(std::find(local.begin(), local.end(), Ipv4Address::loopback()), local.end());
}

TEST(Ipv4Resolve, UnknownNamesAndMistypedAddressesThrow) {
    const struct {
        const char* host;
        bool neverAsked;  // refused before the resolver sees it
    } cases[] = {
        {"", true},
        // getaddrinfo would read these as 1.2.0.3 and 127.0.0.1.
        {"1.2.3", true},
        {"127.1", true},
        {"999.1.1.1", true},
        // Refused by the resolver itself, so the test asks no name server.
        {"bad host name", false},
    };
    for (const auto& c : cases) {
        try {
            resolveIpv4(c.host);
            ADD_FAILURE() << c.host;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().category(), halvex::platform::resolverCategory()) << c.host;
            if (c.neverAsked) {
                EXPECT_EQ(e.code().value(), EAI_NONAME) << c.host;
            }
            EXPECT_NE(std::string(e.what()).find(c.host), std::string::npos) << e.what();
        }
    }
}

TEST(Ipv4Resolve, TheCanonicalNameOfAHostNameIsTheResolversOfficialName) {
    // "localhost" is in every hosts file, under that official name.
    EXPECT_EQ(canonicalHostName("localhost"), std::optional<std::string>("localhost"));
    // The .invalid domain is reserved and never exists, so this name has no address to find.
    EXPECT_EQ(canonicalHostName("no-such-host.invalid"), std::nullopt);
    EXPECT_EQ(canonicalHostName("127.0.0.1"), std::nullopt);
    EXPECT_EQ(canonicalHostName(""), std::nullopt);
}
