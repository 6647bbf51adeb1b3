#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>

#include "CHalvexDB.h"
#include "CatalogueLog.h"
#include "StringUtilities.h"
#include "tnSqlForLog.h"

// The reading steps the catalogue operations share.
namespace halvexServer::catalogue {

// The debug line of a statement that failed, with SQLite's message, both
// through the one masking of the catalogue's secrets.
inline void logFailedStatement(const std::wstring& statement, int result, const std::string& message) {
    serverLog(kLogDebug, L"ExecueSQL \"%s\" failed (%d, \"%s\")", tnCom::sqlForLog(statement), result,
              tnCom::sqlErrorForLog(statement, tnUtils::Strings::ToWide(message)));
}

// Prepares the statement on the slot, binds the values and hands each row to
// the reader: 0 when the query ran to its end, else the SQLite result (logged).
template <typename Reader>
int readRows(CHalvexDB::Slot& slot, const std::wstring& statement, std::initializer_list<SqlValue> values,
             Reader&& reader) {
    CatalogueStatement prepared;
    int result = CHalvexDB::_prepare(slot, statement, values, prepared);
    if (result != SQLITE_OK) return result;
    while ((result = prepared.step()) == SQLITE_ROW) reader(static_cast<const CatalogueStatement&>(prepared));
    if (result == SQLITE_DONE) return SQLITE_OK;
    logFailedStatement(statement, result, sqlite3_errmsg(slot.connection()));
    return result;
}

}  // namespace halvexServer::catalogue
