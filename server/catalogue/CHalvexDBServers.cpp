/*
 * Builds server and volume objects from catalogue rows. The server queries select different
 * columns, yet share one row reader, which finds the handler of each column by the name of its
 * table column. Once a row has given a server its id, that id is used on the same slot to fetch
 * its volumes and essence handler and, when it was looked up by volume, its external plugins.
 * Servers in the source list come from a replaceable maker with a mutex of its own; the other
 * reads make plain CServer objects. The reads run under the catalogue lock, which the helpers take
 * again.
 */
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "CHalvexDB.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"

using namespace halvexServer;
using halvexServer::catalogue::readRows;

namespace {

// The columns of a server row, each known by the name of the table column
// it comes from (compared without case), whatever the query selects.
struct ServerRowState {
    // Tells an empty transfer host that was read from one the query never selected; only the first
    // falls back to the host login.
    bool transferHostRead = false;
};

using ColumnReader = void (*)(const CatalogueStatement& row, int column, CServer& server, ServerRowState& state);

struct ServerColumn {
    const char* origin;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // in through the parameters.
    ColumnReader read;
};

bool nonZero(const CatalogueStatement& row, int column) { return row.int64(column) != 0; }

// Server types from the type mask, first match wins.
struct TypeMaskBit {
    // 64 bits wide because some types lie above bit 31, such as 0x100000000.
    std::uint64_t bit;
    EServerType type;
};

// The storage under an Avid or Avid edits server.
constexpr TypeMaskBit kAvidStorageBits[] = {
    {0x20, SRVR_UNITY},   {0x20000, SRVR_ISIS},    {0x400000, SRVR_ISIS_INTERPLAY},
    {0x40, SRVR_QUARNEL}, {0x80, SRVR_PORTSERVER}, {0x800000, SRVR_EDITSHARE},
};

// Every other type; bit 15 before 14 and 21 before 20, as stored catalogues
// carry both.
constexpr TypeMaskBit kOtherTypeBits[] = {
    {0x10, SRVR_HEADLINE_EDL},
    {0x400, SRVR_TARSEL_EDL},
    {0x800, SRVR_S4M_EDL},
    {0x1000, SRVR_GENERIC_EDL},
    {0x8000, SRVR_XPRI},
    {0x4000, SRVR_XPRI_PUBLISH},
    {0x40000, SRVR_FCP},
    {0x80000, SRVR_FCP_PUBLISH},
    {0x200000, SRVR_BROWSE_INVENTORY},
    {0x100000, SRVR_PUBLISH_INVENTORY},
    {0x8000000, SRVR_SEQUENCE_ARCHIVE},
    {0x10000000, SRVR_ESSENCE_ARCHIVE},
    {0x20000000, SRVR_K2},
    {0x40000000, static_cast<EServerType>(25)},
    {0x80000000, static_cast<EServerType>(26)},
    {0x100000000, static_cast<EServerType>(27)},
    {0x200000000, SRVR_S3CLOUD},
};

// The order of the table decides, not the value of the bit: for the mask 0xC000 the entry 0x8000
// stands before 0x4000, so the type is SRVR_XPRI.
EServerType firstTypeOf(std::uint64_t mask, std::span<const TypeMaskBit> bits, EServerType otherwise) {
    for (const TypeMaskBit& entry : bits) {
        if (mask & entry.bit) return entry.type;
    }
    return otherwise;
}

// Splits one mask into a server type and the storage beneath it. 0x24 gives SRVR_AVID on
// SRVR_UNITY, 0x2400000 gives SRVR_INTERPLAY on SRVR_ISIS_INTERPLAY, and 0x8000 gives SRVR_XPRI
// with unknown storage. The low bits 1 and 2, which the server lists filter on, play no part here.
void decodeTypeMask(std::uint64_t mask, CServer& server) {
    constexpr std::uint64_t kAvid = 0x4, kAvidEdits = 0x8, kInterplay = 0x2000000, kInterplayPublish = 0x4000000;
    constexpr std::uint64_t kIsisInterplayStorage = 0x400000, kTypeMaskFlag = 0x200;
    // Tested first, so a mask that also carries an Interplay bit still counts as Avid. With both
    // 0x4 and 0x8 set, SRVR_AVID wins.
    if (mask & (kAvid | kAvidEdits)) {
        server.serverType = (mask & kAvid) ? SRVR_AVID : SRVR_AVIDEDITS;
        // Without a storage bit the storage is SRVR_AVID, not SRVR_UNKNOWN as in the other
        // branches: the mask 0x4 alone gives SRVR_AVID for both.
        server.storageType = firstTypeOf(mask, kAvidStorageBits, SRVR_AVID);
    } else if (mask & (kInterplay | kInterplayPublish)) {
        server.serverType = (mask & kInterplay) ? SRVR_INTERPLAY : SRVR_INTERPLAY_PUBLISH;
        server.storageType = (mask & kIsisInterplayStorage) ? SRVR_ISIS_INTERPLAY : SRVR_UNKNOWN;
    } else {
        server.serverType = firstTypeOf(mask, kOtherTypeBits, SRVR_UNKNOWN);
        server.storageType = SRVR_UNKNOWN;
    }
    // Independent of the type, so it is set the same way after each branch.
    server.typeMaskFlag = (mask & kTypeMaskFlag) ? 1 : 0;
}

// To read a further column, add an entry here and select the column in the queries that need it. A
// field whose column is not selected keeps the value its object was made with, and a selected
// column without an entry is passed over.
const ServerColumn kServerColumns[] = {
    {"serverid", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.SetId(r.int32(c)); }},
    {"hostname",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.hostLogin.strHost = r.text(c); }},
    {"WorkgroupName",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.hostLogin.strWorkgroup = r.text(c); }},
    {"user", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.hostLogin.strUser = r.text(c); }},
    {"pass", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.hostLogin.strPass = r.text(c); }},
    {"transferHostName",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState& state) {
         s.transferLogin.strHost = r.text(c);
         state.transferHostRead = true;
     }},
    {"transferHostUsername",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.transferLogin.strUser = r.text(c); }},
    {"transferHostPassword",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.transferLogin.strPass = r.text(c); }},
    {"displayname", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.displayName = r.text(c); }},
    {"typemask", [](const CatalogueStatement& r, int c, CServer& s,
                    ServerRowState&) { decodeTypeMask(static_cast<std::uint64_t>(r.int64(c)), s); }},
    {"IsDrainVisible",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.drainVisible = nonZero(r, c) ? 1 : 0; }},
    {"rescanInterval",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.rescanInterval = r.int32(c); }},
    {"lastRescan", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.lastRescan = r.int64(c); }},
    {"rescanOnStartup",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) {
         // Can only switch the flag on; a zero leaves the value the object already had.
         if (nonZero(r, c)) s.rescanOnStartup = 1;
     }},
    {"autoTransfer",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.autoTransfer = r.int32(c); }},
    {"MetadataSuccessPath",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.metadataSuccessPath = r.text(c); }},
    {"MetadataFailurePath",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.metadataFailurePath = r.text(c); }},
    {"MetadataTempPath",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.metadataTempPath = r.text(c); }},
    {"MetadataOutputMode",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.metadataOutputMode = r.int32(c); }},
    {"GenealogyOutputPath",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.genealogyOutputPath = r.text(c); }},
    {"transportType",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.transportType = r.int32(c); }},
    {"videoWrapper",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) {
         s.videoWrapper = static_cast<std::uint32_t>(r.int64(c));
         // Derived from the wrapper stored on the line before, so the two must stay in this order.
         s.wrapperFlag = outputTypeOfWrapper(s.videoWrapper);
     }},
    {"serverAttributes",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.serverAttributes = r.text(c); }},
    {"MetadataDlgFile",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.metadataDlgFile = r.text(c); }},
    {"manufacturer",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.serverNameType = r.text(c); }},
    {"arcdrvhostname",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.archiveDriveHostName = r.text(c); }},
    {"archiveFileSystemName",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.archiveFileSystemName = r.text(c); }},
    {"drainname", [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.drainName = r.text(c); }},
    {"deleteoncompletion",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.deleteOnCompletion = nonZero(r, c); }},
    {"archiveoncompletion",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.archiveOnCompletion = nonZero(r, c); }},
    {"acceptsInPlace",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.acceptsInPlace = nonZero(r, c); }},
    {"edlarchivepath",
     [](const CatalogueStatement& r, int c, CServer& s, ServerRowState&) { s.edlArchivePath = r.text(c); }},
};

