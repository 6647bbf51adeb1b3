#pragma once

#include "Delays.h"

// The client's fixed delays, all in one place; HALVEX_DELAY_SCALE shortens
// them for the tests that start the program.
namespace clientDelays {

// How long the main dialog waits for the control server's next heartbeat
// before it takes the server for lost.
extern const tnUtils::Delays::Delay kHeartbeatTimeout;

}  // namespace clientDelays
