#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "tnPath.h"
#include "tnResult.h"

struct sqlite3;

// Where the writes that succeeded locally go next: the peer manager, which
// forwards them to the other sync services of the cluster.
class WriteForwarder {
public:
    virtual ~WriteForwarder() = default;
    virtual void SendToOtherSyncServers(const std::wstring& sql) = 0;
    virtual void SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) = 0;
    // False while this service is a backup: a write of its control server
    // would be lost with the copy of the primary's database that replaces
    // this one, so it is refused rather than acknowledged.
    virtual bool takesLocalWrites() const { return true; }
    // A backup's copy was just taken (with the write lock held): the writes
    // made from now on are kept for that backup, in order, instead of sent,
    // until its copy ends. False when no peer of that name is known.
    virtual bool holdWritesFor(const std::wstring& /*backup*/) { return false; }
    // The copy's last chunk was served and the backup put it in place: the
    // kept writes go to it in order, then every later write as to any peer.
    // 0 once all arrived; a failure leaves the backup to copy again.
    virtual tnResult releaseWritesFor(const std::wstring& /*backup*/) { return 0; }
    // The copy ended otherwise: the kept writes are dropped.
    virtual void dropWritesFor(const std::wstring& /*backup*/) {}
};

// The catalogue file of this host, as the sync service owns it: every write
// that reaches the service runs here one at a time, a write of the local
// control server is forwarded to the peers before its caller hears the
// result, a backup gets a copy of the whole file, and the list of the
// cluster's sync services is read here.
//
// The connection is kept open between writes (SQLite's UTF-8 interface, the
// file in WAL mode, so the control server's readers never wait on a write);
// a backup's copy is a snapshot of it made by SQLite's online backup into a
// file beside it, so the file itself is only ever open through that one
// connection.
class Database {
public:
    static constexpr tnResult kStatementFailed = TN_E_SQL_STATEMENT;
    static constexpr tnResult kOpenFailed = TN_E_DATABASE_OPEN;
    // A copy step after the copy was left idle too long (or without a copy).
    static constexpr tnResult kCopyOver = TN_E_DB_SYNC_FILES;
    // A write of the control server while this service is a backup.
    static constexpr tnResult kNotPrimary = TN_E_PRIMARY_SERVER_UNKNOWN;
    // The last chunk of a copy.
    static constexpr tnResult kLastChunk = 38;

    // One backup's copy: a snapshot of the database of its own, so that
    // copies to two backups at once never share a position.
    class Copy;

    explicit Database(const tn::Path& file);
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Set once the peer manager exists; writes of the local control server
    // are forwarded only then.
    void setForwarder(std::shared_ptr<WriteForwarder> forwarder);

    // The names of tSyncServers joined by "|" (rows of exactly "0.0.0.0" left
    // out), read once and kept. A failure is returned and out left as it is.
    virtual tnResult GetSyncServerLocations(std::wstring& out);
    // A JSON object: each listed name (a name whose host is "0.0.0.0" left
    // out) with the array of its IPv4 addresses; made once and kept.
    virtual tnResult getIPAddressesOfServerLocationsAsJSON(std::wstring& out);
    // The first statement of the text. forward: the local control server's
    // write, forwarded to the peers after it succeeded, before the return.
    // 0, TN_E_SQL_STATEMENT when the statement fails, TN_E_DATABASE_OPEN without a database.
    virtual tnResult executeSQL(const std::wstring& sql, bool forward);
    // All the statements in one transaction, or none of them.
    virtual tnResult executeTransactionSQL(const std::vector<std::wstring>& statements, bool forward);