// Compares without case, so hostname and HostName find the same entry. Returns null for a column
// the table does not know, which the row reader then skips.
const ServerColumn* serverColumnNamed(const std::string& origin) {
    for (const ServerColumn& column : kServerColumns) {
        if (sqlite3_stricmp(column.origin, origin.c_str()) == 0) return &column;
    }
    return nullptr;
}

// Where the attribute text names one of the two, the publish pair is that one
// alone; with both, flat only.
void narrowPublishing(CServer& server) {
    // The presence of a value counts, not what it says: even a 0 switches to sequences only. With
    // neither name in the text, both flags stay as the object was made.
    if (!ServerAttributes::GetStringValue(server.serverAttributes, L"PUBLISH_SEQ_ONLY").empty()) {
        server.publishSequences = true;
        server.publishFlat = false;
    }
    // Runs second and sets both flags again, which is how flat wins when both names are present.
    if (!ServerAttributes::GetStringValue(server.serverAttributes, L"PUBLISH_FLAT_ONLY").empty()) {
        server.publishSequences = false;
        server.publishFlat = true;
    }
}

// A static inside a function is made on first use, and by one thread only, so the mutex and the
// maker are ready even if another file's start-up code sets a maker.
std::mutex& sourceServerMakerGuard() {
    static std::mutex guard;
    return guard;
}
CHalvexDB::ServerMaker& sourceServerMaker() {
    static CHalvexDB::ServerMaker maker;
    return maker;
}

