#pragma once

#include <string>
#include <vector>

// The control server program (HalvexSrvr), started by the sync service of
// the primary host: the command line (ServerOptions.h), then in order the
// quit event, the HTTP control (ControlHTTP.h, until the quit event), the
// connection to the local sync service's database receiver, the
// configuration (which connects the destination servers, clears the
// transfers an earlier run left, starts the transfer queue on the
// catalogue's engines and the client-update thread), the movie cache, the
// asset-management plug-ins, and the worker threads (browse threads that
// start automatic transfers, rescans, heartbeat, cleaners, purges, and last
// the receiver of the clients' connections), all ending on one stop event;
// then the wait for the quit event, and the shutdown: the stop event set,
// every worker joined (the heartbeat thread sends the final heartbeat
// meanwhile), the HTTP control joined, the transfers still being
// initialised awaited, the client updates and the queue stopped.
//
// What the transfers ask of the server: the reference file copied into an
// editing volume, a clip's essence relocated, and a transfer that failed on
// the network started again as a client's start request.
//
// Exit codes: 0 after a normal shutdown, also when the quit event comes
// while the sync service is still awaited; 1 for a missing option value, a
// quit event that cannot be opened, no configuration, a command line with
// no arguments (after the configuration was read), or a failure reaching
// the main function.
int halvexServerMain(const std::vector<std::wstring>& arguments);
