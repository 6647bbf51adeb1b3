#pragma once

#include <string>

#include "FileHandle.h"
#include "tnException.h"
#include "tnExport.h"
#include "tnPath.h"

namespace tnUtils::Files {

// "Unable to lock <path>", code 0x80E0609E.
class TN_EXPORT LockFileException : public tnException {
public:
    using tnException::tnException;
    explicit LockFileException(const tn::Path& path);
};

// The right, for as long as the object lives, to work on a file: one process
// at a time, on any host that reaches the file. The lock is a companion file
// "<file>.lck", held open exclusively with its first bytes locked and naming
// the computer that holds it. A lock file whose holder is gone is taken over;
// a link in its place is refused, never followed.
class TN_EXPORT LockFile {
public:
    // Takes the lock or throws LockFileException.
    explicit LockFile(const tn::Path& file);
    // Releases the lock and deletes the lock file; never throws.
    virtual ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    static tn::Path GetLockFilePath(const tn::Path& file);
    void OpenLockFile();
    void WriteAndLockName();
    void Unlock();
    void DeleteLockFile();

    FileHandleWriteExclusive m_handle;
    tn::Path m_path;
    std::wstring m_ownerName;
};

}  // namespace tnUtils::Files
