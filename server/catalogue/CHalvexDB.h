#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HalvexSQL.h"
#include "tnDiagCritSection.h"
#include "tnResult.h"

struct sqlite3;
struct sqlite3_stmt;
class tnDBClient;
class CServer;
class CVolume;
class CTNMovie;
class CTNMovieClip;
struct MediaObjectEntry;
struct ExternalPlugin;
struct ServerTransferLimits;
struct TransferEngineSlot;
struct TransferGroupRequirement;
class tnVSList;
namespace tn {
class Path;
}
namespace halvex::platform {
class Waitable;
}

// A value a catalogue statement takes at one of its '?' marks. Local reads
// bind it; a statement for the sync service gets it written in by
// _sqlLiteral, the one place that turns a value into SQL text.
using SqlValue = HalvexSQL::SqlValue;

// One prepared statement on a slot's connection, finalised with the object.
class CatalogueStatement {
public:
    CatalogueStatement() = default;
    ~CatalogueStatement();
    CatalogueStatement(const CatalogueStatement&) = delete;
    CatalogueStatement& operator=(const CatalogueStatement&) = delete;

    bool held() const { return m_statement != nullptr; }
    sqlite3_stmt* handle() const { return m_statement; }
    // The SQLite result: 100 a row, 101 done.
    int step();
    int columnCount() const;
    // NULL reads as 0 and as an empty text.
    std::int64_t int64(int column) const;
    std::int32_t int32(int column) const { return static_cast<std::int32_t>(int64(column)); }
    std::wstring text(int column) const;
    // The table column a result column comes from, as the schema spells it;
    // empty for an expression.
    std::string originName(int column) const;
    void finalize();

private:
    friend class CHalvexDB;
    sqlite3_stmt* m_statement = nullptr;
};

// The control server's only way into the catalogue. Every read works on the
// local catalogue file through a connection of the caller's slot; every
// change goes as SQL text to the sync service of this host (tnDBClient),
// which runs it and passes it to its peers: the control server never writes
// the file itself. All catalogue access of all threads is serialised by one
// re-entrant lock, which an open slot holds one level of. Lock order: the
// catalogue lock before the movie cache's, and the movie cache's before the
// write client's own.
//
// Values never become part of a statement's text for a local read: they are
// bound at '?' marks. A statement for the sync service has its values written
// in by type (_sqlLiteral): texts quoted with their quotes doubled, a text
// holding a NUL refused.
class CHalvexDB {
public:
    // A caller's handle of the catalogue. While open it holds a connection to
    // the catalogue file and one level of the catalogue lock, so the thread
    // that keeps it open keeps every other thread out; closing it (or its end)
    // gives both back. A failed open leaves no connection but still holds its
    // level until the slot is closed. Belongs to one thread.
    class Slot {
    public:
        Slot() = default;
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // Holds a level of the lock (opened, successfully or not).
        bool isOpen() const { return m_level.has_value(); }
        sqlite3* connection() const { return m_connection; }

    private:
        friend class CHalvexDB;
        sqlite3* m_connection = nullptr;
        std::optional<tnCritSectionGuard> m_level;
    };

    // Opens the caller's slot for the length of one operation when it is not
    // open yet, and closes it again at the end; an open slot is used as it is
    // (the caller's transaction goes on).
    class SlotUse {
    public:
        SlotUse(Slot& slot, const char* activity);
        ~SlotUse();
        SlotUse(const SlotUse&) = delete;
        SlotUse& operator=(const SlotUse&) = delete;

        // The open's SQLite result; 0 when the slot was open already.
        int openResult() const { return m_openResult; }

    private:
        Slot& m_slot;
        bool m_opened;
        int m_openResult = 0;
    };

    using ServerList = std::vector<std::shared_ptr<CServer>>;
    using MovieList = std::vector<std::unique_ptr<CTNMovie>>;
    using VolumeList = std::vector<std::unique_ptr<CVolume>>;
    // Makes the server object of one source-server row (the control server
    // makes servers that browse).
    using ServerMaker = std::function<std::shared_ptr<CServer>()>;

