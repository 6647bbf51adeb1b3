/*
 * Answers client requests for files by turning a server name, movie id or file name into a path
 * through the catalogue and loading the file whole into the reply. The path helpers at the top are
 * shared with other observer code, while the local helpers look up servers and movies and turn a
 * tnException into a logged result code. Endpoint methods that return a block clear it first, and
 * the loaders clear it again on failure, so a failed read leaves no partial content. Names sent by
 * clients pass isPlainFileName before a file is opened.
 */
#include "ObserverFiles.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CHalvexDB.h"
#include "CObserverEndpoint.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "FileFunctions.h"
#include "PFCReport.h"
#include "tnException.h"
#include "tnPath.h"

// The files clients fetch: metadata capture definitions, reference movies,
// client defaults and pre-flight check reports.

using namespace halvexServer;

namespace halvexObserver {

namespace {

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// Refuses the name rather than repairing it: "news.ini" passes, while "a\news.ini", "C:news.ini"
// and ".." do not.
bool isPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // The explicit length 4 makes the terminating null one of the refused characters. Without it
    // the wstring would end at that null, and a name with a null inside would pass.
    return name.find_first_of(std::wstring(L"\\/:\0", 4)) == std::wstring::npos;
}

// Only whole names equal to ".." are refused, so "a..b\c" passes. For "a/../b" the first round
// sees "a" (0 to 1), the second sees ".." (2 to 4) and returns false. An empty path passes.
bool staysBelowFolder(const std::wstring& path) {
    if (!path.empty() && isPathSeparator(path.front())) return false;
    // Catches "C:\x" and also "C:x", which has no separator at its start but still names a drive.
    if (path.size() >= 2 && path[1] == L':') return false;
    for (std::size_t begin = 0;;) {
        const std::size_t end = path.find_first_of(L"\\/", begin);
        const std::size_t length = (end == std::wstring::npos ? path.size() : end) - begin;
        if (std::wstring_view(path).substr(begin, length) == L"..") return false;
        if (end == std::wstring::npos) return true;
        // After a trailing separator begin equals the size; the next round then finds no
        // separator, looks at an empty name and returns true.
        begin = end + 1;
    }
}

// An empty folder becomes a lone "\", the top of the file system, which is why definitionOf and
// getAuxMdcd test for an empty folder before calling this. A forward slash at the end does not
// count as an ending.
std::wstring withFolderEnd(const std::wstring& folder) {
    return !folder.empty() && folder.back() == L'\\' ? folder : folder + L'\\';
}

// With host "edit1" and root "\publish\" the end is trimmed to "\publish", the start to "publish",
// and the result is "\\edit1\publish\".
std::wstring publishFolder(const CServer& server) {
    const std::wstring* root = server.GetVolumeRootPath(-1);
    if (!root) return {};
    std::wstring text = *root;
    while (!text.empty() && isPathSeparator(text.back())) text.pop_back();
    const std::wstring& host = server.hostLogin.strHost;
    if (host.empty()) return text + L'\\';
    // The root's own leading separators go, because the host prefix already ends in one.
    std::size_t start = 0;
    while (start < text.size() && isPathSeparator(text[start])) ++start;
    return L"\\\\" + host + L'\\' + text.substr(start) + L'\\';
}

}  // namespace halvexObserver

using namespace halvexObserver;

