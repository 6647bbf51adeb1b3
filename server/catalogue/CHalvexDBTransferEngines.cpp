/*
 * Works out how many transfer engine slots the transfer groups need and which hosts fill them,
 * from tServers and tTransEngines. GetTransferEngines drives this: it reads the summed server
 * limits, then the groups that have engines, then the hosts of a group, and deals those hosts out
 * over the slots. It holds the catalogue lock for the whole run while its helpers take it again,
 * so the lock must admit the thread that already holds it. The remaining public methods read
 * server limits and one server's group directly.
 */
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "CHalvexDB.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "TransferEngines.h"

using namespace halvexServer;
using halvexServer::catalogue::readRows;

namespace {

// A negative limit would make a group's sum, and with it the number of its
// engine slots, wrap into a huge count: it counts as no transfers.
std::int32_t notNegative(std::int32_t limit) { return std::max(limit, 0); }

// The smaller side decides: 5 sources and 3 destinations give 3 slots. The clamp runs in 64 bits
// before the cast, so a sum above 2147483647 ends at that maximum instead of wrapping.
std::int32_t slotCount(std::int64_t sources, std::int64_t destinations) {
    const std::int64_t count = std::min(sources, destinations);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Returns 1 when the slot does not open or the statement does not prepare, otherwise 0. The map is
// not cleared: entries of servers that are not read stay as the caller left them.
int CHalvexDB::GetServerTransferLimits(Slot& slot, std::map<std::int32_t, ServerTransferLimits>& limits) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerTransferLimits", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetServerTransferLimits");
    if (use.openResult() != SQLITE_OK) return 1;
    CatalogueStatement prepared;
    if (_prepare(slot, L"SELECT serverid, transferGroup, maxSrcTransfers, maxDestTransfers \tFROM tServers;", {},
                 prepared) != SQLITE_OK) {
        return 1;
    }
    while (prepared.step() == SQLITE_ROW) {
        const std::int32_t serverId = prepared.int32(0);
        limits[serverId] = ServerTransferLimits{
            serverId, prepared.int32(1), notNegative(prepared.int32(2)), notNegative(prepared.int32(3)), 0, 0};
    }
    return 0;
}

// Appends one row per group. The sums are read as 64 bits because several 32-bit limits can add up
// to more than 32 bits hold. Limits of -1 and 4 in one group sum to 4, not 3.
bool CHalvexDB::_getServerTransferGroupRequirements(Slot& slot, std::vector<TransferGroupRequirement>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getServerTransferGroupRequirements", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getServerTransferGroupRequirements");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    // MAX(NULL, 0) is NULL, which SUM leaves out: NULL limits count as 0 too.
    if (_prepare(slot,
                 L"SELECT transferGroup, SUM(MAX(maxSrcTransfers, 0)), SUM(MAX(maxDestTransfers, 0)) \tFROM tServers "
                 L"\tGROUP BY transferGroup;",
                 {}, prepared) != SQLITE_OK) {
        return false;
    }
    while (prepared.step() == SQLITE_ROW) {
        out.push_back(TransferGroupRequirement{prepared.int32(0), prepared.int64(1), prepared.int64(2)});
    }
    return true;
}

// GROUP BY names a group once however many engines it has; a repeated group would get its slots
// again in GetTransferEngines.
bool CHalvexDB::_getTransferGroupInfo(Slot& slot, std::vector<std::int32_t>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getTransferGroupInfo", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getTransferGroupInfo");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    if (_prepare(slot, L"SELECT\t\t\ttransferGroup \tFROM\t\ttTransEngines \tGROUP BY\ttransferGroup;", {}, prepared) !=
        SQLITE_OK) {
        return false;
    }
    while (prepared.step() == SQLITE_ROW) out.push_back(prepared.int32(0));
    return true;
}

