#pragma once

#include <chrono>
#include <cstdint>

// The SMPTE time stamp of MXF sets, held as one 64-bit value whose big-endian
// bytes are the year (16 bits), month, day, hour, minute, second and
// quarter-milliseconds, all in UTC.

// The writers' clock (tnFixedWrites.h): now, or the fixed time of a test.
void makeTimeStamp(std::uint64_t& stamp);
// The time of a clock reading; milliseconds / 4 in the last byte.
std::uint64_t timeStampAt(std::chrono::system_clock::time_point time);
// The date and time of seconds since 1970 with quarter-milliseconds 0; left
// unchanged when the seconds have no date whose year fits 16 bits.
void timeStampFromSeconds(std::uint64_t& stamp, std::int64_t seconds);
// Seconds since 1970 of the stamp (quarter-milliseconds ignored), also stored
// in out when given.
std::int64_t timeStampToSeconds(std::uint64_t stamp, std::int64_t* out = nullptr);