namespace {

// Answer of getClientDefaults for a file that does not exist or a name that is not plain, kept
// apart from the codes of a failed read.
constexpr tnResult kAbsent = 2;
// The largest definition or reference movie sent whole, and the largest
// client default file.
constexpr std::uint32_t kMaxDefinitionBytes = 0x6400000;
// 100 KiB (100 * 1024), against 100 MiB (0x6400000 = 104857600) for definitions and reference
// movies.
constexpr std::uint32_t kMaxClientDefaultsBytes = 102400;
constexpr std::int32_t kClientFilesPathType = 1;
constexpr std::int32_t kDefinitionsPathType = 3;

// The configured server of the display name; 0, logged, when there is none.
std::int32_t namedServer(const std::wstring& displayName) {
    CHalvexDB::Slot slot;
    std::int32_t serverId = 0;
    // Set back to 0 so that a value left by a failed lookup is not taken for a server id.
    if (CHalvexDB::GetServerId(slot, displayName, serverId) != 0) serverId = 0;
    if (serverId == 0) serverLog(kLogError, L"\"%s\" is not a server name", displayName);
    return serverId;
}

// The server's definition folder and file, both set, or nothing.
bool definitionOf(std::int32_t serverId, std::wstring& folder, std::wstring& file) {
    CHalvexDB::Slot slot;
    // A nonzero result of the lookup means failure. The two strings may be half filled when this
    // returns false, so callers use them only after true.
    return !CHalvexDB::GetMetadataXmlLocation(slot, serverId, folder, file) && !folder.empty() && !file.empty();
}

// Null is the one sign of failure; the callers choose their own error for it.
std::unique_ptr<CTNMovie> cachedMovie(std::int32_t movieId) {
    std::unique_ptr<CTNMovie> movie;
    if (CHalvexDB::GetCachedMovie(movieId, movie) != 0) movie.reset();
    return movie;
}

// The reference copy of a cached movie: its volume's reference root and its
// internal name; empty when the movie or the root is unknown.
std::wstring referencePath(std::int32_t movieId) {
    const auto movie = cachedMovie(movieId);
    if (!movie) return {};
    CHalvexDB::Slot slot;
    tn::Path root;
    // An empty root counts as a failure too, or the path would consist of the internal name alone.
    if (CHalvexDB::GetVolumeRefMoviePath(slot, movie->m_volumeID, root) != TN_S_OK || root.empty()) return {};
    return (root + tn::Path::file(movie->m_internalName)).str();
}

// Where a movie's pre-flight check reports are looked for: its volume's path
// and its internal name. Throws E_FAIL for an unknown movie or volume.
tn::Path moviePfcPath(std::int32_t movieId) {
    const auto movie = cachedMovie(movieId);
    if (!movie)
        TN_THROW(tnException, L"Unable to find movie ID " + std::to_wstring(movieId) + L" in database", TN_E_FAIL);
    CHalvexDB::Slot slot;
    std::wstring volume;
    // This call reports success as SQLITE_ROW, not as 0 like the other lookups here; a test
    // against 0 would refuse volumes that were found.
    if (CHalvexDB::GetVolumePath(slot, movie->m_volumeID, volume) != SQLITE_ROW) {
        TN_THROW(tnException,
                 L"Unable to get volume path for volume " + std::to_wstring(movie->m_volumeID) + L" of movieID " +
                     std::to_wstring(movieId),
                 TN_E_FAIL);
    }
    return tn::Path::file(withFolderEnd(volume) + movie->m_internalName);
}

// The movie's report path; nothing when it is unknown, its failure logged and
// its code in failure.
std::optional<tn::Path> reportPath(std::int32_t movieId, tnResult& failure) {
    // failure is written only in the handler, so a caller reads it just when the optional is
    // empty.
    try {
        return moviePfcPath(movieId);
    } catch (const tnException& e) {
        serverLog(kLogError, L"%s", e.message());
        failure = e.code();
        return std::nullopt;
    }
}

// A whole file into the reply's block: 0, or the load's code with the block
// empty and the line (path, code) logged.
tnResult loadWhole(const std::wstring& path, std::uint32_t maximum, std::vector<std::uint8_t>& content,
                   const wchar_t* failureLine) {
    try {
        // maximum limits how much one request can bring into memory.
        tnUtils::Files::LoadSmallFile(tn::Path::file(path), maximum, &content);
        return TN_S_OK;
    } catch (const tnException& e) {
        serverLog(kLogWarning, failureLine, path, static_cast<std::uint32_t>(e.code()));
        content.clear();
        return e.code();
    }
}

// One report read into its block: 0, or the read's code (logged with the
// line given, the block left empty).
template <typename Read>
tnResult readReport(const wchar_t* failureLine, std::vector<std::uint8_t>& block, Read&& read) {
    // The caller passes the report function as read, so the three report kinds share this error
    // handling. Unlike in loadWhole, the failure line takes the exception's message, not a path.
    try {
        read(block);
        return TN_S_OK;
    } catch (const tnException& e) {
        serverLog(kLogWarning, failureLine, e.message(), static_cast<std::uint32_t>(e.code()));
        block.clear();
        return e.code();
    }
}

constexpr const wchar_t* kPfcReadFailure = L"Unable to read pre-flight check file - %s - error 0x%x";
constexpr const wchar_t* kGenealogyReadFailure = L"Unable to read genealogy file - %s - error 0x%x";

}  // namespace

