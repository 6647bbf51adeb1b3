/*
 * Builds the list of the catalogue's table and index definitions, each with the id of its object
 * and the version of its layout. The columns are kept as constant arrays, mostly in their newest
 * form, and older layouts are cut from these as leading columns or joined from several parts. The
 * helpers turn such parts into CREATE statements, and catalogueSchemaList puts the statements in
 * one vector. Since layouts share an array, an edit to one of its columns changes the text of
 * every version that includes it.
 */
#include <initializer_list>
#include <span>

#include "SchemaEntry.h"

// The layouts of the catalogue, every one the system has used since 2.5. The
// texts are what SQLite keeps and the sqlite3 shell's ".schema" shows, and
// other releases compare them: a column's name and declared type stay as they
// are written here. Upgrades copy rows by position, so column order is part of
// the format too.
namespace {

// The type is copied into the statement as it stands, so it also carries what follows a declared
// type, such as "primary key", "not null" or a default.
struct Column {
    const wchar_t* name;
    const wchar_t* type;
};
using Columns = std::span<const Column>;

// SQLite treats an "integer primary key" as the row's own number: it is unique, and filled in when
// a row is inserted with null. The lengths given for varchar are not enforced.
constexpr Column kServertype[] = {{L"typeid", L"integer primary key"}, {L"manufacturer", L"varchar(50)"}};

// CCfgServer::SaveRow inserts by position, so kServerColumns must list the same 41 columns in the
// same order. The older layouts are cut relative to this array's end: a column added here would
// also appear in the 3.20 text, and 3.12 would lose the new column in place of essencehandlertype.
// A longer layout therefore needs those cuts changed with it.
constexpr Column kServers[] = {
    {L"serverid", L"integer primary key"},
    {L"parentid", L"integer"},
    {L"servertype", L"integer"},
    {L"typemask", L"integer"},
    {L"isvisible", L"integer"},
    {L"isdrainvisible", L"integer"},
    {L"drainname", L"varchar(64)"},
    {L"hostname", L"varchar(64)"},
    {L"user", L"varchar(64)"},
    {L"pass", L"varchar(64)"},
    {L"displayname", L"varchar(100)"},
    {L"rescanInterval", L"integer"},
    {L"lastRescan", L"bigint"},
    {L"rescanOnStartup", L"integer"},
    {L"autoTransfer", L"integer default 1"},
    {L"handle", L"integer"},
    {L"bridge", L"integer"},
    {L"transferGroup", L"integer"},
    {L"maxSrcTransfers", L"integer"},
    {L"maxDestTransfers", L"integer"},
    {L"transferhostname", L"varchar(64)"},
    {L"archiveOnCompletion", L"integer"},
    {L"transportType", L"integer"},
    {L"deleteOnCompletion", L"integer"},
    {L"isBrowsable", L"integer"},
    {L"acceptsInPlace", L"integer"},
    {L"transferHostUsername", L"varchar(64)"},
    {L"transferHostPassword", L"varchar(64)"},
    {L"edlArchivePath", L"varchar(260)"},
    {L"MetadataSuccessPath", L"varchar(260)"},
    {L"MetadataFailurePath", L"varchar(260)"},
    {L"MetadataTempPath", L"varchar(260)"},
    {L"GenealogyOutputPath", L"varchar(260)"},
    {L"MetadataOutputMode", L"integer"},
    {L"videoWrapper", L"integer"},
    {L"ServerAttributes", L"varchar(1024)"},
    {L"MetadataDlgFile", L"varchar(128)"},
    {L"arcdrvhostname", L"varchar(128)"},
    {L"WorkgroupName", L"varchar(128)"},
    {L"archiveFileSystemName", L"varchar(128)"},
    {L"essencehandlertype", L"integer"},
};
// The layouts of 3.20 and 3.12 lack drainname; 3.12 also the last column,
// essencehandlertype.
constexpr std::size_t kServersDrainName = 6;

// The serverid is a plain integer. None of the layouts declares a foreign key, so SQLite itself
// does not stop a row from naming a server or volume that is not there.
constexpr Column kVolumes[] = {{L"volumeid", L"integer primary key"},
                               {L"serverid", L"integer"},
                               {L"name", L"varchar(100)"},
                               {L"rootpath", L"varchar(256)"},
                               {L"extras", L"varchar(256)"}};

// Keyed by its own id and not by the volume, so the layout allows more than one row and the same
// volume twice.
constexpr Column kDefVolume[] = {{L"defvolid", L"integer primary key"}, {L"volumeid", L"integer"}};

// The source server is not a key either: the table can hold several destinations for one server,
// active or not.
constexpr Column kDefaultSrcDestVols[] = {{L"id", L"integer primary key"},
                                          {L"srcserverid", L"integer"},
                                          {L"destvolid", L"integer"},
                                          {L"isactive", L"integer"}};

// Hosts and groups may both repeat, so several engines can serve one transfer group.
constexpr Column kTransEngines[] = {
    {L"transengid", L"integer primary key"}, {L"halvexhost", L"varchar(50)"}, {L"transferGroup", L"integer"}};

// The 3.25 layout; older ones are its first columns.
constexpr Column kMovies[] = {
    {L"movieid", L"integer primary key"},
    {L"volumeid", L"integer"},
    {L"name", L"varchar(100)"},
    {L"internalid", L"varchar(100)"},
    {L"MovieType", L"int"},
    {L"created", L"bigint"},
    {L"duration", L"bigint"},
    {L"isRecording", L"integer"},
    {L"timecodeStd", L"integer"},
    {L"isOffline", L"integer"},
    {L"isBrowsed", L"integer"},
    {L"validationStatus", L"integer"},
    {L"archiveSource", L"integer"},
    {L"archiveType", L"integer"},
};
// The relocation flag that tMovies of 2.5 and tMovieClips of 3.3 end with.
constexpr Column kIsRelocated[] = {{L"isRelocated", L"integer"}};

// The 3.28 layout; older ones are its first columns.
constexpr Column kMovieClips[] = {
    {L"clipid", L"integer primary key"},
    {L"movieid", L"integer"},
    {L"volumeid", L"integer"},
    {L"name", L"varchar(100)"},
    {L"internalid", L"varchar(100)"},
    {L"created", L"bigint"},
    {L"duration", L"bigint"},
    {L"videotype", L"integer"},
    {L"bytesPerFrame", L"integer"},
    {L"startTimecode", L"bigint"},
    {L"ParentMovieID", L"integer"},
    {L"errorCode", L"integer"},
    {L"status", L"integer"},
    {L"isRelocatable", L"integer"},
    {L"relocatedWorkstationId", L"integer"},
    {L"edlClipUID", L"varchar(100)"},
};

// The 3.27 layout; older ones are its first columns.
constexpr Column kTransMovies[] = {
    {L"currmovieid", L"integer primary key"},
    {L"movieid", L"integer"},
    {L"oldMovieID", L"integer"},
    {L"workstation", L"varchar(100)"},
    {L"status", L"integer"},
    {L"rank", L"integer"},
    {L"isCancelling", L"integer"},
    {L"xferIn", L"integer"},
    {L"xferDuration", L"integer"},
    {L"xferRetryExisting", L"integer"},
    {L"xferRelDestPath", L"varchar(500)"},
    {L"srcClipID", L"integer"},
};

// Has no primary key, so the same workstation and server can occur in more than one row. Only
// workstationID may be null.
constexpr Column kUserAccess[] = {
    {L"workstationID", L"integer"}, {L"serverID", L"integer not null"}, {L"IsDrainVisible", L"integer not null"}};

// Both ids are required, but the pair is not unique.
constexpr Column kEDLEssenceVolumes[] = {{L"volumeid", L"integer not null"}, {L"serverid", L"integer not null"}};

// Without a key, a path type can have any number of rows, or none.
constexpr Column kPaths[] = {{L"pathtype", L"integer"}, {L"path", L"varchar(260)"}};

// The 3.31 layout; 2.7 is its first three columns.
constexpr Column kEssenceFiles[] = {{L"essenceID", L"integer primary key"},
                                    {L"workstationid", L"integer"},
                                    {L"name", L"varchar(260)"},
                                    {L"avidworkspace", L"varchar(260) default ''"}};

// The flag stands before the name, so values given by position go id, flag, name.
constexpr Column kWorkstations[] = {
    {L"WorkstationID", L"integer primary key"}, {L"IsSuperUser", L"integer"}, {L"name", L"varchar(64)"}};

// The key is a separate id, so the layout does not limit a pair of volumes to one row.
constexpr Column kTransferInfo[] = {{L"ID", L"integer primary key"},
                                    {L"srcVolumeID", L"integer not null"},
                                    {L"destVolumeID", L"integer not null"},
                                    {L"KBPerSecond", L"integer not null"}};

// The number is required but not declared unique, so a look-up by videoType can find more than one
// text.
constexpr Column kVideoTypes[] = {{L"videoType", L"integer not null"}, {L"videoTypeStr", L"varchar(50)"}};

// Major and minor are separate integers because the minor number runs to two digits: 3.4 comes
// before 3.28, which a decimal number would turn round. Nothing in the layout limits the table to
// one row.
constexpr Column kVersion[] = {{L"major", L"integer not null"}, {L"minor", L"integer not null"}};

// Has neither an id nor a key, so there is no column to tell one row from another if the table
// holds several.
constexpr Column kSuperClientCfg[] = {
    {L"EditServersPassword", L"varchar(256)"}, {L"LimitSourceDelete", L"integer"},
    {L"LimitDestDelete", L"integer"},          {L"LimitGlobalCancel", L"integer"},
    {L"LimitPriorityAdjustment", L"integer"},  {L"LimitStopTransfer", L"integer"},
    {L"LimitSeeSource", L"integer"},           {L"LimitPerformTransfer", L"integer"},
};

// The name is not unique by layout; the id alone tells two rows with the same server apart.
constexpr Column kSyncServers[] = {{L"id", L"integer primary key"}, {L"Server", L"varchar(64)"}};

// A clip can have several essence files and a file several clips. The list has an index on each of
// the two columns, so rows can be found from either side.
constexpr Column kClipEssenceLink[] = {{L"clipID", L"integer not null"}, {L"essenceID", L"integer not null"}};

// The 3.27 layout; 3.17 is its first five columns.
constexpr Column kServerCodecLink[] = {
    {L"serverID", L"integer not null"}, {L"codecConfigName", L"text"}, {L"isDefault", L"integer"},
    {L"bitRate", L"integer"},           {L"chroma", L"text"},          {L"H264Level", L"integer default -1"}};
// Not a leading part of kServerCodecLink: its second column is a codec number where the later
// layouts hold a configuration name. Rows cannot move between them by position alone;
// readCodecLink shows the translation, through the master codec list.
constexpr Column kServerCodecLink32[] = {{L"serverID", L"integer not null"},
                                         {L"codecType", L"integer not null"},
                                         {L"isDefault", L"integer"},
                                         {L"bitRate", L"integer"}};

// One clip can have many rows, so clipID is not a key; the index on it in the list serves the
// search for a clip's objects.
constexpr Column kMediaObjects[] = {{L"clipID", L"integer not null"},
                                    {L"objectType", L"integer"},
                                    {L"trackNumber", L"integer"},
                                    {L"mobID", L"varchar(100)"}};

// The volume's id is itself the key, so a volume has at most one reference root.
constexpr Column kReferenceVolumes[] = {{L"volumeid", L"integer primary key"}, {L"rootpath", L"varchar(256)"}};

// The layout does not keep priorities unique within a server, whereas
// CCfgServer::m_externalPlugins is a map by priority and holds one plug-in for each.
constexpr Column kExternalPlugins[] = {
    {L"pluginid", L"integer primary key"},
    {L"serverid", L"integer not null"},
    {L"type", L"integer"},
    {L"priority", L"integer"},
    {L"binary", L"varchar(256)"},
    {L"initparam", L"varchar(256)"},
    {L"timeoutsecs", L"integer"},
};

// Has no server id, so the rows belong to the catalogue as a whole. CCfgMAMPlugin has members for
// the name and the priority, but none for warnOnFailure.
constexpr Column kServerMAMPlugins[] = {{L"id", L"integer primary key"},
                                        {L"name", L"varchar(256)"},
                                        {L"priority", L"integer"},
                                        {L"warnOnFailure", L"integer"}};

// The first count columns of a layout.
template <std::size_t N>
Columns first(const Column (&columns)[N], std::size_t count) {
    // The count must not exceed N, which span does not promise to check. The result points into
    // the constant array and copies nothing. For kMovies, a count of 9 ends with timecodeStd.
    return Columns(columns).first(count);
}

// CREATE TABLE with the columns of the parts in turn, one a line.
std::wstring createTable(const wchar_t* table, std::initializer_list<Columns> parts) {
    // Needs at least one column in all. For kDefVolume the text has four lines: the opening with
    // the table's name and a bracket, the two columns indented by two spaces with a comma after
    // the first, and the closing bracket.
    std::wstring text = std::wstring(L"CREATE TABLE ") + table + L" (";
    // Declared outside both loops so that the comma also falls between the last column of one part
    // and the first of the next. The first column alone gets no comma before it.
    const wchar_t* separator = L"\n  ";
    for (Columns part : parts) {
        for (const Column& column : part) {
            text += separator;
            text += column.name;
            text += L' ';
            text += column.type;
            separator = L",\n  ";
        }
    }
    return text + L"\n)";
}

// SQLite matches column names in any case, so "clipid" finds the clipID of tClipEssenceLink. The
// spelling still goes into the index's text as given, so it should not be changed to match the
// table. The index is not unique.
std::wstring createIndex(const wchar_t* index, const wchar_t* table, const wchar_t* column) {
    return std::wstring(L"CREATE INDEX ") + index + L" ON " + table + L" (" + column + L")";
}

}  // namespace

