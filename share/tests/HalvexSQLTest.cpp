/*
 * Checks the SQLite wrapper: how DataBase and Statement hold and release their handles, how values
 * are bound and columns read, and how marks in an SQL text are filled with literals. Whether
 * something was released is seen from outside, by writing to the same file through a second
 * connection and looking for SQLITE_BUSY. In both classes a state of 0 means a handle is held, 1
 * means none is, and a failed call leaves its SQLite error code there.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "HalvexSQL.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

std::wstring wide(const std::filesystem::path& path) { return tnUtils::Strings::ToWide(path.string()); }

// A write through a connection of its own: SQLITE_OK, or SQLITE_BUSY while
// another connection holds a lock that stands in its way.
int writeFromAnotherConnection(const std::filesystem::path& file) {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    // No busy timeout is set on this connection, so a lock gives SQLITE_BUSY at once instead of a
    // wait. The table t must have exactly one column.
    const int result = sqlite3_exec(other, "INSERT INTO t VALUES ('other')", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return result;
}

}  // namespace

TEST(HalvexSQL, CloseOnlyClosesAnOpenConnectionAndOnlyOnce) {
    HalvexSQL::DataBase never;
    never.close();
    EXPECT_EQ(never.state(), 1);
    EXPECT_EQ(never.connection(), nullptr);

    HalvexSQL::DataBase missing;
    EXPECT_EQ(missing.open(wide(halvex::test::freshDir("sql") / "no-such-folder" / "a.db")), SQLITE_CANTOPEN);
    EXPECT_EQ(missing.state(), SQLITE_CANTOPEN);
    EXPECT_EQ(missing.connection(), nullptr);
    // Closing after a failed open must not replace the error code with 1, so the reason can still
    // be read afterwards.
    missing.close();
    EXPECT_EQ(missing.state(), SQLITE_CANTOPEN);

    HalvexSQL::DataBase database;
    ASSERT_EQ(database.open(wide(halvex::test::freshDir("sql") / "a.db")), SQLITE_OK);
    EXPECT_EQ(database.state(), 0);
    database.close();
    // A second close must find the handle already cleared; closing the same SQLite handle twice
    // would be undefined.
    database.close();
    EXPECT_EQ(database.state(), 1);
    EXPECT_EQ(database.connection(), nullptr);
}

TEST(HalvexSQL, OpeningAgainReleasesTheFirstConnection) {
    const auto file = halvex::test::freshDir("sql") / "a.db";
    HalvexSQL::DataBase database;
    ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
    // The table is created before BEGIN and so is committed by itself. It survives when the open
    // transaction is rolled back with its connection, and the later insert needs it.
    ASSERT_EQ(
        sqlite3_exec(database.connection(), "CREATE TABLE t(name TEXT); BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(writeFromAnotherConnection(file), SQLITE_BUSY);
    // The exclusive transaction ends only with the connection that holds it.
    ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
    // The insert goes through only if the second open closed the first connection and did not just
    // overwrite its handle.
    EXPECT_EQ(writeFromAnotherConnection(file), SQLITE_OK);
}

TEST(HalvexSQL, PreparingAgainFinalisesTheHeldStatement) {
    const auto file = halvex::test::freshDir("sql") / "a.db";
    HalvexSQL::DataBase database;
    ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database.connection(),
                           "CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('O''Brien \xc3\xa9');"
                           "INSERT INTO t VALUES ('b')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    HalvexSQL::Statement statement(database);
    EXPECT_EQ(statement.state(), 1);
    // With nothing prepared or stepped, both values read 1, which is not an SQLite success code.
    EXPECT_EQ(statement.stepResult(), 1);
    ASSERT_EQ(statement.prepare(L"SELECT name FROM t ORDER BY rowid"), SQLITE_OK);
    EXPECT_EQ(statement.state(), 0);
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.columnText(0), L"O'Brien \u00e9");
    // A read stopped in the middle keeps its shared lock: no writer commits.
    EXPECT_EQ(writeFromAnotherConnection(file), SQLITE_BUSY);
    // Preparing drops the statement that was stopped in mid-read, and its lock with it. The new
    // one is not stepped, so it takes no lock and the next write succeeds.
    EXPECT_EQ(statement.prepare(L"SELECT count(*) FROM t"), SQLITE_OK);
    EXPECT_EQ(writeFromAnotherConnection(file), SQLITE_OK);

    EXPECT_NE(statement.prepare(L"SELECT nothing FROM nowhere"), SQLITE_OK);
    EXPECT_EQ(statement.state(), SQLITE_ERROR);
    EXPECT_EQ(statement.handle(), nullptr);
    // After a failed prepare there is no statement to run, and step answers with a code instead of
    // crashing.
    EXPECT_EQ(statement.step(), SQLITE_MISUSE);
    // As with close, finalizing where nothing is held keeps the earlier error code.
    statement.finalize();
    EXPECT_EQ(statement.state(), SQLITE_ERROR);

    // Nothing to run: no statement is held, and that is no failure.
    EXPECT_EQ(statement.prepare(L"  -- a comment"), SQLITE_OK);
    // SQLite reports success but gives no statement for a text of comments alone, so the state is
    // 1, as before the first prepare.
    EXPECT_EQ(statement.state(), 1);
}

TEST(HalvexSQL, DestroyingReleasesWhatIsHeldInEveryState) {
    // The leak checker of the test build finds a connection or statement left behind.
    const auto file = halvex::test::freshDir("sql") / "a.db";
    {
        HalvexSQL::DataBase database;
        ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
        HalvexSQL::Statement held(database);
        ASSERT_EQ(held.prepare(L"SELECT 1"), SQLITE_OK);
        HalvexSQL::Statement failed(database);
        // The misspelt keyword is intended: it leaves a statement object in its failed state for
        // the destructor to deal with.
        EXPECT_NE(failed.prepare(L"SELEC 1"), SQLITE_OK);
        HalvexSQL::Statement unused(database);
        // The statements go first, as they were made last.
    }
    HalvexSQL::DataBase database;
    ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
    EXPECT_EQ(writeFromAnotherConnection(file), SQLITE_ERROR);  // no table t: the file is free, not locked
}

TEST(HalvexSQL, ValuesAreBoundToTheMarksAndColumnsReadByTheirTableNames) {
    const auto file = halvex::test::freshDir("sql") / "a.db";
    HalvexSQL::DataBase database;
    ASSERT_EQ(database.open(wide(file)), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database.connection(), "CREATE TABLE t(Name TEXT, n INTEGER, x)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    HalvexSQL::Statement statement(database);
    ASSERT_EQ(statement.prepare(L"INSERT INTO t VALUES (?, ?, ?)"), SQLITE_OK);
    // Text that would end a literal, a 64-bit number, NULL.
    const HalvexSQL::SqlValue values[] = {L"O'Brien'); DROP TABLE t; --", std::int64_t{1} << 40, nullptr};
    // Bound values never become part of the SQL text, so the quote and the DROP in the first one
    // are stored as plain characters.
    ASSERT_EQ(statement.bind(values), SQLITE_OK);
    EXPECT_EQ(statement.step(), SQLITE_DONE);
    ASSERT_EQ(statement.prepare(L"INSERT INTO t VALUES (?, ?, ?)"), SQLITE_OK);
    // Two values for three marks are refused with SQLITE_RANGE. This statement is never stepped,
    // so the table keeps its single row.
    EXPECT_EQ(statement.bind(std::span(values, 2)), SQLITE_RANGE);

    ASSERT_EQ(statement.prepare(L"SELECT Name, n, x, n + 1 FROM t"), SQLITE_OK);
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.columnCount(), 4);
    EXPECT_EQ(statement.columnText(0), L"O'Brien'); DROP TABLE t; --");
    EXPECT_EQ(statement.columnInt64(1), std::int64_t{1} << 40);
    // The column holds NULL, which SQLite reads as 0 when asked for an integer; the number alone
    // cannot tell the two apart.
    EXPECT_EQ(statement.columnInt64(2), 0);
    // The name comes back in the spelling of the table's definition. A computed column such as n +
    // 1 belongs to no table column and gives an empty name.
    EXPECT_EQ(statement.columnOriginName(0), "Name");
    EXPECT_EQ(statement.columnOriginName(3), "");
}

TEST(HalvexSQL, MarksOutsideQuotesAreFilledWithTheirLiterals) {
    // Stands in for the caller's values: it is given the index of the mark, counted from 0, and
    // returns the finished literal with its quotes.
    const auto quoted = [](std::size_t index) -> std::optional<std::wstring> {
        return HalvexSQL::QuoteSQLText(index == 0 ? L"it's" : L"");
    };
    // Marks inside quotes are neither filled nor counted. Of the four here, the first and the last
    // take values 0 and 1, while '?' is a text and "?" a column name.
    EXPECT_EQ(HalvexSQL::fillMarks(L"UPDATE t SET a = ?, b = '?' WHERE \"?\" = ?", 2, quoted),
              L"UPDATE t SET a = 'it''s', b = '?' WHERE \"?\" = ''");
    // The number of marks must equal the number of values: too many values, too few, or a value
    // without a literal each give no text at all.
    EXPECT_EQ(HalvexSQL::fillMarks(L"SELECT ?", 2, quoted), std::nullopt);
    EXPECT_EQ(HalvexSQL::fillMarks(L"SELECT ?, ?", 1, quoted), std::nullopt);
    EXPECT_EQ(HalvexSQL::fillMarks(L"SELECT ?", 1, [](std::size_t) { return std::optional<std::wstring>(); }),
              std::nullopt);
    EXPECT_EQ(HalvexSQL::UnescapeQuotes(HalvexSQL::EscapeQuotes(L"''a'")), L"''a'");
    // Each pair of quotes becomes one in a single pass, so four become two and not one.
    EXPECT_EQ(HalvexSQL::UnescapeQuotes(L"It''''s"), L"It''s");
}