    // A failed query ("Error Executing SQL statement").
    static constexpr tnResult kSqlFailed = TN_E_SQL_STATEMENT;
    // Success: the cached value already equalled the new one.
    static constexpr tnResult kCachedUnchanged = TN_S_DB_CACHED_UNCHANGED;
    // A statement with a value that cannot be put into SQL text (a NUL).
    static constexpr tnResult kValueRefused = TN_E_INVALIDARG;
    // The schema version the control server reads.
    static constexpr int kVersionMajor = 3;
    static constexpr int kVersionMinor = 31;

    enum class Id { Movie, Clip, Essence };

    // The lock.
    static tnDiagCritSection& _lock();
    // The process's write client, made on first use.
    static std::shared_ptr<tnDBClient> _dbClient();
    // Connects the write client to the sync service of this host, trying
    // every 3 s while fewer than timeoutSeconds have passed; a quit event set
    // meanwhile ends the process with exit code 0. Then, the first time, sets
    // the next-id counters from the catalogue. Throws tnException when the
    // sync service cannot be reached in time. Leaves the slot closed.
    static void _init(Slot& slot, unsigned timeoutSeconds, halvex::platform::Waitable* quitEvent);
    // The catalogue's schema version is the one this program reads (logged
    // when it is not).
    static bool Version();

    // Enters the lock (with the activity) and opens the slot: the SQLite
    // result, 1 when there is no configuration. The slot must be closed
    // whatever the result. The slot must not be open.
    static int _openDB(Slot& slot, const char* activity);
    // Closes the connection and leaves the slot's lock level: the SQLite
    // result of the close, 0 for a slot without connection.
    static int _closeDB(Slot& slot);
    static void _closeDBIfOpen(Slot& slot);

    // Statements sent from now on are collected (each answers 0) until
    // _endTransaction; called with the slot open.
    static void _beginTransaction();
    // Sends what the transaction collected as one batch and closes the slot:
    // the batch's result (0 when nothing was collected, or no transaction was
    // open). A refused batch wrote nothing.
    static tnResult _endTransaction(Slot& slot);
    // One change of the catalogue, the values written in at its '?' marks:
    // the sync service's result, 0 when collected into a transaction, or
    // kValueRefused (nothing sent; inside a transaction the whole batch then
    // fails at its end).
    static tnResult _executeSQL(const std::wstring& statement, std::initializer_list<SqlValue> values = {});

    // The highest value of the column plus one (1 for an empty table); 0 when
    // the query fails. Both names are the program's constants.
    static std::int32_t _getNextID(Slot& slot, const char* column, const char* table);
    // The id the next new row of the kind gets, and taking it.
    static std::int32_t _nextID(Id kind);
    static std::int32_t _takeID(Id kind);

    // Prepares the statement on the slot's open connection and binds the
    // values: the SQLite result (logged at debug level when not 0).
    static int _prepare(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                        CatalogueStatement& out);
    // Steps through every row, the last row's first column winning (out stays
    // as it was without rows): 0 when the query ran to its end, else the
    // SQLite result.
    static int _getTextValue(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                             std::wstring& out);
    static int _getIntValue(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                            std::int32_t& out);

    // Each single quote doubled / each pair of single quotes made one.
    static std::wstring _escapeText(const std::wstring& text);
    static std::wstring _unescapeText(const std::wstring& text);
    // A value as SQL text: NULL, a decimal number, or a quoted text with its
    // quotes doubled; nothing for a text holding a NUL.
    static std::optional<std::wstring> _sqlLiteral(const SqlValue& value);
    // The statement with the values written in at its '?' marks (marks inside
    // quoted literals are text); nothing when a value is refused or the
    // number of values is not the number of marks.
    static std::optional<std::wstring> _renderSQL(std::wstring_view statement, std::span<const SqlValue> values);

    // The text of a video type, "Unknown" for one the catalogue lacks; the
    // names are read once per process, on the caller's open slot.
    static std::wstring GetVideoTypeName(Slot& slot, std::int32_t videoType);

