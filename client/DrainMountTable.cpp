// The network mounts of the kernel's mount table, for the drains' paths.
#include <sstream>

#include "DrainShares.h"
#include "StringUtilities.h"
#include "tnByteCursor.h"

namespace {

// A mount table's octal escapes (\040 for a space) decoded.
std::string unescapedField(const std::string& field) {
    // The size test keeps a backslash at the very end of the field from being followed by a read
    // beyond it.
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // Each digit carries three bits: \040 gives 0, 4 * 8 and 0, which is 32, a space.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            // With the loop's own step this passes all four characters of the escape.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// The remote name of a network file system's source, or empty.
std::wstring remoteOfMount(const std::string& type, const std::string& source) {
    if (type == "cifs" || type == "smb3" || type == "smbfs") {
        if (source.size() < 3 || source.compare(0, 2, "//") != 0) return {};
        return withBackslashes(tnUtils::Strings::ToWide(source));
    }
    if (type == "nfs" || type == "nfs4") {
        // The first colon parts host and folder: "nas:/export/media/" gives "\\nas\export\media".
        // An empty host is refused.
        const auto colon = source.find(':');
        if (colon == std::string::npos || colon == 0) return {};
        std::wstring remote = L"\\\\" + tnUtils::Strings::ToWide(source.substr(0, colon));
        std::wstring folder = withBackslashes(tnUtils::Strings::ToWide(source.substr(colon + 1)));
        while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        // A folder written without a leading slash, as in "nas:media", still needs a separator
        // after the host.
        if (!folder.empty() && folder.front() != L'\\') remote += L'\\';
        return remote + folder;
    }
    return {};
}

// Runs before any unescaping, so a space written as \040 cannot split a mount point in two.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(word);
    return fields;
}

}  // namespace

IDrainShares::Entries parseNetworkMounts(std::string_view table) {
    IDrainShares::Entries mounts;
    tn::ByteCursor cursor(table.data(), table.size(), TN_E_SHARES_ENUMERATE, L"Mount table");
    std::string line;
    while (!cursor.atEnd()) {
        const char c = static_cast<char>(cursor.u8());
        if (c != '\n') {
            line += c;
            continue;
        }
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto fields = fieldsOf(line);
        line.clear();
        // Six fields are fixed, then any number of optional ones up to the dash. In "36 35 0:50 /
        // /mnt/media rw shared:1 - cifs //nas/media rw" the dash is field 7, so the type is field
        // 8 and the source field 9.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // Also drops a line without a dash, for which the search ran to the end.
        if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
        const std::wstring remote = remoteOfMount(fields[dash + 1], unescapedField(fields[dash + 2]));
        if (remote.empty()) continue;
        mounts.emplace_back(tnUtils::Strings::ToWide(unescapedField(fields[4])), remote);
    }
    return mounts;
}
