#pragma once

#include <cstdint>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnMessageHeader.h"

// What every message-protocol target sets up once: no log output, the body
// limit the framing enforces, and the allocation watch its bodies are held
// to.
namespace tnComFuzz {

inline int initialise(std::uint32_t bodyLimit) {
    TL_SetLogToService(false);
    TL_SetLogToConsole(false);
    tnCom::setMaxBodyLength(bodyLimit);
    halvex::fuzz::AllocationWatch::install();
    return 0;
}

}  // namespace tnComFuzz