// The maker runs while the mutex is held. It must not call setSourceServerMaker, because
// std::mutex is not re-entrant and the thread would wait for itself.
std::shared_ptr<CServer> makeSourceServer() {
    std::lock_guard hold(sourceServerMakerGuard());
    return sourceServerMaker() ? sourceServerMaker()() : std::make_shared<CServer>();
}

// The columns of a source server row; the one-server read takes all but the
// drain's name.
constexpr std::wstring_view kSourceColumns =
    L"tServers.serverid, hostname, user, pass, displayname, typemask, IsDrainVisible, rescanInterval, lastRescan, "
    L"rescanOnStartup, autoTransfer, MetadataSuccessPath, MetadataFailurePath, MetadataTempPath, MetadataOutputMode, "
    L"GenealogyOutputPath, transportType, videoWrapper, transferHostName, transferHostUsername, "
    L"transferHostPassword, serverAttributes, MetadataDlgFile, tServerType.manufacturer, arcdrvhostname, "
    L"WorkgroupName, archiveFileSystemName";
// Ends inside the where clause, so whatever a caller appends must go on with "and". A server whose
// type has no row in tServerType is left out by the join.
constexpr std::wstring_view kServerTypeJoin =
    L" from tServers, tServerType where tServerType.typeid = tServers.servertype";

// A finished read ends in SQLITE_DONE, not SQLITE_OK, so comparing with SQLITE_OK alone would
// report complete reads as failed.
bool sqliteSucceeded(int result) { return result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE; }

// The default destination volume of a source server: -1 without a row; the
// query's result.
int readDefaultDestVolume(CHalvexDB::Slot& slot, CServer& server) {
    // Looks up by the server's id, so the server's row must have been read before.
    std::int32_t volume = -1;
    const int result = CHalvexDB::_getIntValue(slot, L"select destvolid from tDefaultSrcDestVols where srcserverid=?",
                                               {server.GetId()}, volume);
    server.defaultDestVolume = result == SQLITE_OK ? volume : -1;
    return result;
}

