/*
 * Answers questions about files and reads and writes small ones whole. A tn::Path is first mapped
 * to a native path and then handed to the system; attributes() does both for the questions about
 * existence, length and time, and leaves the reason for a failure in errno. Existence and deletion
 * answer with a bool, while failures elsewhere go through fail(), which throws. File times and the
 * current time are brought to one 100-ns scale, so that an age is a plain subtraction.
 */
#include "FileFunctions.h"

#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "File.h"
#include "FileAttributes.h"
#include "FileHandle.h"
#include "NativeFile.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnHostAliasMap.h"

namespace tnUtils::Files {
namespace fs = std::filesystem;
using halvex::platform::lastSystemError;

namespace {

constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;
constexpr std::int64_t kFileTimeTicksPerHour = 36000000000LL;

[[noreturn]] void fail(const std::wstring& message, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, message, TN_E_FAIL);
}

// The attributes of a file; false with errno set.
bool attributes(const tn::Path& path, struct stat& info) {
    fs::path native;
    // stat follows links, so a link counts as missing when its target is. It runs only after a
    // successful mapping, so errno belongs to the step that failed.
    return detail::toNative(path, native) && ::stat(native.c_str(), &info) == 0;
}

struct stat attributesOrThrow(const tn::Path& path) {
    struct stat info {};
    if (!attributes(path, info)) {
        fail(tn::wformat(L"GetFileAttributesEx failed on \"%s\" - error %u", path, lastSystemError()));
    }
    return info;
}

// A time of 1 second and 250 ns gives the offset plus 10000000 plus 2; what is left below 100 ns
// is dropped.
std::int64_t fileTime(const timespec& time) {
    return kUnixEpochInFileTime + time.tv_sec * kFileTimeTicksPerSecond + time.tv_nsec / 100;
}

std::int64_t fileTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return fileTime(now);
}

bool isIllegal(wchar_t c, std::size_t position) {
    static constexpr wchar_t kReserved[] = L"\\/:*?<>|\"";
    return c < 32 || std::wcschr(kReserved, c) != nullptr || (c == L'~' && position == 0);
}

// A path for which nativeRoot names no root passes, as there is nothing to check; an error counts
// as a missing root.
bool rootExists(const tn::Path& path) {
    std::error_code error;
    const fs::path root = halvex::platform::nativeRoot(path, error);
    return !error && (root.empty() || fs::is_directory(root, error));
}

}  // namespace

bool FileExists(const tn::Path& path) {
    struct stat info {};
    return attributes(path, info);
}

// Slashes become backslashes first so that the alias table sees one form of the path. The caller's
// path is replaced as soon as the table matches, even if the new one is not found either.
bool FileExistsAllowingAliasSubstitution(tn::Path* path) {
    if (FileExists(*path)) return true;
    std::string text = tnUtils::Strings::ToNarrow(path->str());
    std::replace(text.begin(), text.end(), '/', '\\');
    if (tnHostAliasMap::instance().substitute(text)) *path = tn::Path(tnUtils::Strings::ToWide(text), tn::Path::eAuto);
    return FileExists(*path);
}

