#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Rewrites UNC paths whose server name this host cannot use. When a file is
// not found, the caller asks for a rewrite: a known host is replaced at once;
// otherwise the host name, then the name shortened by up to three characters,
// is looked up, and the first that resolves is used and remembered. Host names
// compare without case and match whole (\\srv never rewrites \\srv2\x); the
// host of a rewritten path is lower case and the rest keeps its case.
class tnHostAliasMap {
public:
    // True when the host name resolves.
    using Resolver = std::function<bool(const std::string& host)>;

    // The table of this module, made empty on first use.
    static tnHostAliasMap& instance();

    explicit tnHostAliasMap(Resolver resolver = resolves);

    // Rewrites the path (narrow text, backslashes) in place; true when it changed.
    bool substitute(std::string& path);

    // True when the name service knows the host name.
    static bool resolves(const std::string& host);

private:
    bool byPrefix(const std::string& lower, std::string& path) const;
    bool byHost(const std::string& lower, std::string& path) const;
    bool byTrimming(const std::string& lower, std::string& path);

    std::mutex m_lock;
    Resolver m_resolver;
    // \\host as a path gave it, lower case -> \\host to use instead.
    std::map<std::string, std::string> m_entries;
};
