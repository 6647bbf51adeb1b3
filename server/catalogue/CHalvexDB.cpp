/*
 * Reads the catalogue through a local SQLite connection and passes changes as SQL text to the sync
 * service through one shared write client. A read opens a Slot, which takes a level of the
 * catalogue lock and then a connection, prepares a statement with bound values and steps through
 * its rows. A change is rendered and queued under the lock, and its answer is awaited with the
 * lock let go. The write client, the next-id counters and the video-type names are process-wide
 * state behind that lock. _init must run before ids are taken, since it sets the counters.
 */
#include "CHalvexDB.h"

#include <sqlite3.h>

#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "CHalvexCfg.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "Delays.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "Waitable.h"
#include "tnDBClient.h"
#include "tnException.h"
#include "tnSqlForLog.h"

using namespace halvexServer;
using halvexServer::catalogue::logFailedStatement;
using halvexServer::catalogue::readRows;

namespace {

// The pause between two attempts to reach the sync service at start-up; the
// time-out counts attempts at its standard length.
const tnUtils::Delays::Delay kSyncConnectRetry{L"HalvexServer.SyncConnectRetry", std::chrono::milliseconds(3000)};
// The 3000 ms above in whole seconds; both, and the "3 seconds" in the log text of _init, have to
// change together.
constexpr unsigned kSyncConnectRetrySeconds = 3;
// How long SQLite keeps retrying when another connection, such as the sync service's, has the file
// locked, before a call gives SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 2000;

// What the catalogue layer keeps for the process; touched only under the
// catalogue lock.
struct CatalogueProcessState {
    std::shared_ptr<tnDBClient> client;
    // Set once by _init. Reading max() again later could miss ids already taken whose rows are not
    // in the file yet, and hand them out twice.
    bool countersSet = false;
    std::int32_t nextMovie = 0;
    std::int32_t nextClip = 0;
    std::int32_t nextEssence = 0;
    // Kept apart from the map, because an empty map may also be the outcome of a read.
    bool videoTypesLoaded = false;
    std::map<std::int32_t, std::wstring> videoTypes;
};

CatalogueProcessState& catalogueState() {
    static CatalogueProcessState state;
    return state;
}

// Returns a reference so that _takeID can advance the counter in place; the caller must hold the
// catalogue lock for as long as it uses it.
std::int32_t& counterOf(CHalvexDB::Id kind) {
    CatalogueProcessState& state = catalogueState();
    switch (kind) {
        case CHalvexDB::Id::Movie:
            return state.nextMovie;
        case CHalvexDB::Id::Clip:
            return state.nextClip;
        case CHalvexDB::Id::Essence:
            break;
    }
    return state.nextEssence;
}

// The span only views the list's array, so it must not outlive this call.
int bindValues(sqlite3_stmt* statement, std::initializer_list<SqlValue> values) {
    return HalvexSQL::bindValues(statement, std::span<const SqlValue>(values.begin(), values.size()));
}

}  // namespace

CatalogueStatement::~CatalogueStatement() { finalize(); }

// Without a prepared statement the answer is SQLITE_MISUSE, which is not SQLITE_ROW, so a loop
// over rows ends at once.
int CatalogueStatement::step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE; }

int CatalogueStatement::columnCount() const { return m_statement ? sqlite3_column_count(m_statement) : 0; }

// Unlike step() and columnCount(), the column readers do not check for a missing statement: call
// them only after step() gave SQLITE_ROW.
std::int64_t CatalogueStatement::int64(int column) const { return sqlite3_column_int64(m_statement, column); }

std::wstring CatalogueStatement::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text) return {};
    // The byte count must be asked for after sqlite3_column_text, which may convert the value to
    // UTF-8 and change its length. The result is a copy, as SQLite's buffer lasts only until the
    // next step or finalize.
    return tnUtils::Strings::ToWide(
        std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))));
}

// SQLite has this call only when built with SQLITE_ENABLE_COLUMN_METADATA.
std::string CatalogueStatement::originName(int column) const {
    const char* name = sqlite3_column_origin_name(m_statement, column);
    return name ? std::string(name) : std::string();
}

// Clearing the pointer makes a second call harmless: _prepare, explicit callers and the destructor
// may all finalise the same object.
void CatalogueStatement::finalize() {
    if (m_statement) sqlite3_finalize(m_statement);
    m_statement = nullptr;
}

CHalvexDB::Slot::~Slot() { CHalvexDB::_closeDBIfOpen(*this); }

