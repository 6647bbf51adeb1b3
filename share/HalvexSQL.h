#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A small owning wrapper of one SQLite connection and a statement beside it,
// for the code that opens the catalogue file on a connection of its own (a
// few catalogue reads of the control server, the configurator). Texts go to
// SQLite through its UTF-8 interface. An object belongs to the thread that
// made it.
namespace HalvexSQL {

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
    // The text of a column of the current row; empty for NULL.
    std::wstring columnText(int column) const;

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
