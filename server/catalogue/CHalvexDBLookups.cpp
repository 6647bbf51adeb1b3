/*
 * Answers small questions on the catalogue: ids from names, paths from ids, a movie from its media
 * path, server types, client limits and plugin names. The usual shape is to take the catalogue
 * lock, enter the slot with SlotUse, and run one query through readFirstRow or readRows with a
 * lambda that copies the columns out. The lambda is there for rows only, so an output not cleared
 * beforehand keeps the caller's value when nothing is found. What the return value says about a
 * missing row differs between methods and has to be checked for each one.
 */
#include <sqlite3.h>

#include <algorithm>
#include <cwctype>
#include <string_view>
#include <utility>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueFirstRow.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "CatalogueRecords.h"
#include "tnPath.h"

using namespace halvexServer;
using halvexServer::catalogue::cutTo;
using halvexServer::catalogue::ranAsOk;
using halvexServer::catalogue::readFirstRow;
using halvexServer::catalogue::readRows;

namespace {

constexpr std::int32_t kRefMoviePathType = 2;
constexpr std::int64_t kPortServerTypeMask = 128;
constexpr std::int64_t kSourceServerTypeMask = 1;
// The host-name buffer of the port-server lookup, terminator included.
constexpr std::size_t kHostNameChars = 126;

// The client limit flags, bit by bit, in the order of their columns.
constexpr const wchar_t* kLimitColumns[] = {
    L"LimitSourceDelete", L"LimitDestDelete", L"LimitGlobalCancel",    L"LimitPriorityAdjustment",
    L"LimitStopTransfer", L"LimitSeeSource",  L"LimitPerformTransfer",
};

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
    }
    return true;
}

bool equalNoCase(std::wstring_view left, std::wstring_view right) {
    // Without the size test, "nas1" would pass as equal to "nas".
    return left.size() == right.size() && startsWithNoCase(left, right);
}

// The root holds the path only as a whole folder name: "\share" holds
// "\share\a.mxf" but not "\share2\a.mxf", whose movie lives on another
// volume and would otherwise be looked up under the wrong one.
bool rootHolds(std::wstring_view root, std::wstring_view rest) {
    if (!startsWithNoCase(rest, root)) return false;
    // Equal length has to be ruled out before rest[root.size()] is read, or the index would lie
    // past the end. A root ending in a separator, such as "\share\", has already closed the folder
    // name. An empty root holds any rest that begins with a separator, and so matches every path
    // GetMovieIDFromPath asks about on that host.
    return rest.size() == root.size() || (!root.empty() && isSeparator(root.back())) || isSeparator(rest[root.size()]);
}

struct VolumeMatch {
    std::int32_t volumeId = 0;
    std::wstring internalName;
};

// The volume of a source server of the host whose root holds the rest of
// the path, servers and volumes in their list order.
std::optional<VolumeMatch> volumeOfPath(const CHalvexDB::ServerList& servers, std::wstring_view host,
                                        std::wstring_view rest) {
    for (const auto& server : servers) {
        if (!equalNoCase(server->hostLogin.strHost, host)) continue;
        // The first root that fits wins, not the longest: with "\share" and "\share\sub" on one
        // host, "\share\sub\a.mxf" leaves "sub\a.mxf" or "a.mxf", depending on which volume is
        // listed first.
        for (const auto& volume : server->volumes) {
            if (!rootHolds(volume->rootPath, rest)) continue;
            std::wstring_view below = rest.substr(volume->rootPath.size());
            // Under root "\share" the path "\share\a.mxf" still has a separator in front, which
            // must go because internal names are compared without it; under "\share\" there is
            // none left to remove.
            if (!below.empty() && isSeparator(below.front())) below.remove_prefix(1);
            return VolumeMatch{volume->GetId(), std::wstring(below)};
        }
    }
    return std::nullopt;
}

// A failed read gives 0 as well, and FindSupersetMovieClip takes 0 as no volume and stops.
std::int32_t readVolumeId(CHalvexDB::Slot& slot, std::int32_t movieId) {
    std::int32_t volumeId = 0;
    if (CHalvexDB::_getIntValue(slot, L"SELECT volumeID from tMovies  WHERE movieID = ?", {movieId}, volumeId) !=
        SQLITE_OK) {
        return 0;
    }
    return volumeId;
}

