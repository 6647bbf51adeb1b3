#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tnExport.h"
#include "tnPath.h"

// The system's well-known folders, folder chains and folder trees.
namespace tnUtils::Storage {

// Storage failures: the system's error number and a text. Not tnExceptions:
// handlers of tnException do not catch them.
class TN_EXPORT tnStorageException {
public:
    tnStorageException(std::uint32_t error, const std::wstring& text) : m_error(error), m_text(text) {}
    std::uint32_t error() const { return m_error; }
    const std::wstring& text() const { return m_text; }

private:
    std::uint32_t m_error;
    std::wstring m_text;
};

#define TN_STORAGE_EXCEPTION_KIND(Name)                \
    class TN_EXPORT Name : public tnStorageException { \
    public:                                            \
        using tnStorageException::tnStorageException;  \
    }

// The text names the folder that could not be made.
TN_STORAGE_EXCEPTION_KIND(tnCreateFolderException);
// The text names the host the browse dialog could not reach.
TN_STORAGE_EXCEPTION_KIND(tnBadHostException);
// The text names the file whose copy failed.
TN_STORAGE_EXCEPTION_KIND(tnCopyFileException);
// The text names the file whose deletion failed.
TN_STORAGE_EXCEPTION_KIND(tnDeleteFileException);

#undef TN_STORAGE_EXCEPTION_KIND

TN_EXPORT tn::Path GetProgramFileFolder();
// "Tolvern\" and the sub-folder below the shared program data; the chain is made.
TN_EXPORT tn::Path GetTolvernCommonAppDataFolder(const wchar_t* subFolder = nullptr);
// "Brannock\" and the sub-folder below the shared program data; not made.
TN_EXPORT tn::Path GetKXRCommonAppDataFolder(const wchar_t* subFolder = nullptr);
// "Tolvern\" and the sub-folder below the user's data; not made.
TN_EXPORT tn::Path getUsersAppData(const wchar_t* subFolder = nullptr);

// Makes one folder; an existing one is accepted. Throws tnCreateFolderException.
TN_EXPORT void MakeDirectory(const tn::Path& folder);
// Makes every missing folder of the path in turn, never the share of a UNC
// path and never the name of a file path.
TN_EXPORT void MakeDirectoryIterative(const tn::Path& path);
// Deletes the folder's files (and with recursive its sub-folders), then the
// folder. 0, or the error number of the first step that failed. Names that
// begin with a dot are left, and then the folder too. A symbolic link is
// deleted, never followed. A missing folder is 0; one that cannot be listed
// is a failure.
TN_EXPORT std::int32_t DeleteDirectory(const std::wstring& folder, bool recursive);

TN_EXPORT tn::Path GetHalvexMediaPath();
TN_EXPORT tn::Path GetReferenceMoviesPath();
TN_EXPORT tn::Path GetLocalHalvexMediaPath();
TN_EXPORT tn::Path GetLocalReferenceMoviesPath();

// What the desktop programs are asked to show: a folder under the root
// (\\host, or the whole network when empty), or a computer of the network.
struct BrowseRequest {
    enum class Kind { Folder, Computer };
    Kind kind = Kind::Folder;
    std::wstring root;
    std::wstring title;
    void* ownerWindow = nullptr;
};
// The chosen folder or computer, or nullopt when the user cancelled.
using BrowseHandler = std::function<std::optional<std::wstring>(const BrowseRequest&)>;

// Installed by a desktop program; without one, browsing is cancelled at once.
TN_EXPORT void SetBrowseHandler(BrowseHandler handler);
// The chosen folder, ending in a backslash; false (output unchanged) on
// cancel. A start host that cannot be reached throws tnBadHostException.
TN_EXPORT bool BrowseForFolder(const std::wstring& startHost, const std::wstring& title, std::wstring* folder,
                               void* ownerWindow);
TN_EXPORT bool BrowseForComputer(const std::wstring& title, std::wstring* computer, void* ownerWindow);

}  // namespace tnUtils::Storage