    // A snapshot of the database for the backup named (host:port, as it
    // registered itself; empty when unknown), taken with the writes held back
    // for its length only; the writes after it are kept for that backup
    // until the copy ends. A copy left without a step for
    // "HalvexSync.CopyHold" (10 s) is over. 0, or E_FAIL when no snapshot
    // could be taken.
    virtual tnResult startDatabaseTransfer(std::shared_ptr<Copy>& copy, const std::wstring& backup = {});
    // The next bytes into the buffer, up to its size: 0 with a full buffer,
    // 38 with the rest (perhaps nothing), TN_E_DB_SYNC_FILES once the copy is over
    // (or without a copy), E_FAIL with an empty buffer when the read fails.
    virtual tnResult continueDatabaseTransfer(Copy* copy, std::vector<std::uint8_t>& buffer);
    // Ends the copy: after its last chunk, when the backup asked for the end
    // (deliver), the writes kept for it are sent to it (0 once they all
    // arrived, else the failure, and the backup is not to count its copy
    // current); otherwise they are dropped (0).
    virtual tnResult endDatabaseTransfer(std::shared_ptr<Copy>& copy, bool deliver = true);
    // Closes the connection; the next operation opens it again.
    virtual void close();

    // Opens the connection when it is not open: 0, or TN_E_DATABASE_OPEN when the
    // file is missing or cannot be opened. With the write lock held.
    tnResult open();
    const tn::Path& file() const { return m_file; }

    // The files of a copy received from the primary, beside the database:
    // "<name>_tmp<ext>" while it arrives, and "<name>_old<ext>", the database
    // it replaced.
    struct CopyFiles {
        std::filesystem::path database;
        std::filesystem::path received;
        std::filesystem::path old;
    };
    CopyFiles copyFiles() const;
    // A rename of one file; a test may stand in for the system's.
    using Rename =
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>;
    // Puts the received file in place of the database, with the connection
    // closed and no log or index file of the database left beside it: the
    // database becomes the old file (an earlier old file is deleted first),
    // the received file the database. Nothing is touched when the received
    // file fails SQLite's check or the old file cannot be deleted; a failed
    // last rename puts the old file back. True when the received file is the
    // database now.
    bool replaceWith(const CopyFiles& files, const Rename& rename = {});

private:
    // With the write lock held.
    int executeStatement(const std::wstring& sql);
    void closeConnection();
    std::wstring lastError() const;
    // The database into the file by SQLite's online backup, a few pages at a
    // time with the write lock taken for each step only: the writes between
    // two steps go through this connection, which carries them into the
    // copy as well. The last step runs `taken` before it lets the lock go,
    // so the copy and what follows it are one moment of the write order.
    bool takeSnapshot(const std::filesystem::path& file, const std::function<void()>& taken);
    static constexpr int kSnapshotStepPages = 2048;
    std::shared_ptr<WriteForwarder> forwarder();
    void logSlowWrite(const wchar_t* format, std::chrono::steady_clock::time_point start,
                      const std::wstring& statement) const;
    tnResult loadServerList();
    tnResult loadServerAddresses();
    // With the write lock held: the connection closed and no -wal or -shm
    // file beside the database (false when another connection holds them).
    bool closeCompletely();
    void forgetServerLists();

    const tn::Path m_file;
    sqlite3* m_connection = nullptr;

    std::mutex m_forwarderLock;
    std::shared_ptr<WriteForwarder> m_forwarder;

    std::mutex m_listLock;
    std::wstring m_serverList;
    std::wstring m_serverAddresses;

    std::mutex m_writeLock;

    // The copies being served.
    std::mutex m_copyLock;
    std::vector<Copy*> m_copies;
    unsigned m_lastSnapshot = 0;
};

// The database file of this instance: the machine setting "DBPath" of
// Software\Tolvern\Halvex\Server (written with the default first when it is
// missing), in the subfolder "Instance<n>" of its folder for an instance
// above 0. Throws tnException (E_FAIL) when the setting can be neither read
// nor written.
tn::Path databasePath();
// Writes the default into the setting: the file Halvex.db in the folder
// "Database" (made when missing) beside the folder of this program.
void writeDefaultDatabaseLocation();
// When the database was last written, in 100-ns units since 1601 (UTC): the
// later of the file and its WAL (while the WAL holds writes); 0 without a file.
std::uint64_t databaseModificationTime(const tn::Path& file);
