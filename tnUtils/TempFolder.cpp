/*
 * Ties folders, files and the current directory to the life of objects, mapping folder and file
 * texts to native paths before the system calls. TempFolder picks a creator and a deleter by its
 * behaviours; the creator may change the folder's name, and its result decides whether the
 * destructor removes anything. RecoverableFileDeleter builds on this by keeping its backup in a
 * TempFolder. Failing to make or remove a folder or to change directory is only logged, while a
 * failed backup, delete or recovery throws.
 */
#include "TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "FileAttributes.h"
#include "NativeFile.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnFormat.h"

namespace tnUtils::Storage {
namespace fs = std::filesystem;
using halvex::platform::lastSystemError;

namespace {

// Only kCreated makes the TempFolder the owner; after the other two its destructor leaves the
// folder alone.
enum CreateResult { kCreated = 0, kExisted = 1, kFailed = 2 };
constexpr int kMostNewNames = 100;

// mkdir of a folder text; errno tells why not.
bool makeFolder(const std::wstring& folder) {
    fs::path native;
    // mkdir makes the last level only, so a missing parent folder is a failure; the process's
    // umask narrows the 0777.
    return detail::folderToNative(folder, native) && ::mkdir(native.c_str(), 0777) == 0;
}

class FolderCreator {
public:
    virtual ~FolderCreator() = default;
    // The folder text goes in and out: a creator that settles on another name writes it back.
    virtual int create(std::wstring& folder) const = 0;
};

class FolderCreatorUseExisting : public FolderCreator {
public:
    int create(std::wstring& folder) const override {
        if (makeFolder(folder)) return kCreated;
        return errno == EEXIST ? kExisted : kFailed;
    }
};

class FolderCreatorNewNameIfExists : public FolderCreator {
public:
    int create(std::wstring& folder) const override {
        if (makeFolder(folder)) return kCreated;
        if (errno != EEXIST) return kFailed;
        const tn::PathSplitter parts(folder, true);
        // The suffix belongs to the name, so trailing backslashes are cut down to the root at
        // most: "C:\Work\Tmp\" becomes "C:\Work\Tmp" and the first candidate is "C:\Work\Tmp.01\".
        std::wstring base = parts.folder();
        while (base.size() > parts.root().size() && base.back() == L'\\') base.pop_back();
        for (int counter = 1; counter <= kMostNewNames; ++counter) {
            const std::wstring candidate = base + tn::wformat(L".%02d\\", counter);
            // Making the folder is itself the test for a free name, so two processes cannot both
            // take the same candidate.
            if (makeFolder(candidate)) {
                folder = candidate;
                return kCreated;
            }
            // Only a taken name is worth another number; any other error ends the search, and the
            // caller's text keeps the name it asked for.
            if (errno != EEXIST) return kFailed;
        }
        return kFailed;
    }
};

class FolderDeleter {
public:
    virtual ~FolderDeleter() = default;
    virtual bool remove(const std::wstring& folder) const = 0;
};

class FolderDeleterIfEmpty : public FolderDeleter {
public:
    bool remove(const std::wstring& folder) const override {
        fs::path native;
        // rmdir refuses a folder that still holds something, which is what keeps the contents; the
        // refusal comes back as false.
        return detail::folderToNative(folder, native) && ::rmdir(native.c_str()) == 0;
    }
};

class FolderDeleterAlways : public FolderDeleter {
public:
    bool remove(const std::wstring& folder) const override { return DeleteDirectory(folder, true) == 0; }
};

const FolderCreator& creatorFor(TempFolder::CreateBehaviour behaviour) {
    // The creators have no state, so one static object of each serves all callers and the returned
    // reference stays valid.
    static const FolderCreatorUseExisting useExisting;
    static const FolderCreatorNewNameIfExists newName;
    switch (behaviour) {
        case TempFolder::UseExisting:
            return useExisting;
        case TempFolder::NewNameIfExists:
            return newName;
    }
    TN_THROW(tnException, L"Unknown temporary folder create behaviour", TN_E_FAIL);
}

const FolderDeleter& deleterFor(TempFolder::DeleteBehaviour behaviour) {
    static const FolderDeleterIfEmpty ifEmpty;
    static const FolderDeleterAlways always;
    switch (behaviour) {
        case TempFolder::DeleteIfEmpty:
            return ifEmpty;
        case TempFolder::DeleteAlways:
            return always;
    }
    TN_THROW(tnException, L"Unknown temporary folder delete behaviour", TN_E_FAIL);
}

// Gives a native path, not a folder text with a drive; for that reason DirectorySetter's
// destructor passes native as true when it goes back. With the error code overload a failure gives
// an empty path instead of an exception.
std::wstring currentDirectory() {
    std::error_code error;
    return tnUtils::Strings::ToWide(fs::current_path(error).string());
}

void changeDirectory(const std::wstring& folder, const std::wstring& module, bool native) {
    fs::path target(tnUtils::Strings::ToNarrow(folder));
    if ((native || detail::folderToNative(folder, target)) && ::chdir(target.c_str()) == 0) return;
    // Read before the log call, which could change the system's last error.
    const std::uint32_t error = lastSystemError();
    TL_WriteLog(4, module.c_str(), L" Failed to set directory to \"%s\" Error code : %u", folder, error);
}

// Copies a file over another; the system's error number, 0 on success.
std::uint32_t copyOver(const tn::Path& from, const tn::Path& to) {
    fs::path source;
    fs::path target;
    if (!detail::toNative(from, source) || !detail::toNative(to, target)) return lastSystemError();
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    return error ? halvex::platform::systemError(error.value()) : 0;
}

}  // namespace

TempFolder::TempFolder(const tn::Path& folder, CreateBehaviour create, DeleteBehaviour remove,
                       const std::wstring& logModule)
    : m_logModule(logModule), m_delete(remove), m_create(create) {
    std::wstring text = folder.str();
    // The creators and Path::folder get a text that ends in a backslash, so "C:\Tmp" and "C:\Tmp\"
    // name the same folder.
    if (text.empty() || text.back() != L'\\') text.push_back(L'\\');
    // Unknown behaviours are refused before anything is made.
    deleterFor(m_delete);
    const int result = creatorFor(m_create).create(text);
    // Taken after create, which may have replaced the text with a numbered name.
    m_folder = tn::Path::folder(text);
    m_created = result == kCreated;
    if (result == kCreated) {
        TL_WriteLog(7, m_logModule.c_str(), L"Created temporary folder \"%s\"", m_folder);
    } else if (result == kExisted) {
        TL_WriteLog(7, m_logModule.c_str(), L"Using temporary folder \"%s\"", m_folder);
    } else {
        TL_WriteLog(4, m_logModule.c_str(), L"Unable to create temporary folder \"%s\"", m_folder);
    }
}

TempFolder::~TempFolder() {
    if (!m_created) return;
    if (!deleterFor(m_delete).remove(m_folder.str())) {
        TL_WriteLog(4, m_logModule.c_str(), L"Unable to delete temp folder \"%s\"", m_folder);
    }
}

DirectorySetter::DirectorySetter(const std::wstring& folder, const std::wstring& logModule)
    : m_previous(currentDirectory()), m_logModule(logModule) {
    changeDirectory(folder, m_logModule, false);
}

DirectorySetter::~DirectorySetter() { changeDirectory(m_previous, m_logModule, true); }

TempFileDeleter::~TempFileDeleter() {
    fs::path native;
    std::error_code ignored;
    if (!m_file.empty() && detail::toNative(m_file, native)) halvex::platform::deleteFile(native, ignored);
}

class RecoverableFileDeleter::Impl {
public:
    Impl(const tn::Path& file, const std::wstring& logModule) : logModule(logModule), file(file) {}

