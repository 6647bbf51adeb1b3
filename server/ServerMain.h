#pragma once

#include <string>
#include <vector>

// The control server program (HalvexSrvr), started by the sync service of
// the primary host: the command line (ServerOptions.h), then in order the
// quit event, the connection to the local sync service's database receiver,
// the configuration (which connects the destination servers, clears the
// transfers an earlier run left, starts the transfer queue and the
// client-update thread), the movie cache, the asset-management plug-ins, and
// the worker threads (browse, rescan, heartbeat, cleaners, purges), all
// ending on one stop event; then the wait for the quit event, and the
// shutdown: the stop event set, every worker joined (the heartbeat thread
// sends the final heartbeat meanwhile), the client updates stopped.
//
// Exit codes: 0 after a normal shutdown, also when the quit event comes
// while the sync service is still awaited; 1 for a missing option value, a
// quit event that cannot be opened, no configuration, a command line with
// no arguments (after the configuration was read), or a failure reaching
// the main function.
int halvexServerMain(const std::vector<std::wstring>& arguments);
