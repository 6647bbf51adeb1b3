#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// File and folder names as the whole system writes them: backslashes only, a
// host as \\server\, a drive as X:\. Only the file-system boundary turns a path
// into a native one (platform/filesystem).
namespace tn {

// A path text with strict separator rules: exactly one backslash joins two
// parts, forward slashes are stored as backslashes.
class PathCreator {
public:
    PathCreator() = default;
    PathCreator(const std::wstring& text);
    PathCreator(const wchar_t* text);
    // \\server\share\folder followed directly by file: the server is trimmed of
    // slashes, then of blanks; an empty server gives a path without host.
    PathCreator(const std::wstring& server, const std::wstring& share, const std::wstring& folder = {},
                const std::wstring& file = {});
    PathCreator(const PathCreator&) = default;
    PathCreator& operator=(const PathCreator&) = default;
    virtual ~PathCreator() = default;

    PathCreator& operator=(const std::wstring& text);
    PathCreator& operator=(const wchar_t* text);

    PathCreator& append(const std::wstring& part);
    // Adds the text as it is: no separator, no slash conversion.
    PathCreator& appendRaw(const std::wstring& text);

    std::wstring get() const { return m_text; }
    const wchar_t* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }
    void convertToForwardSlash();

protected:
    std::wstring m_text;
};

// A path text taken apart into host or drive, directory, name and extension.
// Rebuilding from these parts gives the normal form: one backslash between
// folders, no leading backslash on the directory.
class PathSplitter {
public:
    PathSplitter(const std::wstring& text, bool isFilePath);

    // The plain split: drive (letter, colon and the separator after it when
    // there is one), directory, name and extension (from the last dot).
    static void _splitpath(std::wstring_view text, std::wstring& drive, std::wstring& dir, std::wstring& name,
                           std::wstring& ext);

    const std::wstring& host() const { return m_host; }
    const std::wstring& drv() const { return m_drive; }
    // Host or drive; a single backslash for a path rooted at the top of the
    // file system (on this platform every absolute native path).
    std::wstring root() const;
    const std::wstring& dir() const { return m_dir; }
    std::wstring folder() const { return root() + m_dir; }
    const std::wstring& fname() const { return m_name; }
    const std::wstring& baseName() const { return m_name; }
    const std::wstring& ext() const { return m_ext; }
    std::wstring fileName() const { return m_name + m_ext; }
    std::wstring pathNoExt() const { return folder() + m_name; }
    std::wstring fullPath() const { return folder() + m_name + m_ext; }
    // The directory's folder names in order.
    const std::vector<std::wstring>& folders() const { return m_folders; }

private:
    std::wstring m_drive;
    std::wstring m_dir;
    std::wstring m_name;
    std::wstring m_ext;
    std::wstring m_host;
    bool m_rooted = false;
    std::vector<std::wstring> m_folders;
};

// A path of a file or a folder. Its text is kept as given; str() is rebuilt
// from the components, so printing and comparing always see the normal form.
// The components are split on first use; several threads may read one const
// path at once (a server record shared by engine threads), while changing a
// path stays the business of one thread, as with any object.
class Path : public PathCreator {
public:
    enum eType { eFolder = 0, eAuto = 1, eFile = 2 };

    Path() = default;
    Path(const std::wstring& text, eType type);
    Path(const wchar_t* text, eType type);
    Path(const Path& other);
    Path(Path&& other) noexcept;
    ~Path() override;

    static Path folder(const std::wstring& text);
    static Path folder(const std::wstring& server, const std::wstring& share);
    static Path file(const std::wstring& text);
    static Path file(const std::wstring& server, const std::wstring& share, const std::wstring& name);
    // The three-part form with the folder as name, followed directly by the
    // extension (dot included).
    static Path file(const std::wstring& server, const std::wstring& share, const std::wstring& folder,
                     const std::wstring& extension);

    Path& operator=(const Path& other);
    Path& operator=(Path&& other) noexcept;
    Path& operator+=(const Path& other);

    // The text to change; the components are dropped and rebuilt on next use.
    PathCreator& modify(eType type);

    const PathSplitter& components() const;
    std::wstring str() const { return components().fullPath(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return m_text.empty(); }
    eType type() const { return m_type; }
    bool isAbsolute() const { return !components().root().empty(); }
    bool isRelative() const { return !isAbsolute(); }

    // Case-insensitive comparisons of the normal forms.
    bool operator==(const Path& other) const;
    bool hasCommonRoot(const Path& other) const;
    // The rest of this path below the other, as a relative path.
    Path removeCommonRoot(const Path& other) const;

    bool AppendFolderIfNotPresent(const std::wstring& name);

    // What log lines and messages show of a path.
    std::wstring formatText() const { return str(); }

private:
    Path(const std::wstring& server, const std::wstring& share, const std::wstring& folder, const std::wstring& file,
         eType type);
    void decideType();
    void dropComponents();

    // Changing the text through the creator part would leave the components
    // stale: only modify() hands that part out.
    using PathCreator::append;
    using PathCreator::appendRaw;
    using PathCreator::clear;
    using PathCreator::operator=;

    // Published once by whichever reader splits first; copies start without
    // it, so a copy costs only its text.
    mutable std::atomic<const PathSplitter*> m_components{nullptr};
    eType m_type = eFolder;
};

Path operator+(const Path& left, const Path& right);

}  // namespace tn
