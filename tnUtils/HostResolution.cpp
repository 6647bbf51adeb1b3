/*
 * Splits the host of a UNC path into name and port, looks up its IPv4 addresses, and rebuilds or
 * compares paths by them. Callers lower-case the result of hostRoot before the loopback test, so
 * that test matches in any case. Rebuilt paths go through rerooted, which puts the port back. An
 * unknown host yields an empty address list rather than an exception, and the comparisons then
 * answer false.
 */
#include "HostResolution.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <system_error>

#include "ExternalProcess.h"
#include "Instancing.h"
#include "Ipv4.h"
#include "NativePath.h"
#include "StringUtilities.h"

namespace tnUtils::Files {
namespace {

using halvex::platform::Ipv4Address;
using tnUtils::Strings::ToLower;
using tnUtils::Strings::TrimSlashes;

std::wstring dotted(Ipv4Address address) { return tnUtils::Strings::ToWide(address.toString()); }

// Expects the form hostRoot gives, already lower-cased: two backslashes in front, one behind and
// no port.
bool namesLoopback(const std::wstring& lowerHostRoot) {
    return lowerHostRoot == L"\\\\localhost\\" || lowerHostRoot == L"\\\\127.0.0.1\\";
}

void addOnce(std::vector<std::wstring>& list, const std::wstring& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// This computer's addresses: what its name resolves to, and those of its
// interfaces (the name alone often resolves to a loopback address only).
std::vector<std::wstring> ownAddresses() {
    std::vector<std::wstring> addresses = hostAddresses(tnUtils::Process::GetComputerNameW());
    ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, the addresses of the name still serve.
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, and the cast below holds only for AF_INET.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            addOnce(addresses, dotted(Ipv4Address(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)));
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

// The path below a new root \\name[:port]\, of the same kind as the original.
tn::Path rerooted(const tn::PathSplitter& parts, const std::wstring& name, unsigned port) {
    std::wstring root = L"\\\\" + name;
    if (port != 0) root += L":" + std::to_wstring(port);
    root += L"\\";
    if (parts.fileName().empty()) return tn::Path::folder(root + parts.dir());
    tn::PathCreator text(root);
    text.append(parts.dir()).append(parts.fileName());
    return tn::Path::file(text.get());
}

// The name to look up for a host root: this computer for the loopback names.
std::wstring lookupName(const std::wstring& lowerHostRoot) {
    return namesLoopback(lowerHostRoot) ? tnUtils::Process::GetComputerNameW() : TrimSlashes(lowerHostRoot);
}

// The server name of a host \\name[:port]\: what stands before the first
// colon. A host of backslashes or colons alone has none.
std::wstring serverName(const tn::PathSplitter& parts) {
    const std::wstring host = TrimSlashes(parts.host());
    // Without a colon, find returns npos and substr keeps the whole host.
    return host.substr(0, host.find(L':'));
}

}  // namespace

std::wstring hostRoot(const tn::PathSplitter& parts) {
    const std::wstring name = serverName(parts);
    if (name.empty()) return {};
    return L"\\\\" + name + L"\\";
}

unsigned hostPort(const tn::PathSplitter& parts) {
    if (serverName(parts).empty()) return 0;
    const auto pieces = tnUtils::Strings::Split(TrimSlashes(parts.host()), L':');
    if (pieces.size() != 2) return 0;
    const int port = tnUtils::Strings::LeadingInt(pieces.back());
    return port > 0 && static_cast<unsigned>(port) <= Instancing::kLastPort ? static_cast<unsigned>(port) : 0;
}

std::wstring shareFolder(const tn::PathSplitter& parts) {
    if (parts.host().empty() || parts.folders().empty()) return {};
    return parts.folders().front() + L"\\";
}

// A path that names no folder has an empty share, so the temporary folder then lies directly under
// the host.
tn::Path restoreTempFolder(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    const tn::PathCreator text(parts.host(), shareFolder(parts), L".KXRTemp");
    return tn::Path(text.get() + L"\\", tn::Path::eAuto);
}

// Repeated addresses are dropped and the first of each keeps its place, so callers get no
// duplicate paths.
std::vector<std::wstring> hostAddresses(const std::wstring& name) {
    const std::string host = tnUtils::Strings::ToNarrow(TrimSlashes(name));
    std::vector<std::wstring> addresses;
    if (host.empty()) return addresses;
    try {
        for (const Ipv4Address address : halvex::platform::resolveIpv4(host)) addOnce(addresses, dotted(address));
    } catch (const std::system_error&) {
        // An unknown name has no addresses.
    }
    return addresses;
}

std::vector<tn::Path> resolveHostInPathToIPAddresses(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    const std::wstring root = ToLower(hostRoot(parts));
    std::vector<tn::Path> resolved;
    if (root.empty()) return resolved;
    for (const auto& address : hostAddresses(lookupName(root))) {
        resolved.push_back(rerooted(parts, address, hostPort(parts)));
    }
    return resolved;
}

tn::Path replaceLocalhostWithMachineName(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    const std::wstring root = ToLower(hostRoot(parts));
    if (root.empty()) return path;
    return rerooted(parts, lookupName(root), hostPort(parts));
}

// Compares every pair of addresses, since a host may have several and one in common is enough.
// hostRoot leaves out the port. Two paths with the same unknown host give false, because neither
// resolves.
bool arePathsToSameMachine(const tn::Path& first, const tn::Path& second) {
    const auto firstList = resolveHostInPathToIPAddresses(first);
    const auto secondList = resolveHostInPathToIPAddresses(second);
    for (const auto& a : firstList) {
        const std::wstring rootA = hostRoot(a.components());
        for (const auto& b : secondList) {
            if (rootA == hostRoot(b.components())) return true;
        }
    }
    return false;
}

// Goes from cheap to costly: first the form of the path, then the platform's own test of the name,
// and only then address look-ups, which may wait for the resolver.
bool isPathToThisMachine(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    if (!parts.drv().empty()) return true;
    // Without drive or host, only a path rooted at a single backslash counts; a relative one does
    // not.
    if (parts.host().empty()) return parts.root() == L"\\";
    const std::wstring root = ToLower(hostRoot(parts));
    if (halvex::platform::isLocalHost(TrimSlashes(root))) return true;
    const auto hostList = hostAddresses(root);
    // A host without addresses cannot match, so this computer's own need not be gathered.
    if (hostList.empty()) return false;
    const auto own = ownAddresses();
    return std::any_of(hostList.begin(), hostList.end(), [&](const std::wstring& address) {
        return std::find(own.begin(), own.end(), address) != own.end();
    });
}

}  // namespace tnUtils::Files
