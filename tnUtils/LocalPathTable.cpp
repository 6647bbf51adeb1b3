/*
 * Turns UNC paths into local ones with a table of share roots and their local roots. The first
 * conversion fills the table from the drive mappings. A path that misses the table but names this
 * computer is resolved through the platform layer, and its root is added for later calls. What
 * cannot be resolved comes back unchanged. m_lock guards the entries and the set of reported
 * results; it is not recursive, so no method may call another locking one while holding it.
 */
#include "LocalPathTable.h"

#include <cstdint>

#include "HostResolution.h"
#include "NativePath.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Files {
namespace {

using tnUtils::Strings::ToLower;

constexpr wchar_t kModule[] = L"tnUtils";
// What the system reports for a drive that is not a network drive, and for a
// share this computer does not have.
constexpr std::uint32_t kErrorNotConnected = 2250;
// Used only as the number in a log line; long matches the %ld there.
constexpr long kNetNameNotFound = 2310;

// Roots compare by their text with one closing backslash, without case.
std::wstring rootText(const tn::Path& root) {
    std::wstring text = ToLower(root.str());
    if (text.empty() || text.back() != L'\\') text.push_back(L'\\');
    return text;
}

// The local root followed by the folders below the share and the file name.
tn::Path joined(const std::wstring& localRoot, const std::wstring& rest, const std::wstring& fileName) {
    tn::PathCreator text(localRoot);
    text.append(rest);
    tn::Path result(text.get(), tn::Path::eAuto);
    if (!fileName.empty()) result += tn::Path::file(fileName);
    return result;
}

}  // namespace

// The static is built on first use, which the language makes thread-safe, and all callers share
// its entries.
LocalPathTable& LocalPathTable::instance() {
    static LocalPathTable table;
    return table;
}

// A missing mapping key is only logged and the loop still runs. Runs under call_once without
// m_lock, because add takes that lock itself.
void LocalPathTable::build() {
    // The mapping of drive letters is in effect as soon as it is stored, so
    // nothing needs connecting; the table only learns which drives are shares.
    if (!halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine,
                                          halvex::platform::kDriveMappingKey)) {
        TL_WriteLog(6, kModule, L"No registry drive letter mapping available");
    }
    for (const auto& [drive, target] : halvex::platform::driveMappings()) {
        const tn::Path driveRoot = tn::Path::folder(drive + L"\\");
        const tn::Path unc = tn::Path::folder(target);
        // A target without a host is no share, so the drive stays out of the table.
        if (unc.components().host().empty()) {
            TL_WriteLog(7, kModule, L"Failed to map local path [%s]: err=0x%x", driveRoot, kErrorNotConnected);
            continue;
        }
        add(unc, driveRoot);
        TL_WriteLog(7, kModule, L"Local path [%s] mapped to [%s]", driveRoot, unc);
    }
}

// The oldest entry makes room when the table is full. Duplicates are not filtered; lookup returns
// the older one.
void LocalPathTable::add(const tn::Path& uncRoot, const tn::Path& localRoot) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_entries.size() >= kMaxEntries) m_entries.pop_front();
    m_entries.push_back(Entry{uncRoot, localRoot});
}

// An empty path means no match. The wanted text is prepared before locking to keep the lock short.
tn::Path LocalPathTable::lookup(const std::wstring& uncRoot) const {
    const std::wstring wanted = rootText(tn::Path::folder(uncRoot));
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_entries) {
        if (rootText(entry.uncRoot) == wanted) return entry.localRoot;
    }
    return tn::Path();
}

// Returns a copy, so the caller can walk it without the lock.
std::vector<LocalPathTable::Entry> LocalPathTable::entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_entries.begin(), m_entries.end()};
}

bool LocalPathTable::firstReport(const std::wstring& key, const tn::Path& result) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The control character separates key and result, so that different pairs do not run together
    // into one text. insert reports true only for a new pair, which limits the log to one line for
    // each.
    return m_reported.insert(key + L'\u0003' + result.str()).second;
}

tn::Path LocalPathTable::uncToLocalPath(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    const std::wstring host = ToLower(parts.host());
    const std::wstring share = ToLower(shareFolder(parts));
    std::wstring rest;
    // Starts at 1 because folder 0 is the share, which the local root replaces: media, a, b leaves
    // a\b\.
    for (std::size_t i = 1; i < parts.folders().size(); ++i) rest += parts.folders()[i] + L"\\";
    const std::wstring fileName = parts.fileName();

    // Must come before lookup. Other threads wait here until the table is filled, and if build
    // throws, the next call tries again.
    std::call_once(m_built, [this] { build(); });
    if (host.empty() || share.empty()) return path;

    // The key is lower-cased and keeps a port written in the host, so the same share with and
    // without a port has separate entries.
    const std::wstring key = tn::PathCreator(host).append(share).get();
    const tn::Path local = lookup(key);
    if (!local.empty()) {
        tn::Path result = joined(local.str(), rest, fileName);
        if (firstReport(key, result)) {
            TL_WriteLog(6, kModule, L"uncToLocalPath: \nResolved UNC path \n\"%s\"\n to local path \n\"%s\"\n", path,
                        result);
        }
        return result;
    }
    // Asked only after the table misses, since it may need name look-ups.
    if (!isPathToThisMachine(path)) return path;
    return fromShareOfThisMachine(path, key, rest, fileName);
}

// A share of this computer reaches its own local folder.
tn::Path LocalPathTable::fromShareOfThisMachine(const tn::Path& path, const std::wstring& key, const std::wstring& rest,
                                                const std::wstring& fileName) {
    std::error_code error;
    const auto folder = halvex::platform::nativeRoot(tn::Path::folder(key), error);
    // Nothing is added on failure, so a later call asks again. The logged number is the fixed
    // constant, not the value in error.
    if (error) {
        TL_WriteLog(7, kModule, L"uncToLocalPath: NetShareGetInfo failed on \"%s\" - error %ld", key, kNetNameNotFound);
        return path;
    }
    std::wstring localFolder = tnUtils::Strings::ToWide(folder.string());
    // The platform's folder may end in either kind of slash or in none; one is added only when
    // missing, so the text reads as a folder.
    if (localFolder.empty() || (localFolder.back() != L'\\' && localFolder.back() != L'/')) localFolder += L"\\";
    const tn::Path localRoot = tn::Path::folder(localFolder);
    // Later paths under this share are answered by lookup until the entry is pushed out.
    add(tn::Path::folder(key), localRoot);
    tn::Path result = joined(localRoot.str(), rest, fileName);
    if (firstReport(key, result)) {
        TL_WriteLog(5, kModule, L"uncToLocalPath: NetShareGetInfo resolved UNC \"%s\" to local path \"%s\"", key,
                    result);
    }
    return result;
}

tn::Path uncToLocalPath(const tn::Path& path) { return LocalPathTable::instance().uncToLocalPath(path); }

}  // namespace tnUtils::Files
