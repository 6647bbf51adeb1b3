/*
 * Translates both ways through one table: errno to code by the row of that errno, code to text by
 * the first row with that code. An errno outside the table travels inside its code, so its text
 * can still be found.
 */
#include "SystemError.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace halvex::platform {
namespace {

struct ErrorPair {
    int errnoValue;
    std::uint32_t code;
};

// Order matters where codes repeat: the first row supplies the text, so 5 reads as EACCES, not
// EPERM or EISDIR.
constexpr ErrorPair kErrors[] = {
    {0, 0},
    {ENOENT, kErrorFileNotFound},
    {ENODEV, kErrorPathNotFound},
    {EMFILE, 4},
    {ENFILE, 4},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, 6},
    {ENOMEM, 8},
    {EXDEV, 17},
    {EROFS, 19},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},
    {ENOTSUP, 50},
    {ESTALE, kErrorNetNameDeleted},
    {ENOTCONN, kErrorNetNameDeleted},
    {ENOLINK, kErrorNetNameDeleted},
    {EINVAL, 87},
    {ENOSPC, 112},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, 206},
    {ENOTDIR, kErrorDirectory},
    {EIO, 1117},
    {ELOOP, 1921},
};

constexpr std::uint32_t kUnmatched = 0x20000000;

}  // namespace

std::uint32_t systemError(int errnoValue) {
    for (const auto& pair : kErrors) {
        if (pair.errnoValue == errnoValue) return pair.code;
    }
    // EPIPE, 32 on Linux, becomes 0x20000020 and so stays apart from the sharing violation, 32.
    return kUnmatched | static_cast<std::uint32_t>(errnoValue);
}

std::uint32_t lastSystemError() { return systemError(errno); }

std::wstring systemErrorText(std::uint32_t code) {
    int errnoValue = (code & kUnmatched) != 0 ? static_cast<int>(code & ~kUnmatched) : -1;
    for (const auto& pair : kErrors) {
        if (errnoValue < 0 && pair.code == code) errnoValue = pair.errnoValue;
    }
    if (errnoValue < 0) return L"error " + std::to_wstring(code);
    char buffer[256];
    // The GNU form returns the text and may leave the buffer unused, so only the returned pointer
    // is read.
    const char* text = ::strerror_r(errnoValue, buffer, sizeof buffer);
    std::wstring wide;
    for (const char* c = text; *c; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

}  // namespace halvex::platform
