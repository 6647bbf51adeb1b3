/*
 * Splits "host:port" texts at their first colon and builds the quoted descriptions for log lines.
 * getHostAndPort does the split for justPort and for the one-text descriptionOfConnectionTo, which
 * passes 0 as the default port so that a text without a colon is described by its host alone. A
 * bad port text is reported by value, not by an exception, so callers have to check the port.
 */
#include "TcpCommsHost.h"

#include <limits>

#include "Instancing.h"

namespace tnUtils::TcpComms {

namespace {

constexpr unsigned kNotANumber = std::numeric_limits<unsigned>::max();

// A TCP port has 16 bits: anything larger is no port, as is a text that is
// not a number.
unsigned parsePort(const std::wstring& text) {
    unsigned value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return kNotANumber;
        value = value * 10 + static_cast<unsigned>(c - L'0');
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // wrap: "65536" is refused at its last digit.
        if (value > Instancing::kLastPort) return kNotANumber;
    }
    return text.empty() ? kNotANumber : value;
}

}  // namespace

void getHostAndPort(const std::wstring& hostText, unsigned defaultPort, std::wstring& host, unsigned& port) {
    const auto colon = hostText.find(L':');
    host = hostText.substr(0, colon);
    // The default serves only a text without a colon; "host:" has an empty port text and gives
    // kNotANumber.
    port = colon == std::wstring::npos ? defaultPort : parsePort(hostText.substr(colon + 1));
}

std::wstring justHost(const std::wstring& hostText) { return hostText.substr(0, hostText.find(L':')); }

unsigned justPort(const std::wstring& hostText, unsigned defaultPort) {
    std::wstring host;
    unsigned port = 0;
    getHostAndPort(hostText, defaultPort, host, port);
    return port;
}

std::wstring descriptionOfConnectionFrom(const std::wstring& host, unsigned port) {
    if (port == 0) return L"\"" + host + L"\"";
    return L"\"" + host + L"\" on my " + Instancing::descriptionOfPort(port);
}

std::wstring descriptionOfConnectionTo(const std::wstring& host, unsigned port) {
    if (port == 0) return L"\"" + host + L"\"";
    return L"\"" + host + L":" + std::to_wstring(port) + L"\" (" + Instancing::descriptionOfPort(port) + L")";
}

std::wstring descriptionOfConnectionTo(const std::wstring& hostText) {
    std::wstring host;
    unsigned port = 0;
    getHostAndPort(hostText, 0, host, port);
    return descriptionOfConnectionTo(host, port);
}

}  // namespace tnUtils::TcpComms
