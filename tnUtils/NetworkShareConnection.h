#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tnExport.h"
#include "tnPath.h"
#include "tnResult.h"

class SrvrParam;

// Shares of other hosts reached under a server's own login, and the free
// space behind a destination.
//
// On this platform every share is reached through the mapping table of the
// file-system layer, under the account of the process: connecting a share
// checks that the table maps it to a folder that is there, and does nothing
// more. Credentials are accepted and never stored or logged.
namespace tnUtils::Storage {

// Connects the share of the path (\\srv\media\news\ connects \\srv\media).
// 0, or the system's error number: 67 when no share of that name is mapped,
// 53 when its folder cannot be reached.
TN_EXPORT std::uint32_t ConnectAsUserWithRetCode(const tn::PathCreator& path, const wchar_t* user,
                                                 const wchar_t* password);
TN_EXPORT bool ConnectAsUser(const tn::PathCreator& path, const wchar_t* user, const wchar_t* password);
// Drops a connection by its name; a failure is ignored.
TN_EXPORT void Disconnect(const std::wstring& name);

// A share connection held for the life of the object.
class TN_EXPORT NetworkShareConnection {
public:
    // Throws tnException: 0x80606005 when a connection to the server exists
    // under other credentials, 0x80606002 for any other refusal.
    NetworkShareConnection(const tn::PathCreator& path, const std::wstring& user, const std::wstring& password);
    ~NetworkShareConnection();
    NetworkShareConnection(const NetworkShareConnection&) = delete;
    NetworkShareConnection& operator=(const NetworkShareConnection&) = delete;

    bool connected() const { return m_connected; }

private:
    bool m_connected = false;
    std::wstring m_share;
};

// The bytes free to the system's writers on the volume of the folder; nullopt
// with the system's error number in failure when they cannot be read.
TN_EXPORT std::optional<std::uint64_t> FreeBytes(const tn::Path& folder, std::uint32_t& failure);

// Whether the destination's volume (\\strHost\path\ of its transfer login)
// has the bytes needed free: 0 when it has, 0x80C06006 when not, and
// 0x00E0801F (not a failure) when the free space cannot be read.
TN_EXPORT tnResult CheckForDiskSpace(const SrvrParam* server, std::uint64_t bytesNeeded);

}  // namespace tnUtils::Storage
