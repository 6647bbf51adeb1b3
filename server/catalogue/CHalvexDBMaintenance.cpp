/*
 * Issues single SQL statements against the catalogue's tables. Each public method supplies only
 * its statement, bound values and failure text; maintenanceWrite runs them under the database lock
 * and returns the result unchanged, so callers still see a failure after it is logged.
 */
#include <cstdint>
#include <initializer_list>

#include "CHalvexDB.h"
#include "CatalogueLog.h"
#include "tnDiagCritSection.h"

// The writes of the periodic procedures: a rescan's flag and schedule, and
// the essence-file rows that deleted movies and clips left behind.

using namespace halvexServer;

namespace {

std::uint32_t code32(tnResult code) { return static_cast<std::uint32_t>(code); }

// A negative result counts as failure. The failure text needs one %08X, which prints the code as
// unsigned hex.
tnResult maintenanceWrite(const char* activity, const wchar_t* statement, std::initializer_list<SqlValue> values,
                          const wchar_t* failure) {
    tnCritSectionGuard hold(CHalvexDB::_lock(), activity, kLogDebug);
    const tnResult result = CHalvexDB::_executeSQL(statement, values);
    if (result < 0) serverLog(kLogError, failure, code32(result));
    return result;
}

}  // namespace

// Values follow the order of the question marks, so serverId goes last.
tnResult CHalvexDB::UpdateRescanNow(std::int32_t serverId, std::int32_t value) {
    return maintenanceWrite("CHalvexDB::UpdateRescanNow", L"update tServers set rescanOnStartup=? where serverid=?",
                            {value, serverId}, L"HalvexDB: Failed in UpdateRescanNow, updating tServers. (0X%08X)\n");
}

tnResult CHalvexDB::UpdateLastRescan(std::int32_t serverId, std::int64_t lastRescan) {
    return maintenanceWrite("CHalvexDB::UpdateLastRescan", L"update tServers set lastRescan=? where serverid=?",
                            {lastRescan, serverId},
                            L"HalvexDB: Failed in UpdateLastRescan, updating tServers. (0X%08X)\n");
}

// An essence still named in tClipEssenceLink is kept, so link rows must be deleted beforehand.
tnResult CHalvexDB::RemoveOrphanedEssenceFiles() {
    return maintenanceWrite(
        "CHalvexDB::RemoveOrphanedEssenceFiles",
        L"DELETE from tEssenceFiles WHERE essenceID NOT IN (SELECT DISTINCT essenceID FROM tClipEssenceLink)", {},
        L"HalvexDB: Failed to delete entries from tEssenceFiles table Error %08X");
}
