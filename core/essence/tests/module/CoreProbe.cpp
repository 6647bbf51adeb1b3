// A module with its own copy of the media core, as each plug-in has, for the
// tests of what the core must share across the modules of a process.
#include "Delays.h"
#include "tnEssenceFile.h"

extern "C" __attribute__((visibility("default"))) long long halvexCoreProbePollIntervalMs() {
    // The essence files of this module wait by the process's one table of delays.
    for (const auto& [name, length] : tnUtils::Delays::table()) {
        if (name == L"EssenceFile.PollInterval") return length.count();
    }
    return -1;
}