// Reads the servers of the statement, each with its volumes and essence
// handler; the failure flag of the read.
int readServers(CHalvexDB::Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                CHalvexDB::ServerList& out, const std::function<std::shared_ptr<CServer>()>& make) {
    const int result = readRows(slot, statement, values, [&](const CatalogueStatement& row) {
        // Dereferenced straight away, so a maker must not return null.
        std::shared_ptr<CServer> server = make();
        // Must come first: the two reads below select by the id that this call sets from the
        // serverid column.
        CHalvexDB::_readServerRow(row, *server);
        // Its result is not looked at: a server whose volumes cannot be read still joins the list,
        // with the volumes read up to then.
        CHalvexDB::_getVolumes(slot, *server);
        CHalvexDB::_getEssenceHandlerManufacturer(slot, *server);
        out.push_back(std::move(server));
    });
    // On failure, the servers read before it stay in the list.
    return sqliteSucceeded(result) ? 0 : 1;
}

}  // namespace

// Takes effect from the next source server made; servers already handed out are untouched. An
// empty maker brings back plain CServer objects.
void CHalvexDB::setSourceServerMaker(ServerMaker maker) {
    std::lock_guard hold(sourceServerMakerGuard());
    sourceServerMaker() = std::move(maker);
}

// Works in two passes: first each column on its own, in whatever order the query selects them,
// then the steps that depend on several columns.
void CHalvexDB::_readServerRow(const CatalogueStatement& row, CServer& server) {
    ServerRowState state;
    for (int column = 0; column < row.columnCount(); ++column) {
        if (const ServerColumn* known = serverColumnNamed(row.originName(column)))
            known->read(row, column, server, state);
    }
    // Has to wait until the loop is done: the source query selects WorkgroupName after
    // transferHostName, so an earlier copy would lack the workgroup. The whole login is replaced,
    // including a transfer user and password that the row may have given.
    if (state.transferHostRead && server.transferLogin.strHost.empty()) server.transferLogin = server.hostLogin;
    // Needs the attribute text, which may be one of the last columns, so it also comes after the
    // loop.
    narrowPublishing(server);
}

// Kind 1 lists the sources and kind 2 the destinations; another kind returns 1 and leaves the list
// alone. A server can be in both lists: a visible, browsable one with the mask 0x27 passes both
// filters and is SRVR_AVID on SRVR_UNITY in each.
int CHalvexDB::GetServers(Slot& slot, ServerList& out, int kind) {
    if (kind == 1) return _getSrcServers(slot, out);
    if (kind == 2) return _getDestServers(slot, out);
    return 1;
}

int CHalvexDB::_getSrcServers(Slot& slot, ServerList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getSrcServers", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getSrcServers");
    // The caller's list may already hold servers; only those appended from here on get a default
    // destination below.
    const std::size_t first = out.size();
    const int failed =
        readServers(slot,
                    L"select " + std::wstring(kSourceColumns) + L", drainname" + std::wstring(kServerTypeJoin) +
                        L" and (typemask & 1) <> 0 and IsVisible = 1 and isBrowsable = 1"
                        L" order by displayname",
                    {}, out, makeSourceServer);
    // Runs once the server statement has been read to its end. A failed lookup leaves -1 in that
    // server and does not change the result of the list.
    for (std::size_t i = first; i < out.size(); ++i) readDefaultDestVolume(slot, *out[i]);
    return failed;
}

// Unlike the source list, it does not ask for isBrowsable, makes plain CServer objects and reads
// no default destination. The drain columns are not selected either, so those fields keep their
// initial values.
int CHalvexDB::_getDestServers(Slot& slot, ServerList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getDestServers", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getDestServers");
    return readServers(
        slot,
        L"select tServers.serverid, hostname, user, pass, displayname, typemask, rescanInterval, lastRescan, "
        L"rescanOnStartup, autoTransfer, MetadataSuccessPath, MetadataFailurePath, MetadataTempPath, "
        L"MetadataOutputMode, GenealogyOutputPath, transportType, videoWrapper, MetadataDlgFile, "
        L"tServerType.manufacturer, arcdrvhostname, transferHostName, transferHostUsername, transferHostPassword, "
        L"WorkgroupName, archiveFileSystemName, serverAttributes" +
            std::wstring(kServerTypeJoin) + L" and (typemask & 2) <> 0 and IsVisible = 1 order by displayname",
        {}, out, [] { return std::make_shared<CServer>(); });
}