// Columns 0 to 10 of a clip row; the rest stay as a new clip has them.
std::unique_ptr<CTNMovieClip> clipOfRow(const CatalogueStatement& row) {
    auto clip = std::make_unique<CTNMovieClip>();
    // The query that feeds this selects *, so the numbers follow the declared column order of
    // tMovieClips. A column put in among the first eleven would shift the fields without any
    // error.
    clip->SetId(row.int32(0));
    clip->m_movieID = row.int32(1);
    clip->m_volumeID = row.int32(2);
    clip->m_name = row.text(3);
    clip->m_internalName = row.text(4);
    clip->m_created = row.int64(5);
    clip->m_duration = row.int64(6);
    clip->m_videoType = static_cast<std::uint32_t>(row.int64(7));
    clip->m_bytesPerFrame = static_cast<std::uint32_t>(row.int64(8));
    clip->m_startTimecode = row.int32(9);
    clip->m_parentMovieID = row.int32(10);
    return clip;
}

}  // namespace

int CHalvexDB::GetServerId(Slot& slot, const std::wstring& displayName, std::int32_t& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerId", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetServerId");
    // Zeroed before the read, so an unknown name leaves 0 rather than an old id. The volume and
    // workstation id lookups do the same.
    out = 0;
    return ranAsOk(readFirstRow(slot, L"select serverid from tServers where displayname = ?", {displayName},
                                [&](const CatalogueStatement& row) { out = row.int32(0); }));
}

int CHalvexDB::GetVolumeId(Slot& slot, const std::wstring& volumeName, std::int32_t& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVolumeId", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetVolumeId");
    out = 0;
    return ranAsOk(readFirstRow(slot, L"select volumeid from tVolumes where Name = ?", {volumeName},
                                [&](const CatalogueStatement& row) { out = row.int32(0); }));
}

// Case is folded in the query itself, so "Edit1" finds "EDIT1". SQLite's built-in lower() folds
// ASCII letters only, so names that differ in the case of an accented letter stay apart.
int CHalvexDB::GetWorkstationId(Slot& slot, const std::wstring& workstationName, std::int32_t& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetWorkstationId", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetWorkstationId");
    out = 0;
    return ranAsOk(readFirstRow(slot, L"select workstationid from tWorkstations where lower(name) = lower(?)",
                                {workstationName}, [&](const CatalogueStatement& row) { out = row.int32(0); }));
}

int CHalvexDB::GetWorkstationName(Slot& slot, std::int32_t workstationId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetWorkstationName", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetWorkstationName");
    out.clear();
    return ranAsOk(readFirstRow(slot, L"select name from tWorkstations where workstationid = ?", {workstationId},
                                [&](const CatalogueStatement& row) { out = row.text(0); }));
}

int CHalvexDB::MovieExistsByName(Slot& slot, std::int32_t volumeId, const std::wstring& name, bool& exists) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::MovieExistsByName", kLogDebug);
    SlotUse use(slot, "CHalvexDB::MovieExistsByName");
    // The row itself is the answer, so the lambda reads nothing. A query that could not run gives
    // false and 1, the same as a movie that is not there.
    exists = readFirstRow(slot, L"select movieid from tMovies where name = ? and volumeid = ?", {name, volumeId},
                          [](const CatalogueStatement&) {}) == SQLITE_ROW;
    return exists ? 0 : 1;
}

// Either pointer may be null when the caller wants only one of the texts. Without a row neither
// text is touched and 1 is returned.
int CHalvexDB::GetClipInfo(Slot& slot, std::int32_t clipId, std::wstring* name, std::wstring* internalName) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetClipInfo", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetClipInfo");
    const int step = readFirstRow(slot, L"select name, internalid from tMovieClips where clipid = ?", {clipId},
                                  [&](const CatalogueStatement& row) {
                                      if (name) *name = cutTo(row.text(0), kPathBufferChars);
                                      if (internalName) *internalName = cutTo(row.text(1), kPathBufferChars);
                                  });
    return step == SQLITE_ROW ? 0 : 1;
}

