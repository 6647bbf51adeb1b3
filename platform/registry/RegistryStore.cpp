#include "RegistryStore.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "StringUtilities.h"
#include "tnByteCursor.h"

namespace halvex::platform {

namespace fs = std::filesystem;
using tnUtils::Strings::FromUtf16LE;
using tnUtils::Strings::ToLower;
using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

// ---------------------------------------------------------------------------
// Values

RegValue RegValue::fromDword(std::uint32_t v) {
    return {RegType::Dword,
            {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
             static_cast<std::uint8_t>(v >> 24)}};
}

RegValue RegValue::fromQword(std::uint64_t v) {
    RegValue r{RegType::Qword, {}};
    for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return r;
}

RegValue RegValue::fromString(std::wstring_view text, RegType type) {
    RegValue r{type, {}};
    tnUtils::Strings::AppendUtf16LE(text, r.data);
    r.data.push_back(0);
    r.data.push_back(0);
    return r;
}

RegValue RegValue::fromMultiString(const std::vector<std::wstring>& items) {
    RegValue r{RegType::MultiString, {}};
    for (const auto& item : items) {
        tnUtils::Strings::AppendUtf16LE(item, r.data);
        r.data.push_back(0);
        r.data.push_back(0);
    }
    r.data.push_back(0);
    r.data.push_back(0);
    return r;
}

RegValue RegValue::fromBinary(std::vector<std::uint8_t> bytes, RegType type) { return {type, std::move(bytes)}; }

std::optional<std::uint32_t> RegValue::asDword() const {
    if (type != RegType::Dword || data.size() != 4) return std::nullopt;
    return tn::ByteCursor(data, TN_E_FAIL).le32();
}

std::optional<std::uint64_t> RegValue::asQword() const {
    if (type != RegType::Qword || data.size() != 8) return std::nullopt;
    return tn::ByteCursor(data, TN_E_FAIL).le64();
}

std::optional<std::wstring> RegValue::asString() const {
    if (type != RegType::String && type != RegType::ExpandString) return std::nullopt;
    if (data.empty()) return std::wstring();
    if (data.size() % 2 != 0) return std::nullopt;
    if (data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return std::nullopt;
    std::wstring text = FromUtf16LE(data.data(), data.size() - 2);
    const auto nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

std::optional<std::vector<std::wstring>> RegValue::asMultiString() const {
    if (type != RegType::MultiString || data.size() % 2 != 0) return std::nullopt;
    std::vector<std::wstring> items;
    const std::wstring all = FromUtf16LE(data.data(), data.size());
    std::size_t pos = 0;
    while (pos < all.size()) {
        const auto nul = all.find(L'\0', pos);
        const std::wstring item = all.substr(pos, nul == std::wstring::npos ? std::wstring::npos : nul - pos);
        if (item.empty()) break;
        items.push_back(item);
        if (nul == std::wstring::npos) break;
        pos = nul + 1;
    }
    return items;
}

// ---------------------------------------------------------------------------
// Hive files

fs::path registryHiveFile(RegRoot root) {
    const char* fileName = root == RegRoot::LocalMachine ? "machine.db" : "user.db";
    if (const char* dir = std::getenv("HALVEX_REGISTRY_DIR"); dir && *dir) return fs::path(dir) / fileName;
    if (root == RegRoot::LocalMachine) return fs::path("/var/lib/halvex/registry") / fileName;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "halvex" / fileName;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config" / "halvex" / fileName;
}

namespace {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Statement& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& text) {
        sqlite3_bind_text(m_stmt, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const std::vector<std::uint8_t>& bytes) {
        sqlite3_bind_blob(m_stmt, i, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    std::int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string utf8(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    std::wstring text(int col) const { return ToWide(utf8(col)); }
    std::vector<std::uint8_t> blob(int col) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, col));
        const int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Key ids are never reused (AUTOINCREMENT): a handle kept across a delete
// must not come to name a key made later, by this process or another.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, lname TEXT NOT NULL,"
    " UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, lname));"
    "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES(0, NULL, '', '');";

std::string folded(std::wstring_view name) { return ToUtf8(ToLower(std::wstring(name))); }

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool keyExists(sqlite3* db, std::int64_t id) {
    Statement s(db, "SELECT 1 FROM keys WHERE id = ?");
    return s.bind(1, id).step() == SQLITE_ROW;
}

std::optional<std::int64_t> childKey(sqlite3* db, std::int64_t parent, const std::string& lname) {
    Statement s(db, "SELECT id FROM keys WHERE parent = ? AND lname = ?");
    if (s.bind(1, parent).bind(2, lname).step() != SQLITE_ROW) return std::nullopt;
    return s.integer(0);
}

bool upsertValue(sqlite3* db, std::int64_t key, const std::string& name, const std::string& lname,
                 const RegValue& value) {
    Statement s(db,
                "INSERT INTO vals(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, key).bind(2, name).bind(3, lname).bind(4, static_cast<std::int64_t>(value.type)).bindBlob(5, value.data);
    return s.step() == SQLITE_DONE;
}

bool deleteValueRow(sqlite3* db, std::int64_t key, const std::string& lname) {
    Statement s(db, "DELETE FROM vals WHERE key = ? AND lname = ?");
    return s.bind(1, key).bind(2, lname).step() == SQLITE_DONE && sqlite3_changes(db) > 0;
}

bool deleteKeyRow(sqlite3* db, std::int64_t id) {
    Statement s(db, "DELETE FROM keys WHERE id = ?");
    return s.bind(1, id).step() == SQLITE_DONE && sqlite3_changes(db) > 0;
}

// The highest key id ever handed out.
std::int64_t keySequence(sqlite3* db) {
    Statement s(db, "SELECT seq FROM sqlite_sequence WHERE name = 'keys'");
    return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

// A rollback takes the key ids handed out inside it back; a handle to a key
// made then must still never come to name a key made later.
void keepKeySequenceAbove(sqlite3* db, std::int64_t highest) {
    Statement raise(db, "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'keys'");
    if (raise.bind(1, highest).step() == SQLITE_DONE && sqlite3_changes(db) > 0) return;
    Statement insert(db, "INSERT INTO sqlite_sequence(name, seq) VALUES('keys', ?)");
    insert.bind(1, highest).step();
}

}  // namespace

// The process's one SQLite connection to a hive file, shared by every key and
// transaction of the process, whichever module opened them.
//
// A transaction is an SQLite transaction on that connection, opened by
// RegTransaction and ended by it. A write through a plain key while it is open
// (from any thread of the process) runs at once inside it, so it neither waits
// for the transaction nor can be refused by it; it is also written down, and
// if the transaction rolls back the plain writes are made again on their own:
// they are never part of the transaction. So every thread of the process sees
// the open transaction's changes; other processes see them once committed.
class Hive {
public:
    static std::shared_ptr<Hive> shared(RegRoot root) {
        static std::mutex cacheLock;
        static auto* cache = new std::map<fs::path, std::shared_ptr<Hive>>();
        const fs::path file = registryHiveFile(root);
        std::lock_guard guard(cacheLock);
        auto& slot = (*cache)[file];
        if (!slot || !slot->m_db) slot = openFile(file);
        return slot && slot->m_db ? slot : nullptr;
    }

    ~Hive() { sqlite3_close(m_db); }

    sqlite3* db() const { return m_db; }
    std::recursive_mutex& lock() { return m_lock; }

    // Opens a transaction and returns its serial, or 0 when none can be had: the
    // calling thread holds one already, another thread's does not end within the
    // busy time, or another process keeps the hive busy as long.
    std::uint64_t begin() {
        std::unique_lock held(m_lock);
        const auto self = std::this_thread::get_id();
        if (m_transaction != 0 && m_transactionThread == self) return 0;
        if (!m_transactionEnded.wait_for(held, kBusyTime, [this] { return m_transaction == 0; })) return 0;
        if (!exec(m_db, "BEGIN IMMEDIATE")) return 0;
        if (!exec(m_db, "SAVEPOINT regtx")) {
            exec(m_db, "ROLLBACK");
            return 0;
        }
        m_transaction = ++m_lastSerial;
        m_transactionThread = self;
        m_plainWrites.clear();
        return m_transaction;
    }

    // Ends the transaction of that serial; true when it committed.
    bool end(std::uint64_t serial, bool commit) {
        std::lock_guard held(m_lock);
        if (serial == 0 || serial != m_transaction) return false;
        const std::int64_t highest = keySequence(m_db);
        bool committed = false;
        if (sqlite3_get_autocommit(m_db)) {
            // An error made SQLite drop the transaction: the plain writes since
            // then committed by themselves, those before went with it.
            replayAlone(highest);
        } else if (commit) {
            committed = exec(m_db, "RELEASE regtx") && exec(m_db, "COMMIT");
            if (!committed) {
                if (!sqlite3_get_autocommit(m_db)) exec(m_db, "ROLLBACK");
                replayAlone(highest);
            }
        } else {
            exec(m_db, "ROLLBACK TO regtx");
            exec(m_db, "RELEASE regtx");
            replay();
            keepKeySequenceAbove(m_db, highest);
            if (!exec(m_db, "COMMIT")) exec(m_db, "ROLLBACK");
        }
        m_transaction = 0;
        m_plainWrites.clear();
        m_transactionEnded.notify_all();
        return committed;
    }

    // Whether a key handle may work now (the caller holds the lock): a plain
    // handle always, one opened through a transaction only while it is open.
    // After an error that made SQLite drop the transaction its keys stop too:
    // their writes would each commit on their own.
    bool admits(std::uint64_t serial) const {
        return serial == 0 || (serial == m_transaction && !sqlite3_get_autocommit(m_db));
    }

    // Writes down a plain write made while a transaction is open (the caller
    // holds the lock and made the write).
    void keyCreated(std::uint64_t serial, std::int64_t key) { remember(serial, PlainWrite::CreateKey, key); }
    void valueSet(std::uint64_t serial, std::int64_t key, const std::string& name, const std::string& lname,
                  const RegValue& value) {
        remember(serial, PlainWrite::SetValue, key, name, lname, value);
    }
    void valueDeleted(std::uint64_t serial, std::int64_t key, const std::string& lname) {
        remember(serial, PlainWrite::DeleteValue, key, {}, lname);
    }
    void keyDeleted(std::uint64_t serial, std::int64_t key) { remember(serial, PlainWrite::DeleteKey, key); }

private:
    static constexpr std::chrono::milliseconds kBusyTime{10000};

    struct KeyRow {
        std::int64_t id;
        std::string name;
        std::string lname;
    };

    struct PlainWrite {
        enum Kind { CreateKey, SetValue, DeleteValue, DeleteKey } kind;
        std::int64_t key;
        // CreateKey and SetValue: the key and its parents below the root, as
        // they stood, so the write can be made again if they are rolled back.
        std::vector<KeyRow> chain;
        std::string name;
        std::string lname;
        RegValue value;
    };

    Hive() = default;

    static std::shared_ptr<Hive> openFile(const fs::path& file) {
        auto hive = std::shared_ptr<Hive>(new Hive());
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
            // A hive we may not write is still readable.
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
                SQLITE_OK) {
                sqlite3_close(db);
                return nullptr;
            }
        }
        sqlite3_busy_timeout(db, static_cast<int>(kBusyTime.count()));
        sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        if (!sqlite3_db_readonly(db, "main")) sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        hive->m_db = db;
        return hive;
    }

    void remember(std::uint64_t serial, PlainWrite::Kind kind, std::int64_t key, const std::string& name = {},
                  const std::string& lname = {}, const RegValue& value = {}) {
        if (serial != 0 || m_transaction == 0) return;
        PlainWrite write{kind, key, {}, name, lname, value};
        if (kind == PlainWrite::CreateKey || kind == PlainWrite::SetValue) write.chain = chainOf(key);
        m_plainWrites.push_back(std::move(write));
    }

    std::vector<KeyRow> chainOf(std::int64_t key) const {
        std::vector<KeyRow> chain;
        for (std::int64_t id = key; id != 0;) {
            Statement s(m_db, "SELECT parent, name, lname FROM keys WHERE id = ?");
            if (s.bind(1, id).step() != SQLITE_ROW) return {};
            chain.insert(chain.begin(), KeyRow{id, s.utf8(1), s.utf8(2)});
            id = s.integer(0);
        }
        return chain;
    }

    // Makes the key of a chain exist again, each missing key under the id it
    // had, so handles taken meanwhile still name it; nullopt when it cannot.
    std::optional<std::int64_t> restore(const std::vector<KeyRow>& chain) {
        std::int64_t parent = 0;
        for (const auto& row : chain) {
            if (!keyExists(m_db, row.id)) {
                Statement insert(m_db, "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES(?, ?, ?, ?)");
                if (insert.bind(1, row.id).bind(2, parent).bind(3, row.name).bind(4, row.lname).step() != SQLITE_DONE)
                    return std::nullopt;
            }
            // A key of that name made again under another id keeps its own.
            const auto id = keyExists(m_db, row.id) ? std::optional(row.id) : childKey(m_db, parent, row.lname);
            if (!id) return std::nullopt;
            parent = *id;
        }
        return parent;
    }

    // Makes the plain writes again, in their order (inside an SQLite transaction).
    void replay() {
        for (const auto& write : m_plainWrites) {
            switch (write.kind) {
                case PlainWrite::CreateKey:
                    restore(write.chain);
                    break;
                case PlainWrite::SetValue:
                    if (const auto key = restore(write.chain))
                        upsertValue(m_db, *key, write.name, write.lname, write.value);
                    break;
                case PlainWrite::DeleteValue:
                    deleteValueRow(m_db, write.key, write.lname);
                    break;
                case PlainWrite::DeleteKey:
                    deleteKeyRow(m_db, write.key);
                    break;
            }
        }
    }

    // The same after the transaction was lost as a whole.
    void replayAlone(std::int64_t highest) {
        if (!exec(m_db, "BEGIN IMMEDIATE")) return;
        replay();
        keepKeySequenceAbove(m_db, highest);
        if (!exec(m_db, "COMMIT")) exec(m_db, "ROLLBACK");
    }

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_lock;
    // The open transaction (0: none), guarded by m_lock.
    std::uint64_t m_transaction = 0;
    std::uint64_t m_lastSerial = 0;
    std::thread::id m_transactionThread;
    std::vector<PlainWrite> m_plainWrites;
    std::condition_variable_any m_transactionEnded;
};

// ---------------------------------------------------------------------------
// Transactions

RegTransaction::RegTransaction(RegRoot root) : m_root(root), m_hive(Hive::shared(root)) {
    if (m_hive) m_serial = m_hive->begin();
}

RegTransaction::~RegTransaction() { rollback(); }

bool RegTransaction::valid() const { return m_serial != 0; }

bool RegTransaction::commit() { return m_hive && m_hive->end(std::exchange(m_serial, 0), true); }

void RegTransaction::rollback() {
    if (m_hive) m_hive->end(std::exchange(m_serial, 0), false);
}

// ---------------------------------------------------------------------------
// Keys

RegKey::RegKey(std::shared_ptr<Hive> hive, std::int64_t id, std::uint64_t transaction)
    : m_hive(std::move(hive)), m_id(id), m_transaction(transaction) {}

std::optional<RegKey> RegKey::find(std::shared_ptr<Hive> hive, std::uint64_t transaction, std::int64_t from,
                                   std::wstring_view path, bool create) {
    if (!hive) return std::nullopt;
    std::lock_guard guard(hive->lock());
    if (!hive->admits(transaction)) return std::nullopt;
    sqlite3* db = hive->db();
    if (!keyExists(db, from)) return std::nullopt;
    std::int64_t id = from;
    bool created = false;
    for (const auto& part : tnUtils::Strings::Split(std::wstring(path), L'\\')) {
        const std::string lname = folded(part);
        if (const auto child = childKey(db, id, lname)) {
            id = *child;
            continue;
        }
        if (!create) return std::nullopt;
        Statement insert(db, "INSERT OR IGNORE INTO keys(parent, name, lname) VALUES(?, ?, ?)");
        if (insert.bind(1, id).bind(2, ToUtf8(part)).bind(3, lname).step() != SQLITE_DONE) return std::nullopt;
        const auto child = childKey(db, id, lname);
        if (!child) return std::nullopt;
        id = *child;
        created = true;
    }
    if (created) hive->keyCreated(transaction, id);
    return RegKey(std::move(hive), id, transaction);
}

std::optional<RegKey> RegKey::open(RegRoot root, std::wstring_view path) {
    return find(Hive::shared(root), 0, 0, path, false);
}

std::optional<RegKey> RegKey::create(RegRoot root, std::wstring_view path) {
    return find(Hive::shared(root), 0, 0, path, true);
}

std::optional<RegKey> RegKey::open(RegTransaction& t, std::wstring_view path) {
    return t.valid() ? find(t.m_hive, t.m_serial, 0, path, false) : std::nullopt;
}

std::optional<RegKey> RegKey::create(RegTransaction& t, std::wstring_view path) {
    return t.valid() ? find(t.m_hive, t.m_serial, 0, path, true) : std::nullopt;
}

std::optional<RegKey> RegKey::openSubKey(std::wstring_view path) const {
    return find(m_hive, m_transaction, m_id, path, false);
}

std::optional<RegKey> RegKey::createSubKey(std::wstring_view path) const {
    return find(m_hive, m_transaction, m_id, path, true);
}

std::optional<RegValue> RegKey::value(std::wstring_view name) const {
    std::lock_guard guard(m_hive->lock());
    if (!m_hive->admits(m_transaction)) return std::nullopt;
    Statement s(m_hive->db(), "SELECT type, data FROM vals WHERE key = ? AND lname = ?");
    if (s.bind(1, m_id).bind(2, folded(name)).step() != SQLITE_ROW) return std::nullopt;
    return RegValue{static_cast<RegType>(s.integer(0)), s.blob(1)};
}

bool RegKey::setValue(std::wstring_view name, const RegValue& value) {
    std::lock_guard guard(m_hive->lock());
    if (!m_hive->admits(m_transaction)) return false;
    const std::string text = ToUtf8(std::wstring(name));
    const std::string lname = folded(name);
    if (!upsertValue(m_hive->db(), m_id, text, lname, value)) return false;
    m_hive->valueSet(m_transaction, m_id, text, lname, value);
    return true;
}

bool RegKey::deleteValue(std::wstring_view name) {
    std::lock_guard guard(m_hive->lock());
    if (!m_hive->admits(m_transaction)) return false;
    const std::string lname = folded(name);
    if (!deleteValueRow(m_hive->db(), m_id, lname)) return false;
    m_hive->valueDeleted(m_transaction, m_id, lname);
    return true;
}

std::vector<std::pair<std::wstring, RegValue>> RegKey::values() const {
    std::lock_guard guard(m_hive->lock());
    std::vector<std::pair<std::wstring, RegValue>> out;
    if (!m_hive->admits(m_transaction)) return out;
    Statement s(m_hive->db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    s.bind(1, m_id);
    while (s.step() == SQLITE_ROW) out.emplace_back(s.text(0), RegValue{static_cast<RegType>(s.integer(1)), s.blob(2)});
    return out;
}

std::vector<std::wstring> RegKey::subKeys() const {
    std::lock_guard guard(m_hive->lock());
    std::vector<std::wstring> out;
    if (!m_hive->admits(m_transaction)) return out;
    Statement s(m_hive->db(), "SELECT name FROM keys WHERE parent = ? ORDER BY id");
    s.bind(1, m_id);
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

bool RegKey::deleteSubKeyTree(std::wstring_view path) {
    std::lock_guard guard(m_hive->lock());
    auto sub = openSubKey(path);
    if (!sub || sub->m_id == m_id) return false;
    if (!deleteKeyRow(m_hive->db(), sub->m_id)) return false;
    m_hive->keyDeleted(m_transaction, sub->m_id);
    return true;
}

std::wstring RegKey::path() const {
    std::lock_guard guard(m_hive->lock());
    if (!m_hive->admits(m_transaction)) return {};
    std::wstring result;
    std::int64_t id = m_id;
    while (id != 0) {
        Statement s(m_hive->db(), "SELECT parent, name FROM keys WHERE id = ?");
        if (s.bind(1, id).step() != SQLITE_ROW) return {};
        result = result.empty() ? s.text(1) : s.text(1) + L"\\" + result;
        id = s.integer(0);
    }
    return result;
}

std::optional<RegHiveState> registryHiveState(RegRoot root) {
    const auto hive = Hive::shared(root);
    if (!hive) return std::nullopt;
    std::lock_guard guard(hive->lock());
    Statement s(hive->db(), "PRAGMA data_version");
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return RegHiveState{registryHiveFile(root), s.integer(0), sqlite3_total_changes64(hive->db())};
}

bool RegKey::exists() const {
    std::lock_guard guard(m_hive->lock());
    return m_hive->admits(m_transaction) && keyExists(m_hive->db(), m_id);
}

}  // namespace halvex::platform
