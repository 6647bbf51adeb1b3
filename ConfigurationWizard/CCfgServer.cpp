/*
 * Moves a server record between memory and its rows of tServers and tServerCodecLink. One table
 * pairs column names with members: reading looks each column of a row up in it by name, while
 * saving walks it in order to fill an INSERT by position. Codec links are first read into plain
 * records, then matched with the master codec list to become samplings; saving writes the
 * samplings back as links. Both link steps go by m_serverId, so the id must be set before them.
 */
#include "CCfgServer.h"

#include <sqlite3.h>

#include <array>
#include <variant>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "SqlCommand.h"
#include "StringUtilities.h"
#include "tnAttributeKeys.h"
#include "tnErrorStringTable.h"
#include "tnMasterCodecList.h"

using namespace ConfigurationWizard;
namespace keys = tnAttributeKeys;

namespace {

using Field = std::variant<std::int32_t CCfgServer::*, std::int64_t CCfgServer::*, std::uint64_t CCfgServer::*,
                           bool CCfgServer::*, std::wstring CCfgServer::*>;

// Applies to reading only: columnValue ignores it, so a host name is saved in whatever case the
// member has. Lowered has an effect on text members and the two flag rules on bool members.
enum class Read {
    AsStored,
    // Host names compare in lower case.
    Lowered,
    // Set only by 1.
    TrueWhenOne,
    TrueWhenNotZero,
};

// The type of the member in field selects the conversion in readColumn and columnValue, so a
// column whose member has one of the types of Field needs no code of its own there.
struct ServerColumn {
    const char* name;
    Field field;
    Read read = Read::AsStored;
    // Shown as "******" in log lines.
    bool secret = false;
};

// tServers in its column order, which is the order of an inserted row.
const std::array<ServerColumn, 41> kServerColumns{{
    {"serverid", &CCfgServer::m_serverId},
    {"parentid", &CCfgServer::m_parentId},
    {"servertype", &CCfgServer::m_serverTypeId},
    {"typemask", &CCfgServer::m_typeMask},
    {"isvisible", &CCfgServer::m_visible, Read::TrueWhenOne},
    {"isdrainvisible", &CCfgServer::m_drainVisible, Read::TrueWhenOne},
    {"drainname", &CCfgServer::m_drainName},
    {"hostname", &CCfgServer::m_hostName},
    {"user", &CCfgServer::m_user},
    {"pass", &CCfgServer::m_password, Read::AsStored, true},
    {"displayname", &CCfgServer::m_displayName},
    {"rescanInterval", &CCfgServer::m_rescanInterval},
    {"lastRescan", &CCfgServer::m_lastRescan},
    {"rescanOnStartup", &CCfgServer::m_rescanOnStartup, Read::TrueWhenOne},
    {"autoTransfer", &CCfgServer::m_autoTransfer},
    {"handle", &CCfgServer::m_handle},
    {"bridge", &CCfgServer::m_bridge},
    {"transferGroup", &CCfgServer::m_transferGroup},
    {"maxSrcTransfers", &CCfgServer::m_maxSrcTransfers},
    {"maxDestTransfers", &CCfgServer::m_maxDestTransfers},
    {"transferhostname", &CCfgServer::m_transferHostName, Read::Lowered},
    {"archiveOnCompletion", &CCfgServer::m_archiveOnCompletion, Read::TrueWhenNotZero},
    {"transportType", &CCfgServer::m_transportType},
    {"deleteOnCompletion", &CCfgServer::m_deleteOnCompletion, Read::TrueWhenNotZero},
    {"isBrowsable", &CCfgServer::m_browsable, Read::TrueWhenNotZero},
    {"acceptsInPlace", &CCfgServer::m_acceptsInPlace, Read::TrueWhenNotZero},
    {"transferHostUsername", &CCfgServer::m_transferHostUser},
    {"transferHostPassword", &CCfgServer::m_transferHostPassword, Read::AsStored, true},
    {"edlArchivePath", &CCfgServer::m_edlArchivePath},
    {"MetadataSuccessPath", &CCfgServer::m_metadataSuccessPath},
    {"MetadataFailurePath", &CCfgServer::m_metadataFailurePath},
    {"MetadataTempPath", &CCfgServer::m_metadataTempPath},
    {"GenealogyOutputPath", &CCfgServer::m_genealogyOutputPath},
    {"MetadataOutputMode", &CCfgServer::m_metadataOutputMode},
    {"videoWrapper", &CCfgServer::m_videoWrapper},
    // The attribute text may carry credentials of its own.
    {"ServerAttributes", &CCfgServer::m_serverAttributes, Read::AsStored, true},
    {"MetadataDlgFile", &CCfgServer::m_metadataDlgFile},
    {"arcdrvhostname", &CCfgServer::m_archiveDriveHostName, Read::Lowered},
    {"WorkgroupName", &CCfgServer::m_workgroupName},
    {"archiveFileSystemName", &CCfgServer::m_archiveFileSystemName},
    {"essencehandlertype", &CCfgServer::m_essenceHandlerType},
}};

// The type's name comes with the server's row from the join.
const ServerColumn kTypeNameColumn{"manufacturer", &CCfgServer::m_typeName};

// The type's name is kept out of kServerColumns, and so out of the row SaveRow inserts, which is
// why it is tested apart. A null result tells readColumns to skip the column.
const ServerColumn* columnNamed(const std::string& name) {
    if (isColumn(name, kTypeNameColumn.name)) return &kTypeNameColumn;
    for (const ServerColumn& column : kServerColumns) {
        if (isColumn(name, column.name)) return &column;
    }
    return nullptr;
}

// The visit compiles the lambda once for each member type of Field. The branches must be "if
// constexpr", since text could not be assigned to a number or a flag even in a branch that never
// runs.
void readColumn(CCfgServer& server, const ServerColumn& column, const HalvexSQL::Statement& row, int index) {
    std::visit(
        [&](auto member) {
            using Value = std::remove_reference_t<decltype(server.*member)>;
            if constexpr (std::is_same_v<Value, std::wstring>) {
                const std::wstring text = row.columnText(index);
                server.*member = column.read == Read::Lowered ? tnUtils::Strings::ToLower(text) : text;
            } else if constexpr (std::is_same_v<Value, bool>) {
                const std::int64_t number = row.columnInt64(index);
                // A stored 2 gives false under TrueWhenOne and true under the other rules; 0 is
                // false under all of them.
                server.*member = column.read == Read::TrueWhenOne ? number == 1 : number != 0;
            } else {
                // A 32-bit member keeps the low 32 bits of the stored number. A 64-bit mask comes
                // back from SQLite's signed integer with its bits unchanged.
                server.*member = static_cast<Value>(row.columnInt64(index));
            }
        },
        column.field);
}

// The reverse of readColumn for a column's value. The secret mark is looked at for text only; a
// number or flag so marked would be passed as an ordinary value.
SqlParameter columnValue(const CCfgServer& server, const ServerColumn& column) {
    return std::visit(
        [&](auto member) -> SqlParameter {
            using Value = std::remove_cvref_t<decltype(server.*member)>;
            if constexpr (std::is_same_v<Value, std::wstring>) {
                return column.secret ? secretValue(server.*member) : SqlParameter(server.*member);
            } else if constexpr (std::is_same_v<Value, std::uint64_t>) {
                // SQLite integers are signed, so a mask with its top bit set is stored as a
                // negative number; the cast in readColumn restores it.
                return SqlParameter(static_cast<std::int64_t>(server.*member));
            } else {
                return SqlParameter(server.*member);
            }
        },
        column.field);
}

// Taken on the first read of codec links and kept until the process ends.
const tnMasterCodecList& masterCodecList() {
    // A local static is built once even when several threads arrive together, and the later calls
    // return the same list.
    static const auto list = std::make_unique<tnMasterCodecList>();
    return *list;
}

// Stands for "no level" both ways: ReadCodecLinks then leaves the master entry's preset alone, and
// SaveRow writes it for a sampling without a preset.
constexpr std::int32_t kNoPreset = -1;

// A row of tServerCodecLink of any layout, by column name.
struct CodecLink {
    // The initial values stand in for columns the row's layout lacks. A row without H264Level, for
    // example, keeps kNoPreset.
    std::wstring configName;
    // Cleared when a codecType bit has no entry in the master list; ReadCodecLinks then passes
    // over the row.
    bool known = true;
    bool isDefault = false;
    std::int32_t bitRate = 0;
    std::wstring chroma;
    std::int32_t level = kNoPreset;
};

// Goes by column name, not position, because the query selects every column and the layouts differ
// in their number and order. Columns not named here, such as serverID, are passed over.
CodecLink readCodecLink(const HalvexSQL::Statement& row, const tnMasterCodecList& master) {
    CodecLink link;
    for (int index = 0; index < row.columnCount(); ++index) {
        const std::string name = row.columnOriginName(index);
        if (isColumn(name, "codecConfigName")) {
            link.configName = row.columnText(index);
        } else if (isColumn(name, "codecType")) {
            // A file of the 3.2 layout names the configuration by its codec bit.
            const auto mask = static_cast<std::uint64_t>(row.columnInt64(index));
            if (const tnMasterCodecList::Entry* entry = master.findByChoiceMask(mask)) {
                link.configName = entry->sampling.getString(keys::kConfigName, L"");
            } else {
                // The row is marked rather than the read failed, so the server's other links still
                // load.
                configLog(kLogWarning, L"CodecType of 0x%I64x, this isn't supported - ignoring", mask);
                link.known = false;
            }
        } else if (isColumn(name, "isDefault")) {
            link.isDefault = row.columnInt64(index) != 0;
        } else if (isColumn(name, "bitRate")) {
            link.bitRate = static_cast<std::int32_t>(row.columnInt64(index));
        } else if (isColumn(name, "chroma")) {
            link.chroma = row.columnText(index);
        } else if (isColumn(name, "H264Level")) {
            link.level = static_cast<std::int32_t>(row.columnInt64(index));
        }
    }
    return link;
}

}  // namespace