    // Servers and volumes. Each operation opens a slot that is not open and
    // closes it again. Failure flags: 0 success, 1 failure.
    // kind 1 source servers, 2 destination servers; 1 for any other kind.
    static int GetServers(Slot& slot, ServerList& out, int kind);
    static int _getSrcServers(Slot& slot, ServerList& out);
    static int _getDestServers(Slot& slot, ServerList& out);
    // Always a server in out (empty when the id has no row): 0, or kSqlFailed
    // when its default destination cannot be read.
    static tnResult GetServer(Slot& slot, std::int32_t serverId, std::shared_ptr<CServer>& out);
    // The server of a volume with its plug-ins; out unchanged without a row.
    static int GetServerFromVol(Slot& slot, std::int32_t volumeId, std::shared_ptr<CServer>& out);
    // The fields of the row's columns, each known by its origin name.
    static void _readServerRow(const CatalogueStatement& row, CServer& server);
    static int _getVolumes(Slot& slot, CServer& server);
    static void _getEssenceHandlerManufacturer(Slot& slot, CServer& server);
    static int _getExternalPluginsForServer(Slot& slot, CServer& server);
    // Always a volume in out (empty when the id has no row): 0 or kSqlFailed.
    static tnResult GetVolume(Slot& slot, std::int32_t volumeId, std::shared_ptr<CVolume>& out);
    static int getAllVolumesNames(Slot& slot, std::vector<std::wstring>& out);
    // The default destinations of a source server, each as a volume holding
    // the source server's id, the destination volume's id and its flag.
    static int GetDefaultVolumes(Slot& slot, std::int32_t sourceServerId, VolumeList& out);
    // Every volume id in row order; empty when the catalogue cannot be read.
    static std::vector<std::int32_t> getAllVolumesIds();
    // What a source-server row is made into; a plain CServer until set.
    static void setSourceServerMaker(ServerMaker maker);

    // Movies of a volume with their clips: those with a transfer row (with
    // its status, rank and workstation) and all of them.
    static int GetDestMovies(Slot& slot, std::int32_t volumeId, MovieList& out);
    static int GetSourceMovies(Slot& slot, std::int32_t volumeId, MovieList& out);
    // The clips of the volume's movies in clip id order, each appended to its
    // movie in the map; rows of other movies are skipped. The slot is open.
    static int _getMovieClips(Slot& slot, const std::map<std::int32_t, CTNMovie*>& movies, std::int32_t volumeId);