// m_opened records that this object did the opening, not that it succeeded. After a failed open
// the destructor therefore still closes the slot and gives back its lock level.
CHalvexDB::SlotUse::SlotUse(Slot& slot, const char* activity) : m_slot(slot), m_opened(!slot.isOpen()) {
    if (m_opened) m_openResult = CHalvexDB::_openDB(slot, activity);
}

CHalvexDB::SlotUse::~SlotUse() {
    if (m_opened) CHalvexDB::_closeDB(m_slot);
}

tnDiagCritSection& CHalvexDB::_lock() {
    static tnDiagCritSection lock(0x68766462, 400);
    return lock;
}

std::shared_ptr<tnDBClient> CHalvexDB::_dbClient() {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_dbClient", kLogDebug);
    CatalogueProcessState& state = catalogueState();
    if (!state.client) state.client = std::make_shared<tnDBClient>();
    return state.client;
}

// Connects first, without taking the catalogue lock for the waits, then takes it to set the
// counters.
void CHalvexDB::_init(Slot& slot, unsigned timeoutSeconds, halvex::platform::Waitable* quitEvent) {
    // Gives back the slot's lock level, which would otherwise keep other threads out during the
    // whole retry loop.
    _closeDBIfOpen(slot);
    const std::shared_ptr<tnDBClient> client = _dbClient();
    // Time is counted in failed attempts, not measured. With timeoutSeconds 10 the checks see 0,
    // 3, 6, 9 and 12, so the fifth failure throws after four pauses; with 0 the first failure
    // throws.
    for (unsigned failures = 0; !client->isConnected(); ++failures) {
        const tnResult result = client->connect(L"127.0.0.1");
        if (result == TN_S_OK) break;
        if (kSyncConnectRetrySeconds * failures >= timeoutSeconds) {
            TN_THROW(tnException,
                     L"Failed to connect to local Sync Server after " + std::to_wstring(timeoutSeconds) +
                         L" seconds - is it running?",
                     result);
        }
        serverLog(kLogInfo, L"Retry connect to local Sync Server in 3 seconds");
        if (quitEvent) {
            halvex::platform::Waitable* objects[] = {quitEvent};
            // Asked to stop before there is anything to stop: the program ends
            // here, as a normal end, without the destructors of a half-made
            // process (other threads may run).
            if (halvex::platform::waitForAny(objects, kSyncConnectRetry.get()).signalled()) std::quick_exit(0);
        } else {
            std::this_thread::sleep_for(kSyncConnectRetry.get());
        }
    }

    tnCritSectionGuard hold(_lock(), "CHalvexDB::_init", kLogDebug);
    CatalogueProcessState& state = catalogueState();
    if (state.countersSet) return;
    state.nextMovie = _getNextID(slot, "movieid", "tMovies");
    state.nextClip = _getNextID(slot, "clipid", "tMovieClips");
    state.nextEssence = _getNextID(slot, "essenceID", "tEssenceFiles");
    state.countersSet = true;
}

bool CHalvexDB::Version() {
    Slot slot;
    // The result can be ignored: without a connection _prepare fails, the version stays 0.0 and
    // the comparison below reports the mismatch.
    _openDB(slot, "CHalvexDB::Version");
    int major = 0, minor = 0;
    CatalogueStatement statement;
    if (_prepare(slot, L"select major, minor from tVersion", {}, statement) == SQLITE_OK &&
        statement.step() == SQLITE_ROW) {
        major = statement.int32(0);
        minor = statement.int32(1);
    }
    // Finalised before the close, because sqlite3_close_v2 keeps a connection alive while a
    // statement on it still exists.
    statement.finalize();
    _closeDB(slot);
    if (major == kVersionMajor && minor == kVersionMinor) return true;
    serverLog(kLogError, L"HalvexDB: Existing DB version (%d.%d) does not match Srvr build version (%d.%d)", major,
              minor, kVersionMajor, kVersionMinor);
    return false;
}

int CHalvexDB::_openDB(Slot& slot, const char* activity) {
    assert(!slot.isOpen());
    // Covers builds where assert is compiled out: opening over an open slot would overwrite its
    // connection pointer and leak the connection.
    if (slot.isOpen()) _closeDB(slot);
    // The lock comes before the file, and the level stays when openFile fails, so each call needs
    // a matching close.
    slot.m_level.emplace(_lock(), activity, kLogDebug);
    return openFile(slot);
}

int CHalvexDB::_catalogueFile(std::string& native) {
    tn::Path file;
    // A configuration still being made supplies the path itself, and Instance() is not called in
    // that case.
    if (const CHalvexCfg* making = CHalvexCfg::making()) {
        file = making->GetDBPath();
    } else {
        const std::shared_ptr<CHalvexCfg> config = CHalvexCfg::Instance();
        if (!config) return 1;
        file = config->GetDBPath();
    }
    std::error_code error;
    native = halvex::platform::nativePath(file, error).string();
    if (error || native.empty()) return SQLITE_CANTOPEN;
    // A connection of its own would make a missing file: the file is the
    // sync service's, so a missing one stays a failure.
    if (!std::filesystem::is_regular_file(native, error)) return SQLITE_CANTOPEN;
    return SQLITE_OK;
}

