/*
 * Checks whether a share is mapped to a folder that is there, and measures the free space behind a
 * folder. CheckForDiskSpace ties the two together: it asks FreeBytes first, and only a refusal
 * over the login sends it through ConnectAsUserWithRetCode and back to FreeBytes for one more try.
 * Both helpers hand failures back as system error numbers; NetworkShareConnection turns such a
 * number into an exception.
 */
#include "NetworkShareConnection.h"

#include <sys/statvfs.h>

#include <cerrno>

#include <filesystem>
#include <optional>

#include "HostResolution.h"
#include "NativePath.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace tnUtils::Storage {
namespace {

using halvex::platform::kErrorAccessDenied;
using halvex::platform::kErrorBadNetName;
using halvex::platform::kErrorBadNetPath;
using halvex::platform::kErrorLogonFailure;
using halvex::platform::kErrorSessionCredentialConflict;

constexpr wchar_t kModule[] = L"tnUtils";

struct ErrorText {
    std::uint32_t error;
    const wchar_t* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kErrorBadNetName, L"No share of that name is mapped on this host."},
    {kErrorBadNetPath, L"The folder the share is mapped to cannot be reached."},
};

// Null for a number without an entry, in which case the caller logs no extra line.
const wchar_t* textOf(std::uint32_t error) {
    for (const auto& entry : kErrorTexts) {
        if (entry.error == error) return entry.text;
    }
    return nullptr;
}

// 0 when the mapping table has the share and its folder is there.
std::uint32_t checkMapping(const std::wstring& server, const std::wstring& share) {
    // Without both names there is no share root to look up.
    if (server.empty() || share.empty()) return kErrorBadNetName;
    std::error_code error;
    const auto folder = halvex::platform::nativeRoot(tn::Path::folder(server, share + L"\\"), error);
    if (error || folder.empty()) return kErrorBadNetName;
    // The overload taking an error code does not throw, so a missing folder, a plain file and an
    // unreadable path all end as kErrorBadNetPath.
    return std::filesystem::is_directory(folder, error) ? 0 : kErrorBadNetPath;
}

}  // namespace

