#pragma once

#include <string>

#include "tnResult.h"

class tnTransferClient;
class tnTransferCBServer;
namespace halvex::platform {
class Event;
}

// Opens both connections of a transfer to an engine host: the request
// client's (its own port) and the callback endpoint's (the port after it),
// starts the endpoint's receiver and asks the engine's interface version:
// 0 when the engine answered. One connection at a time in the process, the
// transfer threads' and the quarantine's alike.
//
// A refused connection is tried again every 4 s ("TransferServer.
// EngineConnectRetry") until the retry deadline, which every call renews to
// 60 s ("TransferServer.EngineConnectWindow") after its attempts end: a
// first call, or one after a quiet minute, tries twice; calls in a busy
// spell retry until a minute after the last one ended. An empty host or
// "localhost" (any case) is 127.0.0.1. A set stop event ends the retries at
// once with 0x81407004.
//
// In every case the client's silence watch is linked to the endpoint's
// last-activity time.
tnResult connectEngine(const std::wstring& host, tnTransferClient& client, tnTransferCBServer& callbacks,
                       halvex::platform::Event* stop = nullptr);

// The end of a transfer's connections: stops the endpoint's receiver
// (logging the failure that ended it, "Deferred from socket receiver: ..."),
// then closes the callback and the request connection.
void disconnectEngine(tnTransferClient& client, tnTransferCBServer& callbacks);

// Tests only: the retry deadline unset, as at start-up.
void _forgetEngineConnectionDeadline();
