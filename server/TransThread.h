#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CTransferServer.h"
#include "Event.h"

class CTransferCBEndpoint;
class tnTransferClient;

// The connections and the stop signal of one transfer thread's run: the
// request client and the callback endpoint are shared, so that the engine's
// quarantine can go on using them after the thread has ended.
struct TransferRun {
    std::shared_ptr<tnTransferClient> client;
    std::shared_ptr<CTransferCBEndpoint> callbacks;
    // Set when the control server stops: the run's waits end, the engine's
    // connection is cut, and the run ends without reporting anything.
    halvex::platform::Event stop{halvex::platform::ResetMode::Manual};
    std::atomic<bool> ended{false};
};

// One transfer on one engine slot, which holds the job: connect to the
// slot's engine (request port of its host text, 60774 when it names none;
// callbacks on the next port), check its interface version (62), initialise
// it with the destination's plug-in and the log level, tell the
// asset-management plug-ins, run the transform, then report the outcome (the
// catalogue, the clients, the plug-ins), hand the job back to the queue and
// clear the slot. An engine that could not be reached, answered another
// version or refused the initialisation (0x80C06007) is put into quarantine
// and the job goes back to the queue by its rank, keeping its destination
// movie; a network failure in the engine (0x80E06093, 0x80E06094) is
// resubmitted while the registry's MaxNumTransferRetries allows. The exit
// value: 1 when the result is a failure, else 0. The run's client and
// endpoint are made for the slot's host text.
std::uint32_t TransThread(CTransferEngine& engine, TransferRun& run);

// Starts TransThread on the slot (the queue's thread starter); null when no
// thread could be made. The handle's end stops a run still going (the stop
// event and the engine's connection cut) and joins it.
std::unique_ptr<CTransferEngine::Thread> startTransferThread(CTransferEngine& engine);

// The resubmission of a job that failed on the network, on its own thread
// (CTransferServer::resubmitTransfer): a new start request for its source
// and destination with its retry count, once the wait has passed; false
// when the stop event came first.
bool resubmitTransfer(const TransferParams& job, const CTransferServer::Environment& environment,
                      halvex::platform::Event& stop);
