#pragma once

#include <cstdint>
#include <string>

#include "Delays.h"
#include "TolvernLog.h"
#include "tnSqlForLog.h"

// The sync service's log lines and fixed delays. Every delay is in the
// process's delay table, so HALVEX_DELAY_SCALE shortens them all for tests.
namespace syncService {

// The log module of every line the service writes.
constexpr const wchar_t* kLogModule = L"HalvexSync";

template <typename... Args>
void syncLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), kLogModule, format, args...);
}

// A statement as the log shows it: the protocol's one masking of the
// catalogue's secrets (tnSqlForLog.h).
inline std::wstring sqlForLog(const std::wstring& sql) { return tnCom::sqlForLog(sql); }
// SQLite's message about a statement, as the log shows it.
inline std::wstring sqlErrorForLog(const std::wstring& sql, const std::wstring& message) {
    return tnCom::sqlErrorForLog(sql, message);
}

// The main work: a wait for a database file, and the supervision loop's wait
// between two take-over checks.
extern const tnUtils::Delays::Delay kDatabaseFileWait;
extern const tnUtils::Delays::Delay kSupervisionWait;
// The election's pause before each look at the peers' findings; a backup
// takes over only after this long without a connection to its primary.
extern const tnUtils::Delays::Delay kElectionPoll;
extern const tnUtils::Delays::Delay kTakeOverGrace;
// A peer thread: the pause between two negotiations, the step and the limit
// of its back-off between connection attempts.
extern const tnUtils::Delays::Delay kNegotiationInterval;
extern const tnUtils::Delays::Delay kPeerBackOffStep;
extern const tnUtils::Delays::Delay kPeerBackOffLimit;
// How often a listener clears ended connections when none arrive.
extern const tnUtils::Delays::Delay kAcceptPoll;
// How long a database copy step holds back the writes.
extern const tnUtils::Delays::Delay kCopyHold;
// The longest random pause between two attempts to open the database.
extern const tnUtils::Delays::Delay kOpenRetryPause;
// How long a stop waits for each named thread before it looks again.
extern const tnUtils::Delays::Delay kThreadReapWait;
// A new backup's copy: each of its 20 waits for a connection with the
// primary; the first pause and the longest one between two attempts the
// primary answers "pending".
extern const tnUtils::Delays::Delay kCopyConnectWait;
extern const tnUtils::Delays::Delay kPendingRetryStep;
extern const tnUtils::Delays::Delay kPendingRetryLimit;
// The control server's time to end after its quit event, and a stop's wait
// for the control server's monitor.
extern const tnUtils::Delays::Delay kControlServerExitWait;
extern const tnUtils::Delays::Delay kMonitorStopWait;

// Polls of the election before a service with a usable database gives up
// waiting for a primary.
constexpr int kElectionPolls = 11;
// The waits of a new backup for a connection with the primary.
constexpr int kCopyConnectWaits = 20;
// A write slower than this is logged as a warning.
constexpr std::int64_t kSlowWriteMs = 500;

}  // namespace syncService
