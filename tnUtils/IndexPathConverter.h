#pragma once

#include <string>

#include "tnExport.h"
#include "tnPath.h"

// Where the index movie of an archived file lies: a parallel tree under a
// "KXR-INDEX" level just below the share (or the drive), with the file's
// folders repeated and its base name with ".mov".
namespace tnUtils::Files {

TN_EXPORT extern const wchar_t* const kIndexFolderName;

// Not a tnException: handlers of tnException do not catch it.
class TN_EXPORT tnInvalidIndexPathException {
public:
    explicit tnInvalidIndexPathException(const tn::Path& path) : m_path(path) {}
    const tn::Path& path() const { return m_path; }

private:
    tn::Path m_path;
};

class TN_EXPORT ArchiveToIndexPathConverter {
public:
    tn::Path GetIndexPath(const tn::Path& archivedFile) const;
};

class TN_EXPORT IndexToArchivePathConverter {
public:
    // The extension (dot included) is added to the base name as it is. Throws
    // tnInvalidIndexPathException for a path that is not an index path.
    tn::Path GetArchivePath(const tn::Path& indexFile, const std::wstring& archiveExtension) const;
};

}  // namespace tnUtils::Files