int CHalvexDB::openFile(Slot& slot) {
    std::string native;
    if (const int found = _catalogueFile(native); found != SQLITE_OK) return found;
    // Never made here: the file is the sync service's, and a missing one is
    // a failure to report, not an empty catalogue to start.
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(native.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands back a connection even when the open fails, and it must be closed;
        // closing a null one does nothing.
        sqlite3_close_v2(connection);
        return result;
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    slot.m_connection = connection;
    return SQLITE_OK;
}

int CHalvexDB::_closeDB(Slot& slot) {
    int result = SQLITE_OK;
    if (slot.m_connection) {
        result = sqlite3_close_v2(slot.m_connection);
        slot.m_connection = nullptr;
    }
    // Left last, so that no other thread enters the lock while this connection is still being
    // closed.
    slot.m_level.reset();
    return result;
}

void CHalvexDB::_closeDBIfOpen(Slot& slot) {
    // A slot whose open failed holds no connection but still its lock level.
    if (slot.isOpen()) _closeDB(slot);
}

// The transaction belongs to the shared write client, not to a slot. The caller's open slot is
// what keeps other threads' statements out of it, because this function's own level ends on
// return.
void CHalvexDB::_beginTransaction() {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_beginTransaction", kLogDebug);
    _dbClient()->beginTransaction();
}

namespace {

// Waits for the sync service's answer to what was queued under the catalogue
// lock, with every level of the lock the thread holds let go meanwhile: a
// slow sync service then holds back only the writers queued after it, never
// the readers. The queue keeps the writes in the order the lock gave them.
tnResult sendOutsideTheLock(tnDBClient::Queued& queued, const char* activity) {
    // An answer that needs no waiting is returned with the lock still held.
    if (!queued.pending()) return queued.send();
    tnCritSectionRelease release(CHalvexDB::_lock(), activity, kLogDebug);
    return queued.send();
}

}  // namespace

// The commit is queued under the lock, which fixes its place among the writes; only then is the
// slot closed and the answer awaited.
tnResult CHalvexDB::_endTransaction(Slot& slot) {
    std::optional<tnDBClient::Queued> commit;
    {
        tnCritSectionGuard hold(_lock(), "CHalvexDB::_endTransaction", kLogDebug);
        const std::shared_ptr<tnDBClient> client = _dbClient();
        if (client->inTransaction()) commit.emplace(client->queueCommit());
    }
    _closeDB(slot);
    return commit ? sendOutsideTheLock(*commit, "CHalvexDB::_endTransaction") : TN_S_OK;
}

tnResult CHalvexDB::_executeSQL(const std::wstring& statement, std::initializer_list<SqlValue> values) {
    // The lambda bounds the lock's scope: rendering and queuing happen under it, and its level is
    // gone before the send below.
    tnDBClient::Queued queued = [&] {
        tnCritSectionGuard hold(_lock(), "CHalvexDB::_executeSQL", kLogDebug);
        const std::shared_ptr<tnDBClient> client = _dbClient();
        const std::optional<std::wstring> text = _renderSQL(statement, std::span(values.begin(), values.size()));
        if (!text) {
            // The template only: the values may hold a password.
            serverLog(kLogError, L"HalvexDB: A value of \"%s\" cannot be written into SQL; not sent (0x%08x)",
                      tnCom::sqlForLog(statement), static_cast<std::uint32_t>(kValueRefused));
            // Tells the client as well, so that an open transaction fails at its end instead of
            // being committed without this statement.
            client->refuseStatement(kValueRefused);
            return tnDBClient::Queued::answered(kValueRefused);
        }
        return client->queueSql(*text);
    }();
    return sendOutsideTheLock(queued, "CHalvexDB::_executeSQL");
}

std::int32_t CHalvexDB::_getNextID(Slot& slot, const char* column, const char* table) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getNextID", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getNextID");
    const std::wstring statement =
        L"select max(" + tnUtils::Strings::ToWide(column) + L") from " + tnUtils::Strings::ToWide(table);
    CatalogueStatement prepared;
    if (_prepare(slot, statement, {}, prepared) != SQLITE_OK || prepared.step() != SQLITE_ROW) return 0;
    // max() over an empty table still gives one row, holding NULL, which reads as 0 and so yields
    // 1; a highest id of 41 yields 42.
    return static_cast<std::int32_t>(prepared.int64(0) + 1);
}

