#pragma once

#include <memory>
#include <string>

#include "tnExport.h"
#include "tnPath.h"

// Folders and files needed only for a while, tied to an object's life.
namespace tnUtils::Storage {

// A folder made (or reused, or made under a fresh name) for the object's life
// and removed at its end when the object made it; a folder that existed
// before is never removed.
class TN_EXPORT TempFolder {
public:
    enum CreateBehaviour {
        UseExisting = 0,      // an existing folder is used as it is
        NewNameIfExists = 1,  // an existing folder makes "<name>.01", ".02"... up to ".100"
    };
    enum DeleteBehaviour {
        DeleteIfEmpty = 0,
        DeleteAlways = 1,  // with everything in it
    };

    TempFolder(const tn::Path& folder, CreateBehaviour create, DeleteBehaviour remove, const std::wstring& logModule);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Created() const { return m_created; }
    // The folder in use: the new name when one was needed.
    const tn::Path& Name() const { return m_folder; }

private:
    tn::Path m_folder;
    std::wstring m_logModule;
    DeleteBehaviour m_delete;
    CreateBehaviour m_create;
    bool m_created = false;
};

// Changes the process's current folder for the object's life. Every thread
// sees the change: meant for single-threaded tools.
class TN_EXPORT DirectorySetter {
public:
    DirectorySetter(const std::wstring& folder, const std::wstring& logModule);
    ~DirectorySetter();
    DirectorySetter(const DirectorySetter&) = delete;
    DirectorySetter& operator=(const DirectorySetter&) = delete;

private:
    std::wstring m_previous;
    std::wstring m_logModule;
};

// Deletes the file it holds when it ends; failures are ignored.
class TN_EXPORT TempFileDeleter {
public:
    TempFileDeleter() = default;
    explicit TempFileDeleter(const tn::Path& file) : m_file(file) {}
    ~TempFileDeleter();
    TempFileDeleter(const TempFileDeleter&) = delete;
    TempFileDeleter& operator=(const TempFileDeleter&) = delete;

    void SetFile(const tn::Path& file) { m_file = file; }

private:
    tn::Path m_file;
};

// A delete that can be undone: the file is moved into "Recovery\" beside it
// and can be copied back until the object ends; a Recovery folder the delete
// made goes with the object.
class TN_EXPORT RecoverableFileDeleter {
public:
    RecoverableFileDeleter(const tn::Path& file, const std::wstring& logModule);
    ~RecoverableFileDeleter();
    RecoverableFileDeleter(const RecoverableFileDeleter&) = delete;
    RecoverableFileDeleter& operator=(const RecoverableFileDeleter&) = delete;

    // Throws tnCopyFileException (backup failed) or tnDeleteFileException.
    void Delete();
    // Copies the backup back over the file; throws tnCopyFileException.
    void Recover();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tnUtils::Storage