// A column missing from the row leaves its member as it was, so a new record keeps its defaults
// for what an older layout does not hold.
void CCfgServer::readColumns(const HalvexSQL::Statement& row) {
    for (int index = 0; index < row.columnCount(); ++index) {
        if (const ServerColumn* column = columnNamed(row.columnOriginName(index))) {
            readColumn(*this, *column, row, index);
        }
    }
}

// Collects the rows before using them, so a failed read returns with m_videoSamplings untouched.
// On success the samplings are added to those already in the list; nothing is cleared first.
tnResult CCfgServer::ReadCodecLinks(HalvexSQL::DataBase& connection) {
    const tnMasterCodecList& master = masterCodecList();
    std::vector<CodecLink> links;
    const tnResult read = HalvexConfigDB::readRows(
        connection, SqlCommand(L"SELECT * FROM tServerCodecLink WHERE serverID = ?", {m_serverId}),
        [&](const HalvexSQL::Statement& row) { links.push_back(readCodecLink(row, master)); });
    if (read != TN_S_OK) return read;
    for (const CodecLink& link : links) {
        if (!link.known) continue;
        const tnMasterCodecList::Entry* entry = master.findByConfigName(link.configName);
        if (!entry) continue;
        // The settings go on a copy because the master entry is shared by every server that uses
        // the configuration.
        tnVS codec(entry->sampling);
        codec.set(keys::kConfigDefault, link.isDefault ? 1 : 0);
        // 0, -1 and empty text count as "not set" and leave the master entry's value. A row with
        // bitRate 0, level -1 and no chroma therefore gives the entry with only its default flag
        // changed.
        if (link.bitRate != 0) codec.set(keys::kBitRate, link.bitRate);
        if (link.level != kNoPreset) codec.set(keys::kH264Preset, link.level);
        if (!link.chroma.empty()) codec.set(keys::kChromaSampling, link.chroma);
        m_videoSamplings.add(codec);
    }
    return TN_S_OK;
}

