#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCfgVolume.h"
#include "ExternalPlugin.h"
#include "tnResult.h"
#include "tnVS.h"

namespace HalvexSQL {
class DataBase;
class Statement;
}  // namespace HalvexSQL

// A list of owned records whose copy copies every record.
template <typename Pointer>
class CCfgOwnedList : public std::vector<Pointer> {
public:
    CCfgOwnedList() = default;
    CCfgOwnedList(const CCfgOwnedList& other) : std::vector<Pointer>() { copyFrom(other); }
    CCfgOwnedList& operator=(const CCfgOwnedList& other) {
        if (this != &other) {
            this->clear();
            copyFrom(other);
        }
        return *this;
    }
    CCfgOwnedList(CCfgOwnedList&&) noexcept = default;
    CCfgOwnedList& operator=(CCfgOwnedList&&) noexcept = default;

private:
    void copyFrom(const CCfgOwnedList& other) {
        this->reserve(other.size());
        for (const Pointer& record : other) {
            this->emplace_back(record ? new typename Pointer::element_type(*record) : nullptr);
        }
    }
};

class CCfgServer;
using CCfgServerList = std::vector<std::unique_ptr<CCfgServer>>;

// One configured server: its row of tServers with the name of its type, its
// codec configurations (tServerCodecLink), volumes, publish servers and
// external programs. A copy is deep: volumes, samplings, child servers and
// plug-ins are copied too.
class CCfgServer {
public:
    // Typemask bits.
    static constexpr std::uint64_t kSourceRole = 0x1;
    static constexpr std::uint64_t kDestinationRole = 0x2;
    // A child server logs in as its parent does.
    static constexpr std::uint64_t kParentLogin = 0x4000000;

    // Takes every column of the row it knows by its table column name (in
    // any case), the type's name from tServertype's "manufacturer"; ignores
    // the others, so the layouts of earlier versions read too.
    void readColumns(const HalvexSQL::Statement& row);
    // The server's codec configurations from tServerCodecLink, each a copy of
    // its entry of the master codec list with the row's settings; rows of a
    // configuration the list does not know add nothing.
    tnResult ReadCodecLinks(HalvexSQL::DataBase& connection);
    // Inserts the server's row and replaces its codec links. The first
    // failure is the result.
    tnResult SaveRow(HalvexSQL::DataBase& connection) const;

    std::wstring m_displayName;
    std::wstring m_user;
    std::wstring m_password;
    std::wstring m_typeName;
    std::wstring m_typeDisplayName;
    std::wstring m_hostName;
    std::wstring m_workgroupName;
    std::wstring m_transferHostUser;
    std::wstring m_transferHostPassword;
    std::wstring m_transferHostName;
    std::wstring m_archiveDriveHostName;
    std::wstring m_archiveFileSystemName;
    std::wstring m_metadataSuccessPath;
    std::wstring m_metadataFailurePath;
    std::wstring m_genealogyOutputPath;
    std::wstring m_metadataTempPath;
    std::wstring m_drainName;
    std::int32_t m_metadataOutputMode = -1;
    std::int32_t m_serverTypeId = 0;
    std::uint64_t m_typeMask = 0;
    std::int32_t m_serverId = 0;
    std::int32_t m_parentId = 0;
    bool m_visible = true;
    bool m_browsable = true;
    bool m_acceptsInPlace = false;
    bool m_drainVisible = false;
    bool m_defaultDestinationActive = false;
    // Set by the dialogs when they change the record; clear on a record read
    // from the file.
    bool m_modified = false;
    std::int32_t m_autoTransfer = 0;
    bool m_deleteOnCompletion = false;
    bool m_archiveOnCompletion = false;
    std::int32_t m_rescanInterval = 0;
    std::int64_t m_lastRescan = 0;
    bool m_rescanOnStartup = false;
    std::int32_t m_bridge = 0;
    std::int32_t m_handle = 0;
    std::int32_t m_transferGroup = 0;
    std::int32_t m_maxSrcTransfers = 1;
    std::int32_t m_maxDestTransfers = 1;
    // -1: none.
    std::int32_t m_defaultDestinationVolumeId = -1;
    std::int32_t m_edlEssenceVolumeId = -1;
    std::wstring m_edlArchivePath;
    std::int32_t m_transportType = 0;
    std::int32_t m_videoWrapper = 0;
    CCfgOwnedList<std::shared_ptr<CCfgVolume>> m_volumes;
    // The publish servers of this server.
    CCfgOwnedList<std::unique_ptr<CCfgServer>> m_childServers;
    tnVSList m_videoSamplings;
    std::wstring m_serverAttributes;
    std::wstring m_metadataDlgFile;
    std::int32_t m_essenceHandlerType = 0;
    // By priority, the server's order of running them.
    std::map<std::int32_t, ExternalPlugin> m_externalPlugins;
};
