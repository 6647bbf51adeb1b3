#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

// A small owning wrapper of one SQLite connection and a statement beside it,
// for the code that opens the catalogue file on a connection of its own (a
// few catalogue reads of the control server, the configurator). Texts go to
// SQLite through its UTF-8 interface. An object belongs to the thread that
// made it.
namespace HalvexSQL {

// A value a statement takes at one of its '?' marks: a number, a text or NULL.
// Values reach SQLite only bound, never written into a statement's text.
class SqlValue {
public:
    using Value = std::variant<std::monostate, std::int64_t, std::wstring>;

    SqlValue(std::nullptr_t) {}
    template <std::integral T>
    SqlValue(T number) : m_value(static_cast<std::int64_t>(number)) {}
    SqlValue(const std::wstring& text) : m_value(text) {}
    SqlValue(const wchar_t* text) : m_value(std::wstring(text ? text : L"")) {}

    const Value& value() const { return m_value; }

private:
    Value m_value;
};

// Binds the values to the statement's marks in order; SQLITE_RANGE when the
// statement has another number of marks.
int bindValues(sqlite3_stmt* statement, std::span<const SqlValue> values);

// The statement with each of its `count` marks ('?' outside quotes) replaced
// by the literal made for its index; none when the marks are not `count` or
// the maker gives none.
std::optional<std::wstring> fillMarks(std::wstring_view statement, std::size_t count,
                                      const std::function<std::optional<std::wstring>(std::size_t index)>& literal);

// The text with each apostrophe doubled, as an SQL string literal holds it.
std::wstring EscapeQuotes(const std::wstring& text);
// The text with each doubled apostrophe made single.
std::wstring UnescapeQuotes(const std::wstring& text);
// The text as an SQL string literal: between apostrophes, its own doubled.
std::wstring QuoteSQLText(const std::wstring& text);

class DataBase {
public:
    DataBase() = default;
    // Closes the connection when it is open.
    virtual ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // Closes an open connection, then opens the file (a native path; SQLite
    // makes it when missing) and keeps the SQLite result as the state: 0 open.
    // No busy time-out is set.
    virtual int open(const std::wstring& file);
    // Closes an open connection; nothing otherwise, so twice closes once.
    virtual void close();

    // 1 when no connection is open, else the result of the last open.
    int state() const { return m_state; }
    sqlite3* connection() const { return m_connection; }

private:
    int m_state = 1;
    sqlite3* m_connection = nullptr;
};

class Statement {
public:
    // Holds no statement until prepared; the database is not owned.
    explicit Statement(DataBase& database) : m_database(database) {}
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Finalises a held statement, then prepares the first statement of the
    // text; the SQLite result is the state (0 held). A text that holds no
    // statement (empty, blanks, a comment) prepares nothing and gives 0.
    int prepare(const std::wstring& text);
    void finalize();
    // Steps the held statement and keeps the result as the step result;
    // SQLITE_MISUSE (21) without one.
    int step();
    // Binds the values to the held statement's marks (bindValues); SQLITE_MISUSE
    // without one.
    int bind(std::span<const SqlValue> values);
    int columnCount() const;
    // The text of a column of the current row; empty for NULL.
    std::wstring columnText(int column) const;
    // A column of the current row as a number; NULL reads as 0.
    std::int64_t columnInt64(int column) const;
    // The table column a result column comes from, as the schema spells it;
    // empty for an expression.
    std::string columnOriginName(int column) const;

    // 1 when none is held, 0 when one is, else the code of a failed prepare.
    int state() const { return m_state; }
    int stepResult() const { return m_stepResult; }
    sqlite3_stmt* handle() const { return m_statement; }

private:
    DataBase& m_database;
    int m_state = 1;
    int m_stepResult = 1;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace HalvexSQL