    // Writes of movies, clips, essence files, media objects and transfer
    // rows, each under the catalogue lock and kept in step with the movie
    // cache. A slot already open is used as it is (with the caller's
    // transaction); one that is not is opened for the operation's reads. The
    // slot-open flags say which the caller means; the slot's state decides.
    // Failure flags: 0 success, 1 failure.
    //
    // 0 added; kMovieExists (the movie took the stored id, nothing written);
    // 1 failed. A transferring movie is cached as a destination and stored
    // as not browsed.
    static constexpr int kMovieExists = 100;
    static int _addMovie(Slot& slot, bool transferring, CTNMovie& movie, bool checkExists, bool slotOpen);
    // A movie of the name, volume and type, or one of whose clip ids is
    // stored, exists; a stored one gives the movie its id (and a single clip
    // the movie's first clip id).
    static void MovieExists(Slot& slot, CTNMovie& movie, bool& exists, bool& inRecord, bool slotOpen, bool& browsed,
                            std::int32_t& validationStatus);
    // The movie's first clip id, 0 when none; on an open slot.
    static std::int32_t GetMoviesClipID(Slot& slot, std::int32_t movieId);
    // Gives the clip the next clip id and writes it: the write's result or
    // the cache's.
    static tnResult _addMovieClip(Slot& slot, CTNMovieClip& clip, bool addToCache, bool slotOpen);
    // A new clip of a cached movie (1 and nothing written when the movie is
    // not cached); clipId is 0 unless it was added.
    static int AddMovieClip(Slot& slot, std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                            const std::wstring& name, const std::wstring& internalName, std::int64_t duration,
                            std::int32_t bytesPerFrame, std::int64_t startTimecode, std::int32_t parentMovieId,
                            const std::wstring* edlClipUid, bool slotOpen);
    // A copy of the clip under a new id, with its essence links and media
    // objects; the movie takes the clip's internal name.
    static tnResult AddMovieClipEx(Slot& slot, CTNMovieClip& clip);
    static int AddEssenceFile(std::int32_t clipId, const std::wstring& name, const std::wstring& workspace);
    // Once per clip, object type and track: a second call writes nothing.
    static int AddMovieClipMediaObject(Slot& slot, std::int32_t clipId, std::int32_t objectType,
                                       std::int32_t trackNumber, const std::wstring& mobId);
    // The movie of a transfer and its transfer row: 0, TN_E_FAIL when the
    // movie exists and replace is not set (or it cannot be added), else the
    // failed write's code. With replace, an existing movie keeps its rows and
    // only its transfer row is replaced.
    static tnResult AddTransferringMovie(Slot& slot, CTNMovie& movie, std::int32_t oldMovieId, std::int32_t srcClipId,
                                         bool transferIn, std::int64_t transferDuration, bool retryExisting,
                                         const std::wstring& relativeDestPath, bool replace);
    // Every row of the movie and its cache entry; with a closed slot as one
    // transaction of its own (refused: 1, and the movie stays cached), on an
    // open one within the caller's.
    static int DelMovie(Slot& slot, std::int32_t movieId);
    // The browse thread's form: the movie of the internal name on the volume,
    // -1 when none (the last row read wins).
    static std::int32_t GetMovieIDByInternalName(Slot& slot, const std::wstring& internalName, std::int32_t volumeId);
    static int DeleteClip(std::int32_t movieId, std::int32_t clipId);
    // On the browse thread's open slot, inside its transaction: a cached
    // movie gets its changed fields written, another is added. True when the
    // catalogue was changed.
    static bool UpdateBrowsedMovie(Slot& slot, CTNMovie& movie, const CServer& server);
    // 0 changed; kCachedUnchanged; 2 when the clip is not cached.
    static tnResult UpdateBrowsedClip(Slot& slot, CTNMovieClip& clip);

    // Status and relocation updates: the movie cache first, the catalogue
    // only when the cached value changed. A write that fails puts the cached
    // value back, so asking again for the same value writes it. Failure
    // flags; an unchanged value is a success.
    static int SetPendingMovieRank(std::int32_t movieId, std::int32_t rank);
    static int UpdateMovieStatus(std::int32_t movieId, std::int32_t status);
    static int UpdateClipStatus(std::int32_t movieId, std::int32_t clipId, std::int32_t status, std::int32_t errorCode);
    // Every clip not failed (status 1), in the cache and in the catalogue
    // alike, so a restart finds the statuses the clients were shown.
    static int UpdateMoviesClipsStatus(std::int32_t movieId, std::int32_t status, std::int32_t errorCode);
    static int UpdateClipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t workstationId);
    static int UpdateMoviesClipsRelocated(std::int32_t movieId, std::int32_t workstationId);
    static int UpdateClipRelocatable(std::int32_t movieId, std::int32_t clipId);
    static int UpdateClipVidType(Slot& slot, std::int32_t movieId, std::int32_t clipId, std::int32_t videoType);
    // The clip's internal name, and its movie's when that is a plain file.
    static int UpdateClipInternalName(std::int32_t movieId, std::int32_t clipId, const std::wstring& internalName);
    // The cached relocation of the clip, else the workstation of its essence
    // (recorded when above 0); 1 when the clip is not cached.
    static int GetClipRelocatedWorkstationId(Slot& slot, std::int32_t movieId, std::int32_t clipId,
                                             std::int32_t& workstationId);
    // The workstation of the clip's first essence file, 0 when none.
    static std::int32_t _getWorkstationIDFromEssenceFiles(Slot& slot, std::int32_t clipId);
    // Clip id to the workstation of its first essence file; true when the
    // query ran.
    static bool GetMovieRelocatedWorkstationId(Slot& slot, std::int32_t movieId,
                                               std::map<std::int32_t, std::int32_t>& workstations);

    // Tests only: forgets the configuration, the write client, the counters
    // and the video-type names, so the next access starts again.
    static void _forgetProcessState();

