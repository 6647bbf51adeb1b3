/*
 * Finds the on-disk spelling of a path by trying it as given and listing a folder only when that
 * fails. findStoredPath climbs to the nearest ancestor that exists, then lets findStoredName
 * settle one name per level on the way back down.
 */
#include "StoredName.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace halvex::platform {

namespace fs = std::filesystem;

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view x, std::string_view y) {
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
}

}  // namespace

std::optional<fs::path> findStoredName(const fs::path& path) {
    std::error_code error;
    if (path.empty() || !path.has_filename()) return std::nullopt;
    // symlink_status does not follow the link, so a dangling link counts as an existing entry.
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) return path;
    const std::string wanted = path.filename().string();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::optional<std::string> best;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Listing order is unspecified, so the smallest name is kept: for a.mxf, A.mxf wins over
        // a.MXF.
        if (equalIgnoringAsciiCase(name, wanted) && (!best || name < *best)) best = name;
    }
    if (!best) return std::nullopt;
    return path.has_parent_path() ? path.parent_path() / *best : fs::path(*best);
}

std::optional<fs::path> findStoredPath(const fs::path& path) {
    std::error_code error;
    if (path.empty() || !path.has_filename()) return std::nullopt;
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) return path;
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    // With /srv/media/a.mxf stored, /srv/Media/A.mxf climbs to /srv, then becomes /srv/media, then
    // /srv/media/a.mxf.
    const auto folder = findStoredPath(path.parent_path());
    if (!folder) return std::nullopt;
    return findStoredName(*folder / path.filename());
}

}  // namespace halvex::platform
