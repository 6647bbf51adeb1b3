#pragma once

#include <cstddef>

namespace halvex::test {

// A buffer of at least bytes for this thread, reused by every call: a test
// reading hundreds of frames, each into a fresh buffer of megabytes, spends
// most of its time clearing them. It holds whatever its last use left.
char* scratchBuffer(std::size_t bytes);

}  // namespace halvex::test
