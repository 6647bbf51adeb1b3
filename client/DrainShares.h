#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tnResult.h"

// Where a drain learns this computer's shares and the network folders it
// reaches, so that the media paths of a dropped sequence can be written in
// the form the publish server reads them from. Tests fill their own.
class IDrainShares {
public:
    using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

    virtual ~IDrainShares() = default;
    // This computer's name; empty when it cannot be read.
    virtual std::wstring ComputerName() = 0;
    // The folders this computer shares: (local folder, share name). False
    // when they cannot be listed (what was listed is still given).
    virtual bool SharedFolders(Entries& shares) = 0;
    // The network folders this computer reaches: (local name, remote name
    // \\server\share). False when they cannot be listed.
    virtual bool MappedDrives(Entries& drives) = 0;
};

// This host's shares from the path mapping's share table (and the drives
// mapped to a folder above one of them), the drives mapped to another host's
// share, and the network file systems of the mount table.
class SystemDrainShares : public IDrainShares {
public:
    explicit SystemDrainShares(std::string mountTablePath = "/proc/self/mountinfo");
    std::wstring ComputerName() override;
    bool SharedFolders(Entries& shares) override;
    bool MappedDrives(Entries& drives) override;

private:
    std::string m_mountTablePath;
};

// A path text with every forward slash a backslash.
inline std::wstring withBackslashes(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    return text;
}

// The network mounts of a mount table in the kernel's mountinfo form:
// (mount point, \\server\share[\folder]) for SMB and NFS mounts, in order.
// Lines that are not whole are passed over.
IDrainShares::Entries parseNetworkMounts(std::string_view table);

// The share map of a drain and the translation of a media path through it.
class DrainShareMap {
public:
    // Fill the map; TN_S_OK or TN_E_SHARES_ENUMERATE (what was listed stays).
    tnResult EnumerateSharedFolders(IDrainShares& shares);
    tnResult EnumerateMappedDrives(IDrainShares& shares);

    // The line of the ".med" file for a media path (ending in CR LF); false
    // when the path lies under no entry (the caller writes it unchanged).
    // editShare: the publish server keeps its media on EditShare storage.
    bool TranslatePath(const std::wstring& path, bool editShare, std::wstring& line) const;
    // The per-user media folder of EditShare storage: a one-character folder
    // just above an MXF file becomes "<user>_1"; a line ending in CR LF.
    static std::wstring EditShareRewrite(const std::wstring& text, const std::wstring& userName);

    const std::map<std::wstring, std::wstring>& Entries() const { return m_map; }
    const std::wstring& ComputerName() const { return m_computerName; }
    void SetUserName(std::wstring name) { m_userName = std::move(name); }

private:
    // Local texts are kept with backslashes and without a trailing one
    // (a drive root keeps it: "E:\").
    std::map<std::wstring, std::wstring> m_map;
    std::wstring m_computerName;
    std::wstring m_userName;
};
