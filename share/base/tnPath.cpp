/*
 * Builds, splits and compares paths in backslash form. PathCreator joins parts into one text,
 * PathSplitter takes a text apart and rebuilds its directory in normal form, and Path holds a text
 * together with a split made on first use and kept for later reads. The split must go whenever the
 * text changes, because str(), the comparisons and the type decision read the split and not the
 * text.
 */
#include "tnPath.h"

#include <algorithm>

#include "StringUtilities.h"

namespace tn {
namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// ---------------------------------------------------------------------------
// PathCreator

PathCreator::PathCreator(const std::wstring& text) { append(text); }

PathCreator::PathCreator(const wchar_t* text) {
    if (text) append(text);
}

PathCreator::PathCreator(const std::wstring& server, const std::wstring& share, const std::wstring& folder,
                         const std::wstring& file) {
    const std::wstring host = tnUtils::Strings::Trim(tnUtils::Strings::TrimSlashes(server));
    if (!host.empty()) {
        append(L"\\\\");
        append(host);
    }
    append(share);
    append(folder);
    // No separator here, so that an extension can follow the folder: srv, data, in and .txt give
    // \\srv\data\in.txt.
    appendRaw(file);
}

PathCreator& PathCreator::operator=(const std::wstring& text) {
    m_text.clear();
    return append(text);
}

PathCreator& PathCreator::operator=(const wchar_t* text) {
    m_text.clear();
    return text ? append(text) : *this;
}

PathCreator& PathCreator::append(const std::wstring& part) {
    if (part.empty()) return *this;
    const std::wstring p = tnUtils::Strings::ToBackslashes(part);
    // The first part is taken whole, which keeps the two leading backslashes of a host or the one
    // of a rooted path.
    if (m_text.empty()) {
        m_text = p;
    } else if (m_text.back() != L'\\') {
        if (p.front() != L'\\') m_text.push_back(L'\\');
        m_text += p;
    } else {
        m_text.append(p, p.front() == L'\\' ? 1 : 0);
    }
    return *this;
}

PathCreator& PathCreator::appendRaw(const std::wstring& text) {
    m_text += text;
    return *this;
}

void PathCreator::convertToForwardSlash() { std::replace(m_text.begin(), m_text.end(), L'\\', L'/'); }

// ---------------------------------------------------------------------------
// PathSplitter

void PathSplitter::_splitpath(std::wstring_view text, std::wstring& drive, std::wstring& dir, std::wstring& name,
                              std::wstring& ext) {
    drive.clear();
    std::size_t start = 0;
    // A separator is no drive letter: "\:x" is the name ":x" at the top.
    if (text.size() >= 2 && text[1] == L':' && !isSeparator(text[0])) {
        drive.assign(text.substr(0, 2));
        start = 2;
        if (text.size() >= 3 && isSeparator(text[2])) {
            drive.push_back(text[2]);
            start = 3;
        }
    }
    const std::wstring_view rest = text.substr(start);

    std::size_t nameEnd = rest.size();
    // Looks backwards for the last dot but stops at a separator, so a dot in a folder name starts
    // no extension. X:\in\a.b.txt splits into X:\, in\, a.b and .txt.
    for (std::size_t i = rest.size(); i-- > 0;) {
        if (isSeparator(rest[i])) break;
        if (rest[i] == L'.') {
            nameEnd = i;
            break;
        }
    }
    std::size_t nameStart = nameEnd;
    while (nameStart > 0 && !isSeparator(rest[nameStart - 1])) --nameStart;

    ext.assign(rest.substr(nameEnd));
    name.assign(rest.substr(nameStart, nameEnd - nameStart));
    dir.assign(rest.substr(0, nameStart));
}

PathSplitter::PathSplitter(const std::wstring& text, bool isFilePath) {
    const std::wstring t = tnUtils::Strings::ToBackslashes(text);
    _splitpath(t, m_drive, m_dir, m_name, m_ext);

    // A drive-relative text (X:name): the drive letter is only part of the
    // first name, the folder's or, without a folder, the file's. Printed as
    // "X:\name" it would read back as a drive.
    if (!m_drive.empty() && t.size() > 2 && t[2] != L'\\') {
        if (m_dir.empty()) {
            m_name = m_drive + m_name;
        } else {
            m_dir = m_drive + m_dir;
        }
        m_drive.clear();
    }
    // The last component of a folder path is one name, dots and all.
    if (!isFilePath) {
        m_name += tnUtils::Strings::TrimSlashes(m_ext);
        m_ext.clear();
    }
    // A lone dot is no extension: the names "a.", "." and ".." stay whole.
    if (m_ext == L".") {
        m_name += m_ext;
        m_ext.clear();
    }
    // Only a bare X: still lacks its backslash here; folder() puts the directory straight behind
    // the drive.
    if (!m_drive.empty() && m_drive.back() != L'\\') m_drive.push_back(L'\\');

    if (m_drive.empty()) {
        if (m_dir == L"\\\\" && !m_name.empty() && m_ext.empty()) {
            // \\server alone names the host.
            m_host = L"\\\\" + m_name + L"\\";
            m_dir.clear();
            m_name.clear();
        } else if (m_dir.size() >= 2 && m_dir.compare(0, 2, L"\\\\") == 0) {
            const std::size_t end = m_dir.find(L'\\', 2);
            if (end != std::wstring::npos) {
                m_host = m_dir.substr(0, end) + L"\\";
                m_dir.erase(0, end);
            }
        }
    }
    m_rooted = m_host.empty() && m_drive.empty() && !t.empty() && t.front() == L'\\';

    std::wstring rebuilt;
    std::size_t pos = 0;
    while (pos < m_dir.size()) {
        std::size_t end = m_dir.find(L'\\', pos);
        if (end == std::wstring::npos) end = m_dir.size();
        if (end > pos) {
            m_folders.emplace_back(m_dir, pos, end - pos);
            rebuilt += m_folders.back();
            rebuilt.push_back(L'\\');
        }
        pos = end + 1;
    }
    m_dir = std::move(rebuilt);
}

// Host and drive are never both set, so the sum is one of them, or empty for a relative path.
std::wstring PathSplitter::root() const {
    if (m_rooted) return L"\\";
    return m_host + m_drive;
}

// ---------------------------------------------------------------------------
// Path

Path::Path(const std::wstring& text, eType type) : m_type(type) {
    PathCreator::append(text);
    decideType();
}

Path::Path(const wchar_t* text, eType type) : Path(std::wstring(text ? text : L""), type) {}

Path::Path(const std::wstring& server, const std::wstring& share, const std::wstring& folder, const std::wstring& file,
           eType type)
    : PathCreator(server, share, folder, file), m_type(type) {
    decideType();
}

Path::Path(const Path& other) : PathCreator(other), m_type(other.m_type) {}

// The split moves along with its text. exchange leaves the source without one, so a single owner
// deletes it.
Path::Path(Path&& other) noexcept
    : PathCreator(), m_components(other.m_components.exchange(nullptr)), m_type(other.m_type) {
    m_text = std::move(other.m_text);
}

Path::~Path() { dropComponents(); }

// References obtained from components() dangle after this call.
void Path::dropComponents() { delete m_components.exchange(nullptr); }

void Path::decideType() {
    if (m_type != eAuto) return;
    m_type = components().fileName().empty() ? eFolder : eFile;
}

Path Path::folder(const std::wstring& text) { return Path(text, eFolder); }

Path Path::folder(const std::wstring& server, const std::wstring& share) {
    return Path(server, share, {}, {}, eFolder);
}

Path Path::file(const std::wstring& text) { return Path(text, eFile); }

Path Path::file(const std::wstring& server, const std::wstring& share, const std::wstring& name) {
    return Path(server, share, name, {}, eFile);
}

Path Path::file(const std::wstring& server, const std::wstring& share, const std::wstring& folder,
                const std::wstring& extension) {
    return Path(server, share, folder, extension, eFile);
}

// Stores the other path's normal form, whereas the copy constructor keeps its text as given.
Path& Path::operator=(const Path& other) {
    if (this == &other) return *this;
    std::wstring text = other.str();
    dropComponents();
    m_type = other.m_type;
    m_text.clear();
    PathCreator::append(text);
    return *this;
}

Path& Path::operator=(Path&& other) noexcept {
    if (this == &other) return *this;
    m_text = std::move(other.m_text);
    // The old split is deleted before the new pointer is stored, or it would leak.
    dropComponents();
    m_components.store(other.m_components.exchange(nullptr));
    m_type = other.m_type;
    return *this;
}

// The result takes the type of the right-hand path: folder X:\in plus file a.txt is the file
// X:\in\a.txt. The text is copied out first because other may be this same path.
Path& Path::operator+=(const Path& other) {
    std::wstring text = other.str();
    dropComponents();
    m_type = other.m_type;
    PathCreator::append(text);
    return *this;
}

Path operator+(const Path& left, const Path& right) {
    Path sum(left);
    sum += right;
    return sum;
}

// Finish all changes through the returned reference before reading this path again: a read caches
// a split that later changes through that reference would not drop. eAuto stays undecided here and
// splits like a file.
PathCreator& Path::modify(eType type) {
    dropComponents();
    m_type = type;
    return *this;
}

const PathSplitter& Path::components() const {
    if (const PathSplitter* ready = m_components.load(std::memory_order_acquire)) return *ready;
    // Readers arriving together each split the text; the first to publish
    // wins and the others take its split, so no reader sees one half made.
    auto fresh = std::make_unique<const PathSplitter>(m_text, m_type != eFolder);
    const PathSplitter* published = nullptr;
    // On success the atomic owns the split until dropComponents. On failure the exchange puts the
    // winner's pointer into published, and fresh deletes the losing copy on return.
    if (m_components.compare_exchange_strong(published, fresh.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        return *fresh.release();
    }
    return *published;
}

// Separators and case make no difference, so a//b equals A\b; the type is not compared.
bool Path::operator==(const Path& other) const {
    return tnUtils::Strings::ToLower(str()) == tnUtils::Strings::ToLower(other.str());
}

// True for an empty other, which begins every text; removeCommonRoot therefore tests for that case
// itself.
bool Path::hasCommonRoot(const Path& other) const {
    const std::wstring mine = tnUtils::Strings::ToLower(str());
    const std::wstring theirs = tnUtils::Strings::ToLower(other.str());
    return mine.compare(0, theirs.size(), theirs) == 0;
}

Path Path::removeCommonRoot(const Path& other) const {
    if (other.empty() || !hasCommonRoot(other)) return *this;
    // Lengths are those of the normal forms. X:\in\sub\a.txt without X:\in leaves \sub\a.txt, then
    // sub\a.txt; equal paths leave an empty one.
    std::wstring rest = str().substr(other.size());
    // What remains lies below the other path: it must not read as rooted.
    rest.erase(0, rest.find_first_not_of(L'\\'));
    return Path(rest, m_type);
}

bool Path::AppendFolderIfNotPresent(const std::wstring& name) {
    const PathSplitter& parts = components();
    if (!parts.fileName().empty()) return false;
    if (!parts.folders().empty() && parts.folders().back() == tnUtils::Strings::TrimSlashes(name)) return false;
    // Deletes the split that parts refers to, so parts must not be used from here on.
    dropComponents();
    PathCreator::append(name);
    m_type = eAuto;
    return true;
}

}  // namespace tn
