#pragma once

#include <cstdint>
#include <string>

// The system's error numbers. Its messages, result texts and callers speak the
// numbering of the platform it was written for; an errno value is turned into
// that numbering in this one place.
namespace halvex::platform {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
// A share's host or folder cannot be reached.
inline constexpr std::uint32_t kErrorBadNetPath = 53;
// The network share under an open file went away.
inline constexpr std::uint32_t kErrorNetNameDeleted = 64;
// No share of that name.
inline constexpr std::uint32_t kErrorBadNetName = 67;
// The disk is full (ENOSPC).
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorDirectory = 267;
// A share connection to the host exists under other credentials.
inline constexpr std::uint32_t kErrorSessionCredentialConflict = 1219;
inline constexpr std::uint32_t kErrorLogonFailure = 1326;

// The error number for an errno value (0 stays 0). An errno value without a
// counterpart is kept, marked with bit 29 so it cannot be mistaken for one.
std::uint32_t systemError(int errnoValue);
// systemError(errno).
std::uint32_t lastSystemError();
// The system's own text of an error number (of the errno value it stands
// for), so a log line can say what the number means: "No space left on
// device" for 112.
std::wstring systemErrorText(std::uint32_t code);

}  // namespace halvex::platform
