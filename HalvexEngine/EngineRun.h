#pragma once

#include <memory>

#include "FdWait.h"
#include "tnResult.h"

namespace halvex::platform {
class Socket;
}
namespace tnUtils::ProcessWatchdog {
class ProcessTerminator;
}
class tnTransferServer;

// One engine run serves one control-server conversation: listen on the
// request and callback ports of the instance, set the ready event, accept the
// control server's two connections (from allowed peers only), set the accepted
// event, and let the transfer server's receiver serve the requests until the
// control server closes the conversation. The main thread meanwhile watches
// the parent given with -parent: its end ends the run. Reads engineOptions();
// its outcome goes to the log only. A tnException from the request accept or
// from the process terminator leaves it.
void runEngine();

// Accepts the request connection into the server's socket, waiting again
// while the parent lives; a connection from a peer that is not allowed is
// closed unread and the wait goes on. 0, or E_FAIL once the parent has died.
tnResult acceptWithParentWatch(tnTransferServer& server, halvex::platform::Socket& listener);

// True without a parent to watch; false once the parent has ended (or could
// not be watched at all).
bool isParentAlive();

// Waits until the parent ends, at most the time given; true when it ended.
bool waitForParentEnd(halvex::platform::WaitTimeout timeout);

// Puts a new process terminator in place of the process's current one, which
// is destroyed (its watch abandoned) once no callback client holds it.
void resetProcessTerminator(std::shared_ptr<tnUtils::ProcessWatchdog::ProcessTerminator> terminator);
std::shared_ptr<tnUtils::ProcessWatchdog::ProcessTerminator> currentProcessTerminator();
