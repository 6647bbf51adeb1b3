#include "LockFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ExternalProcess.h"
#include "File.h"
#include "NativeFile.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Files {
namespace {

constexpr wchar_t kModule[] = L"tnUtils";
// A holder may delete the lock file between our open and our lock; a new
// open then finds the file that is really at the path.
constexpr int kOpenAttempts = 5;

template <typename... Args>
void debug(const wchar_t* format, const Args&... args) {
    TL_WriteLog(7, kModule, format, args...);
}

// A link in place of the lock file would have the exclusive open empty and
// overwrite the file it names.
bool isLink(const std::filesystem::path& native) {
    struct stat named {};
    return ::lstat(native.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
}

}  // namespace

LockFileException::LockFileException(const tn::Path& path)
    : tnException(L"", 0, L"Unable to lock " + path.str(), TN_E_FILE_LOCKED) {}

tn::Path LockFile::GetLockFilePath(const tn::Path& file) { return tn::Path(file.str() + L".lck", tn::Path::eAuto); }

LockFile::LockFile(const tn::Path& file) : m_path(file) {
    debug(L"Locking file [%s]", m_path);
    try {
        debug(L"Opening lock file for [%s]", m_path);
        OpenLockFile();
        debug(L"Opened lock file for [%s]", m_path);
        WriteAndLockName();
    } catch (const tnException&) {
        debug(L"Failed to lock file [%s]", m_path);
        m_handle.Close();
        throw LockFileException(m_path);
    }
}

// The exclusive open truncates the lock file only once it holds it; then the
// file held must still be the one at the path.
void LockFile::OpenLockFile() {
    const tn::Path lockPath = GetLockFilePath(m_path);
    std::filesystem::path native;
    if (!detail::toNative(lockPath, native)) throw tnException();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (isLink(native)) throw tnException();
        m_handle.Open(lockPath);
        if (m_handle.Native().isAt(native)) return;
        m_handle.Close();
    }
    throw tnException();
}

void LockFile::WriteAndLockName() {
    m_ownerName = tnUtils::Process::GetComputerNameW();
    debug(L"Writing name [%s] to lock file for [%s]", m_ownerName, m_path);
    const std::string bytes = tnUtils::Strings::ToUtf16LE(m_ownerName);
    std::error_code error;
    if (m_handle.Native().writeAt(0, bytes.data(), bytes.size(), error) != bytes.size()) throw tnException();
    debug(L"Wrote name [%s] to lock file for [%s]", m_ownerName, m_path);
    debug(L"Locking lock file for [%s]", m_path);
    if (!halvex::platform::lockRange(m_handle.Native(), 0, bytes.size(), true)) throw tnException();
    debug(L"Locked lock file for [%s]", m_path);
}

void LockFile::Unlock() {
    debug(L"Unlocking lock file for [%s]", m_path);
    const std::size_t length = tnUtils::Strings::ToUtf16LE(m_ownerName).size();
    if (halvex::platform::unlockRange(m_handle.Native(), 0, length)) {
        debug(L"Unlocked lock file for [%s]", m_path);
    } else {
        debug(L"Failed to unlock lock file for [%s]", m_path);
    }
}

// Deleted while still held, so nobody can take over a file about to vanish;
// and only when the file at the path is still ours.
void LockFile::DeleteLockFile() {
    debug(L"Deleting lock file for [%s]", m_path);
    std::filesystem::path native;
    if (detail::toNative(GetLockFilePath(m_path), native) && m_handle.Native().isAt(native)) {
        ::unlink(native.c_str());
    }
    debug(L"Deleted lock file for [%s]", m_path);
}

LockFile::~LockFile() {
    debug(L"Unlocking file [%s]", m_path);
    Unlock();
    DeleteLockFile();
    debug(L"Closing lock file for [%s]", m_path);
    m_handle.Close();
    debug(L"Closed lock file for [%s]", m_path);
}

}  // namespace tnUtils::Files