// An unknown server name gives TN_E_FAIL, while a known server without a definition gives
// TN_S_METADATA_NO_DEFINITION, so the client can tell the two apart.
tnResult CObserverEndpoint::getMdcd(const std::wstring& serverName, Bytes& content) {
    content.clear();
    const std::int32_t serverId = namedServer(serverName);
    if (serverId == 0) return TN_E_FAIL;
    std::wstring folder, file;
    if (!definitionOf(serverId, folder, file)) return TN_S_METADATA_NO_DEFINITION;
    return loadWhole(withFolderEnd(folder) + file, kMaxDefinitionBytes, content,
                     L"Unable to read MDCD movie \"%s\" - error 0x%x");
}

tnResult CObserverEndpoint::getAuxMdcd(const std::wstring& name, Bytes& content) {
    content.clear();
    CHalvexDB::Slot slot;
    std::wstring folder;
    // A nonzero result means the lookup failed; that and an unset folder are both answered as
    // having no definition.
    if (CHalvexDB::GetFilePath(slot, kDefinitionsPathType, folder) || folder.empty())
        return TN_S_METADATA_NO_DEFINITION;
    // The name is the client's: it must name a file of the folder, nothing
    // above or beside it.
    if (isPlainFileName(name)) {
        try {
            tnUtils::Files::LoadSmallFile(tn::Path::file(withFolderEnd(folder) + name), kMaxDefinitionBytes, &content);
            serverLog(kLogDebug, L"Retrieved auxiliary MDCD \"%s\"", name);
            return TN_S_OK;
        } catch (const tnException&) {
            // The exception's own code is dropped: a refused name and a file that cannot be loaded
            // both end in TN_E_METADATA_DEFINITION_MISSING.
            content.clear();
        }
    }
    serverLog(kLogDebug, L"Unable to locate auxiliary MDCD \"%s\"", name);
    return TN_E_METADATA_DEFINITION_MISSING;
}

tnResult CObserverEndpoint::getServerAuxMdcd(const std::wstring& serverName, Bytes& content) {
    content.clear();
    const std::int32_t serverId = namedServer(serverName);
    if (serverId == 0) return TN_E_FAIL;
    std::wstring folder, file;
    // A server without a definition is no error here: the reply is TN_S_OK with empty content,
    // unlike in getMdcd.
    if (!definitionOf(serverId, folder, file)) return TN_S_OK;
    // Only the base name of the server's definition is used: for a base name "news", "news.ini" is
    // looked for in the common definitions folder, not in the server's own. getAuxMdcd also
    // applies its name check to it.
    return getAuxMdcd(tn::PathSplitter(file, true).baseName() + L".ini", content);
}

// referencePath gives the same empty text for an unknown movie and for a volume without a
// reference root, so both end in TN_E_FAIL.
tnResult CObserverEndpoint::getRefMovie(std::int32_t movieId, Bytes& content) {
    content.clear();
    const std::wstring path = referencePath(movieId);
    if (path.empty()) return TN_E_FAIL;
    serverLog(kLogDebug, L"Reading ref movie file \"%s\"", path);
    return loadWhole(path, kMaxDefinitionBytes, content, L"Unable to read ref movie \"%s\" - error 0x%x");
}