std::int32_t CHalvexDB::GetMovieServer(Slot& slot, std::int32_t movieId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieServer", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieServer");
    std::int32_t serverId = 0;
    const int step = readFirstRow(
        slot, L"select serverid from tVolumes where tVolumes.volumeid=(select volumeid from tMovies where movieid=?);",
        {movieId}, [&](const CatalogueStatement& row) { serverId = row.int32(0); });
    // serverId is still 0 when the query ran but gave no row, so 0 means no server was found,
    // while -1 stands for a step that ranAsOk does not turn into SQLITE_OK.
    return ranAsOk(step) == SQLITE_OK ? serverId : -1;
}

int CHalvexDB::GetRefMoviePath(Slot& slot, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetRefMoviePath", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetRefMoviePath");
    const int step = readFirstRow(slot, L"select path from tPaths where pathtype=?;", {kRefMoviePathType},
                                  [&](const CatalogueStatement& row) { out = cutTo(row.text(0), kPathBufferChars); });
    return step == SQLITE_ROW ? 0 : 1;
}

// Adds two rules to GetRefMoviePath: a stored but empty path counts as a failure, and out is then
// emptied instead of keeping its old value. It takes no lock itself, since it reaches the
// catalogue only through that call.
tnResult CHalvexDB::GetRefMovieFolder(Slot& slot, tn::Path& out) {
    std::wstring folder;
    if (GetRefMoviePath(slot, folder) != 0 || folder.empty()) {
        out = tn::Path();
        return kSqlFailed;
    }
    out = tn::Path::folder(folder);
    return TN_S_OK;
}

tnResult CHalvexDB::GetVolumeRefMoviePath(Slot& slot, std::int32_t volumeId, tn::Path& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVolumeRefMoviePath", kLogDebug);
    out = tn::Path();
    // A reference root of the volume's own comes first. The general folder is the fallback for
    // volume 0, for a volume without a stored root and for a failed read, as the result of
    // _getTextValue is not looked at. The SlotUse ends with this block, before GetRefMovieFolder
    // leads into the slot again, while the lock stays held.
    if (volumeId != 0) {
        SlotUse use(slot, "CHalvexDB::GetVolumeRefMoviePath");
        std::wstring root;
        _getTextValue(slot, L"SELECT rootpath FROM tReferenceVolumes WHERE volumeid = ?", {volumeId}, root);
        if (!root.empty()) out = tn::Path::folder(root);
    }
    if (out.empty()) return GetRefMovieFolder(slot, out);
    return TN_S_OK;
}

// The text has the form server(volume): display name EDIT1 and volume Media give "EDIT1(Media)".
// Only the volume name is unescaped.
int CHalvexDB::GetDefDestServerName(Slot& slot, std::int32_t sourceServerId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetDefDestServerName", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetDefDestServerName");
    const int step = readFirstRow(
        slot,
        L"select tServers.displayname, tVolumes.name from tServers, tDefaultSrcDestVols, tVolumes"
        L" where tDefaultSrcDestVols.srcserverid = ? and tDefaultSrcDestVols.destvolid = tvolumes.volumeid"
        L" and tVolumes.serverid = tServers.serverid ",
        {sourceServerId},
        [&](const CatalogueStatement& row) { out = row.text(0) + L"(" + _unescapeText(row.text(1)) + L")"; });
    return step == SQLITE_ROW ? 0 : 1;
}

// The step code is returned as it is, so a path was found when the result is SQLITE_ROW, not 0 as
// in the lookups around it.
int CHalvexDB::GetVolumePath(Slot& slot, std::int32_t volumeId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVolumePath", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetVolumePath");
    return readFirstRow(slot,
                        L"select tServers.hostname,tvolumes.rootpath from tServers,tvolumes"
                        L" where tservers.serverid=tvolumes.serverid and tvolumes.volumeid=?;",
                        {volumeId}, [&](const CatalogueStatement& row) {
                            // The root as stored: a drive path stands alone.
                            const std::wstring root = row.text(1);
                            if (root.find(L':') != std::wstring::npos) {
                                out = root;
                                return;
                            }
                            out = L"\\\\" + row.text(0);
                            if (root.empty() || !isSeparator(root.front())) out += L'\\';
                            out += root;
                        });
}

