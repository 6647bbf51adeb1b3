#include "RegistryStore.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "StringUtilities.h"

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
    return static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
           (static_cast<std::uint32_t>(data[3]) << 24);
}

std::optional<std::uint64_t> RegValue::asQword() const {
    if (type != RegType::Qword || data.size() != 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
    return v;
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
    std::wstring text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? ToWide(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col))))
                 : std::wstring();
    }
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

}  // namespace

// One SQLite connection to a hive file. Connections are shared by every key of
// the process, except that a transaction has a connection of its own.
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
        sqlite3_busy_timeout(db, 10000);
        sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        if (!sqlite3_db_readonly(db, "main")) sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        hive->m_db = db;
        return hive;
    }

    ~Hive() { sqlite3_close(m_db); }

    sqlite3* db() const { return m_db; }
    std::recursive_mutex& lock() { return m_lock; }

private:
    Hive() = default;
    sqlite3* m_db = nullptr;
    std::recursive_mutex m_lock;
};

// ---------------------------------------------------------------------------
// Transactions

RegTransaction::RegTransaction(RegRoot root) : m_root(root) {
    m_hive = Hive::openFile(registryHiveFile(root));
    if (m_hive) m_open = sqlite3_exec(m_hive->db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

RegTransaction::~RegTransaction() { rollback(); }

bool RegTransaction::valid() const { return m_open; }

bool RegTransaction::commit() {
    if (!m_open) return false;
    m_open = false;
    if (sqlite3_exec(m_hive->db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(m_hive->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void RegTransaction::rollback() {
    if (!m_open) return;
    m_open = false;
    sqlite3_exec(m_hive->db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Keys

RegKey::RegKey(std::shared_ptr<Hive> hive, std::int64_t id) : m_hive(std::move(hive)), m_id(id) {}

std::optional<RegKey> RegKey::find(std::shared_ptr<Hive> hive, std::int64_t from, std::wstring_view path,
                                   bool create) {
    if (!hive) return std::nullopt;
    std::lock_guard guard(hive->lock());
    sqlite3* db = hive->db();
    std::int64_t id = from;
    {
        Statement exists(db, "SELECT 1 FROM keys WHERE id = ?");
        if (exists.bind(1, id).step() != SQLITE_ROW) return std::nullopt;
    }
    for (const auto& part : tnUtils::Strings::Split(std::wstring(path), L'\\')) {
        const std::string lname = folded(part);
        Statement select(db, "SELECT id FROM keys WHERE parent = ? AND lname = ?");
        if (select.bind(1, id).bind(2, lname).step() == SQLITE_ROW) {
            id = select.integer(0);
            continue;
        }
        if (!create) return std::nullopt;
        Statement insert(db, "INSERT OR IGNORE INTO keys(parent, name, lname) VALUES(?, ?, ?)");
        if (insert.bind(1, id).bind(2, ToUtf8(part)).bind(3, lname).step() != SQLITE_DONE) return std::nullopt;
        Statement again(db, "SELECT id FROM keys WHERE parent = ? AND lname = ?");
        if (again.bind(1, id).bind(2, lname).step() != SQLITE_ROW) return std::nullopt;
        id = again.integer(0);
    }
    return RegKey(std::move(hive), id);
}

std::optional<RegKey> RegKey::open(RegRoot root, std::wstring_view path) {
    return find(Hive::shared(root), 0, path, false);
}

std::optional<RegKey> RegKey::create(RegRoot root, std::wstring_view path) {
    return find(Hive::shared(root), 0, path, true);
}

std::optional<RegKey> RegKey::open(RegTransaction& t, std::wstring_view path) {
    return t.valid() ? find(t.m_hive, 0, path, false) : std::nullopt;
}

std::optional<RegKey> RegKey::create(RegTransaction& t, std::wstring_view path) {
    return t.valid() ? find(t.m_hive, 0, path, true) : std::nullopt;
}

std::optional<RegKey> RegKey::openSubKey(std::wstring_view path) const { return find(m_hive, m_id, path, false); }

std::optional<RegKey> RegKey::createSubKey(std::wstring_view path) const { return find(m_hive, m_id, path, true); }

std::optional<RegValue> RegKey::value(std::wstring_view name) const {
    std::lock_guard guard(m_hive->lock());
    Statement s(m_hive->db(), "SELECT type, data FROM vals WHERE key = ? AND lname = ?");
    if (s.bind(1, m_id).bind(2, folded(name)).step() != SQLITE_ROW) return std::nullopt;
    return RegValue{static_cast<RegType>(s.integer(0)), s.blob(1)};
}

bool RegKey::setValue(std::wstring_view name, const RegValue& value) {
    std::lock_guard guard(m_hive->lock());
    Statement s(m_hive->db(),
                "INSERT INTO vals(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, m_id).bind(2, ToUtf8(std::wstring(name))).bind(3, folded(name));
    s.bind(4, static_cast<std::int64_t>(value.type)).bindBlob(5, value.data);
    return s.step() == SQLITE_DONE;
}

bool RegKey::deleteValue(std::wstring_view name) {
    std::lock_guard guard(m_hive->lock());
    Statement s(m_hive->db(), "DELETE FROM vals WHERE key = ? AND lname = ?");
    return s.bind(1, m_id).bind(2, folded(name)).step() == SQLITE_DONE && sqlite3_changes(m_hive->db()) > 0;
}

std::vector<std::pair<std::wstring, RegValue>> RegKey::values() const {
    std::lock_guard guard(m_hive->lock());
    std::vector<std::pair<std::wstring, RegValue>> out;
    Statement s(m_hive->db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    s.bind(1, m_id);
    while (s.step() == SQLITE_ROW) out.emplace_back(s.text(0), RegValue{static_cast<RegType>(s.integer(1)), s.blob(2)});
    return out;
}

std::vector<std::wstring> RegKey::subKeys() const {
    std::lock_guard guard(m_hive->lock());
    std::vector<std::wstring> out;
    Statement s(m_hive->db(), "SELECT name FROM keys WHERE parent = ? ORDER BY id");
    s.bind(1, m_id);
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

bool RegKey::deleteSubKeyTree(std::wstring_view path) {
    auto sub = openSubKey(path);
    if (!sub || sub->m_id == m_id) return false;
    std::lock_guard guard(m_hive->lock());
    Statement s(m_hive->db(), "DELETE FROM keys WHERE id = ?");
    return s.bind(1, sub->m_id).step() == SQLITE_DONE;
}

std::wstring RegKey::path() const {
    std::lock_guard guard(m_hive->lock());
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
    Statement s(m_hive->db(), "SELECT 1 FROM keys WHERE id = ?");
    return s.bind(1, m_id).step() == SQLITE_ROW;
}

}  // namespace halvex::platform
