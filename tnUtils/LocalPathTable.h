#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tnExport.h"
#include "tnPath.h"

namespace tnUtils::Files {

// Share roots (\\server\share\) this process can reach through a local path:
// drives mapped to a share, and shares of this computer as they are met.
// Holds the newest 33 roots; any thread may use it.
class TN_EXPORT LocalPathTable {
public:
    static constexpr std::size_t kMaxEntries = 33;

    struct Entry {
        tn::Path uncRoot;
        tn::Path localRoot;
    };

    // The table of this process.
    static LocalPathTable& instance();

    LocalPathTable() = default;
    LocalPathTable(const LocalPathTable&) = delete;
    LocalPathTable& operator=(const LocalPathTable&) = delete;

    // The local path of a UNC path when one is known, else a copy of the path.
    // The first call reads the drive mapping.
    tn::Path uncToLocalPath(const tn::Path& path);

    // Appends an entry, dropping the oldest when the table is full.
    void add(const tn::Path& uncRoot, const tn::Path& localRoot);
    // The local root of a UNC root (compared without case), or an empty path.
    tn::Path lookup(const std::wstring& uncRoot) const;
    // Oldest first.
    std::vector<Entry> entries() const;

private:
    void build();
    tn::Path fromShareOfThisMachine(const tn::Path& path, const std::wstring& key, const std::wstring& rest,
                                    const std::wstring& fileName);
    // True the first time this resolution is seen.
    bool firstReport(const std::wstring& key, const tn::Path& result);

    mutable std::mutex m_lock;
    std::once_flag m_built;
    std::deque<Entry> m_entries;
    std::set<std::wstring> m_reported;
};

// LocalPathTable::instance().uncToLocalPath(path).
TN_EXPORT tn::Path uncToLocalPath(const tn::Path& path);

}  // namespace tnUtils::Files