// Only looks: another thread may take the same id once the lock is free, so a new row must get its
// id from _takeID.
std::int32_t CHalvexDB::_nextID(Id kind) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_nextID", kLogDebug);
    return counterOf(kind);
}

std::int32_t CHalvexDB::_takeID(Id kind) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_takeID", kLogDebug);
    // Hands out the current value and then advances: at 42 the caller gets 42 and the next one 43.
    // An id whose write fails is not put back here, so gaps can occur.
    return counterOf(kind)++;
}

int CHalvexDB::_prepare(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                        CatalogueStatement& out) {
    // Lets an object be used for several statements in turn without leaking the earlier one.
    out.finalize();
    if (!slot.connection()) {
        logFailedStatement(statement, SQLITE_MISUSE, "the catalogue is not open");
        return SQLITE_MISUSE;
    }
    const std::string text = tnUtils::Strings::ToUtf8(statement);
    int result =
        sqlite3_prepare_v2(slot.connection(), text.c_str(), static_cast<int>(text.size()), &out.m_statement, nullptr);
    // SQLite reports success with no statement for a text that is empty or only a comment; that is
    // turned into an error so that SQLITE_OK guarantees a usable statement.
    if (result == SQLITE_OK && !out.m_statement) result = SQLITE_MISUSE;
    if (result == SQLITE_OK) result = bindValues(out.m_statement, values);
    if (result != SQLITE_OK) {
        // Logged before finalize(), since sqlite3_errmsg describes the connection's latest call.
        logFailedStatement(
            statement, result,
            result == SQLITE_RANGE ? "values do not match the marks" : sqlite3_errmsg(slot.connection()));
        out.finalize();
    }
    return result;
}

int CHalvexDB::_getTextValue(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                             std::wstring& out) {
    return readRows(slot, statement, values, [&](const CatalogueStatement& row) { out = row.text(0); });
}

int CHalvexDB::_getIntValue(Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                            std::int32_t& out) {
    return readRows(slot, statement, values, [&](const CatalogueStatement& row) { out = row.int32(0); });
}

std::wstring CHalvexDB::_escapeText(const std::wstring& text) { return HalvexSQL::EscapeQuotes(text); }

std::wstring CHalvexDB::_unescapeText(const std::wstring& text) { return HalvexSQL::UnescapeQuotes(text); }

std::optional<std::wstring> CHalvexDB::_sqlLiteral(const SqlValue& value) {
    const SqlValue::Value& held = value.value();
    if (const auto* number = std::get_if<std::int64_t>(&held)) return std::to_wstring(*number);
    if (const auto* text = std::get_if<std::wstring>(&held)) {
        // The sync service takes the statement as a terminated text: a NUL
        // would end it inside the literal.
        if (text->find(L'\0') != std::wstring::npos) return std::nullopt;
        // The text O'Brien becomes 'O''Brien', so a quote in a value cannot end the literal.
        return L"'" + _escapeText(*text) + L"'";
    }
    // Reached when the value holds neither a number nor a text.
    return std::wstring(L"NULL");
}

// With the values 5 and it's, "set a=? where b=?" becomes "set a=5 where b='it''s'".
std::optional<std::wstring> CHalvexDB::_renderSQL(std::wstring_view statement, std::span<const SqlValue> values) {
    return HalvexSQL::fillMarks(statement, values.size(),
                                [&](std::size_t index) { return _sqlLiteral(values[index]); });
}

std::wstring CHalvexDB::GetVideoTypeName(Slot& slot, std::int32_t videoType) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetVideoTypeName", kLogDebug);
    CatalogueProcessState& state = catalogueState();
    if (!state.videoTypesLoaded) {
        // Read once, whatever comes of it.
        state.videoTypesLoaded = true;
        SlotUse use(slot, "CHalvexDB::GetVideoTypeName");
        readRows(slot, L"SELECT videoType, videoTypeStr FROM tVideoTypes", {},
                 [&](const CatalogueStatement& row) { state.videoTypes[row.int32(0)] = row.text(1); });
    }
    // find() rather than operator[], which would add an empty name for an unknown type and so hide
    // "Unknown" on the next call.
    const auto found = state.videoTypes.find(videoType);
    return found == state.videoTypes.end() ? std::wstring(L"Unknown") : found->second;
}

void CHalvexDB::_forgetProcessState() {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_forgetProcessState", kLogDebug);
    // Puts the counters back to 0 as well, so ids are not usable again until _init has run.
    catalogueState() = CatalogueProcessState();
    CHalvexCfg::_forget();
}
