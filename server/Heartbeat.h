#pragma once

class CBrowseCfg;
namespace halvex::platform {
class Waitable;
}

// The control server's heartbeat thread: every 40 s
// ("HalvexServer.HeartbeatInterval") a heartbeat (0) to every client and the
// machine's "Halvex Logging Level" applied (7 when it cannot be read), so a
// level given on the command line holds only until the first beat. When the
// stop event comes: the final heartbeat (1), the server is closing. 0.
int heartbeatThread(halvex::platform::Waitable& stopEvent, CBrowseCfg& clients);
