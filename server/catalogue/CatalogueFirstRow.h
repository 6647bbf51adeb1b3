#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>

#include "CHalvexDB.h"
#include "CatalogueReads.h"

namespace halvexServer::catalogue {

// Prepares the statement, binds the values and steps once, handing a row to
// the reader: the prepare's code when it failed, else the step's (SQLITE_ROW,
// SQLITE_DONE, or a failure, logged).
template <typename Reader>
int readFirstRow(CHalvexDB::Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
                 Reader&& reader) {
    CatalogueStatement prepared;
    const int prepare = CHalvexDB::_prepare(slot, statement, values, prepared);
    if (prepare != SQLITE_OK) return prepare;
    const int step = prepared.step();
    if (step == SQLITE_ROW) {
        reader(static_cast<const CatalogueStatement&>(prepared));
    } else if (step != SQLITE_DONE) {
        logFailedStatement(statement, step, sqlite3_errmsg(slot.connection()));
    }
    return step;
}

// The SQLite code of a query that ran, row or none, as 0.
inline int ranAsOk(int step) { return step == SQLITE_ROW || step == SQLITE_DONE ? SQLITE_OK : step; }

// A text as a caller's buffer of the size would hold it, terminator included.
inline std::wstring cutTo(std::wstring text, std::size_t bufferChars) {
    if (text.size() >= bufferChars) text.resize(bufferChars - 1);
    return text;
}

}  // namespace halvexServer::catalogue
