#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// What a writer puts in a file that would differ between two writes of the
// same frames: fresh identifiers (UMIDs, instance UIDs, generation UIDs) and
// the clock (creation and modification dates). A test that pins written files
// by their checksums starts its process with HALVEX_TEST_FIXED_WRITES=1: the
// identifiers then come from a fixed sequence and the clock stands still at
// 2020-01-01 00:00:00 UTC. Each module reads the variable once, on first use;
// nothing else turns the setting on.
namespace tn {

// True when the process was started with HALVEX_TEST_FIXED_WRITES=1.
bool fixedWrites();

// The seconds since 1970 and the time a writer stamps a file with.
std::time_t writeClock();
std::chrono::system_clock::time_point writeClockNow();

// 16 bytes of a fresh identifier, in RFC 4122 byte order: a time-based UUID,
// or the next of the fixed sequence.
void freshIdentifier(std::uint8_t* out);

// Starts the fixed sequence again, so the identifiers of a file do not depend
// on what the process wrote before it (each module has its own sequence).
void restartFixedIdentifiers();

}  // namespace tn
