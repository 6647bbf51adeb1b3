#pragma once

#include "Delays.h"

// The engine's fixed delays, all in one place; HALVEX_DELAY_SCALE shortens
// them for the tests that start the program.
namespace engineDelays {

// The pause after a failed run, so an endless engine never retries at full speed.
extern const tnUtils::Delays::Delay kFailurePause;
// The longest wait for one connection of the control server.
extern const tnUtils::Delays::Delay kAcceptWait;
// How often a served run looks at its receiver and its parent.
extern const tnUtils::Delays::Delay kWatchInterval;
// The EDL transfer's pause while no parsed sub-clip is there to take.
extern const tnUtils::Delays::Delay kEdlSubClipPoll;
// How long the end of an EDL transfer waits for its sub-clip parse thread.
extern const tnUtils::Delays::Delay kEdlParseThreadStop;
// The reader's pause after its source's pre-processor failed.
extern const tnUtils::Delays::Delay kPreProcessorFailurePause;

}  // namespace engineDelays