// A host with two rows in the group is listed twice and so gets a double share of the slots.
// Without an ORDER BY, the order of the hosts is up to SQLite.
bool CHalvexDB::_getTransferEngineDefs(Slot& slot, std::int32_t transferGroup, std::vector<std::wstring>& hosts) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::_getTransferEngineDefs", kLogDebug);
    SlotUse use(slot, "CHalvexDB::_getTransferEngineDefs");
    if (use.openResult() != SQLITE_OK) return false;
    CatalogueStatement prepared;
    if (_prepare(slot, L"SELECT\t\t\thalvexhost \tFROM\t\ttTransEngines \tWHERE\t\ttransferGroup = ?;", {transferGroup},
                 prepared) != SQLITE_OK) {
        return false;
    }
    while (prepared.step() == SQLITE_ROW) hosts.push_back(prepared.text(0));
    return true;
}

// Returns 0 on success, 1 without requirements, 2 without groups and 3 without hosts for a group.
// Slots are appended to out, so after a 3 those of the groups handled earlier are still in it.
int CHalvexDB::GetTransferEngines(Slot& slot, std::vector<TransferEngineSlot>& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetTransferEngines", kLogDebug);
    std::vector<TransferGroupRequirement> requirements;
    if (!_getServerTransferGroupRequirements(slot, requirements)) {
        serverLog(kLogError, L"HalvexDB: GetTransferEngines - Failed to retrieve Server Transfer Group requirements.");
        return 1;
    }
    // No servers is a valid setup and gives success with no slots, whereas servers without any
    // engine group are an error below.
    if (requirements.empty()) {
        serverLog(kLogNotice, L"No transfer engine groups and/or media servers configured - transfer engines disabled");
        return 0;
    }
    std::vector<std::int32_t> groups;
    if (!_getTransferGroupInfo(slot, groups) || groups.empty()) {
        serverLog(kLogError, L"HalvexDB: GetTransferEngines - Failed to retrieve Transfer Group information.");
        return 2;
    }
    for (const std::int32_t group : groups) {
        // Servers of group 0 may use the engines of every group.
        std::int64_t sources = 0, destinations = 0;
        // Group 0's demand is added in full to every group, not shared out. With group 0 at 2
        // sources and 2 destinations and group 5 at 3 and 1, group 5 gets 5 and 3, hence 3 slots.
        for (const TransferGroupRequirement& requirement : requirements) {
            if (requirement.transferGroup != group && requirement.transferGroup != 0) continue;
            sources += requirement.maxSrcTransfers;
            destinations += requirement.maxDestTransfers;
        }
        const std::int32_t count = slotCount(sources, destinations);
        if (count == 0) {
            serverLog(kLogDebug,
                      L"HalvexDB: GetTransferEngines - Skipping Transfer Group %d since no Servers will use it.",
                      group);
            continue;
        }
        std::vector<std::wstring> hosts;
        // The check for an empty list also protects the modulo below from a division by zero.
        if (!_getTransferEngineDefs(slot, group, hosts) || hosts.empty()) {
            serverLog(kLogError, L"HalvexDB: GetTransferEngines - Failed to retrieve Transfer Engine Defiitions.");
            return 3;
        }
        // Hosts take turns: 5 slots over hosts A and B become A, B, A, B, A.
        for (std::int32_t i = 0; i < count; ++i) {
            out.push_back(TransferEngineSlot{group, hosts[static_cast<std::size_t>(i) % hosts.size()]});
        }
    }
    return 0;
}

std::int32_t CHalvexDB::GetServerTransferGroup(Slot& slot, std::int32_t serverId) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerTransferGroup", kLogDebug);
    SlotUse use(slot, "CHalvexDB::GetServerTransferGroup");
    // Stays -1 when the slot does not open, which keeps that case apart from group 0.
    std::int32_t group = -1;
    if (use.openResult() != SQLITE_OK) return group;
    _getIntValue(slot, L"select transferGroup from tServers where serverid=?;", {serverId}, group);
    return group;
}