std::uint64_t FileLength(const tn::Path& path) {
    const struct stat info = attributesOrThrow(path);
    return S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t FileModificationDateTime(const tn::Path& path) {
    return static_cast<std::uint64_t>(fileTime(attributesOrThrow(path).st_mtim));
}

bool FileIsOffline(const tn::Path& path) {
    fs::path native;
    std::error_code error;
    bool offline = false;
    if (!detail::toNative(path, native)) {
        error.assign(errno, std::generic_category());
    } else {
        offline = halvex::platform::isOffline(native, error);
    }
    if (error) {
        fail(tn::wformat(L"GetFileAttributesEx failed on \"%s\" - error %u", path,
                         halvex::platform::systemError(error.value())));
    }
    return offline;
}

// A link counts as there even when what it names is not, so a dangling one
// is deleted too.
bool DeleteFileIfExists(const tn::Path& path) {
    fs::path native;
    struct stat info {};
    if (!detail::toNative(path, native) || ::lstat(native.c_str(), &info) != 0) return true;
    std::error_code error;
    return halvex::platform::deleteFile(native, error);
}

void SaveSmallFile(const std::vector<std::uint8_t>& data, const tn::Path& path) {
    FileHandleWriteNew handle;
    handle.Open(path);
    std::error_code error;
    // Judged by the byte count, so a short write throws as well; nothing here removes the part
    // already written.
    if (handle.Native().writeAt(0, data.data(), data.size(), error) != data.size()) {
        fail(tn::wformat(L"WriteFile failed on \"%s\" - error %u", path, halvex::platform::systemError(error.value())));
    }
    handle.Close();
}

void LoadSmallFile(const tn::Path& path, std::uint32_t maximum, std::vector<std::uint8_t>* data) {
    FileHandleRead handle;
    handle.Open(path);
    const std::uint64_t length = FileLength(path);
    // Checked before the resize, so an oversized file costs no memory and leaves the caller's
    // vector as it was; with a maximum of 1000, 1000 bytes load and 1001 throw.
    if (length > maximum) {
        fail(tn::wformat(L"LoadSmallFile failed on \"%s\" because it's %I64u length exceeds max permitted of %u", path,
                         length, maximum));
    }
    data->resize(static_cast<std::size_t>(length));
    std::error_code error;
    const std::size_t done = handle.Native().readAt(0, data->data(), data->size(), error);
    if (error)
        fail(tn::wformat(L"ReadFile failed on \"%s\" - error %u", path, halvex::platform::systemError(error.value())));
    // Reached without an error when, for instance, the file shrank after its length was taken; the
    // vector then keeps the full length.
    if (done < data->size()) {
        fail(tn::wformat(L"ReadFile failed on \"%s\", read %u bytes, expected %I64u - error %u", path,
                         static_cast<std::uint32_t>(done), length, 0u));
    }
    handle.Close();
}

// Replaces one character by one, so the length stays and different names can meet: a:b and a?b
// both give a-b. With asciiOnly, ~é:1 becomes -~-1, as an existing ~ is refused only in first
// place.
void GenerateLegalFilename(const std::wstring& name, std::wstring& legal, bool asciiOnly) {
    if (name.empty()) fail(L"GenerateLegalFilename failed as the source file name was empty");
    std::wstring out = name;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (isIllegal(out[i], i)) {
            out[i] = L'-';
        } else if (asciiOnly && (out[i] < 32 || out[i] > 126)) {
            out[i] = L'~';
        }
    }
    legal = std::move(out);
}

// The text of a UUID has 36 characters, so the buffer holds 37 with the terminator and the name
// gets 40. No file is created.
void GenerateTempFilename(std::wstring& name) {
    uuid_t id;
    char text[37] = {};
    uuid_generate(id);
    uuid_unparse_lower(id, text);
    name = tnUtils::Strings::ToWide(text) + L".tmp";
}

void ensureFolderExists(const tn::Path& path) {
    if (FileExists(path)) return;
    fs::path native;
    std::error_code error;
    if (!detail::toNative(path, native)) {
        error.assign(errno, std::generic_category());
    } else if (!rootExists(path)) {
        // An unmounted share or drive must not be made on the local disk.
        error = std::make_error_code(std::errc::no_such_device);
    } else {
        // A folder that another process makes between the first check and this call is no error
        // for create_directories.
        fs::create_directories(native, error);
    }
    if (error) {
        fail(tn::wformat(L"SHCreateDirectoryEx failed on \"%s\" - error %d", path,
                         halvex::platform::systemError(error.value())));
    }
}

std::uint32_t GetAgeOfFileInHours(const tn::Path& path) {
    struct stat info {};
    if (!attributes(path, info)) fail(L"Unable to determine age of file " + path.str());
    // Both times are on the 100-ns scale: an age of 90 minutes is 54000000000 units, which the
    // division below turns into 1 hour.
    const std::int64_t age = fileTimeNow() - fileTime(info.st_mtim);
    // A clock that runs behind the file's makes it new, not ancient.
    return age <= 0 ? 0 : static_cast<std::uint32_t>(age / kFileTimeTicksPerHour);
}

}  // namespace tnUtils::Files