// Finds a server by id whatever its visibility or mask, so it also reaches servers that the two
// lists leave out. The output is a new object even when the id is unknown, so test the server's id
// and not the pointer. The result is that of the default destination query, not of the server
// read.
tnResult CHalvexDB::GetServer(Slot& slot, std::int32_t serverId, std::shared_ptr<CServer>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServer", kLogDebug);
    out = std::make_shared<CServer>();
    SlotUse use(slot, "CHalvexDB::GetServer");
    readRows(slot,
             L"select " + std::wstring(kSourceColumns) + std::wstring(kServerTypeJoin) + L" and tServers.serverid = ?",
             {serverId}, [&](const CatalogueStatement& row) {
                 _readServerRow(row, *out);
                 _getVolumes(slot, *out);
                 _getEssenceHandlerManufacturer(slot, *out);
             });
    // A server without a row has no default destination either: -1, and 0.
    return readDefaultDestVolume(slot, *out) == SQLITE_OK ? TN_S_OK : kSqlFailed;
}

// Finds the server that owns a volume. It reads more than the lists do: the completion flags, the
// EDL archive path and the external plugins. A volume without a row also gives 0 and leaves the
// output as it came, so clear the pointer before the call and test it afterwards.
int CHalvexDB::GetServerFromVol(Slot& slot, std::int32_t volumeId, std::shared_ptr<CServer>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerFromVol", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetServerFromVol");
    if (use.openResult() != SQLITE_OK) return 1;
    CatalogueStatement prepared;
    const int result = _prepare(
        slot,
        L"select tServers.serverid, hostname, user, pass, displayname, typemask, autoTransfer, transporttype, "
        L"deleteoncompletion, archiveoncompletion, edlarchivepath, transferHostName, transferHostUsername, "
        L"transferHostPassword, MetadataTempPath, MetadataSuccessPath, MetadataFailurePath, MetadataOutputMode, "
        L"GenealogyOutputPath, videoWrapper, serverAttributes, MetadataDlgFile, tServerType.manufacturer, "
        L"acceptsInPlace, WorkgroupName, arcdrvhostname, archiveFileSystemName"
        L" from tVolumes, tServers, tServerType where tVolumes.volumeid = ? and tVolumes.serverid = tServers.serverid"
        L" and tServerType.typeid = tServers.servertype",
        {volumeId}, prepared);
    // Only a statement that cannot be made fails the read.
    if (result != SQLITE_OK) return 1;
    while (prepared.step() == SQLITE_ROW) {
        auto server = std::make_shared<CServer>();
        _readServerRow(prepared, *server);
        _getVolumes(slot, *server);
        _getEssenceHandlerManufacturer(slot, *server);
        _getExternalPluginsForServer(slot, *server);
        // Assigned only when the server is complete. Should several rows match, the last one
        // stays.
        out = std::move(server);
    }
    return 0;
}

// Appends to the server's volumes without clearing them, so calling it twice for one server would
// list each volume twice.
int CHalvexDB::_getVolumes(Slot& slot, CServer& server) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getVolumes", kLogDebug);
    const int result = readRows(slot, L"select VolumeID,Name,RootPath,Extras from tVolumes where serverid = ?",
                                {server.GetId()}, [&](const CatalogueStatement& row) {
                                    auto volume = std::make_unique<CVolume>();
                                    volume->SetId(row.int32(0));
                                    // Name and root path are stored escaped and have to be turned
                                    // back before use; the extras are taken as they are stored.
                                    volume->name = _unescapeText(row.text(1));
                                    volume->SetRootPath(_unescapeText(row.text(2)));
                                    const std::wstring extras = row.text(3);
                                    // Without extras, the volume keeps the attributes it was
                                    // constructed with.
                                    if (!extras.empty()) volume->attributes = tnAttributes(extras);
                                    server.volumes.push_back(std::move(volume));
                                });
    return sqliteSucceeded(result) ? 0 : 1;
}

// Joins the type table through essencehandlertype instead of servertype, so it gives the
// manufacturer of the handler and not of the server itself. Without a matching row the name stays
// as it was.
void CHalvexDB::_getEssenceHandlerManufacturer(Slot& slot, CServer& server) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getEssenceHandlerManufacturer", kLogDebug);
    // The row callback has no way to stop the read, so this flag makes the first row count and
    // lets later ones pass.
    bool first = true;
    readRows(slot,
             L"SELECT tServerType.manufacturer FROM tServers, tServerType WHERE tServers.serverID = ? and "
             L"tServers.essencehandlertype = tServerType.typeid",
             {server.GetId()}, [&](const CatalogueStatement& row) {
                 if (first) server.essenceHandlerName = row.text(0);
                 first = false;
             });
}

