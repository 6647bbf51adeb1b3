/*
 * Runs SQL on one SQLite file, hands writes that succeeded to the other sync servers, serves
 * copies of the file to backups and puts a received copy in its place. m_writeLock guards the
 * connection, which open() makes when first needed, and keeps forwarded writes in order. A
 * transfer goes through startDatabaseTransfer, repeated continueDatabaseTransfer and
 * endDatabaseTransfer, while the forwarder can hold that backup's writes from the snapshot on. The
 * server lists are cached under m_listLock, which is taken before m_writeLock, not after it. The
 * free functions at the end find the file and its last change.
 */
#include "Database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <json/json.h>

#include "FileFunctions.h"
#include "HostResolution.h"
#include "Instancing.h"
#include "NativePath.h"
#include "Registry.h"
#include "ServiceModule.h"
#include "StringUtilities.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "UniqueFd.h"
#include "tnException.h"

using syncService::syncLog;
using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

namespace {

constexpr const wchar_t* kLocationKey = L"Software\\Tolvern\\Halvex\\Server";
constexpr const wchar_t* kLocationValue = L"DBPath";
// These come after the first try, so open() tries at most seven times.
constexpr int kOpenRetries = 6;

std::filesystem::path nativeFile(const tn::Path& file) {
    std::error_code error;
    return halvex::platform::nativePath(file, error);
}

// Every byte up to the buffer's size, or up to the end of the file.
std::optional<std::size_t> readFully(int fd, std::uint8_t* data, std::size_t size) {
    // One read may return less than was asked for, so the loop goes on until the buffer is full or
    // the file ends. A result below size therefore means the end of the file, which
    // continueDatabaseTransfer relies on. An error part-way gives no count at all.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The names of tSyncServers, in table order; the last step's result.
int readServerNames(sqlite3* connection, std::vector<std::wstring>& names) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection, "Select Server from tSyncServers", -1, &statement, nullptr);
    if (result != SQLITE_OK) return result;
    // Anything but SQLITE_DONE at the end means that names may hold just a part of the table, so
    // callers must check the result before using it.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        names.push_back(text ? ToWide(text) : std::wstring());
    }
    sqlite3_finalize(statement);
    return result;
}

}  // namespace

// One transfer to one backup. The caller owns it through a shared_ptr, while m_copies holds its
// bare address to mark it as under way. endDatabaseTransfer must therefore be called before the
// last owner lets go, or the address would stay in the list.
class Database::Copy {
public:
    // The snapshot's bytes; its name is gone from the folder already, so
    // nothing of it outlives the copy, however the process ends.
    halvex::platform::UniqueFd file;
    // The backup it is for, and whether the writes are kept for it.
    std::wstring backup;
    // True once the forwarder has agreed to hold this backup's writes. They must then be either
    // released or dropped, or the forwarder would be left holding them.
    bool held = false;
    // The last chunk was served.
    bool complete = false;
    // A step after then finds the copy over.
    std::chrono::steady_clock::time_point expires;
};

Database::Database(const tn::Path& file) : m_file(file) {}

Database::~Database() {
    // A statement or snapshot step still running under the lock ends before the connection goes.
    std::lock_guard hold(m_writeLock);
    closeConnection();
}

void Database::setForwarder(std::shared_ptr<WriteForwarder> forwarder) {
    std::lock_guard hold(m_forwarderLock);
    m_forwarder = std::move(forwarder);
}

