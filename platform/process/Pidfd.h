#pragma once

// The C library's header lacks C linkage for C++ callers.
extern "C" {
#include <sys/pidfd.h>
}
