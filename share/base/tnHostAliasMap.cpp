#include "tnHostAliasMap.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>

namespace {

constexpr std::size_t kMostTrimmed = 3;

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool isUnc(const std::string& text) { return text.size() > 2 && text.compare(0, 2, "\\\\") == 0; }

// The server name of \\server\... (or of \\server).
std::string hostOf(const std::string& unc) {
    const std::size_t end = unc.find('\\', 2);
    return unc.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

}  // namespace

tnHostAliasMap& tnHostAliasMap::instance() {
    static tnHostAliasMap table;
    return table;
}

tnHostAliasMap::tnHostAliasMap(Resolver resolver) : m_resolver(std::move(resolver)) {}

bool tnHostAliasMap::resolves(const std::string& host) {
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

// Hosts compare without case; only the host of a rewritten path is lower case,
// as the rest names a file on a file system that tells case apart.
bool tnHostAliasMap::substitute(std::string& path) {
    const std::string lower = lowerAscii(path);
    std::lock_guard guard(m_lock);
    return byPrefix(lower, path) || byHost(lower, path) || byTrimming(lower, path);
}

// A known host, matched as a whole name.
bool tnHostAliasMap::byPrefix(const std::string& lower, std::string& path) const {
    for (const auto& [key, value] : m_entries) {
        if (lower.compare(0, key.size(), key) != 0) continue;
        if (lower.size() > key.size() && lower[key.size()] != '\\' && lower[key.size()] != '/') continue;
        path = value + path.substr(key.size());
        return true;
    }
    return false;
}

// A longer, domain-qualified form of a known host (srv.example.com for srv).
bool tnHostAliasMap::byHost(const std::string& lower, std::string& path) const {
    if (!isUnc(lower)) return false;
    const std::string host = hostOf(lower);
    for (const auto& entry : m_entries) {
        if (!isUnc(entry.first)) continue;
        const std::string known = hostOf(entry.first);
        if (known.empty() || host.compare(0, known.size() + 1, known + ".") != 0) continue;
        path = "\\\\" + known + path.substr(2 + host.size());
        return true;
    }
    return false;
}

// The host as given or shortened by up to three characters, if it resolves;
// the finding is remembered.
bool tnHostAliasMap::byTrimming(const std::string& lower, std::string& path) {
    if (!isUnc(lower)) return false;
    const std::string host = hostOf(lower);
    for (std::size_t cut = 0; cut <= kMostTrimmed && cut < host.size(); ++cut) {
        const std::string name = host.substr(0, host.size() - cut);
        if (!m_resolver(name)) continue;
        path = "\\\\" + name + path.substr(2 + host.size());
        m_entries["\\\\" + host] = "\\\\" + name;
        return true;
    }
    return false;
}