// The caller holds m_writeLock, which guards m_connection. A connection that is already there is
// used as it is.
tnResult Database::open() {
    if (m_connection) return TN_S_OK;
    syncLog(7, L"Database: Opening");
    if (!tnUtils::Files::FileExists(m_file)) {
        syncLog(3, L"Database \"%s\" does not exist", m_file.str());
        return kOpenFailed;
    }
    const std::string native = nativeFile(m_file).string();
    // Never SQLITE_OPEN_CREATE: a file removed since the look above must not
    // come back empty.
    auto attempt = [&] {
        const int result = sqlite3_open_v2(native.c_str(), &m_connection, SQLITE_OPEN_READWRITE, nullptr);
        // SQLite can hand back a connection even when opening fails. It has to be closed and the
        // pointer set to null, or the next call would take it for an open database.
        if (result != SQLITE_OK) closeConnection();
        return result == SQLITE_OK;
    };
    if (!attempt()) {
        std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
        const auto longest = syncService::kOpenRetryPause.get().count();
        bool opened = false;
        for (int i = 0; i < kOpenRetries && !opened; ++i) {
            // The pause is random from 0 to the configured longest, both included: with 500 the
            // remainder is taken by 501. A setting of 0 gives no pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % (longest + 1)));
            opened = attempt();
        }
        if (!opened) return kOpenFailed;
    }
    // A lock held by another connection is waited for up to 2 seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_connection, 2000);
    // Readers of the catalogue (the control server) then never wait on a
    // write, nor a write on them.
    if (sqlite3_exec(m_connection, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Not a failure of open(): the database works in its former journal mode too, just without
        // that independence of readers and writers.
        syncLog(4, L"Database: could not use a write-ahead log (%s)", lastError());
    }
    return TN_S_OK;
}

// Needs m_writeLock held, as close() and the destructor do. Without a connection it does nothing,
// so repeated calls do no harm.
void Database::closeConnection() {
    if (!m_connection) return;
    // A snapshot under way keeps what it needs of it until it ends.
    sqlite3_close_v2(m_connection);
    m_connection = nullptr;
    syncLog(7, L"Database: Closed");
}

void Database::close() {
    std::lock_guard hold(m_writeLock);
    closeConnection();
}

// SQLite keeps the message of the latest call on the connection, so it must be read before another
// statement runs there.
std::wstring Database::lastError() const {
    return m_connection ? ToWide(sqlite3_errmsg(m_connection)) : std::wstring(L"no connection");
}

// Success is SQLITE_DONE, not SQLITE_OK. SQLite compiles just the first statement of a text and
// the rest is not asked for here, so each string must hold one statement. Rows that it returns are
// stepped over and dropped.
int Database::executeStatement(const std::wstring& sql) {
    const std::string text = ToUtf8(sql);
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_connection, text.data(), static_cast<int>(text.size()), &statement, nullptr);
    if (result == SQLITE_OK) {
        // A text without a statement runs nothing, and that is done.
        result = SQLITE_DONE;
        if (statement) {
            while ((result = sqlite3_step(statement)) == SQLITE_ROW) {}
            sqlite3_finalize(statement);
        }
    }
    if (result != SQLITE_DONE) {
        syncLog(3, L"execute_SQL_statement failed with error (%d) : %s", result,
                syncService::sqlErrorForLog(sql, lastError()));
    }
    return result;
}

// The returned share keeps the forwarder alive for the caller even if setForwarder replaces it
// during the call.
std::shared_ptr<WriteForwarder> Database::forwarder() {
    std::lock_guard hold(m_forwarderLock);
    return m_forwarder;
}

void Database::logSlowWrite(const wchar_t* format, std::chrono::steady_clock::time_point start,
                            const std::wstring& statement) const {
    // The start is taken once the write lock is held, so the time covers opening, running and
    // forwarding, but not the wait for the lock. The format must take an int and then a string.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (ms > syncService::kSlowWriteMs) syncLog(4, format, static_cast<int>(ms), syncService::sqlForLog(statement));
}

namespace {

// Says why a write of the control server is refused here.
bool refusedAsBackup(const std::shared_ptr<WriteForwarder>& forwarder, const std::wstring& statement) {
    // Without a forwarder nothing is refused. The callers pass none when forward is false, so such
    // a write runs here whether or not this server is primary.
    if (!forwarder || forwarder->takesLocalWrites()) return false;
    syncLog(4, L"Database: a write of the Control Server was refused, this Sync is not Primary (%s)",
            syncService::sqlForLog(statement));
    return true;
}

}  // namespace