// A plain INSERT, so an old row with the same serverid must be gone before the call or the primary
// key refuses the new one. No transaction is opened here: after a failure, undoing the statements
// already run is the caller's part.
tnResult CCfgServer::SaveRow(HalvexSQL::DataBase& connection) const {
    std::vector<SqlParameter> values;
    values.reserve(kServerColumns.size());
    for (const ServerColumn& column : kServerColumns) {
        // A transfer limit is saved as 0 when the server lacks the role it belongs to. With a type
        // mask of 0x1 and both limits 4, the row gets 4 for the source and 0 for the destination;
        // the members keep their values.
        if (column.field == Field(&CCfgServer::m_maxSrcTransfers)) {
            values.emplace_back((m_typeMask & kSourceRole) ? m_maxSrcTransfers : 0);
        } else if (column.field == Field(&CCfgServer::m_maxDestTransfers)) {
            values.emplace_back((m_typeMask & kDestinationRole) ? m_maxDestTransfers : 0);
        } else {
            values.push_back(columnValue(*this, column));
        }
    }
    // One mark to start with and one for each further value: 41 columns give 41 marks. The
    // statement names no columns, so SQLite accepts it only for a table of exactly 41, and
    // kServerColumns must follow the table's order.
    std::wstring marks = L"?";
    for (std::size_t i = 1; i < values.size(); ++i) marks += L", ?";
    const SqlCommand insert =
        logged(L"SQL Ins Servers: %s", SqlCommand(L"INSERT INTO tServers VALUES (" + marks + L")", std::move(values)));
    if (const tnResult inserted = HalvexConfigDB::ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;

    // tServerCodecLink has no unique key, so links from an earlier save would stay beside the new
    // ones if they were not deleted first.
    if (const tnResult cleared = HalvexConfigDB::ExecuteSQL(
            connection, SqlCommand(L"DELETE FROM tServerCodecLink WHERE serverID = ?", {m_serverId}));
        cleared != TN_S_OK) {
        return cleared;
    }
    // A setting the sampling lacks is written as 0, -1 or empty text, which ReadCodecLinks takes
    // as "not set". The six values follow the column order of the 3.27 layout.
    for (const auto& codec : m_videoSamplings) {
        const SqlCommand link = logged(
            L"SQL Ins Server Codecs: %s",
            SqlCommand(L"INSERT INTO tServerCodecLink VALUES (?, ?, ?, ?, ?, ?)",
                       {m_serverId, codec->getString(keys::kConfigName, L""), codec->getInt(keys::kConfigDefault, 0),
                        codec->getInt(keys::kBitRate, 0), codec->getString(keys::kChromaSampling, L""),
                        codec->getInt(keys::kH264Preset, kNoPreset)}));
        if (const tnResult inserted = HalvexConfigDB::ExecuteSQL(connection, link); inserted != TN_S_OK) {
            return inserted;
        }
    }
    return TN_S_OK;
}
