/*
 * Defines the service's waits, each as a delay-table name paired with its unscaled length in
 * milliseconds.
 */
#include "SyncSettings.h"

namespace syncService {

using std::chrono::milliseconds;

const tnUtils::Delays::Delay kDatabaseFileWait{L"HalvexSync.DatabaseFileWait", milliseconds(5000)};
const tnUtils::Delays::Delay kSupervisionWait{L"HalvexSync.SupervisionWait", milliseconds(5000)};
// The election pauses before each look, so its kElectionPolls of 11 come to about 11 x 2000 ms =
// 22 s unscaled.
const tnUtils::Delays::Delay kElectionPoll{L"HalvexSync.ElectionPoll", milliseconds(2000)};
// Checked once per supervision wait, so with 5000 ms between checks a take-over can come up to
// about 5 s after the 20 s have passed.
const tnUtils::Delays::Delay kTakeOverGrace{L"HalvexSync.TakeOverGrace", milliseconds(20000)};
const tnUtils::Delays::Delay kNegotiationInterval{L"HalvexSync.NegotiationInterval", milliseconds(5000)};
const tnUtils::Delays::Delay kPeerBackOffStep{L"HalvexSync.PeerBackOffStep", milliseconds(500)};
const tnUtils::Delays::Delay kPeerBackOffLimit{L"HalvexSync.PeerBackOffLimit", milliseconds(5000)};
const tnUtils::Delays::Delay kAcceptPoll{L"HalvexSync.AcceptPoll", milliseconds(2000)};
const tnUtils::Delays::Delay kCopyHold{L"HalvexSync.CopyHold", milliseconds(10000)};
const tnUtils::Delays::Delay kOpenRetryPause{L"HalvexSync.OpenRetryPause", milliseconds(255)};
const tnUtils::Delays::Delay kThreadReapWait{L"HalvexSync.ThreadReapWait", milliseconds(1000)};
// With kCopyConnectWaits of 20, a new backup waits up to 20 x 1000 ms = 20 s for its primary.
const tnUtils::Delays::Delay kCopyConnectWait{L"HalvexSync.CopyConnectWait", milliseconds(1000)};
const tnUtils::Delays::Delay kPendingRetryStep{L"HalvexSync.PendingRetryStep", milliseconds(100)};
const tnUtils::Delays::Delay kPendingRetryLimit{L"HalvexSync.PendingRetryLimit", milliseconds(2000)};
const tnUtils::Delays::Delay kControlServerExitWait{L"HalvexSync.ControlServerExitWait", milliseconds(5000)};
const tnUtils::Delays::Delay kMonitorStopWait{L"HalvexSync.MonitorStopWait", milliseconds(1000)};

}  // namespace syncService