// The refusal comes before the database is opened, so a backup's file is not touched. A statement
// is forwarded only after it has succeeded here; one that failed goes to no peer and gives
// kStatementFailed.
tnResult Database::executeSQL(const std::wstring& sql, bool forward) {
    std::lock_guard hold(m_writeLock);
    const auto start = std::chrono::steady_clock::now();
    syncLog(7, L"Database::executeSQL: \"%s\"", syncService::sqlForLog(sql));
    const std::shared_ptr<WriteForwarder> forwarder = forward ? this->forwarder() : nullptr;
    if (refusedAsBackup(forwarder, sql)) return kNotPrimary;
    if (open() != TN_S_OK) {
        syncLog(3, L"Failed to open database");
        return kOpenFailed;
    }
    tnResult result = TN_S_OK;
    const int step = executeStatement(sql);
    if (step != SQLITE_DONE) {
        syncLog(3, L"ExecuteSQL failed with error (%d) : %s", step, syncService::sqlErrorForLog(sql, lastError()));
        result = kStatementFailed;
    } else if (forwarder) {
        // Still under the write lock: the peers get the writes in the order
        // they ran here.
        forwarder->SendToOtherSyncServers(sql);
    }
    logSlowWrite(L"Database::executeSQL: Database performance warning! Write took %dms (%s)", start, sql);
    return result;
}

// Runs the statements as one transaction: the peers get the list as a whole, and only after the
// commit has succeeded here. An empty list still begins and commits.
tnResult Database::executeTransactionSQL(const std::vector<std::wstring>& statements, bool forward) {
    std::lock_guard hold(m_writeLock);
    const auto start = std::chrono::steady_clock::now();
    syncLog(7, L"Database::executeTransactionSQL: Batching %d SQL commands", static_cast<int>(statements.size()));
    const std::shared_ptr<WriteForwarder> forwarder = forward ? this->forwarder() : nullptr;
    if (refusedAsBackup(forwarder, statements.empty() ? std::wstring() : statements.front())) return kNotPrimary;
    if (open() != TN_S_OK) {
        syncLog(3, L"Failed to open database");
        return kOpenFailed;
    }
    int outcome = executeStatement(L"BEGIN TRANSACTION");
    // When BEGIN itself fails there is no transaction of ours to roll back, so the whole block is
    // passed over and the failure is reported below.
    if (outcome == SQLITE_DONE) {
        for (const auto& statement : statements) {
            outcome = executeStatement(statement);
            syncLog(7, L"          executeTransactionSQL: %s", syncService::sqlForLog(statement));
            // If the second of three statements fails, the third is not run, COMMIT is passed over
            // and ROLLBACK undoes the first. The result of ROLLBACK is not stored, so outcome
            // still tells of the failure.
            if (outcome != SQLITE_DONE) break;
        }
        if (outcome == SQLITE_DONE) outcome = executeStatement(L"COMMIT");
        // A failed statement, or a commit that could not be made: nothing of
        // the transaction stays, and the connection is left without one.
        if (outcome != SQLITE_DONE) executeStatement(L"ROLLBACK");
    }
    tnResult result = TN_S_OK;
    if (outcome == SQLITE_OK || outcome == SQLITE_DONE) {
        if (forwarder) forwarder->SendTransactionToOtherSyncServers(statements);
    } else {
        result = kStatementFailed;
    }
    logSlowWrite(L"Database::executeTransactionSQL: Database performance warning! Write took %dms (%s)", start,
                 statements.empty() ? std::wstring() : statements.front());
    return result;
}