    // Needs recovery to be set: Delete sets it first and Recover tests it. The backup of
    // "D:\Clips\a.wav" is "D:\Clips\Recovery\a.wav".
    tn::Path backup() const {
        tn::Path copy = recovery->Name();
        copy.modify(tn::Path::eFile).append(file.components().fileName());
        return copy;
    }

    std::wstring logModule;
    tn::Path file;
    std::unique_ptr<TempFolder> recovery;
};

RecoverableFileDeleter::RecoverableFileDeleter(const tn::Path& file, const std::wstring& logModule)
    : m_impl(std::make_unique<Impl>(file, logModule)) {}

RecoverableFileDeleter::~RecoverableFileDeleter() = default;

void RecoverableFileDeleter::Delete() {
    const tn::Path folder = tn::Path::folder(m_impl->file.components().folder() + L"Recovery\\");
    // A delete tried again keeps the folder an earlier try made: a new object
    // would find it there and not own it, and releasing the earlier one would
    // remove it with the backup. Otherwise the new folder is made before the
    // one of an earlier delete is released.
    if (!m_impl->recovery || !m_impl->recovery->Created()) {
        m_impl->recovery =
            std::make_unique<TempFolder>(folder, TempFolder::UseExisting, TempFolder::DeleteAlways, m_impl->logModule);
    }
    const tn::Path backup = m_impl->backup();
    // The original is deleted only after the copy succeeded, so a failed backup leaves the file
    // where it was.
    if (const std::uint32_t error = copyOver(m_impl->file, backup)) throw tnCopyFileException(error, backup.str());
    fs::path native;
    std::error_code error;
    // A failed mapping is put into the same error code, so it skips the delete and ends in the
    // same exception as a failed one.
    if (!detail::toNative(m_impl->file, native)) error.assign(errno, std::generic_category());
    if (!error) halvex::platform::deleteFile(native, error);
    if (error) throw tnDeleteFileException(halvex::platform::systemError(error.value()), m_impl->file.str());
}

void RecoverableFileDeleter::Recover() {
    // This error stands when Recover is called before any Delete has set up a recovery folder.
    std::uint32_t error = halvex::platform::kErrorFileNotFound;
    // The backup is copied, not moved, so it stays in the recovery folder and Recover can be
    // called again.
    if (m_impl->recovery) error = copyOver(m_impl->backup(), m_impl->file);
    if (error) throw tnCopyFileException(error, m_impl->file.str());
}

}  // namespace tnUtils::Storage
