#pragma once

#include "Delays.h"

// The client's fixed delays, all in one place; HALVEX_DELAY_SCALE shortens
// them for the tests that start the program.
namespace clientDelays {

// How long the main dialog waits for the control server's next heartbeat
// before it takes the server for lost.
extern const tnUtils::Delays::Delay kHeartbeatTimeout;
// How long the exit waits for the drop worker while it makes no progress.
extern const tnUtils::Delays::Delay kDropWorkerExitWait;
// How long a drop target hovers over a tab before it shows that tab's
// server, and over a volume before it opens or closes it.
extern const tnUtils::Delays::Delay kTabHoverDelay;
extern const tnUtils::Delays::Delay kVolumeHoverDelay;
// The pause between the tries of a drain waiting for a dropped file to be
// readable (the editing application may still be writing it).
extern const tnUtils::Delays::Delay kDrainFileRetry;

}  // namespace clientDelays