// Copies the database a few pages at a time and takes m_writeLock for each step alone, so writes
// can run in between. They use the same connection as the backup, so SQLite carries them into
// pages already copied instead of starting over. The callback runs once, at the last step, and
// must not take m_writeLock again.
bool Database::takeSnapshot(const std::filesystem::path& file, const std::function<void()>& taken) {
    // Leftovers under the same name must go first: an old journal or log could be applied to the
    // new file. Names that do not exist are passed over.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((file.string() + suffix).c_str());
    sqlite3* target = nullptr;
    bool made =
        sqlite3_open_v2(file.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    // The target is a scratch file: no journal, no waits on the disk.
    made = made && sqlite3_exec(target, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
    sqlite3_backup* backup = nullptr;
    int step = SQLITE_OK;
    while (made) {
        {
            std::lock_guard hold(m_writeLock);
            if (!backup) {
                // The backup is begun under the lock, at the first round. If it cannot begin,
                // SQLite leaves the reason in the target connection, which is why the message
                // below reads its error from there.
                made = open() == TN_S_OK && (backup = sqlite3_backup_init(target, "main", m_connection, "main"));
                if (!made) break;
            }
            step = sqlite3_backup_step(backup, kSnapshotStepPages);
            if (step == SQLITE_DONE) {
                // Still under the write lock: the copy is the database as it
                // stands between two writes.
                taken();
                break;
            }
            // Busy and locked are passing states and lead to another round; any other result ends
            // the copy as failed.
            made = step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED;
        }
        // A write waiting for the lock goes first.
        std::this_thread::yield();
    }
    // Has to come before the target is closed, because sqlite3_close refuses a connection with an
    // unfinished backup.
    if (backup) sqlite3_backup_finish(backup);
    if (!made) {
        syncLog(3, L"Database: could not take a copy of \"%s\" into \"%s\" (%d : %s)", m_file.str(),
                ToWide(file.string()), step, target ? ToWide(sqlite3_errmsg(target)) : std::wstring(L"cannot be made"));
    }
    sqlite3_close(target);
    return made;
}

tnResult Database::startDatabaseTransfer(std::shared_ptr<Copy>& copy, const std::wstring& backup) {
    const auto start = std::chrono::steady_clock::now();
    auto made = std::make_shared<Copy>();
    made->backup = backup;
    const CopyFiles files = copyFiles();
    unsigned serial = 0;
    {
        std::lock_guard hold(m_copyLock);
        // The number keeps two transfers at the same time from writing to one file. With Halvex.db
        // and serial 3 the snapshot is Halvex_snapshot3.db in the same folder.
        serial = ++m_lastSnapshot;
    }
    const auto snapshot = files.database.parent_path() / (files.database.stem().string() + "_snapshot" +
                                                          std::to_string(serial) + files.database.extension().string());
    // The writes after the snapshot are the ones kept for the backup.
    const bool taken = takeSnapshot(snapshot, [&] {
        // This runs inside the last backup step, under the write lock, so no write of this service
        // falls between the copy and the held ones. Without a forwarder or a backup name held
        // stays false.
        if (const auto next = forwarder(); next && !backup.empty()) made->held = next->holdWritesFor(backup);
    });
    if (taken) made->file = halvex::platform::UniqueFd(::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC));
    // Saved at once, since the unlink that follows may change errno before it is logged.
    const int failure = errno;
    ::unlink(snapshot.c_str());
    if (!made->file) {
        if (taken) syncLog(3, L"OpenDatabaseAsFile(%s) failed (error %d)", ToWide(snapshot.string()), failure);
        // No copy will reach the backup, so the writes held for it have no use any more.
        if (const auto next = forwarder(); next && made->held) next->dropWritesFor(backup);
        return TN_E_FAIL;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    syncLog(6, L"Database: a copy for \"%s\" taken in %dms", backup, static_cast<int>(ms));
    made->expires = std::chrono::steady_clock::now() + syncService::kCopyHold.get();
    {
        std::lock_guard copies(m_copyLock);
        // Entered last, when nothing can fail the transfer any more, so the list holds just copies
        // that can be read.
        m_copies.push_back(made.get());
    }
    copy = std::move(made);
    return TN_S_OK;
}

// Fills the buffer with the next chunk; its size on entry is the chunk size and must not be 0, or
// the end would never be noticed. Returns TN_S_OK while there may be more, kLastChunk at the end
// and kCopyOver for a copy that has ended or expired.
tnResult Database::continueDatabaseTransfer(Copy* copy, std::vector<std::uint8_t>& buffer) {
    bool expired = false;
    {
        std::lock_guard hold(m_copyLock);
        const auto now = std::chrono::steady_clock::now();
        // The address is looked up before it is used, so a pointer whose copy has already been
        // ended is answered with kCopyOver without being followed.
        const auto found = std::find(m_copies.begin(), m_copies.end(), copy);
        if (!copy || found == m_copies.end()) return kCopyOver;
        expired = copy->expires <= now;
        if (expired) {
            // Once out of the list the copy cannot count as served, even if endDatabaseTransfer is
            // still called for it.
            m_copies.erase(found);
        } else {
            // Each step renews the time, so the limit applies to the pause between steps and not
            // to the whole transfer.
            copy->expires = now + syncService::kCopyHold.get();
        }
    }
    if (expired) {
        syncLog(4, L"Database: the copy for \"%s\" was left too long between two steps; it is over", copy->backup);
        if (const auto next = forwarder(); next && copy->held) next->dropWritesFor(copy->backup);
        // endDatabaseTransfer will then not drop the same backup's writes a second time.
        copy->held = false;
        copy->file.reset();
        return kCopyOver;
    }
    const auto read = readFully(copy->file.get(), buffer.data(), buffer.size());
    if (!read) {
        buffer.clear();
        return TN_E_FAIL;
    }
    // A full buffer does not yet show the end. A file of 8192 bytes read in chunks of 4096 gives
    // TN_S_OK twice, and the third call returns kLastChunk with an empty buffer.
    if (*read == buffer.size()) return TN_S_OK;
    buffer.resize(*read);
    copy->complete = true;
    return kLastChunk;
}

// Settles the writes held for the backup: released if the copy was served whole and in time,
// otherwise dropped. The caller's pointer is cleared, so a second call with it returns TN_S_OK at
// once.
tnResult Database::endDatabaseTransfer(std::shared_ptr<Copy>& copy, bool deliver) {
    if (!copy) return TN_S_OK;
    bool served = false;
    {
        std::lock_guard hold(m_copyLock);
        // The erase stands first so that it runs whatever deliver says. It finds nothing for an
        // expired copy that was already taken out, and such a copy is not served.
        served = std::erase(m_copies, copy.get()) != 0 && deliver && copy->complete &&
                 copy->expires > std::chrono::steady_clock::now();
    }
    tnResult result = TN_S_OK;
    const auto next = forwarder();
    if (next && copy->held) {
        if (served) {
            // A failed release becomes the result, since the backup would then lack the writes
            // made after its copy.
            result = next->releaseWritesFor(copy->backup);
        } else {
            next->dropWritesFor(copy->backup);
        }
    } else if (served && next && !copy->backup.empty()) {
        // Nothing carried this backup's writes while it copied.
        syncLog(4, L"Database: no connection to \"%s\" kept its writes while it copied; it must copy again",
                copy->backup);
        result = kCopyOver;
    }
    copy.reset();
    return result;
}

Database::CopyFiles Database::copyFiles() const {
    CopyFiles files;
    files.database = nativeFile(m_file);
    const auto folder = files.database.parent_path();
    const auto stem = files.database.stem().string();
    const auto extension = files.database.extension().string();
    // All three names lie in one folder, so replaceWith can rename between them without crossing
    // file systems. Halvex.db gives Halvex_tmp.db and Halvex_old.db.
    files.received = folder / (stem + "_tmp" + extension);
    files.old = folder / (stem + "_old" + extension);
    return files;
}

namespace {

std::filesystem::path besideFile(const std::filesystem::path& file, const char* suffix) {
    return std::filesystem::path(file.string() + suffix);
}

bool fileIsThere(const std::filesystem::path& file) {
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link counts as there. A status
    // that cannot be read counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

std::wstring errorText(const std::error_code& error) { return ToWide(error.message()); }

// "ok" when SQLite finds the file a whole database; else its first finding.
std::wstring checkedDatabase(const std::filesystem::path& file) {
    // A missing file is not created but gives the text of the open error. That is not "ok", so
    // replaceWith keeps the present database in that case too.
    sqlite3* connection = nullptr;
    std::wstring finding;
    // Read-write, so that closing it leaves no -wal or -shm file behind.
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        finding = connection ? ToWide(sqlite3_errmsg(connection)) : std::wstring(L"cannot be opened");
    } else {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            finding = text ? ToWide(text) : std::wstring();
        } else {
            finding = ToWide(sqlite3_errmsg(connection));
        }
        // The statement must be finalized before the close, which would otherwise refuse and leave
        // the connection open. A null statement is accepted.
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return finding;
}

void systemRename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    std::filesystem::rename(from, to, error);
}

}  // namespace

// Needs m_writeLock held. True means that no -wal or -shm file lies beside the database; one left
// there would be taken for the log of the file that is moved in under the same name.
bool Database::closeCompletely() {
    closeConnection();
    const auto file = nativeFile(m_file);
    const auto log = besideFile(file, "-wal");
    const auto index = besideFile(file, "-shm");
    if (!fileIsThere(log) && !fileIsThere(index)) return true;
    // Left by a connection that ended without closing (a killed service): the
    // log may hold writes that belong to this file, not to the one coming.
    // Opening and closing the last connection folds them in and removes both.
    if (tnUtils::Files::FileExists(m_file) && open() == TN_S_OK) {
        // Its result is not looked at: whether the two files are gone afterwards decides.
        sqlite3_wal_checkpoint_v2(m_connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        closeConnection();
    }
    if (!fileIsThere(log) && !fileIsThere(index)) return true;
    syncLog(3, L"Database \"%s\" is still open elsewhere (its -wal or -shm file remains)", ToWide(file.string()));
    return false;
}

// Puts the received file in place of the database and keeps the former one as files.old. True
// means that the received file is now the database; after a failure the former one is kept or
// moved back where that can be done. The connection is left closed on success, and the next open()
// finds the new file.
bool Database::replaceWith(const CopyFiles& files, const Rename& rename) {
    // An empty rename stands for the file system's own.
    const Rename& move = rename ? rename : Rename(systemRename);
    const std::wstring database = ToWide(files.database.string());
    const std::wstring received = ToWide(files.received.string());
    const std::wstring old = ToWide(files.old.string());
    bool replaced = false;
    {
        // Held from the close to the last rename, so no write can reopen the database half-way.
        // The block ends before forgetServerLists, which takes m_listLock: the list getters take
        // that lock first and then this one, and the opposite order here could deadlock.
        std::lock_guard hold(m_writeLock);
        if (!closeCompletely()) return false;
        // A file that arrived damaged must not cost this host the database it has.
        if (const std::wstring finding = checkedDatabase(files.received); finding != L"ok") {
            syncLog(3, L"The database received in \"%s\" is damaged (%s); \"%s\" is kept", received, finding, database);
            return false;
        }
        std::error_code error;
        const bool hadDatabase = fileIsThere(files.database);
        if (hadDatabase) {
            syncLog(5, L"Moving \"%s\" to \"%s\"", database, old);
            // The old log and index go together with the old database, or they would lie beside
            // the file moved there next and be taken for its own.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                const auto file = besideFile(files.old, suffix);
                if (fileIsThere(file) && !std::filesystem::remove(file, error)) {
                    syncLog(3, L"DeleteFile \"%s\" failed (0x%08x) - %s", ToWide(file.string()),
                            static_cast<std::uint32_t>(error.value()), errorText(error));
                    return false;
                }
            }
            move(files.database, files.old, error);
            if (error) {
                syncLog(3, L"MoveFile \"%s\" to \"%s\" failed (0x%08x) - %s", database, old,
                        static_cast<std::uint32_t>(error.value()), errorText(error));
                return false;
            }
            if (fileIsThere(files.database)) {
                syncLog(3, L"Failed to MoveFile \"%s\" to \"%s\", it still exists", database, old);
                return false;
            }
        }
        syncLog(5, L"Moving \"%s\" to \"%s\"", received, database);
        move(files.received, files.database, error);
        if (!error) {
            replaced = true;
        } else {
            syncLog(3, L"MoveFile \"%s\" to \"%s\" failed (0x%08x) - %s", received, database,
                    static_cast<std::uint32_t>(error.value()), errorText(error));
            // No host may be left without its database.
            if (hadDatabase) {
                std::error_code back;
                // A separate error code is used here, so the failure of the first move is not
                // overwritten. If this move fails too, the data is still in files.old, as the
                // message says.
                move(files.old, files.database, back);
                if (back) {
                    syncLog(2, L"MoveFile \"%s\" to \"%s\" failed (0x%08x) - %s; the database is \"%s\" now", old,
                            database, static_cast<std::uint32_t>(back.value()), errorText(back), old);
                } else {
                    syncLog(5, L"Moved \"%s\" back to \"%s\"", old, database);
                }
            }
        }
    }
    // The cluster's list may differ in the new file.
    if (replaced) forgetServerLists();
    return replaced;
}

void Database::forgetServerLists() {
    std::lock_guard hold(m_listLock);
    // Empty is the mark for "not loaded", so the next request for either list reads the table
    // again.
    m_serverList.clear();
    m_serverAddresses.clear();
}

tnResult Database::GetSyncServerLocations(std::wstring& out) {
    std::lock_guard hold(m_listLock);
    // A table without usable names leaves the list empty, so it is read again at each call. A
    // failed load leaves out untouched.
    if (m_serverList.empty()) {
        if (const tnResult result = loadServerList(); result != TN_S_OK) return result;
    }
    out = m_serverList;
    return TN_S_OK;
}

tnResult Database::loadServerList() {
    // The caller already holds m_listLock, which guards the cached list; this order of the two
    // locks must be the same wherever both are needed.
    std::lock_guard hold(m_writeLock);
    if (const tnResult opened = open(); opened != TN_S_OK) {
        syncLog(3, L"Failed to open database (error 0x%x)", static_cast<std::uint32_t>(opened));
        return opened;
    }
    std::vector<std::wstring> names;
    const int result = readServerNames(m_connection, names);
    if (result != SQLITE_DONE) {
        syncLog(7, L"GetSyncServerLocations failed with error (%d) : %s", result, lastError());
        // A part of the list is kept nowhere: the election and the peer
        // filter would take it for the whole.
        return kStatementFailed;
    }
    std::wstring list;
    for (const auto& name : names) {
        if (name != L"0.0.0.0") list += name + L"|";
    }
    while (!list.empty() && list.back() == L'|') list.pop_back();
    m_serverList = list;
    return TN_S_OK;
}

tnResult Database::getIPAddressesOfServerLocationsAsJSON(std::wstring& out) {
    std::lock_guard hold(m_listLock);
    if (m_serverAddresses.empty()) {
        const tnResult result = loadServerAddresses();
        syncLog(6, L"All sync servers:\n%s", m_serverAddresses);
        // The list is logged before this test, so after a failed load the log shows it empty.
        // Nothing is cached then, and the next call tries again.
        if (result != TN_S_OK) return result;
    }
    out = m_serverAddresses;
    return TN_S_OK;
}

tnResult Database::loadServerAddresses() {
    std::lock_guard hold(m_writeLock);
    syncLog(6, L"Request for the IP addresses of all Sync Servers");
    if (const tnResult opened = open(); opened != TN_S_OK) {
        syncLog(3, L"Failed to open database (error 0x%x)", static_cast<std::uint32_t>(opened));
        return opened;
    }
    std::vector<std::wstring> names;
    const int result = readServerNames(m_connection, names);
    if (result != SQLITE_DONE) {
        syncLog(7, L"_getIPAddressesOfServerLocationsAsJSON failed with error (%d) : %s", result, lastError());
        return kStatementFailed;
    }
    Json::Value servers(Json::objectValue);
    for (const auto& name : names) {
        if (tnUtils::TcpComms::justHost(name) == L"0.0.0.0") continue;
        syncLog(6, L"Resolving \"%s\"...", name);
        Json::Value addresses(Json::arrayValue);
        for (const auto& path :
             tnUtils::Files::resolveHostInPathToIPAddresses(tn::Path::folder(L"\\\\" + name + L"\\"))) {
            const std::wstring address = tnUtils::Strings::TrimSlashes(tnUtils::Files::hostRoot(path.components()));
            syncLog(6, L"Resolved to %s", address);
            addresses.append(ToUtf8(address));
        }
        // The key is the name as the table has it, not the bare host. A name that resolves to
        // nothing keeps an empty array.
        servers[ToUtf8(name)] = addresses;
    }
    m_serverAddresses = ToWide(Json::StyledWriter().write(servers));
    return TN_S_OK;
}

void writeDefaultDatabaseLocation() {
    // This program lives in <root>/bin: the database in <root>/Database.
    const auto folder = halvex::platform::runningProgram().parent_path().parent_path() / "Database";
    std::error_code error;
    // An error here is not reported: the location is written to the registry all the same.
    std::filesystem::create_directories(folder, error);
    const std::wstring path = ToWide((folder / "Halvex.db").string());
    syncLog(6, L"Creating missing registry entries with default database location (%s)", path);
    try {
        tnUtils::Registry::WriteLocalMachineValue(kLocationKey, kLocationValue, path);
        // The write counts only once the same value can be read back. A different value and an
        // exception both lead to the throw below.
        if (tnUtils::Registry::ReadLocalMachineString(kLocationKey, kLocationValue) == path) return;
    } catch (const tnException&) {}
    TN_THROW(tnException, L"Failed to create database location in registry", TN_E_FAIL);
}

// Reads the location from the registry; when that fails it writes the default and reads once more.
// The value is then turned into the path for the running instance, so the result can differ from
// what the registry holds.
tn::Path databasePath() {
    std::wstring value;
    try {
        value = tnUtils::Registry::ReadLocalMachineString(kLocationKey, kLocationValue);
    } catch (const tnException&) {
        writeDefaultDatabaseLocation();
        try {
            value = tnUtils::Registry::ReadLocalMachineString(kLocationKey, kLocationValue);
        } catch (const tnException&) {
            TN_THROW(tnException, std::wstring(L"Failed to query value of registry key \"") + kLocationKey + L"\"",
                     TN_E_FAIL);
        }
    }
    return tn::Path::file(tnUtils::Instancing::instanceDbFilePath(tn::Path::file(value)));
}

// Gives the later of the times of the database and its write-ahead log, or 0 when there is no
// database file.
std::uint64_t databaseModificationTime(const tn::Path& file) {
    if (!tnUtils::Files::FileExists(file)) return 0;
    std::uint64_t time = 0;
    try {
        time = tnUtils::Files::FileModificationDateTime(file);
    } catch (const tnException&) {
        // Gone between the two looks: a received copy is taking its place.
        return 0;
    }
    // In WAL mode the file itself changes only when the log is folded in:
    // writes since are in the log.
    const tn::Path log = tn::Path::file(file.str() + L"-wal");
    try {
        // An empty log holds no writes, so its time is left out. With the file at 100 and the log
        // at 130 the result is 130 if the log has content, else 100.
        if (tnUtils::Files::FileExists(log) && tnUtils::Files::FileLength(log) > 0) {
            time = std::max(time, tnUtils::Files::FileModificationDateTime(log));
        }
    } catch (const tnException&) {
        // The log went between the two looks: the file holds everything.
    }
    return time;
}