// An object with several layouts has an entry for each, from the oldest version to the newest. A
// new layout is a further entry; the existing ones keep their texts, as catalogues of those
// versions hold them.
std::vector<SchemaEntry> catalogueSchemaList() {
    const Columns servers(kServers);
    // The six columns from serverid to isdrainvisible.
    const Columns serversBeforeDrainName = servers.first(kServersDrainName);
    // The + 1 steps over drainname, leaving the 34 columns from hostname on. With the six before
    // it that makes 40 columns for 3.20, and 39 for 3.12, which also drops the last.
    const Columns serversAfterDrainName = servers.subspan(kServersDrainName + 1);
    // Shared by the entries for 3.19 and 3.30, so the two texts are bound to be the same.
    const std::wstring movieClipsIndex = createIndex(L"iMovieClips_movieid", L"tMovieClips", L"movieid");
    // An equal column count does not mean an equal layout. tMovieClips has 15 columns in both 3.3
    // and 3.4, but the last is isRelocated in the first and relocatedWorkstationId in the second.
    // Likewise the tenth column of tMovies is isRelocated in 2.5, absent in 3.3 and isOffline from
    // 3.8 on. A copy by position across these versions must leave the relocation flag out.
    return {
        {kServertypeTable, createTable(L"tServertype", {kServertype}), {2, 5}},
        {kServersTable,
         createTable(L"tServers",
                     {serversBeforeDrainName, serversAfterDrainName.first(serversAfterDrainName.size() - 1)}),
         {3, 12}},
        {kServersTable, createTable(L"tServers", {serversBeforeDrainName, serversAfterDrainName}), {3, 20}},
        {kServersTable, createTable(L"tServers", {servers}), {3, 24}},
        {kVolumesTable, createTable(L"tVolumes", {kVolumes}), {3, 20}},
        {kDefVolumeTable, createTable(L"tDefVolume", {kDefVolume}), {2, 5}},
        {kDefaultSrcDestVolsTable, createTable(L"tDefaultSrcDestVols", {kDefaultSrcDestVols}), {2, 5}},
        {kTransEnginesTable, createTable(L"tTransEngines", {kTransEngines}), {2, 5}},
        {kMoviesTable, createTable(L"tMovies", {first(kMovies, 9), kIsRelocated}), {2, 5}},
        {kMoviesTable, createTable(L"tMovies", {first(kMovies, 9)}), {3, 3}},
        {kMoviesTable, createTable(L"tMovies", {first(kMovies, 10)}), {3, 8}},
        {kMoviesTable, createTable(L"tMovies", {first(kMovies, 11)}), {3, 11}},
        {kMoviesTable, createTable(L"tMovies", {first(kMovies, 12)}), {3, 21}},
        {kMoviesTable, createTable(L"tMovies", {kMovies}), {3, 25}},
        {kMovieClipsTable, createTable(L"tMovieClips", {first(kMovieClips, 11)}), {2, 9}},
        {kMovieClipsTable, createTable(L"tMovieClips", {first(kMovieClips, 14), kIsRelocated}), {3, 3}},
        {kMovieClipsTable, createTable(L"tMovieClips", {first(kMovieClips, 15)}), {3, 4}},
        {kMovieClipsTable, createTable(L"tMovieClips", {kMovieClips}), {3, 28}},
        {kTransMoviesTable, createTable(L"tTransMovies", {first(kTransMovies, 7)}), {3, 3}},
        {kTransMoviesTable, createTable(L"tTransMovies", {first(kTransMovies, 11)}), {3, 23}},
        {kTransMoviesTable, createTable(L"tTransMovies", {kTransMovies}), {3, 27}},
        {kUserAccessTable, createTable(L"tUserAccess", {kUserAccess}), {2, 5}},
        {kEDLEssenceVolumesTable, createTable(L"tEDLEssenceVolumes", {kEDLEssenceVolumes}), {2, 5}},
        {kPathsTable, createTable(L"tPaths", {kPaths}), {2, 5}},
        {kEssenceFilesTable, createTable(L"tEssenceFiles", {first(kEssenceFiles, 3)}), {2, 7}},
        {kEssenceFilesTable, createTable(L"tEssenceFiles", {kEssenceFiles}), {3, 31}},
        {kWorkstationsTable, createTable(L"tWorkstations", {kWorkstations}), {2, 5}},
        {kTransferInfoTable, createTable(L"tTransferInfo", {kTransferInfo}), {2, 5}},
        {kVideoTypesTable, createTable(L"tVideoTypes", {kVideoTypes}), {2, 5}},
        {kVersionTable, createTable(L"tVersion", {kVersion}), {2, 5}},
        {kSuperClientCfgTable, createTable(L"tSuperClientCfg", {kSuperClientCfg}), {3, 6}},
        {kSyncServersTable, createTable(L"tSyncServers", {kSyncServers}), {2, 5}},
        {kClipEssenceLinkTable, createTable(L"tClipEssenceLink", {kClipEssenceLink}), {2, 7}},
        {kServerCodecLinkTable, createTable(L"tServerCodecLink", {kServerCodecLink32}), {3, 2}},
        {kServerCodecLinkTable, createTable(L"tServerCodecLink", {first(kServerCodecLink, 5)}), {3, 17}},
        {kServerCodecLinkTable, createTable(L"tServerCodecLink", {kServerCodecLink}), {3, 27}},
        {kMediaObjectsTable, createTable(L"tMediaObjects", {kMediaObjects}), {2, 9}},
        {kReferenceVolumesTable, createTable(L"tReferenceVolumes", {kReferenceVolumes}), {3, 6}},
        {kExternalPluginsTable, createTable(L"tExternalPlugins", {kExternalPlugins}), {3, 7}},
        {kMovieClipsMovieIdIndex, movieClipsIndex, {3, 19}},
        {kMovieClipsMovieIdIndex, movieClipsIndex, {3, 30}},
        {kClipEssenceLinkClipIdIndex, createIndex(L"iClipEssenceLink_ClipID", L"tClipEssenceLink", L"clipid"), {3, 22}},
        {kClipEssenceLinkEssenceIdIndex,
         createIndex(L"iClipEssenceLink_EssenceID", L"tClipEssenceLink", L"essenceID"),
         {3, 22}},
        {kServerMAMPluginsTable, createTable(L"tServerMAMPlugins", {kServerMAMPlugins}), {3, 23}},
        {kMovieNameIndex, createIndex(L"iMovie_name", L"tMovies", L"name"), {3, 26}},
        {kMediaObjectsClipIdIndex, createIndex(L"iMediaObjects_clipId", L"tMediaObjects", L"clipid"), {3, 26}},
        {kTransMoviesMovieIdIndex, createIndex(L"iTransmovies_MovieID", L"tTransMovies", L"movieID"), {3, 29}},
    };
}
