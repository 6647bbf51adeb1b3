#pragma once

#include <cstdint>

// A date and time as AAF files store it (year, month, day, hour, minute,
// second and hundredths of a second) with the Windows file time it names
// (100-ns intervals since 1601, the date taken as UTC).
struct DateStamp {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t hundredths = 0;
    std::int64_t fileTime = 0;

    // Fills the fields from one word (year in bits 0 to 15, then a byte each
    // for month, day, hour, minute, second and hundredths) and the file time
    // from them: 0 when they name no valid time from 1601 to 30827.
    void fromWord(std::uint64_t word);
};
