#pragma once

#include <cstdint>

#include "SrvrParam.h"

// One transfer job as the control server queues it and hands it to the engine
// and the asset-management plug-ins.
struct TransferParams {
    std::int32_t srcMovieID = 0;
    // -1 for the whole movie.
    std::int32_t srcClipID = 0;
    std::int32_t movieID = 0;
    std::int32_t bHighPriority = 0;
    // Position in the pending queue; lower runs first within a priority group.
    std::int32_t rank = 0;
    std::int32_t numRetries = 0;
    std::int32_t eMovieType = 0;
    SrvrParam source;
    SrvrParam dest;
    bool bMetadata = false;
    bool bAllowMixed = false;
    // Where the control server found each side's essence: an EDL server's
    // essence location, or the port server's host (empty otherwise).
    SrvrParam::Text srcEssencePath;
    SrvrParam::Text destEssencePath;
};
