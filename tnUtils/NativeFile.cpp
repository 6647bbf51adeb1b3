/*
 * Turns a tn::Path into a native path through the platform layer, and a native path back into a
 * tn::Path.
 */
#include "NativeFile.h"

#include <cerrno>

#include "NativePath.h"
#include "StringUtilities.h"

namespace tnUtils::detail {

bool toNative(const tn::Path& path, std::filesystem::path& native) {
    std::error_code error;
    native = halvex::platform::nativePath(path, error);
    if (!error) return true;
    // Callers can then read the reason from errno, as after a failed system call.
    errno = error.value();
    return false;
}

bool folderToNative(const std::wstring& folder, std::filesystem::path& native) {
    return toNative(tn::Path(folder, tn::Path::eFolder), native);
}

tn::Path fromNative(const std::filesystem::path& native, tn::Path::eType type) {
    return tn::Path(tnUtils::Strings::ToWide(native.string()), type);
}

}  // namespace tnUtils::detail
