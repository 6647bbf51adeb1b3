#pragma once

#include <cstdint>
#include <string>

// What the transfer manager reads of the servers and engines when it starts.

// One configured server's transfer group and limits, with the transfers now
// reading from it and writing to it (both 0 when read; the queue counts them).
struct ServerTransferLimits {
    std::int32_t serverId = 0;
    std::int32_t transferGroup = 0;
    std::int32_t maxSrcTransfers = 0;
    std::int32_t maxDestTransfers = 0;
    std::int32_t runningSrcTransfers = 0;
    std::int32_t runningDestTransfers = 0;
};

// One transfer that may run at a time on an engine host of a transfer group.
// The host text is the catalogue's as stored (empty or "localhost" is this
// host; it may carry ":port"); the engine connection reads it. The queue keeps
// its running job beside it.
struct TransferEngineSlot {
    std::int32_t transferGroup = 0;
    std::wstring engineHost;

    bool operator==(const TransferEngineSlot&) const = default;
};

// The sums of the limits of one transfer group's servers.
struct TransferGroupRequirement {
    std::int32_t transferGroup = 0;
    std::int64_t maxSrcTransfers = 0;
    std::int64_t maxDestTransfers = 0;
};