// Each row overwrites hostName, so of several port servers the last one read remains. A 0 says
// that the query ran, not that a port server exists; with none, hostName keeps what the caller put
// in it.
int CHalvexDB::usingPortServer(Slot& slot, std::wstring& hostName) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::usingPortServer", kLogDebug);
    SlotUse use(slot, "CHalvexDB::usingPortServer");
    // A top-level server has parent 0 as the configurator stores it; rows of
    // older tools carry -1.
    const int result = readRows(slot, L"select hostname from tServers where typemask & ? and parentid in (0, -1)",
                                {kPortServerTypeMask},
                                [&](const CatalogueStatement& row) { hostName = cutTo(row.text(0), kHostNameChars); });
    return result == SQLITE_OK ? 0 : 1;
}

void CHalvexDB::CheckFeatureLimitations(Slot& slot, std::uint32_t& flags) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::CheckFeatureLimitations", kLogDebug);
    flags = 0;
    SlotUse use(slot, "CHalvexDB::CheckFeatureLimitations");
    // By name: the row's other columns (the password among them) are not ours.
    std::wstring statement = L"select ";
    for (const wchar_t* column : kLimitColumns) statement += std::wstring(column) + L", ";
    // Cuts off the comma and space after the last column, as a comma right before "from" would be
    // a syntax error.
    statement.resize(statement.size() - 2);
    statement += L" from tSuperClientCfg";
    readFirstRow(slot, statement, {}, [&](const CatalogueStatement& row) {
        // Bit and column share one index, so the order of kLimitColumns fixes the meaning of the
        // flags. With LimitDestDelete and LimitSeeSource at 1, bits 1 and 5 are set and flags is 2
        // + 32 = 34. Without a row it stays 0 and nothing is limited.
        for (int bit = 0; bit < static_cast<int>(std::size(kLimitColumns)); ++bit) {
            // Limited only by exactly 1.
            if (row.int64(bit) == 1) flags |= 1u << bit;
        }
    });
}

std::int32_t CHalvexDB::GetMovieIDFromPath(Slot& slot, const std::wstring& mediaPath) {
    // The path must begin with two backslashes and have another after the host; 0 is the answer
    // for any other path. In "\\nas1\share\a.mxf" that third one is at index 6, so host is "nas1"
    // and rest is "\share\a.mxf". The rest keeps its leading separator because the volume roots
    // are compared with it.
    if (mediaPath.size() < 2 || mediaPath[0] != L'\\' || mediaPath[1] != L'\\') return 0;
    const std::size_t third = mediaPath.find(L'\\', 2);
    if (third == std::wstring::npos) return 0;
    const std::wstring_view path(mediaPath);
    const std::wstring_view host = path.substr(2, third - 2);
    const std::wstring_view rest = path.substr(third);

    ServerList servers;
    GetServers(slot, servers, 1);
    const std::optional<VolumeMatch> match = volumeOfPath(servers, host, rest);
    if (!match) return 0;

    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieIDFromPath", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetMovieIDFromPath");
    std::int32_t movieId = 0;
    _getIntValue(slot, L"select movieID from tMovies where volumeID = ? and LOWER(internalid) = LOWER(?)",
                 {match->volumeId, match->internalName}, movieId);
    return movieId;
}

