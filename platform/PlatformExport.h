#pragma once

// libHalvexPlatform.so is built with hidden visibility like every module; the
// classes and functions other modules call carry this mark.
#define HALVEX_PLATFORM_EXPORT __attribute__((visibility("default")))