// Expects the server's id to be set already. Columns are taken by their place in the table, so the
// numbers depend on its column order. Plugins are added to those the server already has.
int CHalvexDB::_getExternalPluginsForServer(Slot& slot, CServer& server) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getExternalPluginsForServer", kLogDebug);
    CatalogueStatement prepared;
    if (_prepare(slot, L"select * from tExternalPlugins where serverid = ?", {server.GetId()}, prepared) != SQLITE_OK) {
        return 1;
    }
    while (prepared.step() == SQLITE_ROW) {
        // Column 3 goes to the server as the first argument; the plugin itself is built from
        // columns 2, 4, 5 and 6.
        server.AddExternalPlugin(prepared.int32(3), _externalPluginFromRow(prepared.int32(2), prepared.text(4),
                                                                           prepared.text(5), prepared.int64(6)));
    }
    return 0;
}

// Leaves out the extras and the owning server, so attributes and serverId keep their initial
// values; the volumes inside a server read by _getVolumes do carry their attributes.
tnResult CHalvexDB::GetVolume(Slot& slot, std::int32_t volumeId, std::shared_ptr<CVolume>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVolume", kLogDebug);
    out = std::make_shared<CVolume>();
    SlotUse use(slot, "CHalvexDB::GetVolume");
    const int result = readRows(slot, L"select VolumeID,Name,RootPath from tVolumes where volumeid = ?", {volumeId},
                                [&](const CatalogueStatement& row) {
                                    out->SetId(row.int32(0));
                                    out->name = _unescapeText(row.text(1));
                                    out->SetRootPath(_unescapeText(row.text(2)));
                                });
    // An unknown volume also gives TN_S_OK, with a new object whose id was never set from a row.
    return sqliteSucceeded(result) ? TN_S_OK : kSqlFailed;
}

// Appends to the list and sets no order, so do not pair its positions with those of
// getAllVolumesIds.
int CHalvexDB::getAllVolumesNames(Slot& slot, std::vector<std::wstring>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::getAllVolumesNames", kLogDebug);
    SlotUse use(slot, "CHalvexDB::getAllVolumesNames");
    const int result = readRows(slot, L"select VolumeID,Name,RootPath from tVolumes", {},
                                [&](const CatalogueStatement& row) { out.push_back(_unescapeText(row.text(1))); });
    return sqliteSucceeded(result) ? 0 : 1;
}

// The volumes carry just the server id, their own id and the active flag from the default table.
// Name and root path are not filled in; GetVolume reads those by id.
int CHalvexDB::GetDefaultVolumes(Slot& slot, std::int32_t sourceServerId, VolumeList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetDefaultVolumes", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetDefaultVolumes");
    const int result = readRows(slot, L"select * from tDefaultSrcDestVols where srcserverid = ?", {sourceServerId},
                                [&](const CatalogueStatement& row) {
                                    auto volume = std::make_unique<CVolume>();
                                    volume->serverId = row.int32(1);
                                    volume->SetId(row.int32(2));
                                    volume->isActive = row.int64(3) != 0;
                                    out.push_back(std::move(volume));
                                });
    return sqliteSucceeded(result) ? 0 : 1;
}

// Needs no slot from the caller: it opens one of its own for this single read. A failed open gives
// an empty list, the same as a catalogue without volumes.
std::vector<std::int32_t> CHalvexDB::getAllVolumesIds() {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::getAllVolumesIds", kLogDebug);
    std::vector<std::int32_t> ids;
    Slot slot;
    if (_openDB(slot, "CHalvexDB::getAllVolumesIds") == SQLITE_OK) {
        readRows(slot, L"select VolumeID,Name,RootPath from tVolumes", {},
                 [&](const CatalogueStatement& row) { ids.push_back(row.int32(0)); });
    }
    // Runs after a failed open as well, since SQLite can leave a handle to be closed even then.
    _closeDB(slot);
    return ids;
}