// Looks for a clip of another movie, with the same parent and volume, that covers the wanted
// stretch. For start 100 and length 50 the end is 150, so a clip starting at 90 with duration 70
// fits, as it reaches 160. Sorting by duration makes the first row the shortest such clip. The
// caller owns the result; null means that none was read.
std::unique_ptr<CTNMovieClip> CHalvexDB::FindSupersetMovieClip(Slot& slot, std::int32_t parentMovieId,
                                                               std::int32_t movieId, std::int32_t start,
                                                               std::int32_t length) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::FindSupersetMovieClip", kLogDebug);
    SlotUse use(slot, "CHalvexDB::FindSupersetMovieClip");
    const std::int32_t volumeId = readVolumeId(slot, movieId);
    if (volumeId == 0) return nullptr;
    std::unique_ptr<CTNMovieClip> clip;
    // The end in 64 bits: a stretch reaching past the 32-bit range is not
    // covered by any clip, rather than wrapping round to cover them all.
    const std::int64_t end = static_cast<std::int64_t>(start) + length;
    readFirstRow(slot,
                 L"SELECT *   FROM tMovieClips  WHERE volumeID = ?    AND parentMovieID = ?    AND movieid <> ?"
                 L"    AND startTimecode <= ?    AND (startTimecode + duration) >= ?  ORDER BY duration ASC",
                 {volumeId, parentMovieId, movieId, start, end},
                 [&](const CatalogueStatement& row) { clip = clipOfRow(row); });
    return clip;
}

void CHalvexDB::GetMovieClipMediaObjects(Slot& slot, std::int32_t clipId, std::deque<MediaObjectEntry>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetMovieClipMediaObjects", kLogDebug);
    out.clear();
    SlotUse use(slot, "CHalvexDB::GetMovieClipMediaObjects");
    readRows(slot,
             L"SELECT clipID, objectType, trackNumber, mobID   FROM tMediaObjects  WHERE clipID  = ?"
             L"  ORDER BY objectType ASC, trackNumber ASC",
             {clipId}, [&](const CatalogueStatement& row) {
                 out.push_back(MediaObjectEntry{row.int32(0), row.int32(1), row.int32(2), row.text(3)});
             });
}

// Builds one text from the server holding the essence: path, manufacturer, transfer host, user,
// password and delete flag. Host nas1, root \share, manufacturer M, transfer host x1, user u,
// password p and flag 1 give \\nas1\share\|M&x1:u:p:1. Without a row the result is false and out
// is left alone.
bool CHalvexDB::GetEssencePath(Slot& slot, std::int32_t edlServerId, std::wstring& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetEssencePath", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetEssencePath");
    bool found = false;
    readFirstRow(slot,
                 L"select tServers.hostname, tVolumes.rootpath, tServerType.manufacturer, tServers.transferHostName,"
                 L" tServers.transferhostUsername, tServers.transferhostpassword, tServers.deleteOnCompletion"
                 L" from tEDLEssenceVolumes, tVolumes, tServers, tServerType"
                 L" where tEDLEssenceVolumes.serverid = ? and tVolumes.volumeid = tEDLEssenceVolumes.volumeid"
                 L" and tServers.serverid = tVolumes.serverid and tServerType.typeid = tServers.servertype",
                 {edlServerId}, [&](const CatalogueStatement& row) {
                     // The transfer code splits the text at these separators.
                     const std::wstring upToUser = L"\\\\" + row.text(0) + row.text(1) + L"\\|" + row.text(2) + L"&" +
                                                   row.text(3) + L":" + row.text(4) + L":";
                     const std::wstring deleteOnCompletion = L":" + std::to_wstring(row.int64(6));
                     out = upToUser + row.text(5) + deleteOnCompletion;
                     // The logged text is joined from the parts on either side of the password,
                     // which is why upToUser is built apart. The log shows "::" where the password
                     // stood.
                     serverLog(kLogDebug, L"HalvexDB: EDL essence [%s]", upToUser + deleteOnCompletion);
                     found = true;
                 });
    return found;
}

// The two outputs are written only from a row, so a caller should preset them, as
// _getConfiguredEDLEssenceSrvrID does with -1.
bool CHalvexDB::_getSrvrTypes(Slot& slot, std::int32_t serverId, std::int32_t& serverType,
                              std::int32_t& essenceHandlerType) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getSrvrTypes", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getSrvrTypes");
    const int step = readFirstRow(slot, L"select serverType,essencehandlertype from tServers where serverid = ?; ",
                                  {serverId}, [&](const CatalogueStatement& row) {
                                      serverType = row.int32(0);
                                      essenceHandlerType = row.int32(1);
                                  });
    return ranAsOk(step) == SQLITE_OK;
}

