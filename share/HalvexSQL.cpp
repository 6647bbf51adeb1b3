/*
 * Runs SQL on a SQLite connection, converting between the program's wide strings and SQLite's
 * UTF-8. A Statement is prepared on the connection its DataBase holds, then bound, stepped and
 * read column by column, so the database must be open first and outlive it. Both classes keep a
 * state in which 0 means a handle is held, and closing or finalising sets it back to 1. The free
 * functions bind values or edit the text of a statement.
 */
#include "HalvexSQL.h"

#include <sqlite3.h>

#include "StringUtilities.h"

namespace HalvexSQL {

namespace {

int bindValue(sqlite3_stmt* statement, int index, const SqlValue& value) {
    const SqlValue::Value& held = value.value();
    if (const auto* number = std::get_if<std::int64_t>(&held)) return sqlite3_bind_int64(statement, index, *number);
    if (const auto* text = std::get_if<std::wstring>(&held)) {
        const std::string utf8 = tnUtils::Strings::ToUtf8(*text);
        // SQLITE_TRANSIENT makes SQLite take its own copy, because utf8 is gone when this function
        // returns.
        return sqlite3_bind_text(statement, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    return sqlite3_bind_null(statement, index);
}

}  // namespace

int bindValues(sqlite3_stmt* statement, std::span<const SqlValue> values) {
    // Checked before anything is bound, so a wrong number of values leaves the earlier bindings as
    // they were. SQLite counts marks from 1.
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(values.size())) return SQLITE_RANGE;
    int index = 1;
    for (const SqlValue& value : values) {
        const int result = bindValue(statement, index++, value);
        if (result != SQLITE_OK) return result;
    }
    return SQLITE_OK;
}

// Copies the text and tracks whether it is inside quotes. With one mark and the literal 5, a = ?
// AND b = '?' becomes a = 5 AND b = '?'.
std::optional<std::wstring> fillMarks(std::wstring_view statement, std::size_t count,
                                      const std::function<std::optional<std::wstring>(std::size_t index)>& literal) {
    std::wstring text;
    text.reserve(statement.size() + 16 * count);
    std::size_t next = 0;
    wchar_t quote = 0;
    for (const wchar_t c : statement) {
        if (quote) {
            // A doubled quote inside a literal closes it and opens it again at once, so it needs
            // no case of its own.
            if (c == quote) quote = 0;
        } else if (c == L'\'' || c == L'"') {
            quote = c;
        } else if (c == L'?') {
            // A mark too many is refused before the maker is asked for an index it does not have.
            if (next == count) return std::nullopt;
            const std::optional<std::wstring> made = literal(next++);
            if (!made) return std::nullopt;
            text += *made;
            continue;
        }
        text.push_back(c);
    }
    if (next != count) return std::nullopt;
    return text;
}

std::wstring EscapeQuotes(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size() + 2);
    for (const wchar_t c : text) {
        escaped.push_back(c);
        if (c == L'\'') escaped.push_back(L'\'');
    }
    return escaped;
}

std::wstring UnescapeQuotes(const std::wstring& text) {
    std::wstring plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        plain.push_back(text[i]);
        // Skips the second of a pair, so three apostrophes in a row become two.
        if (text[i] == L'\'' && i + 1 < text.size() && text[i + 1] == L'\'') ++i;
    }
    return plain;
}

std::wstring QuoteSQLText(const std::wstring& text) { return L"'" + EscapeQuotes(text) + L"'"; }

DataBase::~DataBase() { close(); }

int DataBase::open(const std::wstring& file) {
    close();
    // A failed open still hands back a connection, which holds its error and
    // must be closed.
    m_state = sqlite3_open(tnUtils::Strings::ToNarrow(file).c_str(), &m_connection);
    if (m_state != SQLITE_OK && m_connection) {
        sqlite3_close(m_connection);
        m_connection = nullptr;
    }
    return m_state;
}

void DataBase::close() {
    // Statements must be finalised before this: sqlite3_close refuses a connection that still has
    // prepared ones.
    if (m_state != SQLITE_OK) return;
    sqlite3_close(m_connection);
    m_connection = nullptr;
    m_state = 1;
}

int Statement::prepare(const std::wstring& text) {
    finalize();
    const std::string utf8 = tnUtils::Strings::ToUtf8(text);
    m_state =
        sqlite3_prepare_v2(m_database.connection(), utf8.data(), static_cast<int>(utf8.size()), &m_statement, nullptr);
    if (m_state != SQLITE_OK) {
        // A failed prepare leaves nothing to finalise.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    } else if (!m_statement) {
        // The call succeeded but holds nothing, so the result is 0 while the state is 1. A caller
        // that needs a statement must look at state().
        m_state = 1;
        return SQLITE_OK;
    }
    return m_state;
}

void Statement::finalize() {
    if (m_state != SQLITE_OK) return;
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_state = 1;
}

int Statement::step() {
    m_stepResult = m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE;
    return m_stepResult;
}

int Statement::bind(std::span<const SqlValue> values) {
    return m_statement ? bindValues(m_statement, values) : SQLITE_MISUSE;
}

int Statement::columnCount() const { return m_statement ? sqlite3_column_count(m_statement) : 0; }

std::wstring Statement::columnText(int column) const {
    if (!m_statement) return {};
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its size. SQLite owns the bytes only until the next step, so they are converted to a string
    // here.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text) return {};
    return tnUtils::Strings::ToWide(
        std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))));
}

std::int64_t Statement::columnInt64(int column) const {
    return m_statement ? sqlite3_column_int64(m_statement, column) : 0;
}

std::string Statement::columnOriginName(int column) const {
    const char* name = m_statement ? sqlite3_column_origin_name(m_statement, column) : nullptr;
    return name ? std::string(name) : std::string();
}

}  // namespace HalvexSQL