private:
    static int openFile(Slot& slot);
    static bool versionOf(sqlite3* connection);
    friend class CHalvexCfg;

public:
    // Lookups and queries: single questions answered from the catalogue for
    // the request handlers, transfers, relocation and browsing. They only
    // read; each opens the slot unless it is open and closes it again.
    // Failure flags: 0 success, 1 failure; an SQLite code is 0 when the
    // query ran. Names are bound, never put into the statement.
    // The first row's id; out 0 without a row.
    static int GetServerId(Slot& slot, const std::wstring& displayName, std::int32_t& out);
    static int GetVolumeId(Slot& slot, const std::wstring& volumeName, std::int32_t& out);
    // The name compared without case.
    static int GetWorkstationId(Slot& slot, const std::wstring& workstationName, std::int32_t& out);
    // Out empty without a row.
    static int GetWorkstationName(Slot& slot, std::int32_t workstationId, std::wstring& out);
    // 0 when the volume has a movie of the name; 1 when none or failed.
    static int MovieExistsByName(Slot& slot, std::int32_t volumeId, const std::wstring& name, bool& exists);
    // 0 when the clip has a row; each text (either may be absent) cut to
    // kPathBufferChars - 1 characters.
    static int GetClipInfo(Slot& slot, std::int32_t clipId, std::wstring* name, std::wstring* internalName);
    // The server of the movie's volume; 0 without one, -1 when the query fails.
    static std::int32_t GetMovieServer(Slot& slot, std::int32_t movieId);
    // The system's reference-movie folder text (path type 2): 0 when found.
    static int GetRefMoviePath(Slot& slot, std::wstring& out);
    // The same as a folder; kSqlFailed and an empty path when none.
    static tnResult GetRefMovieFolder(Slot& slot, tn::Path& out);
    // The volume's own reference folder, else the system's (volume 0 always
    // the system's): 0, or kSqlFailed and an empty path when neither is.
    static tnResult GetVolumeRefMoviePath(Slot& slot, std::int32_t volumeId, tn::Path& out);
    // "display name(volume name)" of the source server's default
    // destination: 0; 1 and out unchanged when it has none.
    static int GetDefDestServerName(Slot& slot, std::int32_t sourceServerId, std::wstring& out);
    // "\\host\root", or the root alone when it is a drive path: the SQLite
    // code of the step (100 a row, 101 none: out unchanged).
    static int GetVolumePath(Slot& slot, std::int32_t volumeId, std::wstring& out);
    // The host name of the last top-level port server row, parent id 0 or -1
    // (cut to 125 characters).
    static int usingPortServer(Slot& slot, std::wstring& hostName);
    // The client limit flags of the first configuration row; 0 without one.
    static void CheckFeatureLimitations(Slot& slot, std::uint32_t& flags);
    // The movie behind a "\\host\root\internal name" path on a source
    // server's volume; 0 when there is none.
    static std::int32_t GetMovieIDFromPath(Slot& slot, const std::wstring& mediaPath);
    // The shortest clip of another movie of the same parent on the movie's
    // volume that covers start to start + length; null when none.
    static std::unique_ptr<CTNMovieClip> FindSupersetMovieClip(Slot& slot, std::int32_t parentMovieId,
                                                               std::int32_t movieId, std::int32_t start,
                                                               std::int32_t length);
    // By object type, then track; out emptied first.
    static void GetMovieClipMediaObjects(Slot& slot, std::int32_t clipId, std::deque<MediaObjectEntry>& out);
    // The essence location text of an EDL server: true when it has one.
    static bool GetEssencePath(Slot& slot, std::int32_t edlServerId, std::wstring& out);
    // The source servers that can hold the EDL server's essence.
    static bool _getConfiguredEDLEssenceSrvrID(Slot& slot, std::int32_t edlServerId, std::vector<std::int32_t>& out);
    // Source servers of the type that have a volume, each once.
    static bool _getSrvrListOfType(Slot& slot, std::int32_t serverType, std::vector<std::int32_t>& out);
    // True when the query ran; outs unchanged without a row.
    static bool _getSrvrTypes(Slot& slot, std::int32_t serverId, std::int32_t& serverType,
                              std::int32_t& essenceHandlerType);
    // Names appended by ascending priority (rows of one priority in their
    // order); warn is the last row's flag. 0 or kSqlFailed.
    static tnResult GetServerMAMPlugins(Slot& slot, std::vector<std::wstring>& names, bool& warn);
    // A copy of the cached movie; the cache's result.
    static tnResult GetMovieFromCache(std::int32_t movieId, std::shared_ptr<CTNMovie>& out);

    // Movie ids: -1 when none; the last of several rows wins. With slotOpen
    // the caller's open slot (and its transaction) is used as it is.
    static std::int32_t GetMovieIDByInternalName(Slot& slot, const std::wstring& internalName);
    static std::int32_t GetMovieIDByName(Slot& slot, const std::wstring& name, std::int32_t volumeId, bool slotOpen);
    // Cached copies of the movies of the names (any volume, the first row of
    // each); the result is that of the last name.
    static int GetMoviesByNameList(Slot& slot, const std::vector<std::wstring>& names, MovieList& out);
    // 0 with a copy the caller owns; 1 and none when not cached.
    static int GetCachedMovie(std::int32_t movieId, std::unique_ptr<CTNMovie>& out);
    static int GetCachedClip(std::int32_t movieId, std::int32_t clipId, std::unique_ptr<CTNMovieClip>& out);
    // On the caller's open slot, after sending the statements its open
    // transaction holds so far (the transaction stays open): 0 with the
    // text; 1 and out unchanged.
    static int GetFirstClipVideoTypeStr(Slot& slot, std::int32_t movieId, std::wstring& out);
    // kind 0 server (the id), 1 volume, 2 movie, 3 clip; -1 when none.
    static std::int32_t GetServerIDFromTypeID(Slot& slot, std::int32_t id, std::int32_t kind);
    // Out -1 when the clip has no row; false when the query failed.
    static bool GetVolFromClip(Slot& slot, std::int32_t clipId, std::int32_t& volumeId);
    // The mean KB per second measured between the source and destination
    // volumes of the destination movie's transfer; 1 when unmeasured, 0 when
    // a volume is missing, else an SQLite code of a failed query.
    static std::int32_t GetMovieTransferRate(Slot& slot, std::int32_t movieId);
    // The folder of a path type on an open slot: 0, else 1 or the step's code.
    static int _getFilePath(Slot& slot, std::int32_t pathType, std::wstring& out);
    // True on failure (no row included); out emptied first.
    static bool GetFilePath(Slot& slot, std::int32_t pathType, std::wstring& out);
    // The shared data folder (type 1); throws tnException when there is none.
    static std::wstring GetRequiredFilePath(Slot& slot);
    static int _getMetadataDlgFile(Slot& slot, std::int32_t serverId, std::wstring& out);
    // The metadata-capture folder and the server's file name; true on failure.
    static bool GetMetadataXmlLocation(Slot& slot, std::int32_t serverId, std::wstring& folder, std::wstring& fileName);

    // Maintenance writes, each inside the catalogue lock through the write
    // client; a failure is logged and returned. The rescan's start-up flag
    // and schedule anchor of a server (the anchor a UTC FILETIME), and the
    // essence-file rows no clip links to any more.
    static tnResult UpdateRescanNow(std::int32_t serverId, std::int32_t value);
    static tnResult UpdateLastRescan(std::int32_t serverId, std::int64_t lastRescan);
    static tnResult RemoveOrphanedEssenceFiles();

    // The room of a path text the callers keep, terminator included.
    static constexpr std::size_t kPathBufferChars = 260;

