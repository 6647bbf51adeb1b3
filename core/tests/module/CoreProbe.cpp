// A module with its own copy of the media core, as each plug-in has, for the
// tests of what the core must share across the modules of a process.
#include "tnEssenceFile.h"

extern "C" __attribute__((visibility("default"))) long long halvexCoreProbePollIntervalMs() {
    return tnEssenceFile::timing().pollInterval.count();
}