bool CHalvexDB::_getSrvrListOfType(Slot& slot, std::int32_t serverType, std::vector<std::int32_t>& out) {
    out.clear();
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getSrvrListOfType", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getSrvrListOfType");
    const int result = readRows(slot,
                                L"select tServers.serverid from tServers, tvolumes, tservertype"
                                L" where tServers.serverid = tVolumes.serverid and tServers.typemask & ?"
                                L" and tServerType.typeid=tServers.servertype and tservers.servertype = ?; ",
                                {kSourceServerTypeMask, serverType}, [&](const CatalogueStatement& row) {
                                    const std::int32_t id = row.int32(0);
                                    // The join gives one row per volume, so a server with three
                                    // volumes comes three times and is kept once, at its first
                                    // place. A server without volumes does not come at all.
                                    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
                                });
    return result == SQLITE_OK;
}

// Having no essence server configured is not a failure: out stays empty and the answer is true.
// Otherwise the list is chosen by the configured server's essence handler type when that is 1 or
// more, and by its own server type if not.
bool CHalvexDB::_getConfiguredEDLEssenceSrvrID(Slot& slot, std::int32_t edlServerId, std::vector<std::int32_t>& out) {
    out.clear();
    std::int32_t essenceServerId = 0;
    bool hasEssenceServer = false;
    {
        // The inner block gives back the lock and the slot before the calls below, which take both
        // for themselves.
        tnCritSectionGuard hold(_lock(), "CHalvexDB::_getConfiguredEDLEssenceSrvrID", kLogDebug);
        SlotUse use(slot, "CHalvexDB::_getConfiguredEDLEssenceSrvrID");
        readFirstRow(slot,
                     L"select tServers.serverid from tServers,tVolumes where tServers.serverid = tVolumes.serverid"
                     L" and tVolumes.volumeid= (select volumeid from tEDLEssenceVolumes where serverid = ?); ",
                     {edlServerId}, [&](const CatalogueStatement& row) {
                         essenceServerId = row.int32(0);
                         hasEssenceServer = true;
                     });
    }
    if (!hasEssenceServer) return true;

    std::int32_t serverType = -1, essenceHandlerType = -1;
    if (!_getSrvrTypes(slot, essenceServerId, serverType, essenceHandlerType)) return false;
    if (essenceHandlerType < 1) return _getSrvrListOfType(slot, serverType, out);
    // Any source server of the handler's type can hold the essence; the
    // configured one is named last, even when already listed.
    const bool ran = _getSrvrListOfType(slot, essenceHandlerType, out);
    // With servers 4 and 7 of the handler's type and 7 configured, out becomes 4, 7, 7. This has
    // to follow the call, because _getSrvrListOfType clears out first.
    out.push_back(essenceServerId);
    return ran;
}

tnResult CHalvexDB::GetServerMAMPlugins(Slot& slot, std::vector<std::wstring>& names, bool& warn) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerMAMPlugins", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetServerMAMPlugins");
    std::vector<std::pair<std::int32_t, std::wstring>> entries;
    const int result = readRows(slot, L"select name, priority, WarnOnFailure from tServerMAMPlugins", {},
                                [&](const CatalogueStatement& row) {
                                    entries.emplace_back(row.int32(1), _unescapeText(row.text(0)));
                                    warn = row.int64(2) != 0;
                                });
    // Lower priority numbers go first, and the stable sort keeps rows of equal priority in the
    // order they were read: A, B and C with priorities 2, 1 and 2 become B, A, C.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    // The names are appended to whatever the caller's list already holds, and rows read before a
    // failure are added too.
    for (auto& entry : entries) names.push_back(std::move(entry.second));
    return result == SQLITE_OK ? TN_S_OK : kSqlFailed;
}

tnResult CHalvexDB::GetMovieFromCache(std::int32_t movieId, std::shared_ptr<CTNMovie>& out) {
    std::unique_ptr<CTNMovie> copy;
    const tnResult result = CHalvexDBMovieCache::Instance().getMovie(movieId, copy);
    // Ownership passes from the unique pointer to the shared one. When the cache hands over no
    // copy, out keeps what the caller had in it, so a filled out does not prove that the movie was
    // found.
    if (copy) out = std::move(copy);
    return result;
}