public:
    // Transfer set-up: engines, limits, codecs, plug-ins and essence files.
    // Each opens the slot unless it is open and closes it again. Failure
    // flags: 0 success, 1 failure.
    //
    // Every server's group and limits (negative and NULL limits as 0), the
    // running counts 0; an entry already in the map is replaced.
    static int GetServerTransferLimits(Slot& slot, std::map<std::int32_t, ServerTransferLimits>& limits);
    // One slot per transfer a group may run at once (the smaller of its and
    // group 0's source and destination sums), its hosts taken in turn: 0 (an
    // empty list without servers); 1 the servers' groups unread; 2 no engine
    // groups; 3 a used group without hosts (earlier groups' slots stay).
    static int GetTransferEngines(Slot& slot, std::vector<TransferEngineSlot>& out);
    // -1 without a row or when the catalogue cannot be opened.
    static std::int32_t GetServerTransferGroup(Slot& slot, std::int32_t serverId);
    static bool _getServerTransferGroupRequirements(Slot& slot, std::vector<TransferGroupRequirement>& out);
    static bool _getTransferGroupInfo(Slot& slot, std::vector<std::int32_t>& out);
    static bool _getTransferEngineDefs(Slot& slot, std::int32_t transferGroup, std::vector<std::wstring>& hosts);
    // The server's codecs from the master codec list with the row's
    // overrides, in row order; a name the list lacks is logged and fails,
    // the earlier rows' codecs kept. Out emptied first.
    static int GetServerCodecs(Slot& slot, std::int32_t serverId, tnVSList& out);
    // Every external plug-in row, added to its server in either list (rows of
    // other servers skipped): the SQLite code of opening the catalogue.
    static int GetExternalPlugins(const ServerList& sourceServers, const ServerList& destinationServers);
    // A row's entry: a type other than before (1) or after (2) the write is 0.
    static ExternalPlugin _externalPluginFromRow(std::int32_t type, const std::wstring& binary,
                                                 const std::wstring& initParam, std::int64_t timeoutSecs);
    // The clip's essence file names that are not empty, in row order; true
    // when the query ran. Out emptied first.
    static bool GetEssenceFiles(Slot& slot, std::int32_t clipId, std::vector<std::wstring>& out);
    // Clip id to file name; an empty workspace takes the first row's.
    static bool GetMovieEssenceFiles(Slot& slot, std::int32_t movieId, std::multimap<std::int32_t, std::wstring>& out,
                                     std::wstring& workspace);
    // The movie's clips linked to an essence file another movie's clip uses.
    static bool WhichClipsUseSharedEssence(Slot& slot, std::int32_t movieId, std::set<std::int32_t>& out);
    // True when the sync service accepted the update (or it joined the
    // caller's transaction).
    static bool AssignEssenceFilesToWorkstation(Slot& slot, std::int32_t clipId, std::int32_t workstationId);
    static bool AssignMovieEssenceFilesToWorkstation(Slot& slot, std::int32_t movieId, std::int32_t workstationId);
    // A transfer an earlier run of the control server left unfinished: its
    // destination movie and what it may have written there.
    struct UnfinishedTransfer {
        std::int32_t movieId = 0;
        std::int32_t volumeId = 0;
        std::wstring name;
        // The names the engine reported: the movie's internal name and its
        // clips' essence files (empty when it reported none).
        std::vector<std::wstring> files;
        std::wstring relativeDestPath;
    };
    // At start-up: every movie whose transfer row is not complete (4, 11)
    // fails with the code (its transfer row and its unsettled clips status
    // 1), each in a batch of its own. The rows stay, so that no later movie
    // is given the id; the movies, for what they left to be removed.
    static std::vector<UnfinishedTransfer> FailAllTransferringMovies(Slot& slot, tnResult code);

private:
    // The configuration's catalogue file as a native path: 0 when it exists.
    static int _catalogueFile(std::string& native);
};