// Stops at the first movie without a path. Paths are appended and not taken back, so after
// TN_E_FAIL the vector still holds those of the movies before it.
tnResult CObserverEndpoint::getRefMoviePaths(const std::vector<std::int32_t>& movieIds,
                                             std::vector<std::wstring>& paths) {
    for (const std::int32_t movieId : movieIds) {
        const std::wstring path = referencePath(movieId);
        if (path.empty()) return TN_E_FAIL;
        paths.push_back(path);
    }
    return TN_S_OK;
}

tnResult CObserverEndpoint::getClientDefaults(const std::wstring& name, const std::wstring&, Bytes& content) {
    content.clear();
    try {
        CHalvexDB::Slot slot;
        // Inside the try, so that a tnException from the path lookup also becomes a logged result
        // code.
        const std::wstring folder = withFolderEnd(CHalvexDB::GetRequiredFilePath(slot)) + L"Client Defaults\\";
        const tn::Path path = tn::Path::file(folder + name);
        // The name check stands first, so the disk is not asked about a name such as "..\x".
        if (!isPlainFileName(name) || !tnUtils::Files::FileExists(path)) return kAbsent;
        tnUtils::Files::LoadSmallFile(path, kMaxClientDefaultsBytes, &content);
        return TN_S_OK;
    } catch (const tnException& e) {
        serverLog(kLogError, L"%s(%d): %s - error 0x%x", e.file(), e.line(), e.message(),
                  static_cast<std::uint32_t>(e.code()));
        content.clear();
        return e.code();
    }
}

// Fills first with the XML report and second with the genealogy report. Each is read whether or
// not the other succeeds, so one block can be filled although the result is an error.
tnResult CObserverEndpoint::getPreflightCheck(std::int32_t movieId, Bytes& first, Bytes& second) {
    first.clear();
    second.clear();
    tnResult failure = TN_S_OK;
    const auto moviePath = reportPath(movieId, failure);
    if (!moviePath) return failure;
    const tnUtils::PFC::PFCReportParameters parameters(*moviePath);
    const tnResult xml =
        readReport(kPfcReadFailure, first, [&](Bytes& block) { tnUtils::PFC::getPFCXMLReport(parameters, block); });
    const tnResult genealogy = readReport(
        kGenealogyReadFailure, second, [&](Bytes& block) { tnUtils::PFC::getPFCGenealogyReport(parameters, block); });
    // When both reads fail the genealogy code is returned; the XML code shows only when the
    // genealogy was read.
    return genealogy != TN_S_OK ? genealogy : xml;
}

// Returns one report, chosen by reportType: 0 for XML, 1 for genealogy, 2 for HTML. The movie's
// path is resolved before the type is looked at.
tnResult CObserverEndpoint::getPreflightCheckReport(std::int32_t movieId, std::int32_t reportType,
                                                    const std::wstring& signature, Bytes& report) {
    report.clear();
    tnResult failure = TN_S_OK;
    const auto moviePath = reportPath(movieId, failure);
    if (!moviePath) return failure;
    const tnUtils::PFC::PFCReportParameters parameters(*moviePath);
    switch (reportType) {
        case 0:
            return readReport(kPfcReadFailure, report,
                              [&](Bytes& block) { tnUtils::PFC::getPFCXMLReport(parameters, block); });
        case 1:
            return readReport(kPfcReadFailure, report,
                              [&](Bytes& block) { tnUtils::PFC::getPFCGenealogyReport(parameters, block); });
        case 2: {
            // reportPath hands back only a path, but the HTML report also needs the movie's name.
            // The movie is fetched a second time and may be gone by then, hence the second check.
            const auto movie = cachedMovie(movieId);
            if (!movie) {
                serverLog(kLogError, L"Unable to find movie ID %d in database", movieId);
                return TN_E_FAIL;
            }
            const tnUtils::PFC::PFCHTMLReportParameters html(*moviePath, movie->m_name, signature);
            return readReport(kPfcReadFailure, report,
                              [&](Bytes& block) { tnUtils::PFC::getPFCHTMLReport(html, block); });
        }
        // An unknown type fails with the report left empty.
        default:
            return TN_E_FAIL;
    }
}