std::optional<std::uint64_t> FreeBytes(const tn::Path& folder, std::uint32_t& failure) {
    std::error_code error;
    const auto native = halvex::platform::nativePath(folder, error);
    if (error) {
        failure = halvex::platform::systemError(error.value());
        return std::nullopt;
    }
    // A folder the transfer has yet to make lies on the disk of the nearest
    // folder above it that is there.
    std::filesystem::path probe = native.lexically_normal();
    // A trailing separator leaves an empty last name. Dropping it turns /mnt/media/news/ into
    // /mnt/media/news, so that the first step up reaches /mnt/media instead of the same folder
    // again.
    if (!probe.has_filename() && probe.has_parent_path()) probe = probe.parent_path();
    struct statvfs info {};
    while (::statvfs(probe.c_str(), &info) != 0) {
        // Saved at once, since the path work below may change errno.
        const int why = errno;
        // A relative folder ends in the working folder.
        const std::filesystem::path above = probe.has_parent_path() ? probe.parent_path() : ".";
        // Only a missing folder justifies looking higher; other errors are reported as they are.
        // The root and "." are their own parents here, which ends the loop when even they cannot
        // be read.
        if (why != ENOENT || above == probe) {
            failure = halvex::platform::systemError(why);
            return std::nullopt;
        }
        probe = above;
    }
    // f_bavail counts the blocks open to unprivileged writers, in units of f_frsize: 1000 blocks
    // of 4096 bytes give 4,096,000. The cast makes the product 64 bits wide even where the fields
    // are narrower.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The result rests on the mapping alone. The user name appears only in the failure line, where a
// null one is logged as empty text.
std::uint32_t ConnectAsUserWithRetCode(const tn::PathCreator& path, const wchar_t* user, const wchar_t* password) {
    (void)password;
    // Every name of the text is a folder here: \\srv\media names the share.
    const tn::PathSplitter parts(tn::PathCreator(path).append(L"\\").get(), false);
    const std::wstring server = tnUtils::Strings::TrimSlashes(parts.host());
    const std::wstring share = tnUtils::Strings::TrimSlashes(tnUtils::Files::shareFolder(parts));
    const std::wstring host = L"\\\\" + server + L"\\";
    const std::wstring remote = host + share;
    TL_WriteLog(6, kModule, L"Server : [%s] WNetAddConnection2 connecting to \"%s\"", host, remote);

    const std::uint32_t error = checkMapping(server, share);
    if (error != 0) {
        TL_WriteLog(7, kModule,
                    L"Server : %s WNetAddConnection2 failed, error (%d), using username [%s] to connect to \"%s\"",
                    host, error, user ? user : L"", remote);
        if (const wchar_t* text = textOf(error)) TL_WriteLog(7, kModule, L"%s", text);
    }
    return error;
}

bool ConnectAsUser(const tn::PathCreator& path, const wchar_t* user, const wchar_t* password) {
    return ConnectAsUserWithRetCode(path, user, password) == 0;
}

// Connections are never made, so there is nothing to cancel.
void Disconnect(const std::wstring&) {}

NetworkShareConnection::NetworkShareConnection(const tn::PathCreator& path, const std::wstring& user,
                                               const std::wstring& password)
    : m_share(path.get()) {
    const std::uint32_t error = ConnectAsUserWithRetCode(path, user.c_str(), password.c_str());
    if (error != 0) {
        TN_THROW(tnException, L"Failed to connect to share " + m_share,
                 error == kErrorSessionCredentialConflict ? TN_E_SERVER_MULTIPLE_CONNECTIONS : TN_E_SERVER_OFFLINE);
    }
    // Reached only after a successful connect. When the constructor throws, the destructor does
    // not run, so nothing is disconnected.
    m_connected = true;
}

NetworkShareConnection::~NetworkShareConnection() {
    if (m_connected) Disconnect(m_share);
}

// The server must not be null. The failure text and the error number change together as the
// attempts proceed, so the log tells which step failed last.
tnResult CheckForDiskSpace(const SrvrParam* server, std::uint64_t bytesNeeded) {
    const ServerLogin& login = server->TransferCredentials;
    tn::PathCreator rootText(login.strHost, server->path);
    rootText.append(L"\\");
    const tn::Path root = tn::Path::folder(rootText.get());

    std::uint32_t error = 0;
    std::optional<std::uint64_t> available = FreeBytes(root, error);
    const wchar_t* failure = L"Could not determine available disk-space on destination, errcode = %d (%s)";
    // A login can only help against a refusal over access, and only when a user is configured;
    // other errors go straight to the log.
    if (!available && (error == kErrorLogonFailure || error == kErrorAccessDenied) && !login.strUser.empty()) {
        error = ConnectAsUserWithRetCode(rootText, login.strUser.c_str(), login.strPass.c_str());
        if (error != 0) {
            failure =
                L"Could not determine available disk-space on destination - invalid login credentials, errcode = %d "
                L"(%s)";
        } else {
            // Connecting proves only that the mapping is there, so the space is read again and may
            // still be refused; error then holds the second reason.
            available = FreeBytes(root, error);
            failure = L"Could not determine available disk-space on destination(login failed?), errcode = %d (%s)";
        }
    }
    if (!available) {
        TL_WriteLog(3, kModule, failure, error, halvex::platform::systemErrorText(error));
        return TN_S_FREE_SPACE_UNKNOWN;
    }
    const auto remainingMB = static_cast<long long>(*available >> 20);
    const auto requiredMB = static_cast<long long>(bytesNeeded >> 20);
    // Bytes are compared, not the rounded megabytes of the log: 1,600,000 free against 2,000,000
    // needed fails although both are logged as 1 MB. An exact fit passes.
    if (*available < bytesNeeded) {
        TL_WriteLog(3, kModule, L"Not enough available disk-space, remaining [%ld]MB, required [%ld]MB", remainingMB,
                    requiredMB);
        return TN_E_DISK_SPACE;
    }
    TL_WriteLog(6, kModule, L"Available disk-space [%ld]MB, required [%ld]MB", remainingMB, requiredMB);
    return 0;
}

}  // namespace tnUtils::Storage
